// Asking again: regenerate an answer, or edit a user message and send it again.

#include "services/AIChatService.h"

#include "core/TextUtil.h"
#include "services/chat/LiveTurn.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"

using namespace Qt::StringLiterals;

// Cuts a conversation back to a user message and streams a new answer from there. The methods
// share one order: refuse while busy, look the conversation up, find the cut, change the store,
// then call startStream. The store must change first, because startStream reads the history back
// from it.
void AIChatService::regenerateLastAnswer(const QList<AIOccupation> &occupations)
{
    const std::optional<QUuid> selected = m_selection->id();
    if (isBusy() || !selected)
        return;
    const QUuid id = *selected;
    const std::optional<ChatConversation> c = m_store->conversation(id);
    if (!c)
        return;
    // The cut comes first: unless a user message is left at the end, nothing changes.
    qsizetype keep = c->messages.size();
    // With user, assistant, assistant, keep goes from 3 to 1 and the user message stays last. The
    // keep > 0 test stops the loop before index -1 when no other role is found.
    while (keep > 0 && c->messages.at(keep - 1).role == u"assistant")
        --keep;
    if (keep == 0 || c->messages.at(keep - 1).role != u"user")
        return;
    m_store->keepMessages(id, keep, false);
    startStream(id, occupations, std::nullopt);
}

void AIChatService::regenerate(
    const QUuid &conversationID, const QUuid &messageID, const QList<AIOccupation> &occupations)
{
    if (isBusy())
        return;
    const std::optional<ChatConversation> c = m_store->conversation(conversationID);
    if (!c)
        return;
    QList<ClaudeChatMessage> messages = c->messages;
    const auto found = std::find_if(messages.cbegin(), messages.cend(),
        [&messageID](const ClaudeChatMessage &m) { return m.id == messageID; });
    if (found == messages.cend())
        return;
    // The named message goes too, along with everything after it. In user, assistant, user,
    // assistant, naming the last one gives index 3, so three messages remain.
    messages.resize(found - messages.cbegin());
    // The flushed text and tool messages of the removed answer's turn go with it.
    while (!messages.isEmpty() && messages.last().role != u"user")
        messages.removeLast();

    // If no user message remains, the conversation is emptied in the store and no request is
    // started, since there is nothing to answer.
    const bool answer = !messages.isEmpty();
    m_store->keepMessages(conversationID, messages.size(), answer);
    if (answer)
        startStream(conversationID, occupations, std::nullopt);
}

bool AIChatService::editAndResend(const QUuid &conversationID, const QUuid &messageID,
    const QString &newContent, const QList<AIOccupation> &occupations)
{
    const QString trimmed = TextUtil::trimWhitespaceAndNewlines(newContent);
    if (trimmed.isEmpty() || isBusy())
        return false;
    const std::optional<ChatConversation> c = m_store->conversation(conversationID);
    if (!c)
        return false;
    qsizetype index = -1;
    for (qsizetype i = 0; i < c->messages.size(); ++i) {
        if (c->messages.at(i).id == messageID) {
            index = i;
            break;
        }
    }
    // The index test comes first, as at(-1) would be out of range for an unknown id. Messages of
    // other roles are refused, and the store is still untouched here.
    if (index < 0 || c->messages.at(index).role != u"user")
        return false;
    m_store->editMessageAndCut(conversationID, index, trimmed);
    startStream(conversationID, occupations, std::nullopt);
    return true;
}
