/*
 * Feeds the message list from the selection, the live turn and the speech service. The constructor
 * hands over the present values, then connects the change signals, so the list is complete before
 * the first signal arrives. Changes of selection or store refresh the provider and conversation,
 * while those of the live turn refresh the text and the streaming state. A reply belonging to
 * another conversation is kept out by streamsHere.
 */
#include "views/chat/MessageScroll.h"

#include "models/AIProviderCatalog.h"
#include "services/chat/LiveTurn.h"
#include "services/speech/SpeechService.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/chat/MessageListView.h"

#include <QVBoxLayout>

MessageScroll::MessageScroll(ConversationStore *store, ConversationSelection *selection,
    LiveTurn *live, SpeechService *speech, ThemeManager *theme, ChatViewState *state,
    QWidget *parent)
    : QWidget(parent)
    , m_selection(selection)
    , m_live(live)
    , m_speech(speech)
    , m_list(new MessageListView(theme, state, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);

    // The values at hand are where the list starts; only later changes scroll it.
    m_list->setStreamingText(m_live->text());
    m_list->setStreaming(streamsHere());
    m_list->setLastError(m_live->error());
    followConversation();
    connect(
        store, &ConversationStore::conversationsChanged, this, &MessageScroll::followConversation);
    // Qt runs these two slots in the order they are connected: the list has the new conversation
    // before it is told whether the reply streams there.
    connect(m_selection, &ConversationSelection::changed, this, &MessageScroll::followConversation);
    connect(m_selection, &ConversationSelection::changed, this, &MessageScroll::followStream);
    connect(m_live, &LiveTurn::streamingChanged, this, &MessageScroll::followStream);
    connect(m_live, &LiveTurn::conversationIDChanged, this, &MessageScroll::followStream);
    // Read when the list applies it, not at each piece.
    connect(m_live, &LiveTurn::textChanged, this, [this] {
        // If three pieces arrive before the list applies the text, the first installs the reader
        // and the other two do nothing; the reader then returns the text with all three.
        if (streamsHere() && !m_list->streamingTextWaits())
            m_list->setStreamingText([live = m_live] { return live ? live->text() : QString(); });
    });
    connect(
        m_live, &LiveTurn::errorChanged, this, [this] { m_list->setLastError(m_live->error()); });

    if (m_speech) {
        m_list->setDictationIssue(m_speech->lastIssue());
        connect(m_speech, &SpeechService::lastIssueChanged, this,
            [this] { m_list->setDictationIssue(m_speech->lastIssue()); });
        // A tap clears the issue in the service, not in the list; the line follows through
        // lastIssueChanged. The service is checked again because it may be gone by then.
        connect(m_list, &MessageListView::dictationIssueDismissed, this, [this] {
            if (m_speech)
                m_speech->setLastIssue(QString());
        });
    }
}

void MessageScroll::followConversation()
{
    const std::optional<ChatConversation> selected = m_selection->conversation();
    // The provider goes first, so that rows made for the new conversation find it set. With
    // nothing selected the lookup gets an empty view.
    m_list->setProvider(
        AIProviderCatalog::provider(selected ? QStringView(selected->provider) : QStringView()));
    m_list->setConversation(selected);
}

bool MessageScroll::streamsHere() const
{
    if (!m_live->isStreaming())
        return false;
    const std::optional<QUuid> target = m_live->conversationID();
    // A turn without a conversation ID counts as streaming here. With a reply for A, selecting B
    // gives false, and going back to A gives true again.
    return !target || target == m_selection->id();
}

void MessageScroll::followStream()
{
    const bool here = streamsHere();
    // The text first: the live row is built with it, and it never scrolls another conversation.
    if (here)
        m_list->setStreamingText(m_live->text());
    m_list->setStreaming(here);
}
