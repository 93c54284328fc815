/*
 * Keeps the user's remembered facts in a list, saves the list as one encrypted file and picks the
 * facts that go along with a chat message. Edits change the list first and then call changed(),
 * which marks the saver dirty and signals. Beside the list lies m_lookup, derived data for
 * searching: part of it follows the list position, part the slot in the vector index, and slotAt
 * links the two. A worker builds it from a copy of the list, ensureIndex() takes it over, and
 * later edits patch it in step, so it may be read only while m_indexValid is true. Facts a model
 * extracts from a chat wait as suggestions until acceptSuggestion() passes them to add().
 */
#include "services/memory/MemoryService.h"

#include "core/AppPaths.h"
#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "services/files/StoreFileWriter.h"
#include "services/memory/MemoryText.h"
#include "services/memory/SentenceEmbedder.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString kFileName = u"memories.enc"_s;

// A keyword found in a fact adds 0.15 to its similarity, up to 0.30 in all: one hit gives 0.15,
// two give 0.30, and a third changes nothing.
constexpr float kKeywordHit = 0.15f;
constexpr float kKeywordCap = 0.30f;
constexpr double kAcceptedConfidence = 0.8;
// In seconds; autoExtract() multiplies it by 1000 to compare it with milliseconds.
constexpr qint64 kExtractionInterval = 60;
constexpr int kExtractionMaxTokens = 30;

// The parameters are taken by value because the coroutine outlives the call that starts it:
// references would dangle once it suspends. The service may be destroyed while the answer is
// awaited, hence the QPointer and the second check after the await.
QCoro::Task<> extractionTask(QPointer<MemoryService> service, OneShot::Function oneShot,
    QString providerID, QString model, QString prompt, QString source, CancelToken owner)
{
    if (!service)
        co_return;
    auto asking = oneShot ? oneShot(providerID, model, prompt, kExtractionMaxTokens, owner)
                          : OneShot::ask(providerID, model, prompt, kExtractionMaxTokens, owner);
    const Result<QString> reply = co_await asking;
    if (!service)
        co_return;
    // A failed question offers nothing: extraction is a suggestion, never asked for.
    if (reply.ok())
        if (const std::optional<QStringList> facts = MemoryText::readExtractionReply(reply.value()))
            service->offerSuggestions(*facts, source);
    // Also sent when the question failed or the reply held no readable facts, so a listener learns
    // of the end either way.
    Q_EMIT service->extractionFinished();
}

} // namespace

MemoryService::Options MemoryService::defaultOptions()
{
    const QString directory = AppPaths::dataDir(false);
    return {directory, Sealing::defaultBinding(directory), std::make_shared<HashedEmbedder>(),
        &Clock::system(), {}};
}

MemoryService::MemoryService(QObject *parent)
    : MemoryService(defaultOptions(), parent)
{
}

// filePath() already reads m_options while m_saver is being initialised, so m_options has to be
// declared before m_saver in the class.
MemoryService::MemoryService(Options options, QObject *parent)
    : ChatMemory(parent)
    , m_options(std::move(options))
    , m_saver(
          filePath(),
          [this] {
              // The worker encodes and seals this snapshot while the list here goes on
              // changing (and detaches).
              return StoreFileWriter::Encoder([items = m_items, binding = m_options.binding](
                                                  const AtomicFile::Sink &sink, QString &why) {
                  const std::optional<QByteArray> plain = MemoryCoding::encode(items);
                  if (!plain)
                      return false;
                  const Result<QByteArray> box = Sealing::sealWith(*plain, binding);
                  if (!box.ok()) {
                      why = u"the memories could not be encrypted. "_s + box.error->text;
                      return false;
                  }
                  return sink(box.value());
              });
          },
          u"Your memories are kept for this session and saved again at the next change."_s)
{
    if (!m_options.clock)
        m_options.clock = &Clock::system();
    // The reason of a failed save stays in m_lastError; a later successful save does not clear it.
    connect(&m_saver, &DataFileSaver::saved, this, [this](const QString &, bool ok) {
        if (!ok)
            m_lastError = m_saver.failure()->text;
    });
    // Takes over a finished build before anyone needs it. If a lookup was quicker, ensureIndex()
    // has already emptied m_pendingLookup and this signal, arriving late, does nothing.
    connect(&m_lookupWatcher, &QFutureWatcher<Lookup>::finished, this, [this] {
        if (m_pendingLookup.isValid() && !m_indexValid)
            ensureIndex();
    });
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == SettingsKeys::memoryEnabled.name || key == SettingsKeys::memoryAutoExtract.name)
            Q_EMIT settingsChanged();
    });
    load();
}

