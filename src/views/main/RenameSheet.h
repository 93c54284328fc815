#pragma once

#include <QDialog>
#include <QPointer>

class ConversationStore;
class ChatViewState;
class QLineEdit;
class QPushButton;

//! Asks for a new name of the folder or new title of the conversation in `renameTarget`. The
//! field is the view state's `renameText`; OK (or Return) applies it; every way of closing the
//! sheet sets `renameTarget` to none.
class RenameSheet : public QDialog {
    Q_OBJECT
public:
    RenameSheet(ConversationStore *store, ChatViewState *state, QWidget *parent = nullptr);

    //! A folder target takes the text exactly as typed; a conversation takes it trimmed of
    //! spaces and tabs (a blank title changes nothing). Then the sheet closes, in every case.
    static void confirm(ConversationStore &store, ChatViewState &state);

    QLineEdit *field() const { return m_field; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QPointer<ConversationStore> m_store;
    QPointer<ChatViewState> m_state;
    QLineEdit *m_field = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};
