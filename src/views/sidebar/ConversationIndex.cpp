/*
 * Answers sidebar searches and supplies title sort keys from a table of derived data, one entry
 * per conversation id. Lookups through entry() empty an entry whose revision is out of date, and
 * its parts are then made again when needed. Work can also be done elsewhere in a round trip:
 * unfolded() lists what is lacking, fold() makes it from those copies alone, and adopt() stores
 * what still fits the store. matching() uses the pairs to skip texts and reads the rest, on the
 * calling thread alone or together with a thread pool.
 */
#include "views/sidebar/ConversationIndex.h"

#include "core/KeptThreads.h"
#include "models/SearchText.h"
#include "services/store/ConversationStore.h"
#include "views/sidebar/ConversationOrdering.h"
#include "views/sidebar/TitleCollator.h"

#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>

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
    QByteArray room;
    for (const Source &s : sources) {
        if (stop.load(std::memory_order_relaxed))
            break;
        // This text is folded already and only its pairs are missing. One that fails to unpack is
        // left out, so its entry gets no pairs and searches go on reading the text.
        if (s.folded) {
            if (s.folded->unpackInto(room))
                out.push_back({s.id, s.revision, *s.folded,
                    std::make_shared<const SearchText::Pairs>(SearchText::Pairs::of(room))});
            continue;
        }
        const QByteArray text = SearchText::of(s.snapshot->entry().title, s.snapshot->messages());
        out.push_back({s.id, s.revision, PackedBytes::of(text, PackedBytes::Effort::small),
            std::make_shared<const SearchText::Pairs>(SearchText::Pairs::of(text))});
    }
    return out;
}

ConversationIndex::Entry &ConversationIndex::entry(
    const ConversationStore &store, qsizetype position)
{
    const ConversationEntry &c = store.entries().at(position);
    // The reference holds only until another id is inserted, which may rehash the table. On a
    // revision mismatch the text, pairs and title key are dropped together, so an entry never
    // mixes two versions.
    Entry &e = m_entries[c.id];
    const quint64 revision = c.revision;
    if (e.revision != revision) {
        e = Entry {};
        e.revision = revision;
    }
    return e;
}

const PackedBytes &ConversationIndex::foldedText(ConversationStore &store, qsizetype position)
{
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
        // If the store returns no snapshot, the title alone is folded and kept for this revision.
        e.foldedText = PackedBytes::of(
            SearchText::of(
                c.title, read.empty() ? QList<ClaudeChatMessage>() : read.front().messages()),
            PackedBytes::Effort::fast);
    }
    return *e.foldedText;
}

bool ConversationIndex::matches(
    ConversationStore &store, qsizetype position, const QByteArray &query)
{
    if (query.isEmpty())
        return true;
    return SearchText::contains(foldedText(store, position), query, m_unpacked);
}

namespace {

// The threads a search reads texts on besides the GUI thread; its own, so that a search never
// waits behind other work.
QThreadPool &searchPool()
{
    static QThreadPool *pool = KeptThreads::make(QThread::idealThreadCount());
    return *pool;
}

// Where a reading thread unpacks texts; its room is reused.
QByteArray &readerRoom()
{
    thread_local QByteArray room;
    return room;
}

// Below this many bytes of text, waking threads costs more than it saves.
constexpr qsizetype kParallelBytes = 4 * 1024 * 1024;
// Texts taken at a time by a reader: large conversations sit among small ones.
constexpr qsizetype kBatch = 8;

} // namespace

void ConversationIndex::prepareReaders()
{
    QThreadPool &pool = searchPool();
    for (int t = 0; t < pool.maxThreadCount(); ++t)
        pool.start([] { readerRoom().reserve(64 * 1024); });
}

