#pragma once

#include <QPointer>
#include <QWidget>

class AIChatService;
class ChatViewState;
class MessageListView;
class SpeechService;
class ThemeManager;

//! The chat pane's message area: the message list following the chat service (the selected
//! conversation, the reply streaming into it, the last error) and the speech service (the last
//! dictation problem, which a tap on its line clears). The rows show the current provider: the
//! selected conversation's, else the first of the full provider list.
class MessageScroll : public QWidget {
    Q_OBJECT
public:
    MessageScroll(AIChatService *chat, SpeechService *speech, ThemeManager *theme,
        ChatViewState *state, QWidget *parent = nullptr);

    //! The list, for the views that attach pieces to its rows (see MessageListView::rowCreated).
    MessageListView *list() const { return m_list; }

private:
    void followConversation();
    //! Whether the reply streaming now belongs to the conversation shown.
    bool streamsHere() const;
    void followStream();

    QPointer<AIChatService> m_chat;
    QPointer<SpeechService> m_speech;
    MessageListView *m_list;
};
