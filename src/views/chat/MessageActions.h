#pragma once

#include "views/widgets/MessageRow.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

class AIChatService;
class ConversationSelection;
class ConversationStore;
class LiveTurn;
class OccupationLibrary;
class QPlainTextEdit;
class QPushButton;
class Sleeper;
class SpeechService;

//! The services the message actions work through; an empty link leaves its actions inert.
struct MessageActionLinks {
    QPointer<ConversationStore> store;
    QPointer<ConversationSelection> selection;
    QPointer<LiveTurn> live;
    QPointer<AIChatService> chat;
    QPointer<SpeechService> speech;
    QPointer<OccupationLibrary> occupations;
};

namespace MessageActions {

enum class Action { like, speak, regenerate, edit, fork, copy, remove };
enum class Tint { secondary, pink, green };

struct Button {
    Action action;
    QString symbol;
    Tint tint;
    QString tooltip;
    bool enabled;
    bool operator==(const Button &) const = default;
};

//! What the buttons depend on besides the row's face.
struct State {
    bool liked = false;
    bool speaking = false; //!< this message is the one read aloud
    bool busy = false; //!< a turn or an agent run is under way somewhere
    bool copied = false; //!< the copy confirmation shows
};

//! The buttons of a row, in order: like, speak and regenerate on assistant rows, edit on user
//! rows, then fork, copy and delete on both; none on tool rows.
QList<Button> buttons(MessageRow::Face face, const State &state);

//! How long the copy confirmation lasts.
inline constexpr std::chrono::milliseconds kCopiedFor {1200};

} // namespace MessageActions

//! The hover bar of a user or stored assistant row: symbol buttons with tooltips that act on the
//! row's message through the chat and speech services. It follows the row's message, the chat's
//! busy flag and the message read aloud.
class MessageActionBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 8;

    MessageActionBar(MessageRow *row, MessageActionLinks links, Sleeper &sleeper);

    QList<MessageActions::Button> buttons() const { return m_buttons; }
    //! The button of `action`; null when the row has none.
    QAbstractButton *button(MessageActions::Action action) const;
    bool copied() const { return m_copied; }

    //! Runs an action as its button does.
    void trigger(MessageActions::Action action);

    QSize sizeHint() const override;

Q_SIGNALS:
    //! The edit sheet was opened (tests reach it here).
    void editSheetOpened(QDialog *sheet);

private:
    //! A turn runs: regenerate and edit wait.
    bool busy() const;
    void refresh();
    void copy();
    void openEditSheet();

    QPointer<MessageRow> m_row;
    MessageActionLinks m_links;
    Sleeper &m_sleeper;
    bool m_copied = false;
    QList<MessageActions::Button> m_buttons;
    QList<QAbstractButton *> m_widgets;
};

//! "Edit & Resend": the user's text in an editor; Resend (disabled while the text is blank)
//! hands the text as typed to `resend` and closes the sheet once it was taken; Cancel changes
//! nothing and closes it.
class EditResendSheet : public QDialog {
    Q_OBJECT
public:
    EditResendSheet(const QString &text, const QColor &accent,
        std::function<bool(const QString &)> resend, QWidget *parent = nullptr);

    //! Whether a text may be sent again: something is left once white space and line breaks
    //! are trimmed.
    static bool canResend(const QString &text);

    QPlainTextEdit *editor() const { return m_editor; }
    QPushButton *resendButton() const { return m_resend; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QPlainTextEdit *m_editor;
    QPushButton *m_cancel;
    QPushButton *m_resend;
    std::function<bool(const QString &)> m_onResend;
};
