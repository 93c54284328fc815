#pragma once

#include "models/WebToolKind.h"
#include "views/state/AppServices.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class ChatViewState;
class PromptBankView;
class QMenu;
class QPainter;
class QPlainTextEdit;
class RoundSymbolButton;

//! The message input bar at the foot of the chat pane: the web-search choice, the prompt bank,
//! attach, image generation and dictation buttons, the text field and the send / stop button.
//!
//! The window owns what it edits (the input, the attachments, the importer flag, the history
//! cursor and the focus, all in ChatViewState) and supplies the send and stop actions. The
//! composer never sends by itself: Return, Ctrl+Return and the send button call the send
//! action, which decides whether the message goes and only then clears the input. What the
//! composer does on its own: choose the web-search service (a setting), recall earlier user
//! messages with the arrow keys, open the prompt bank, ask for the file importer, start an image
//! generation and start or stop dictation.
class Composer : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> send;
        //! Stops the reply (and a waiting web search).
        std::function<void()> stop;
        //! Whether a submitted message waits for its web search; none: the web-search
        //! service's own flag. The owner calls refresh() when it changes.
        std::function<bool()> isSearching;
    };

    //! Where history recall goes next: the browsing position (none: not browsing) and the text.
    struct Recall {
        std::optional<int> cursor;
        QString input;
        bool operator==(const Recall &) const = default;
    };

    Composer(ChatViewState *state, const AppServices &services, Actions actions,
        QWidget *parent = nullptr);
    ~Composer() override;

    //! Reads every value it shows again.
    void refresh();

    //! One step through the user messages of `entries` (oldest first) from `cursor`: -1 older,
    //! +1 newer. Nothing when the key is not for recall (no entries, or typed text while not
    //! browsing).
    static std::optional<Recall> recall(
        const QStringList &entries, const QString &input, std::optional<int> cursor, int direction);
    //! Recall in the selected conversation; false when the key belongs to the text field.
    bool cycleHistory(int direction);

    //! Makes an image of the input (fully trimmed) through the image coordinator and empties the
    //! input; nothing for a blank input.
    void generateImage();

    //! The chosen web-search service: `webToolSelected`, off for a text that names none.
    static WebToolKind chosenWebTool();
    //! The field's placeholder for the current state.
    QString placeholder() const;

    //! How far the card stands in from each side of a composer `width` wide: it is centred, at
    //! most 880 wide, 22 in from its column. The attachment chips line up with it.
    static int cardInset(int width);

    QPlainTextEdit *field() const;
    RoundSymbolButton *webToolButton() const { return m_webTool; }
    QMenu *webToolMenu() const { return m_webToolMenu; }
    RoundSymbolButton *promptLibraryButton() const { return m_promptLibrary; }
    RoundSymbolButton *attachButton() const { return m_attach; }
    RoundSymbolButton *imageButton() const { return m_image; }
    RoundSymbolButton *micButton() const { return m_mic; }
    RoundSymbolButton *sendOrStopButton() const { return m_sendOrStop; }
    //! Whether the send-or-stop button is in its stop form.
    bool showsStop() const;
    //! The prompt bank while it is shown.
    PromptBankView *promptBank() const;
    //! The strip of buttons left of the text field, kept as one picture over the backdrop.
    QWidget *buttonStrip() const { return m_buttons; }

    //! How many times the card's picture and the field's placeholder were made, for tests.
    int cardsDrawn() const { return m_cardsDrawn; }
    int placeholderLayouts() const;

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class TextField;

    //! What the card's picture is drawn from.
    struct Card {
        QSize size;
        qreal ratio = 1;
        QBrush fill;
        QColor border;
        bool operator==(const Card &) const = default;
    };
    Card card() const;
    static void paintCard(QPainter &painter, const Card &card, QPointF at);
    const QImage &cardPicture();
    QRect cardRect() const;
    void followInput();
    void fitHeight();
    bool isSearching() const;
    void fillWebToolMenu();
    void openPromptBank();
    void closePromptBank();
    void insertTemplate(const QString &text);
    void sendOrStop();

    QPointer<ChatViewState> m_state;
    AppServices m_services;
    Actions m_actions;
    TextField *m_field;
    RoundSymbolButton *m_webTool;
    QMenu *m_webToolMenu;
    RoundSymbolButton *m_promptLibrary;
    RoundSymbolButton *m_attach;
    RoundSymbolButton *m_image;
    RoundSymbolButton *m_mic;
    RoundSymbolButton *m_sendOrStop;
    QPointer<PromptBankView> m_promptBank;
    QWidget *m_buttons;
    Card m_card;
    QImage m_cardPicture;
    int m_cardsDrawn = 0;
};