MemoryService::~MemoryService()
{
    // Done here, while the list and the binding still exist: the saver's snapshot function reads
    // both through `this`.
    flush();
}

QString MemoryService::filePath() const
{
    return m_options.directory + u'/' + kFileName;
}

void MemoryService::load()
{
    AppPaths::ensureDir(m_options.directory, 0700);
    // Another computer's, another salt's or a damaged file is kept whole for the user.
    const Sealing::Loaded loaded = Sealing::loadFile(filePath(), m_options.binding);
    // Checked before the plaintext, because a file that could not be opened yields none and must
    // still be moved aside before the next save replaces it.
    if (loaded.keepAsideBeforeWrite)
        m_saver.moveAsideBeforeNextWrite();
    if (!loaded.plaintext)
        return;
    std::optional<QList<MemoryItem>> items
        = MemoryCoding::decode(*loaded.plaintext, *m_options.clock);
    // The file was decrypted but its content cannot be decoded. The list stays empty, and so does
    // the lookup, which ensureIndex() then builds on first use.
    if (!items) {
        if (Sealing::keepAsideDamaged(filePath()))
            m_saver.moveAsideBeforeNextWrite();
        return;
    }
    m_items = std::move(*items);
    rebuildIndexInBackground();
}

bool MemoryService::globalEnabled()
{
    return UserDefaults::standard().boolValue(SettingsKeys::memoryEnabled);
}

bool MemoryService::autoExtractEnabled()
{
    return UserDefaults::standard().boolValue(SettingsKeys::memoryAutoExtract);
}

void MemoryService::setGlobalEnabled(bool on)
{
    UserDefaults::standard().setValue(SettingsKeys::memoryEnabled, on);
}

void MemoryService::setAutoExtractEnabled(bool on)
{
    UserDefaults::standard().setValue(SettingsKeys::memoryAutoExtract, on);
}

// Stored facts and queries are both embedded through here, in lower case, so texts that differ
// only in case get the same vector. Without an embedder there is no vector, and comparison falls
// back to the text.
std::optional<Embedding> MemoryService::embed(const QString &text) const
{
    if (!m_options.embedder)
        return std::nullopt;
    return m_options.embedder->vector(text.toLower());
}

// ---- caches

MemoryService::Lookup MemoryService::Lookup::of(const QList<MemoryItem> &items)
{
    // Touches nothing but its argument, so it can run on a worker thread. In a fresh lookup slot
    // and position are the same number; they drift apart once facts are added or removed.
    Lookup lookup;
    lookup.index.reserve(int(items.size()));
    lookup.slotAt.reserve(size_t(items.size()));
    lookup.retrievalAt.reserve(size_t(items.size()));
    lookup.loweredBySlot.reserve(size_t(items.size()));
    lookup.gramsBySlot.reserve(size_t(items.size()));
    for (const MemoryItem &item : items) {
        const int slot = lookup.index.append(item.embedding);
        lookup.slotAt.push_back(slot);
        lookup.retrievalAt.push_back(retrievalOf(item));
        lookup.setTextOf(slot, item.text.toLower());
    }
    return lookup;
}

