#pragma once

#include "models/PackedBytes.h"
#include "models/SearchText.h"
#include "services/store/ConversationEntry.h"

#include <QByteArray>
#include <QCollatorSortKey>
#include <QHash>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class ConversationStore;

//! What the sidebar derives from each conversation to search and order it, kept between
//! redraws: the search text (SearchText::of) and the title's sort key. An
//! entry remembers the store's revision of the conversation it was made from and is made again
//! as soon as the conversation has another, so it can never answer for an older version.
//! Answers equal those of `ConversationOrdering`.
//!
//! The folded texts can be made off the GUI thread (`fold`) and taken in afterwards (`adopt`);
//! everything else is GUI thread only. Positions are those of the store's entries().
class ConversationIndex {
public:
    //! What a worker needs to fold one conversation: a snapshot of it (entry and messages), or
    //! its text folded already, to find its pairs.
    struct Source {
        QUuid id;
        quint64 revision = 0;
        std::optional<ConversationSnapshot> snapshot;
        std::optional<PackedBytes> folded;
    };
    //! One conversation's folded text (packed) and its pairs, with the revision they were made
    //! from.
    struct Folded {
        QUuid id;
        quint64 revision = 0;
        PackedBytes text;
        std::shared_ptr<const SearchText::Pairs> pairs;
    };

    //! The query of `searchText` (see ConversationOrdering::searchQuery) in UTF-8.
    static QByteArray queryBytes(const QString &searchText);
    //! The folded texts of `sources`; stops early, with what it has, once `stop` is set.
    //! Any thread.
    static std::vector<Folded> fold(
        const std::vector<Source> &sources, const std::atomic_bool &stop);

    //! True when the folded title or a folded message of the conversation at `position`
    //! contains `query` (from queryBytes).
    bool matches(ConversationStore &store, qsizetype position, const QByteArray &query);
    //! The positions of `positions` whose conversation matches `query`, in their order. The
    //! texts are read on several threads when there is much to read.
    //!
    //! With `from` (one per position), each text is read for `query` only from there on: where a
    //! shorter query it contains was found, less how far into `query` that one begins. With
    //! `foundAt`, where `query` was found in each text that matches, in the order returned.
    std::vector<qsizetype> matching(ConversationStore &store,
        const std::vector<qsizetype> &positions, const QByteArray &query,
        const std::vector<qsizetype> *from = nullptr, std::vector<qsizetype> *foundAt = nullptr);
    //! Starts the threads that read texts for `matching`, so the first keystroke finds them
    //! running.
    static void prepareReaders();
    //! A copy (it shares the key's data): the next lookup may grow the table and move entries.
    QCollatorSortKey titleKey(const ConversationStore &store, qsizetype position);

    //! The conversations of the store that have no folded text or pairs of their present
    //! version; those whose text the store folded as it read them take it from there, and only
    //! their pairs are left to make.
    std::vector<Source> unfolded(const ConversationStore &store);
    //! Takes in the folded texts made from a conversation as the store has it now; those of a
    //! conversation changed or removed since are dropped.
    void adopt(const std::vector<Folded> &folded, const ConversationStore &store);

    //! Forgets the conversations that are not in `conversations`.
    void retainOnly(const QList<ConversationEntry> &conversations);
    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry {
        quint64 revision = 0;
        //! Made on a worker, or by the first search that needs it; held packed, since a large
        //! store's texts are about as large as its file.
        std::optional<PackedBytes> foldedText;
        //! Made with the folded text on a worker; until then every search reads the text.
        std::shared_ptr<const SearchText::Pairs> pairs;
        std::optional<QCollatorSortKey> titleKey;
        int collatorGeneration = 0;
    };
    Entry &entry(const ConversationStore &store, qsizetype position);
    //! The folded text of the conversation at `position`, made now when no worker made it.
    const PackedBytes &foldedText(ConversationStore &store, qsizetype position);

    QHash<QUuid, Entry> m_entries;
    //! Where a search unpacks each text; its room is reused.
    QByteArray m_unpacked;
};
