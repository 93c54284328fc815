/*
 * Checks how the memory service adds, merges, edits, exports and recalls facts, and that the
 * vector index agrees with the plain similarity formula. The MemoryTest cases work through the
 * fixture's memory(), with the fixture's clock and embedder as the two inputs a test may steer.
 * Facts are listed newest first, so the tests find the latest one at index 0. A change is pushed
 * to disk with flush() before a test looks at the file or calls reopen(), which gives a service
 * that has loaded the facts again. The index test at the end needs no service and compares numbers
 * slot by slot.
 */
#include "MemoryFixture.h"

#include "core/JsonUtil.h"
#include "services/memory/MemoryText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <functional>
#include <random>

namespace {

using namespace memorytest;

// Stands in for MemoryService::add with the arguments in another order: confidence comes before
// folder and source, so a test can set it without spelling out the other two. The result is empty
// when the service refuses the text.
std::optional<MemoryItem> addFact(MemoryService &m, const QString &text,
    MemoryKind kind = MemoryKind::memory, double confidence = 1.0,
    std::optional<QUuid> folder = std::nullopt, const QString &source = u"manual"_s)
{
    return m.add(text, kind, folder, source, confidence);
}

TEST_F(MemoryTest, AddTrimsStoresNewestFirstAndIgnoresBlankText)
{
    EXPECT_FALSE(addFact(memory(), u"   "_s));
    EXPECT_FALSE(addFact(memory(), u"\n\r\n"_s));
    // Flushing first makes a write that was still pending show up, so the missing file proves that
    // blank texts scheduled none.
    memory().flush();
    EXPECT_FALSE(QFile::exists(memoryPath()));

    const QUuid folder = QUuid::createUuid();
    const std::optional<MemoryItem> first = addFact(memory(), u"  Uses Neovim\n"_s);
    clock.advance(5);
    const std::optional<MemoryItem> second
        = addFact(memory(), u"Works on Atlas"_s, MemoryKind::project, 0.8, folder, u"Chat A"_s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(texts(), (QStringList {u"Works on Atlas"_s, u"Uses Neovim"_s}));
    const MemoryItem &stored = memory().items().at(0);
    EXPECT_EQ(stored.kind, MemoryKind::project);
    EXPECT_EQ(stored.scopeFolderID, folder);
    EXPECT_EQ(stored.source, u"Chat A"_s);
    EXPECT_EQ(stored.confidence, 0.8);
    // The clock has not been advanced since the second add, so peek() still reads the time of that
    // add, five seconds after the first.
    EXPECT_EQ(stored.createdAt, clock.peek());
    EXPECT_EQ(stored.useCount, 0);
    EXPECT_FALSE(stored.pinned);
    EXPECT_FALSE(stored.lastUsedAt);
    // The expected vector comes from the lower-case text while the fact was stored as "Works on
    // Atlas": letter case makes no difference to the vector.
    EXPECT_EQ(stored.embedding, memory().embed(u"works on atlas"_s));
}

TEST_F(MemoryTest, ADuplicateRefreshesTheStoredFactInPlace)
{
    const QUuid folder = QUuid::createUuid();
    addFact(memory(), u"Prefers tea"_s);
    // The fact to be refreshed sits in the middle, at index 1 of 3. Had the service removed it and
    // added it again at the front, the index checks below would fail.
    addFact(memory(), u"Lives in Lyon"_s, MemoryKind::project, 0.8, folder, u"Trip"_s);
    addFact(memory(), u"Has a cat"_s);
    const QUuid id = memory().items().at(1).id;
    memory().togglePin(id);
    // Moves the time on, so that a refreshed createdAt can be told from the one given at the first
    // add.
    clock.advance(60);

    struct Case {
        const char *name;
        QString text;
        double confidence;
        double expectedConfidence;
    };
    // The cases build on each other, since each refreshes the fact the former one left. Confidence
    // starts at 0.8, rises to 1.0 with the first case, and then stays at max(1.0, 0.8) and
    // max(1.0, 0.5).
    const Case cases[] = {
        {"letter case only, higher confidence", u"LIVES IN LYON"_s, 1.0, 1.0},
        {"lower confidence keeps the higher", u"lives in lyon"_s, 0.8, 1.0},
        {"near copy with punctuation", u"Lives in Lyon."_s, 0.5, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The repeated add passes another kind, no folder and the source "manual". Kind, folder,
        // source and pin must survive from the stored fact; text, date and vector are taken from
        // the new one.
        const std::optional<MemoryItem> refreshed
            = addFact(memory(), c.text, MemoryKind::profile, c.confidence);
        ASSERT_TRUE(refreshed);
        ASSERT_EQ(memory().items().size(), 3);
        const MemoryItem &item = memory().items().at(1);
        EXPECT_EQ(item.id, id);
        EXPECT_EQ(item.text, c.text);
        EXPECT_EQ(item.kind, MemoryKind::project);
        EXPECT_EQ(item.scopeFolderID, folder);
        EXPECT_EQ(item.source, u"Trip"_s);
        EXPECT_TRUE(item.pinned);
        EXPECT_EQ(item.createdAt, clock.peek());
        EXPECT_EQ(item.confidence, c.expectedConfidence);
        EXPECT_EQ(item.embedding, memory().embed(c.text));
        EXPECT_EQ(*refreshed, item);
    }
}

// The thresholds are 32-bit floats compared strictly: a similarity of exactly 0.92 is not a
// duplicate, the next float above it is.
TEST_F(MemoryTest, DuplicateThresholdIsStrictInFloat32)
{
    auto table = std::make_shared<TableEmbedder>();
    // The smallest float greater than the threshold, so the two test vectors lie one float step
    // apart on either side of the decision.
    const float above = std::nextafter(MemorySimilarity::kDuplicate, 1.0f);
    table->table = {
        {u"stored"_s, planar(1, 0)},
        {u"at the threshold"_s, atSimilarity(MemorySimilarity::kDuplicate)},
        {u"just above"_s, atSimilarity(above)},
    };
    embedder = table;
    // Rounding inside the formula could move a hand-made vector by a float step. These two checks
    // make sure that the vectors give exactly the similarities the test relies on.
    ASSERT_EQ(MemorySimilarity::of(planar(1, 0), table->table[u"at the threshold"_s]),
        MemorySimilarity::kDuplicate);
    ASSERT_EQ(MemorySimilarity::of(planar(1, 0), table->table[u"just above"_s]), above);
    // Padding so the eight-at-a-time loop runs.
    for (int i = 0; i < 9; ++i)
        addFact(memory(), u"pad %1"_s.arg(i));
    addFact(memory(), u"stored"_s);
    addFact(memory(), u"at the threshold"_s);
    // Nine pads, "stored" and "at the threshold" make 11: equality did not count as a duplicate.
    EXPECT_EQ(memory().items().size(), 11);
    // Takes out "at the threshold", the newest, which leaves "stored" at index 0 of 10 facts. The
    // next add must then replace the text there and keep the count at 10.
    memory().remove(memory().items().at(0).id);
    addFact(memory(), u"just above"_s);
    EXPECT_EQ(memory().items().size(), 10);
    EXPECT_EQ(memory().items().at(0).text, u"just above"_s);
}

TEST_F(MemoryTest, WithoutVectorsDuplicatesAreFoundByTextAlone)
{
    // With no embedder only the text is left to compare. A difference in letter case still merges,
    // while "short" for "concise" stays a separate fact.
    embedder = nullptr;
    addFact(memory(), u"Prefers concise answers"_s);
    addFact(memory(), u"prefers CONCISE answers"_s);
    addFact(memory(), u"Prefers short answers"_s);
    EXPECT_EQ(texts(), (QStringList {u"Prefers short answers"_s, u"prefers CONCISE answers"_s}));
    for (const MemoryItem &item : memory().items())
        EXPECT_FALSE(item.embedding);
}

TEST_F(MemoryTest, UpdateTogglePinAndRemoveChangeOnlyStoredFacts)
{
    addFact(memory(), u"Prefers tea"_s);
    addFact(memory(), u"Has a cat"_s);
    MemoryItem edited = memory().items().at(1);
    edited.text = u"  Has a cat  "_s;
    edited.kind = MemoryKind::profile;
    // Unlike add, update keeps the text as given, surrounding spaces included, and does not merge:
    // the list now holds both "Has a cat" and "  Has a cat  ". The vector is made again from the
    // new text.
    memory().update(edited);
    EXPECT_EQ(memory().items().at(1).text, u"  Has a cat  "_s);
    EXPECT_EQ(memory().items().at(1).kind, MemoryKind::profile);
    EXPECT_EQ(memory().items().at(1).embedding, memory().embed(u"  Has a cat  "_s));

    const QList<MemoryItem> before = memory().items();
    MemoryItem gone = edited;
    // A fresh id matches no stored fact, so the three calls below must leave the list exactly as
    // it was.
    gone.id = QUuid::createUuid();
    memory().update(gone);
    memory().togglePin(gone.id);
    memory().remove(gone.id);
    EXPECT_EQ(memory().items(), before);

    const QUuid id = memory().items().at(0).id;
    memory().togglePin(id);
    EXPECT_TRUE(memory().items().at(0).pinned);
    memory().togglePin(id);
    EXPECT_EQ(memory().items(), before);

    memory().remove(id);
    EXPECT_EQ(texts(), (QStringList {u"  Has a cat  "_s}));
    // Removing clears the caches: the remaining fact is still found as a duplicate.
    addFact(memory(), u"has a cat"_s);
    // One fact was left after the removal, and the add in lower case refreshed it. A count of 2
    // would mean that the duplicate test had missed it.
    EXPECT_EQ(memory().items().size(), 1);
    memory().flush();
    EXPECT_EQ(reopen().items().size(), 1);
}

TEST_F(MemoryTest, ABurstOfChangesIsOneWrite)
{
    // Ten facts with little in common, so that none is merged into another and the count after
    // reopening equals the length of this list.
    const QStringList facts
        = u"Prefers tea; Owns a red bicycle; Lives near the harbour; "
          "Studies Japanese; Plays the cello; Works night shifts; Avoids "
          "gluten; Collects vinyl records; Runs marathons; Grows tomatoes"_s.split(u"; "_s);
    for (const QString &fact : facts)
        addFact(memory(), fact);
    memory().flush();
    EXPECT_EQ(memory().writeCount(), 1u);
    EXPECT_EQ(reopen().items().size(), facts.size());
}

TEST_F(MemoryTest, ExportIsPlainSortedJsonWithUtcDates)
{
    // With nothing stored the export is still a valid document, an empty array.
    EXPECT_EQ(QJsonDocument::fromJson(*memory().exportJSON()).array(), QJsonArray());
    addFact(memory(), u"Older"_s, MemoryKind::profile);
    // The step of 1.75 s brings a fraction of a second into play; the exported date below has
    // whole seconds.
    clock.advance(1.75);
    addFact(
        memory(), u"Newer \"quoted\""_s, MemoryKind::project, 1.0, QUuid::createUuid(), u"Chat"_s);
    const QByteArray json = *memory().exportJSON();
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    ASSERT_EQ(array.size(), 2);
    const QJsonObject newest = array.at(0).toObject();
    // These four keys are the whole object. The folder and the confidence passed to the add, like
    // the fact's id, stay out of the export.
    EXPECT_EQ(newest.keys(), (QStringList {u"createdAt"_s, u"kind"_s, u"source"_s, u"text"_s}));
    EXPECT_EQ(newest.value(u"text"_s).toString(), u"Newer \"quoted\""_s);
    EXPECT_EQ(newest.value(u"kind"_s).toString(), u"project"_s);
    EXPECT_EQ(newest.value(u"createdAt"_s).toString(), u"2024-03-15T12:00:01Z"_s);
    EXPECT_EQ(array.at(1).toObject().value(u"kind"_s).toString(), u"profile"_s);
    EXPECT_TRUE(json.contains("\n    ")) << "pretty-printed";
}

// The facts' index is built on a worker as they load. A change made before that build lands
// must not be undone by it: retrieval and the duplicate test read the facts as they are then,
// as a service that loads them afresh does.
TEST_F(MemoryTest, TheIndexBuiltAtLoadFollowsChangesMadeBeforeItLands)
{
    const QString bicycle = u"Owns a red bicycle named Rosa"_s;
    const QString cello = u"Plays the cello every Sunday evening"_s;
    const auto idOf = [](MemoryService &m, const QString &text) {
        for (const MemoryItem &item : m.items())
            if (item.text == text)
                return item.id;
        // A null id for a text that is not stored.
        return QUuid();
    };
    struct Case {
        const char *name;
        std::function<void(MemoryService &)> change;
        QString query;
        QString found; // the one fact the block holds; empty: no block
        // The service's facts after the change, newest first.
        QStringList texts;
    };
    const QString tea = u"Prefers green tea in the morning"_s;
    const QString harbour = u"Lives near the harbour in Lyon"_s;
    const QList<Case> cases {
        {"unchanged", [](MemoryService &) {}, u"red bicycle named Rosa"_s, bicycle,
            {bicycle, tea, harbour}},
        {"removed", [&](MemoryService &m) { m.remove(idOf(m, bicycle)); },
            u"red bicycle named Rosa"_s, {}, {tea, harbour}},
        {"edited",
            [&](MemoryService &m) {
                // The copy still carries the bicycle's vector. The scooter query can find the fact
                // because update makes the vector again from the new text.
                MemoryItem item = m.items().at(0);
                item.text = u"Owns a blue scooter called Vespa"_s;
                m.update(item);
            },
            u"blue scooter called Vespa"_s, u"Owns a blue scooter called Vespa"_s,
            {u"Owns a blue scooter called Vespa"_s, tea, harbour}},
        {"added", [&](MemoryService &m) { addFact(m, cello); }, u"cello on Sunday evening"_s, cello,
            {cello, bicycle, tea, harbour}},
        {"removed, then added again",
            [&](MemoryService &m) {
                m.remove(idOf(m, bicycle));
                // Added in lower case, so the block shows which of the two facts was found: the
                // new one, not the one removed.
                addFact(m, bicycle.toLower());
            },
            u"red bicycle named Rosa"_s, bicycle.toLower(), {bicycle.toLower(), tea, harbour}},
        {"all but one removed",
            [&](MemoryService &m) {
                m.remove(idOf(m, bicycle));
                m.remove(idOf(m, tea));
            },
            u"green tea in the morning"_s, {}, {harbour}},
        {"erased, then added",
            [&](MemoryService &m) {
                m.eraseAll();
                // The cello takes the first place, which the bicycle held at load. An index left
                // over from the load would still match the bicycle query there; the right answer
                // is no block.
                addFact(m, cello);
            },
            u"red bicycle named Rosa"_s, {}, {cello}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<MemoryItem> items;
        for (const QString &text : {bicycle, tea, harbour}) {
            MemoryItem item;
            item.text = text;
            item.embedding = memory().embed(text);
            items.append(item);
        }
        // Sets the same three facts for each case, whatever the one before left behind, and the
        // flush puts them on disk for reopen() to load.
        memory().replaceItemsForTesting(items);
        memory().flush();
        // No event is handled between the load and the change.
        c.change(reopen());
        ASSERT_TRUE(testsupport::waitUntil([&] { return memory().isIndexReady(); }));
        EXPECT_EQ(texts(), c.texts);
        const QString block = memory().contextBlock(c.query, std::nullopt, 6);
        EXPECT_EQ(block, c.found.isEmpty() ? QString() : MemoryText::block({c.found}));
        memory().flush();
        // This service has loaded the changed facts from disk, so its index never saw the earlier
        // state. The same query must give it the same block.
        reopen();
        ASSERT_TRUE(testsupport::waitUntil([&] { return memory().isIndexReady(); }));
        EXPECT_EQ(memory().contextBlock(c.query, std::nullopt, 6), block);
    }
}

// The block of vectors gives exactly the similarity of the plain formula, slot by slot.
TEST(MemoryIndex, MatchesThePlainSimilarityBitForBit)
{
    // A fixed seed, so that a failing slot can be reproduced.
    std::mt19937 rng(11);
    std::normal_distribution<float> normal;
    const auto randomVector = [&](qsizetype n) {
        Embedding v(n);
        for (float &x : v)
            x = normal(rng);
        return v;
    };
    // 150 grows past the room the index first makes, twice; 4,100 is summed in parts on
    // several threads, its last part short.
    for (const int count : {150, 4100}) {
        SCOPED_TRACE(count);
        MemoryIndex index(HashedEmbedder::kDimension);
        QList<std::optional<Embedding>> stored;
        for (int i = 0; i < count; ++i) {
            std::optional<Embedding> v;
            // Mixes three sorts of slot: slots 3, 10, 17 get a vector of length 5, slots 5, 16, 27
            // none, the others a full one. Where both rules fit, as at 38, the short vector wins.
            if (i % 7 == 3)
                v = randomVector(5); // another length
            else if (i % 11 != 5)
                v = randomVector(HashedEmbedder::kDimension);
            stored.append(v);
            index.append(v);
        }
        // Slot 4 held a full random vector until now, so this also tests overwriting a slot. The
        // list and the index must change together, or the comparison below loses its meaning.
        stored[4] = Embedding(HashedEmbedder::kDimension, 0.0f); // zero norm
        index.set(4, stored[4]);
        // The second query has the length of the short vectors, which the index must handle as the
        // plain formula does.
        for (const qsizetype n : {qsizetype(HashedEmbedder::kDimension), qsizetype(5)}) {
            const Embedding query = randomVector(n);
            std::vector<float> got;
            index.similarities(query, got);
            ASSERT_EQ(got.size(), size_t(stored.size()));
            for (qsizetype i = 0; i < stored.size(); ++i) {
                // The plain formula returns nothing where two vectors cannot be compared; the
                // index marks such a slot with NaN. Numbers are compared with ASSERT_EQ, without
                // tolerance.
                const std::optional<float> want = MemorySimilarity::of(stored[i], query);
                if (want)
                    ASSERT_EQ(got[size_t(i)], *want) << "slot " << i;
                else
                    ASSERT_TRUE(std::isnan(got[size_t(i)])) << "slot " << i;
            }
        }
    }
}

} // namespace