std::vector<qsizetype> ConversationIndex::matching(ConversationStore &store,
    const std::vector<qsizetype> &positions, const QByteArray &query,
    const std::vector<qsizetype> *from, std::vector<qsizetype> *foundAt)
{
    // Cleared before from is read, so the two must be different vectors: if they were the same
    // one, its offsets would be gone and each text would be read from the start.
    if (foundAt)
        foundAt->clear();
    if (query.isEmpty()) {
        if (foundAt)
            foundAt->assign(positions.size(), 0);
        return positions;
    }
    // Copies that share the bytes: the readers touch nothing of the table.
    std::vector<PackedBytes> texts;
    texts.reserve(positions.size());
    qsizetype bytes = 0;
    std::vector<qsizetype> read;
    read.reserve(positions.size());
    std::vector<qsizetype> starts;
    starts.reserve(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        const qsizetype position = positions[i];
        const PackedBytes &text = foldedText(store, position);
        // This is the same id as in the call above, so nothing is inserted and text stays a valid
        // reference.
        const Entry &e = entry(store, position);
        // The pairs can only rule a text out; a true answer still needs the read, and an entry
        // without pairs is read too.
        if (e.pairs && !e.pairs->mayContain(query))
            continue;
        read.push_back(position);
        texts.push_back(text);
        // i counts positions, while read, texts and starts grow only for the texts kept. If a
        // shorter query was found at byte 10 and begins 2 bytes into this one, from holds 8.
        starts.push_back(from && i < from->size() ? (*from)[i] : 0);
        // Only what is left to read counts: a text of size 1000 started at 600 adds 400.
        bytes += text.size - starts.back();
    }
    std::vector<qsizetype> found(texts.size(), -1);
    if (bytes < kParallelBytes) {
        for (size_t i = 0; i < texts.size(); ++i)
            found[i] = SearchText::find(texts[i], query, m_unpacked, starts[i]);
    } else {
        // Readers claim batches by moving next forward, so no index is taken twice and each thread
        // writes its own elements of found without a lock. With 20 texts the batches begin at 0, 8
        // and 16; the next claim gets 24 and ends that reader's loop.
        std::atomic<qsizetype> next {0};
        const auto read = [&texts, &found, &starts, &next, &query] {
            QByteArray &room = readerRoom();
            const auto count = qsizetype(texts.size());
            for (qsizetype at = next.fetch_add(kBatch); at < count; at = next.fetch_add(kBatch))
                for (qsizetype i = at; i < std::min(count, at + kBatch); ++i)
                    found[size_t(i)]
                        = SearchText::find(texts[size_t(i)], query, room, starts[size_t(i)]);
        };
        QThreadPool &pool = searchPool();
        std::vector<QFuture<void>> readers;
        for (int t = 0; t < pool.maxThreadCount(); ++t)
            readers.push_back(QtConcurrent::run(&pool, read));
        // The calling thread takes batches too, so the search advances even before a pool thread
        // has started.
        read();
        // The readers hold references to locals of this function, so it must not go on before they
        // are done. The wait also makes their writes to found visible here.
        for (QFuture<void> &reader : readers)
            reader.waitForFinished();
    }
    std::vector<qsizetype> out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (found[i] < 0)
            continue;
        // found runs parallel to read, not to positions, as texts ruled out by their pairs are in
        // neither.
        out.push_back(read[i]);
        if (foundAt)
            foundAt->push_back(found[i]);
    }
    return out;
}

QCollatorSortKey ConversationIndex::titleKey(const ConversationStore &store, qsizetype position)
{
    Entry &e = entry(store, position);
    const int generation = TitleCollator::generation();
    // Sort keys compare meaningfully only with keys of the same collator, so a new generation
    // makes the key again even if the title is unchanged.
    if (!e.titleKey || e.collatorGeneration != generation) {
        e.titleKey = TitleCollator::sortKey(store.entries().at(position).title);
        e.collatorGeneration = generation;
    }
    return *e.titleKey;
}

std::vector<ConversationIndex::Source> ConversationIndex::unfolded(const ConversationStore &store)
{
    const QList<ConversationEntry> &all = store.entries();
    std::vector<Source> out;
    QSet<quint64> wanted;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const ConversationEntry &c = all.at(i);
        const auto it = m_entries.constFind(c.id);
        const bool current = it != m_entries.cend() && it->revision == c.revision;
        if (current && it->foldedText && it->pairs)
            continue;
        if (current && it->foldedText) {
            out.push_back({c.id, c.revision, std::nullopt, it->foldedText});
            continue;
        }
        // Folded as the store read it: shared, not made again.
        if (c.searchText) {
            entry(store, i).foldedText = c.searchText;
            out.push_back({c.id, c.revision, std::nullopt, c.searchText});
            continue;
        }
        wanted.insert(c.revision);
    }
    if (wanted.isEmpty())
        return out;
    for (ConversationSnapshot &s : store.snapshots(
             [&wanted](const ConversationEntry &c) { return wanted.contains(c.revision); })) {
        // The id and revision are taken before s is moved from on the next line.
        const QUuid id = s.entry().id;
        const quint64 revision = s.entry().revision;
        out.push_back({id, revision, std::move(s), std::nullopt});
    }
    return out;
}

void ConversationIndex::adopt(const std::vector<Folded> &folded, const ConversationStore &store)
{
    // Holds pointers into folded, which the caller keeps alive for the call. Results are matched
    // by id, since positions may have shifted since the texts were requested.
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
        // What a search has made in the meantime is kept; only the gaps are filled.
        if (!e.foldedText)
            e.foldedText = f->text;
        if (!e.pairs)
            e.pairs = f->pairs;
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
