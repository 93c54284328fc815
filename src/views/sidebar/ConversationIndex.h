#pragma once

#include "models/ChatModels.h"

#include <QByteArray>
#include <QCollatorSortKey>
#include <QHash>
#include <QUuid>

#include <atomic>
#include <optional>
#include <vector>

//! What the sidebar derives from each conversation to search and order it, kept between
//! redraws: the folded text of the title and of the messages, the total cost and the title's
//! sort key. An entry remembers the title and message list it was made from (shared, not
//! copied) and is made again as soon as the conversation no longer has them, so it can never
//! answer for an older version. Answers equal those of `ConversationOrdering`.
//!
//! The folded texts can be made off the GUI thread (`fold`) and taken in afterwards (`adopt`);
//! everything else is GUI thread only.
class ConversationIndex {
public:
    //! One conversation's folded text, with the title and message list it was made from.
    struct Folded {
        QUuid id;
        QString title;
        QList<ClaudeChatMessage> messages;
        QByteArray text;
    };

    //! The query of `searchText` (see ConversationOrdering::searchQuery) in UTF-8.
    static QByteArray queryBytes(const QString &searchText);
    //! The folded title, then the folded content of each message after a byte 0xFF, in UTF-8.
    //! UTF-8 never holds that byte, so no query matches across two texts. Any thread.
    static QByteArray foldedText(const ChatConversation &conversation);
    //! The folded texts of `conversations`; stops early, with what it has, once `stop` is set.
    //! Any thread.
    static std::vector<Folded> fold(
        const QList<ChatConversation> &conversations, const std::atomic_bool &stop);

    //! True when the folded title or a folded message contains `query` (from queryBytes).
    bool matches(const ChatConversation &conversation, const QByteArray &query);
    double cost(const ChatConversation &conversation);
    //! A copy (it shares the key's data): the next lookup may grow the table and move entries.
    QCollatorSortKey titleKey(const ChatConversation &conversation);

    //! The conversations of `conversations` that have no folded text of their present version.
    QList<ChatConversation> unfolded(const QList<ChatConversation> &conversations) const;
    //! Takes in the folded texts made from a conversation of `conversations` as it is now; those
    //! of a conversation changed or removed since are dropped.
    void adopt(const std::vector<Folded> &folded, const QList<ChatConversation> &conversations);

    //! Forgets the conversations that are not in `conversations`.
    void retainOnly(const QList<ChatConversation> &conversations);
    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry {
        QString title;
        QList<ClaudeChatMessage> messages;
        //! See foldedText(): made on a worker, or by the first search that needs it.
        std::optional<QByteArray> foldedText;
        std::optional<double> cost;
        std::optional<QCollatorSortKey> titleKey;
        int collatorGeneration = 0;

        bool isOf(const QString &t, const QList<ClaudeChatMessage> &m) const
        {
            // Usually the same shared buffers: a pointer test.
            return title == t && messages == m;
        }
    };
    Entry &entry(const ChatConversation &conversation);

    QHash<QUuid, Entry> m_entries;
};
