#pragma once

#include "models/ChatModels.h"

#include <QByteArray>
#include <QCollatorSortKey>
#include <QHash>
#include <QUuid>

#include <optional>
#include <vector>

//! What the sidebar derives from each conversation to search and order it, kept between
//! redraws: the folded text of the title and of the messages, the total cost and the title's
//! sort key. An entry remembers the title and message list it was made from (shared, not
//! copied) and is made again as soon as the conversation no longer has them, so it can never
//! answer for an older version. Answers equal those of `ConversationOrdering`. GUI thread only.
class ConversationIndex {
public:
    //! The query of `searchText` (see ConversationOrdering::searchQuery) in UTF-8.
    static QByteArray queryBytes(const QString &searchText);

    //! True when the folded title or a folded message contains `query` (from queryBytes).
    bool matches(const ChatConversation &conversation, const QByteArray &query);
    double cost(const ChatConversation &conversation);
    //! A copy (it shares the key's data): the next lookup may grow the table and move entries.
    QCollatorSortKey titleKey(const ChatConversation &conversation);

    //! Forgets the conversations that are not in `conversations`.
    void retainOnly(const QList<ChatConversation> &conversations);
    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry {
        QString title;
        QList<ClaudeChatMessage> messages;
        //! Folded in UTF-8, made as a search first needs them: the title, then the messages
        //! in order (a search stops at its first match, so most are never folded).
        std::optional<QByteArray> foldedTitle;
        std::vector<QByteArray> foldedMessages;
        std::optional<double> cost;
        std::optional<QCollatorSortKey> titleKey;
        int collatorGeneration = 0;
    };
    Entry &entry(const ChatConversation &conversation);

    QHash<QUuid, Entry> m_entries;
};