// The order of the tests matters: a pinned project fact counts as Always and goes into chats of
// every folder. Whoever changes kind, pin or scope of a stored fact has to renew its entry in
// retrievalAt.
MemoryService::Lookup::Retrieval MemoryService::Lookup::retrievalOf(const MemoryItem &item)
{
    if (item.kind == MemoryKind::profile || item.pinned)
        return {Always, std::nullopt};
    if (item.kind == MemoryKind::project)
        return {Scoped, item.scopeFolderID};
    return {Ranked, std::nullopt};
}

// A slot equal to the current size is appended, a lower one overwritten; a higher one is not
// allowed. Text and gram mask are written together because the mask decides whether the text is
// searched at all.
void MemoryService::Lookup::setTextOf(int slot, const QString &lowered)
{
    if (size_t(slot) == loweredBySlot.size()) {
        loweredBySlot.push_back(lowered);
        gramsBySlot.push_back(MemoryText::gramMask(lowered));
        return;
    }
    loweredBySlot[size_t(slot)] = lowered;
    gramsBySlot[size_t(slot)] = MemoryText::gramMask(lowered);
}

// Must be called after the list has changed, since the copy is taken here. m_lookup is empty from
// now until ensureIndex() runs, so positions must not be looked up in it meanwhile.
void MemoryService::rebuildIndexInBackground()
{
    m_indexValid = false;
    m_lookup = {};
    // The worker reads its own copy of the list; a build overtaken by a newer one is dropped.
    m_pendingLookup = QtConcurrent::run([items = m_items] { return Lookup::of(items); });
    m_lookupWatcher.setFuture(m_pendingLookup);
}

// Leaves a lookup that matches m_items. Three cases: it is valid already, a build is pending and
// is waited for, or there is none and it is built here, on the calling thread. The pending case
// relies on every edit made meanwhile having restarted the build, as the worker's copy would
// otherwise be outdated.
void MemoryService::ensureIndex()
{
    if (m_indexValid)
        return;
    if (m_pendingLookup.isValid()) {
        // A build not started yet runs here rather than waiting for a free worker.
        m_pendingLookup.waitForFinished();
        m_lookup = m_pendingLookup.takeResult();
        m_pendingLookup = {};
    } else {
        m_lookup = Lookup::of(m_items);
    }
    m_indexValid = true;
}

// Turns the index's values by slot into values by list position. With two facts in slots 0 and 1,
// a newly added one gets slot 2 but position 0, so slotAt is {2, 0, 1} and the result starts with
// the value of slot 2. NaN marks a pair without similarity. The returned reference is to a member
// that the next call overwrites.
const std::vector<float> &MemoryService::similaritiesByPosition(
    const std::optional<Embedding> &vector)
{
    ensureIndex();
    const std::vector<int> &slotAt = m_lookup.slotAt;
    m_lookup.index.similarities(vector, m_bySlot);
    m_byPosition.resize(slotAt.size());
    for (size_t p = 0; p < slotAt.size(); ++p)
        m_byPosition[p] = m_bySlot[size_t(slotAt[p])];
    return m_byPosition;
}

void MemoryService::changed()
{
    m_saver.markDirty();
    Q_EMIT itemsChanged();
}

// ---- saving

void MemoryService::flush()
{
    m_saver.flush();
}

quint64 MemoryService::writeCount() const
{
    return m_saver.writeCount();
}

void MemoryService::replaceItemsForTesting(QList<MemoryItem> items)
{
    m_items = std::move(items);
    rebuildIndexInBackground();
    changed();
}

// ---- store operations

