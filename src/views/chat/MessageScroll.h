#pragma once

#include <QPointer>
#include <QWidget>

class ChatViewState;
class ConversationStore;
class ConversationSelection;
class LiveTurn;
class MessageListView;
class SpeechService;
class ThemeManager;

//! The chat pane's message area: the message list following the selected conversation and the
//! live turn (the reply streaming into it, the last error) and the speech service (the last
//! dictation problem, which a tap on its line clears). The rows show the current provider: the
//! selected conversation's, else the first of the full provider list.
class MessageScroll : public QWidget {
    Q_OBJECT
public:
    //! `selection` and `live` must outlive the view.
    MessageScroll(ConversationStore *store, ConversationSelection *selection, LiveTurn *live,
        SpeechService *speech, ThemeManager *theme, ChatViewState *state,
        QWidget *parent = nullptr);

    //! The list, for the views that attach pieces to its rows (see MessageListView::rowCreated).
    MessageListView *list() const { return m_list; }

private:
    void followConversation();
    //! Whether the reply streaming now belongs to the conversation shown.
    bool streamsHere() const;
    void followStream();

    QPointer<ConversationSelection> m_selection;
    QPointer<LiveTurn> m_live;
    QPointer<SpeechService> m_speech;
    MessageListView *m_list;
};
