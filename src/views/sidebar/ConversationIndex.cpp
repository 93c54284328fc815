#include "views/sidebar/ConversationIndex.h"

#include "models/SearchText.h"
#include "services/store/ConversationStore.h"
#include "views/sidebar/ConversationOrdering.h"
#include "views/sidebar/TitleCollator.h"

#include <QSet>

#include <cstring>

QByteArray ConversationIndex::queryBytes(const QString &searchText)
{
    return ConversationOrdering::searchQuery(searchText).toUtf8();
}

std::vector<ConversationIndex::Folded> ConversationIndex::fold(
    const std::vector<Source> &sources, const std::atomic_bool &stop)
{
    std::vector<Folded> out;
    out.reserve(sources.size());
    for (const Source &s : sources) {
        if (stop.load(std::memory_order_relaxed))
            break;
        out.push_back({s.record.id, s.revision,
            PackedBytes::of(
                SearchText::of(s.record.title, ConversationStore::messagesOf(s.record, s.bytes)),
                PackedBytes::Effort::small)});
    }
    return out;
}

ConversationIndex::Entry &ConversationIndex::entry(
    const ConversationStore &store, qsizetype position)
{
    Entry &e = m_entries[store.conversations().at(position).id];
    const quint64 revision = store.revision(position);
    if (e.revision != revision) {
        e = Entry {};
        e.revision = revision;
    }
    return e;
}

bool ConversationIndex::matches(
    ConversationStore &store, qsizetype position, const QByteArray &query)
{
    if (query.isEmpty())
        return true;
    Entry &e = entry(store, position);
    if (!e.foldedText)
        e.foldedText = store.searchText(position);
    if (!e.foldedText) {
        // Read here without opening the conversation: a search must not keep every
        // conversation it reads decoded.
        const ChatConversation &c = store.conversations().at(position);
        e.foldedText = PackedBytes::of(
            SearchText::of(c.title, ConversationStore::messagesOf(c, store.bytesAt(position))),
            PackedBytes::Effort::fast);
    }
    const PackedBytes &folded = *e.foldedText;
    if (folded.packed && !folded.unpackInto(m_unpacked))
        return false;
    const QByteArray &text = folded.packed ? m_unpacked : folded.data;
    return memmem(text.constData(), size_t(text.size()), query.constData(), size_t(query.size()))
        != nullptr;
}

QCollatorSortKey ConversationIndex::titleKey(const ConversationStore &store, qsizetype position)
{
    Entry &e = entry(store, position);
    const int generation = TitleCollator::generation();
    if (!e.titleKey || e.collatorGeneration != generation) {
        e.titleKey = TitleCollator::sortKey(store.conversations().at(position).title);
        e.collatorGeneration = generation;
    }
    return *e.titleKey;
}

std::vector<ConversationIndex::Source> ConversationIndex::unfolded(const ConversationStore &store)
{
    std::vector<Source> out;
    const QList<ChatConversation> &all = store.conversations();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const auto it = m_entries.constFind(all.at(i).id);
        if (it != m_entries.cend() && it->foldedText && it->revision == store.revision(i))
            continue;
        // Folded as the store read it: shared, not made again.
        if (std::optional<PackedBytes> known = store.searchText(i)) {
            entry(store, i).foldedText = std::move(known);
            continue;
        }
        out.push_back({store.revision(i), all.at(i), store.bytesAt(i)});
    }
    return out;
}

void ConversationIndex::adopt(const std::vector<Folded> &folded, const ConversationStore &store)
{
    QHash<QUuid, const Folded *> byID;
    byID.reserve(qsizetype(folded.size()));
    for (const Folded &f : folded)
        byID.insert(f.id, &f);
    const QList<ChatConversation> &all = store.conversations();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Folded *f = byID.value(all.at(i).id);
        if (!f || f->revision != store.revision(i))
            continue;
        Entry &e = entry(store, i);
        if (!e.foldedText)
            e.foldedText = f->text;
    }
}

void ConversationIndex::retainOnly(const QList<ChatConversation> &conversations)
{
    if (m_entries.isEmpty())
        return;
    QSet<QUuid> keep;
    keep.reserve(conversations.size());
    for (const ChatConversation &c : conversations)
        keep.insert(c.id);
    m_entries.removeIf(
        [&keep](const QHash<QUuid, Entry>::iterator &it) { return !keep.contains(it.key()); });
}
