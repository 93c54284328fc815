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
    const std::vector<ConversationSnapshot> &sources, const std::atomic_bool &stop)
{
    std::vector<Folded> out;
    out.reserve(sources.size());
    for (const ConversationSnapshot &s : sources) {
        if (stop.load(std::memory_order_relaxed))
            break;
        out.push_back({s.entry().id, s.entry().revision,
            PackedBytes::of(
                SearchText::of(s.entry().title, s.messages()), PackedBytes::Effort::small)});
    }
    return out;
}

ConversationIndex::Entry &ConversationIndex::entry(
    const ConversationStore &store, qsizetype position)
{
    const ConversationEntry &c = store.entries().at(position);
    Entry &e = m_entries[c.id];
    const quint64 revision = c.revision;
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
    const ConversationEntry &c = store.entries().at(position);
    if (!e.foldedText)
        e.foldedText = c.searchText;
    if (!e.foldedText) {
        // Read here without opening the conversation: a search must not keep every
        // conversation it reads decoded.
        const quint64 revision = c.revision;
        const std::vector<ConversationSnapshot> read = store.snapshots(
            [revision](const ConversationEntry &other) { return other.revision == revision; });
        e.foldedText = PackedBytes::of(
            SearchText::of(
                c.title, read.empty() ? QList<ClaudeChatMessage>() : read.front().messages()),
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
        e.titleKey = TitleCollator::sortKey(store.entries().at(position).title);
        e.collatorGeneration = generation;
    }
    return *e.titleKey;
}

std::vector<ConversationSnapshot> ConversationIndex::unfolded(const ConversationStore &store)
{
    const QList<ConversationEntry> &all = store.entries();
    QSet<quint64> wanted;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const ConversationEntry &c = all.at(i);
        const auto it = m_entries.constFind(c.id);
        if (it != m_entries.cend() && it->foldedText && it->revision == c.revision)
            continue;
        // Folded as the store read it: shared, not made again.
        if (c.searchText) {
            entry(store, i).foldedText = c.searchText;
            continue;
        }
        wanted.insert(c.revision);
    }
    if (wanted.isEmpty())
        return {};
    return store.snapshots(
        [&wanted](const ConversationEntry &c) { return wanted.contains(c.revision); });
}

void ConversationIndex::adopt(const std::vector<Folded> &folded, const ConversationStore &store)
{
    QHash<QUuid, const Folded *> byID;
    byID.reserve(qsizetype(folded.size()));
    for (const Folded &f : folded)
        byID.insert(f.id, &f);
    const QList<ConversationEntry> &all = store.entries();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Folded *f = byID.value(all.at(i).id);
        if (!f || f->revision != all.at(i).revision)
            continue;
        Entry &e = entry(store, i);
        if (!e.foldedText)
            e.foldedText = f->text;
    }
}

void ConversationIndex::retainOnly(const QList<ConversationEntry> &conversations)
{
    if (m_entries.isEmpty())
        return;
    QSet<QUuid> keep;
    keep.reserve(conversations.size());
    for (const ConversationEntry &c : conversations)
        keep.insert(c.id);
    m_entries.removeIf(
        [&keep](const QHash<QUuid, Entry>::iterator &it) { return !keep.contains(it.key()); });
}
