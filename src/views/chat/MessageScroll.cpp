#include "views/chat/MessageScroll.h"

#include "services/AIChatService.h"
#include "services/SpeechService.h"
#include "views/chat/MessageListView.h"

#include <QVBoxLayout>

MessageScroll::MessageScroll(AIChatService *chat, SpeechService *speech, ThemeManager *theme,
    ChatViewState *state, QWidget *parent)
    : QWidget(parent)
    , m_chat(chat)
    , m_speech(speech)
    , m_list(new MessageListView(theme, state, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);

    // The values at hand are where the list starts; only later changes scroll it.
    m_list->setStreamingText(m_chat->streamingText());
    m_list->setStreaming(streamsHere());
    m_list->setLastError(m_chat->lastError());
    followConversation();
    connect(m_chat, &AIChatService::conversationsChanged, this, &MessageScroll::followConversation);
    connect(m_chat, &AIChatService::selectedConversationIDChanged, this,
        &MessageScroll::followConversation);
    connect(
        m_chat, &AIChatService::selectedConversationIDChanged, this, &MessageScroll::followStream);
    connect(m_chat, &AIChatService::isStreamingChanged, this, &MessageScroll::followStream);
    connect(
        m_chat, &AIChatService::streamingConversationIDChanged, this, &MessageScroll::followStream);
    // Read when the list applies it, not at each piece.
    connect(m_chat, &AIChatService::streamingTextChanged, this, [this] {
        if (streamsHere())
            m_list->setStreamingText(
                [chat = m_chat] { return chat ? chat->streamingText() : QString(); });
    });
    connect(m_chat, &AIChatService::lastErrorChanged, this,
        [this] { m_list->setLastError(m_chat->lastError()); });

    if (m_speech) {
        m_list->setDictationIssue(m_speech->lastIssue());
        connect(m_speech, &SpeechService::lastIssueChanged, this,
            [this] { m_list->setDictationIssue(m_speech->lastIssue()); });
        connect(m_list, &MessageListView::dictationIssueDismissed, this, [this] {
            if (m_speech)
                m_speech->setLastIssue(QString());
        });
    }
}

void MessageScroll::followConversation()
{
    const std::optional<ChatConversation> selected = m_chat->selectedConversation();
    m_list->setProvider(
        AIChatService::provider(selected ? QStringView(selected->provider) : QStringView()));
    m_list->setConversation(selected);
}

bool MessageScroll::streamsHere() const
{
    if (!m_chat->isStreaming())
        return false;
    const std::optional<QUuid> target = m_chat->streamingConversationID();
    return !target || target == m_chat->selectedConversationID();
}

void MessageScroll::followStream()
{
    const bool here = streamsHere();
    // The text first: the live row is built with it, and it never scrolls another conversation.
    if (here)
        m_list->setStreamingText(m_chat->streamingText());
    m_list->setStreaming(here);
}