std::optional<MemoryItem> MemoryService::add(const QString &text, MemoryKind kind,
    std::optional<QUuid> scopeFolderID, const QString &source, double confidence)
{
    const QString trimmed = TextUtil::trimWhitespaceAndNewlines(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    // A fact that cannot be sealed would show now and be gone after a restart.
    if (const Result<QByteArray> key = Sealing::keyFor(m_options.binding); !key.ok()) {
        m_lastError = u"The memory was not added: it could not be encrypted. "_s + key.error->text;
        return std::nullopt;
    }
    const std::optional<Embedding> vector = embed(trimmed);
    const QString lowered = trimmed.toLower();
    // This also makes the lookup valid, which the loop and the patches below depend on.
    const std::vector<float> &similar = similaritiesByPosition(vector);
    for (qsizetype p = 0; p < m_items.size(); ++p) {
        const int slot = m_lookup.slotAt[size_t(p)];
        // Equal text is enough, and so is a similarity above the threshold. The comparison is
        // written as a negated "greater than" so that NaN counts as not similar and leaves the
        // decision to the text.
        if (m_lookup.loweredBySlot[size_t(slot)] != lowered
            && !(similar[size_t(p)] > MemorySimilarity::kDuplicate))
            continue;
        // The first match in list order is renewed in place of adding a second fact. It keeps its
        // id, kind, scope, source, pin and position, so its retrievalAt entry stays right.
        // Confidence never drops: 0.8 stored and 0.5 given stays 0.8.
        MemoryItem &item = m_items[p];
        item.text = trimmed;
        item.createdAt = m_options.clock->timestamp();
        item.confidence = std::max(item.confidence, confidence);
        item.embedding = vector;
        m_lookup.index.set(slot, vector);
        m_lookup.setTextOf(slot, lowered);
        changed();
        return item;
    }
    MemoryItem item;
    item.text = trimmed;
    item.kind = kind;
    item.scopeFolderID = scopeFolderID;
    item.source = source;
    item.confidence = confidence;
    item.createdAt = m_options.clock->timestamp();
    item.embedding = vector;
    m_items.prepend(item);
    // The new fact stands first in the list but takes the last slot, so the two vectors kept by
    // position are shifted by one while the data kept by slot stays where it is.
    const int slot = m_lookup.index.append(vector);
    m_lookup.slotAt.insert(m_lookup.slotAt.begin(), slot);
    m_lookup.retrievalAt.insert(m_lookup.retrievalAt.begin(), Lookup::retrievalOf(item));
    m_lookup.setTextOf(slot, lowered);
    changed();
    return item;
}

// Replaces the whole stored fact with the same id. The embedding passed in is ignored and made
// anew from the text, so the two cannot disagree. An unknown id changes nothing and signals
// nothing.
void MemoryService::update(const MemoryItem &item)
{
    const auto it = std::find_if(m_items.begin(), m_items.end(),
        [&item](const MemoryItem &stored) { return stored.id == item.id; });
    if (it == m_items.end())
        return;
    MemoryItem replaced = item;
    replaced.embedding = embed(replaced.text);
    const qsizetype position = it - m_items.begin();
    *it = std::move(replaced);
    // A valid lookup is patched at this fact's slot. A pending build works on the old list and has
    // to be restarted. With neither, nothing is needed: ensureIndex() will build from the list as
    // it is then.
    if (m_indexValid) {
        const int slot = m_lookup.slotAt[size_t(position)];
        m_lookup.index.set(slot, m_items.at(position).embedding);
        m_lookup.setTextOf(slot, m_items.at(position).text.toLower());
        m_lookup.retrievalAt[size_t(position)] = Lookup::retrievalOf(m_items.at(position));
    } else if (m_pendingLookup.isValid()) {
        rebuildIndexInBackground();
    }
    changed();
}

void MemoryService::togglePin(const QUuid &id)
{
    for (qsizetype p = 0; p < m_items.size(); ++p) {
        MemoryItem &item = m_items[p];
        if (item.id != id)
            continue;
        item.pinned = !item.pinned;
        // Pinning changes neither text nor vector, so the retrieval role is all that needs
        // renewing.
        if (m_indexValid)
            m_lookup.retrievalAt[size_t(p)] = Lookup::retrievalOf(item);
        else if (m_pendingLookup.isValid())
            rebuildIndexInBackground();
        changed();
        return;
    }
}

void MemoryService::remove(const QUuid &id)
{
    const auto it = std::find_if(
        m_items.cbegin(), m_items.cend(), [&id](const MemoryItem &item) { return item.id == id; });
    if (it == m_items.cend())
        return;
    const qsizetype position = it - m_items.cbegin();
    m_items.removeAt(position);
    if (m_indexValid) {
        // The slot stays, empty, until the freed ones outnumber the kept ones.
        const int slot = m_lookup.slotAt[size_t(position)];
        // Later facts move up one position, so both vectors kept by position lose their entry; the
        // slots of the other facts do not change.
        m_lookup.slotAt.erase(m_lookup.slotAt.begin() + position);
        m_lookup.retrievalAt.erase(m_lookup.retrievalAt.begin() + position);
        m_lookup.index.set(slot, std::nullopt);
        m_lookup.setTextOf(slot, QString());
        // New facts never reuse a freed slot, so without a rebuild the index would grow with every
        // add and remove. Starting from seven facts, the fourth removal leaves three, and 4 > 3
        // starts one.
        if (++m_lookup.freedSlots > m_items.size())
            rebuildIndexInBackground();
    } else if (m_pendingLookup.isValid()) {
        rebuildIndexInBackground();
    }
    changed();
}

void MemoryService::eraseAll()
{
    m_items.clear();
    // Also replaces a build still running on the erased facts, so that its result cannot be taken
    // over.
    rebuildIndexInBackground();
    const bool hadSuggestions = !m_suggestions.isEmpty();
    m_suggestions.clear();
    changed();
    if (hadSuggestions)
        Q_EMIT suggestionsChanged();
}

std::optional<QByteArray> MemoryService::exportJSON() const
{
    return MemoryCoding::exportDocument(m_items);
}

// ---- suggestions

void MemoryService::acceptSuggestion(const MemorySuggestion &suggestion)
{
    // Going through add() means that a suggestion matching a fact stored in the meantime renews
    // that fact rather than doubling it.
    add(suggestion.text, MemoryKind::memory, std::nullopt, suggestion.source, kAcceptedConfidence);
    dismissSuggestion(suggestion.id);
}

void MemoryService::dismissSuggestion(const QUuid &id)
{
    if (m_suggestions.removeIf([&id](const MemorySuggestion &s) { return s.id == id; }) > 0)
        Q_EMIT suggestionsChanged();
}

// Looks at the first three facts at most. One that is skipped as too short or as a duplicate still
// uses up its place; a fourth is not tried instead.
void MemoryService::offerSuggestions(const QStringList &facts, const QString &source)
{
    bool added = false;
    for (const QString &fact : facts.first(std::min<qsizetype>(facts.size(), 3))) {
        const QString text = TextUtil::trimWhitespaceAndNewlines(fact);
        // Counted as the user sees characters, after trimming: eight are too few, nine are enough.
        if (TextUtil::graphemeCount(text) < 9)
            continue;
        const std::optional<Embedding> vector = embed(text);
        const QString lowered = text.toLower();
        const std::vector<float> &similar = similaritiesByPosition(vector);
        bool duplicate = false;
        for (qsizetype p = 0; p < m_items.size() && !duplicate; ++p) {
            const MemoryItem &item = m_items.at(p);
            // With a vector on both sides the similarity alone decides, as equal lower-case texts
            // have equal vectors when the same embedder made them. Otherwise the texts have to be
            // equal.
            if (item.embedding && vector)
                duplicate = similar[size_t(p)] > MemorySimilarity::kSuggestionDuplicate;
            else
                duplicate = m_lookup.loweredBySlot[size_t(m_lookup.slotAt[size_t(p)])] == lowered;
        }
        // Open suggestions are compared by text alone. They include those appended earlier in this
        // loop, so a reply that repeats a fact offers it once.
        duplicate = duplicate
            || std::any_of(m_suggestions.cbegin(), m_suggestions.cend(),
                [&lowered](const MemorySuggestion &s) { return s.text.toLower() == lowered; });
        if (duplicate)
            continue;
        m_suggestions.append(MemorySuggestion {QUuid::createUuid(), text, source});
        added = true;
    }
    if (added)
        Q_EMIT suggestionsChanged();
}

// ---- the chat turn's link

QString MemoryService::contextBlock(const QString &text, std::optional<QUuid> folderID, int limit)
{
    // Settled before any embedding is made, and the count is reset so that it does not keep the
    // number of an earlier message.
    if (!globalEnabled() || m_items.isEmpty()) {
        setLastInjectedCount(0);
        return {};
    }
    struct Keyword {
        QString text;
        MemoryText::GramMask grams;
    };
    // The masks are made once per message, since they are tested against many facts.
    std::vector<Keyword> keywords;
    for (const QString &keyword : MemoryText::keywords(text))
        keywords.push_back({keyword, MemoryText::gramMask(keyword)});
    // Runs even when the message has no vector: the values are then all NaN, but the lookup used
    // below is valid.
    const std::vector<float> &similar = similaritiesByPosition(embed(text));

    std::vector<qsizetype> chosen;
    std::vector<Candidate> &candidates = m_candidates;
    candidates.clear();
    const std::vector<Lookup::Retrieval> &retrieval = m_lookup.retrievalAt;
    for (qsizetype p = 0; p < m_items.size(); ++p) {
        const Lookup::Retrieval &fact = retrieval[size_t(p)];
        // These facts come first in the block, in list order, and do not count towards `limit`:
        // with a limit of 5 and three pinned facts up to eight are injected.
        if (fact.role == Lookup::Always) {
            chosen.push_back(p);
            continue;
        }
        // Both sides are optional: a project fact without a folder matches just the chats without
        // one.
        if (fact.role == Lookup::Scoped && fact.scope != folderID)
            continue;
        // A fact without a similarity starts at 0 and can still score by its keywords. Left as NaN
        // it would fail the test below whatever its text says.
        const float similarity = std::isnan(similar[size_t(p)]) ? 0.0f : similar[size_t(p)];
        // Even every keyword cannot lift a low similarity over the threshold (float addition
        // is monotonic, so this is the same test the score would fail).
        if (similarity + kKeywordCap > MemorySimilarity::kRetrieval)
            candidates.push_back({p, similarity, 0.0f});
    }
    // A similarity of 0.25 becomes 0.40 with one keyword and 0.55 with two or more. The loop ends
    // at the second hit, because twice 0.15f is exactly 0.30f.
    const auto scoreOf = [&](Candidate &c) {
        const size_t slot = size_t(m_lookup.slotAt[size_t(c.position)]);
        int hits = 0;
        for (const Keyword &keyword : keywords) {
            // The mask test is the cheap one and spares most of the text searches; the search
            // decides. It looks for a substring, so "art" is also found in "party".
            if (!MemoryText::mayContain(m_lookup.gramsBySlot[slot], keyword.grams)
                || !m_lookup.loweredBySlot[slot].contains(keyword.text))
                continue;
            // Hits past the cap add nothing.
            if (float(++hits) * kKeywordHit >= kKeywordCap)
                break;
        }
        c.score = c.similarity + std::min(float(hits) * kKeywordHit, kKeywordCap);
        return c.score;
    };
    // Only the facts that may end among the `take` best need their keywords read. They are
    // taken from the most similar down; once the `take` best scores so far all exceed what the
    // next fact could reach with every keyword, no fact left can enter the block.
    const size_t take = size_t(std::max(limit, 0));
    const auto lessSimilar
        = [](const Candidate &a, const Candidate &b) { return a.similarity < b.similarity; };
    // A heap rather than a sort: the loop below often stops early, and then the facts never taken
    // out need no ordering.
    std::make_heap(candidates.begin(), candidates.end(), lessSimilar);
    std::vector<float> best; // the `take` best scores so far, the lowest first
    std::vector<Candidate> matched;
    auto left = candidates.end();
    while (take > 0 && left != candidates.begin()) {
        // With take = 2 and best scores 0.70 and 0.80, a next similarity of 0.35 reaches 0.65 at
        // most and ends the search, while 0.45 could reach 0.75 and goes on. The test is strict
        // because a fact that ties may still win by its position.
        if (best.size() == take && candidates.front().similarity + kKeywordCap < best.front())
            break;
        // The heap is the range from begin() to `left`; pop_heap moves its most similar fact to
        // the end of that range, and `left` then steps back over it.
        std::pop_heap(candidates.begin(), left, lessSimilar);
        Candidate &c = *--left;
        const float score = scoreOf(c);
        if (score > MemorySimilarity::kRetrieval)
            matched.push_back(c);
        // `best` also takes scores below the retrieval threshold. That loses nothing: if its
        // lowest is below the threshold, a fact that cannot beat it would not be retrieved either.
        if (best.size() < take) {
            best.push_back(score);
            std::push_heap(best.begin(), best.end(), std::greater<float>());
        } else if (score > best.front()) {
            // pop_heap puts the lowest score at the back, where the new one replaces it before it
            // is pushed into place.
            std::pop_heap(best.begin(), best.end(), std::greater<float>());
            best.back() = score;
            std::push_heap(best.begin(), best.end(), std::greater<float>());
        }
    }
    // Highest score first; equal scores in list order (newer facts first).
    std::sort(matched.begin(), matched.end(), [](const Candidate &a, const Candidate &b) {
        return a.score != b.score ? a.score > b.score : a.position < b.position;
    });
    // `matched` can hold more than `take` facts, since early ones may have been overtaken by later
    // ones with more keywords.
    for (size_t i = 0; i < matched.size() && i < take; ++i)
        chosen.push_back(matched[i].position);
    if (chosen.empty()) {
        setLastInjectedCount(0);
        return {};
    }
    const Timestamp now = m_options.clock->timestamp();
    QStringList facts;
    facts.reserve(qsizetype(chosen.size()));
    for (qsizetype p : chosen) {
        // Usage is stored with the fact, so a message that injects facts also marks the file for
        // saving. The lookup stays valid, as text, vector, kind and pin are untouched.
        MemoryItem &item = m_items[p];
        item.lastUsedAt = now;
        ++item.useCount;
        facts.append(item.text);
    }
    changed();
    setLastInjectedCount(int(chosen.size()));
    return MemoryText::block(facts);
}

void MemoryService::autoExtract(const ChatConversation &conversation)
{
    if (!globalEnabled() || !autoExtractEnabled())
        return;
    const QDateTime now = m_options.clock->now();
    // Exactly 60 seconds is still too soon; the next question needs more than that.
    if (m_lastExtraction && m_lastExtraction->msecsTo(now) <= kExtractionInterval * 1000)
        return;
    // Searches from the newest message back. The pointer refers into `conversation`, so it must
    // not be kept beyond this call.
    const auto latest = [&conversation](const QString &role) -> const ClaudeChatMessage * {
        for (auto it = conversation.messages.crbegin(); it != conversation.messages.crend(); ++it)
            if (it->role == role)
                return &*it;
        return nullptr;
    };
    const ClaudeChatMessage *user = latest(u"user"_s);
    if (!user || MemoryText::spaceSeparatedWordCount(user->content) < 8)
        return;
    // Set after the word count test, so a short message does not use up the interval, and before
    // the question is sent, so one that fails does.
    m_lastExtraction = now;
    const ClaudeChatMessage *assistant = latest(u"assistant"_s);
    QStringList known;
    // Caps the length of the prompt. New facts are put at the front of the list, so the most
    // recently added ones are among those named.
    for (const MemoryItem &item : m_items.first(std::min<qsizetype>(m_items.size(), 30)))
        known.append(item.text);
    const QString prompt = MemoryText::extractionPrompt(
        known, user->content, assistant ? assistant->content : QString());
    // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
    // without being held. The strings are copied into it, so `conversation` need not outlive this
    // call.
    extractionTask(this, m_options.oneShot, conversation.provider, conversation.model, prompt,
        conversation.title, m_oneShots.token());
}
