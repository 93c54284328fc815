#pragma once

#include "models/ConversationCoding.h"
#include "services/store/ConversationStore.h"
#include "services/store/StoreFileCoding.h"

#include <algorithm>

//! Looks inside a conversation store, for the tests and benchmarks of how it holds conversations
//! not read lately (their messages only as bytes) and of the bytes it keeps for each.
class ConversationStoreProbe {
public:
    explicit ConversationStoreProbe(const ConversationStore &store)
        : m_store(store)
    {
    }

    //! How many conversations hold their messages decoded.
    qsizetype openCount() const { return m_store.m_open.count(true); }
    bool isOpen(qsizetype index) const { return m_store.m_open.at(index); }
    //! The record at `index` as it holds it: without messages when closed.
    const ChatConversation &record(qsizetype index) const
    {
        return m_store.m_conversations.at(index);
    }
    //! Whether the bytes kept for the conversation at `index` are held compressed.
    bool isPacked(qsizetype index) const { return m_store.m_kept.at(index)->held().packed; }

    //! Every conversation with its messages, those of closed ones read back from their bytes,
    //! none of them opened.
    QList<ChatConversation> wholeConversations() const
    {
        QList<ChatConversation> out = m_store.m_conversations;
        for (qsizetype i = 0; i < out.size(); ++i)
            if (!m_store.m_open.at(i))
                out[i].messages = m_store.snapshotAt(i).messages();
        return out;
    }

    //! Whether the bytes kept for each conversation read back as exactly its record.
    bool keptBytesReadBack() const
    {
        const qsizetype n = m_store.m_conversations.size();
        if (m_store.m_kept.size() != n || m_store.m_entries.size() != n
            || m_store.m_open.size() != n)
            return false;
        for (qsizetype i = 0; i < n; ++i) {
            const QByteArray bytes = m_store.m_kept.at(i)->bytes();
            // A closed record has nothing but its bytes.
            if (bytes.isEmpty()) {
                if (!m_store.m_open.at(i))
                    return false;
                continue;
            }
            std::optional<ChatConversation> read = decodeConversation(bytes);
            if (!read || ConversationSums::of(read->messages) != m_store.m_entries.at(i).sums)
                return false;
            if (!m_store.m_open.at(i))
                read->messages.clear();
            if (*read != m_store.m_conversations.at(i))
                return false;
        }
        return true;
    }

private:
    const ConversationStore &m_store;
};

namespace testsupport {

inline QList<ChatConversation> wholeConversations(const ConversationStore &store)
{
    return ConversationStoreProbe(store).wholeConversations();
}

inline qsizetype openCount(const ConversationStore &store)
{
    return ConversationStoreProbe(store).openCount();
}

inline bool keptBytesReadBack(const ConversationStore &store)
{
    return ConversationStoreProbe(store).keptBytesReadBack();
}

} // namespace testsupport
