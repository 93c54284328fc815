/*
 * Gives a worker the messages of one conversation, from the held list or by decoding the kept
 * bytes when there are any.
 */
#include "services/store/ConversationEntry.h"

#include "services/store/StoreFileCoding.h"

ConversationSnapshot::ConversationSnapshot(ConversationEntry entry,
    QList<ClaudeChatMessage> messages, std::shared_ptr<ConversationBytes> bytes)
    : m_entry(std::move(entry))
    , m_messages(std::move(messages))
    , m_bytes(std::move(bytes))
{
}

QList<ClaudeChatMessage> ConversationSnapshot::messages() const
{
    if (!m_bytes)
        return m_messages;
    const QByteArray kept = m_bytes->bytes();
    if (kept.isEmpty())
        return m_messages;
    std::optional<ChatConversation> read = decodeConversation(kept);
    // Bytes that do not decode give an empty list.
    return read ? read->messages : QList<ClaudeChatMessage>();
}
