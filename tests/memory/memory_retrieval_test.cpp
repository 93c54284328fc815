/*
 * Checks which remembered facts go into the block of text added to a turn, in which order, and how
 * their use is counted. Profile and pinned facts come first and do not count against the limit;
 * the others compete by vector similarity plus a bonus for keywords. RetrievalTest gives each fact
 * a chosen similarity, so single rules can be tried with known numbers. The last tests use
 * plainBlock(), a direct version of the same rules, as the expected answer for many facts and for
 * edits made between turns.
 */
#include "MemoryFixture.h"

#include "core/SettingsKeys.h"
#include "services/memory/MemoryText.h"

#include <functional>
#include <random>

namespace {

using namespace memorytest;

class RetrievalTest : public MemoryTest {
protected:
    void SetUp() override
    {
        table = std::make_shared<TableEmbedder>();
        // Both pointers share one embedder, so block() can still add vectors to the table after
        // the service has been given it.
        embedder = table;
    }

    //! A fact whose vector has similarity `similarity` with the query "query".
    MemoryItem fact(const QString &text, float similarity, MemoryKind kind = MemoryKind::memory,
        std::optional<QUuid> folder = std::nullopt, bool pinned = false)
    {
        MemoryItem m;
        m.text = text;
        m.kind = kind;
        m.scopeFolderID = folder;
        m.pinned = pinned;
        m.createdAt = clock.timestamp();
        m.embedding = atSimilarity(similarity);
        return m;
    }

    QString block(const QString &query, std::optional<QUuid> folder = std::nullopt, int limit = 6)
    {
        // A query not yet in the table gets the vector that fact() measures against. A fact
        // therefore has its stated similarity with whatever query a test uses. The key is in lower
        // case because that is how the embedder is asked.
        if (!table->table.contains(query.toLower()))
            table->table.insert(query.toLower(), planar(1, 0));
        return memory().contextBlock(query, folder, limit);
    }

    std::shared_ptr<TableEmbedder> table;
};

TEST_F(RetrievalTest, TheBlockHasTheExactHeaderAndOneLinePerFact)
{
    EXPECT_EQ(MemoryText::kBlockHeader.size(), 97);
    // The dash is one QChar but three bytes in UTF-8, hence 97 and 99.
    EXPECT_EQ(MemoryText::kBlockHeader.toUtf8().size(), 99);
    memory().replaceItemsForTesting(
        {fact(u"First"_s, 0.9f), fact(u"Second"_s, 0.8f), fact(u"Third"_s, 0.0f)});
    EXPECT_EQ(block(u"query"_s),
        u"\n## What you remember about the user (from previous conversations \u2014 use "
        u"naturally, don't recite)\n- First\n- Second"_s);
    EXPECT_EQ(memory().lastInjectedCount(), 2);
}

TEST_F(RetrievalTest, NothingIsInjectedOrSavedWhenOffOrEmpty)
{
    EXPECT_EQ(block(u"query"_s), QString());
    // A stale count is planted so that the fall to 0 can be seen. The profile fact would be
    // injected on any turn, so only the switch can explain the empty block.
    memory().setLastInjectedCount(3);
    memory().replaceItemsForTesting({fact(u"Profile"_s, 0.0f, MemoryKind::profile)});
    memory().flush();
    const quint64 writes = memory().writeCount();
    MemoryService::setGlobalEnabled(false);
    EXPECT_EQ(block(u"query"_s), QString());
    EXPECT_EQ(memory().lastInjectedCount(), 0);
    memory().setLastInjectedCount(3);
    MemoryService::setGlobalEnabled(true);
    // Only an unmatched candidate: nothing chosen, nothing saved.
    memory().replaceItemsForTesting({fact(u"Unrelated"_s, 0.1f)});
    memory().flush();
    const quint64 after = memory().writeCount();
    EXPECT_EQ(block(u"query"_s), QString());
    EXPECT_EQ(memory().lastInjectedCount(), 0);
    memory().flush();
    // A turn that chooses nothing leaves the list unchanged, so flush() has nothing to write. The
    // check after it shows that the counter does move when there is something.
    EXPECT_EQ(memory().writeCount(), after);
    EXPECT_GT(after, writes);
}

// Which facts a turn in a conversation of folder A receives, and in which order.
TEST_F(RetrievalTest, ChoosesAlwaysInjectedThenMatchesByScoreWithinTheFolderRules)
{
    const QUuid folderA = QUuid::createUuid();
    const QUuid folderB = QUuid::createUuid();
    // The folder confines project facts only: the plain memory with folder B still competes, and
    // the pinned project of B goes in because a pin is looked at before the folder. Both project
    // facts at 0.99 are out for folder A, the one without a folder included. No text contains the
    // word of the query, so similarity alone decides the rest.
    memory().replaceItemsForTesting({
        fact(u"profile"_s, 0.0f, MemoryKind::profile),
        fact(u"pinned plain"_s, 0.0f, MemoryKind::memory, std::nullopt, true),
        fact(u"pinned project of B"_s, 0.0f, MemoryKind::project, folderB, true),
        fact(u"project of B"_s, 0.99f, MemoryKind::project, folderB),
        fact(u"project without folder"_s, 0.99f, MemoryKind::project),
        fact(u"project of A"_s, 0.5f, MemoryKind::project, folderA),
        fact(u"memory with a folder"_s, 0.7f, MemoryKind::memory, folderB),
        fact(u"at 0.42"_s, 0.42f),
        fact(u"above 0.42"_s, std::nextafter(0.42f, 1.0f)),
        fact(u"equal first"_s, 0.6f),
        fact(u"equal second"_s, 0.6f),
    });
    // The limit of 4 covers the matches at 0.7, 0.6, 0.6 and 0.5; the three facts injected on any
    // turn come on top, which makes 7. The two at 0.6 keep their order in the list.
    EXPECT_EQ(block(u"query"_s, folderA, 4),
        MemoryText::block({u"profile"_s, u"pinned plain"_s, u"pinned project of B"_s,
            u"memory with a folder"_s, u"equal first"_s, u"equal second"_s, u"project of A"_s}));
    EXPECT_EQ(memory().lastInjectedCount(), 7);
    // Without a folder, the project fact without folder is a candidate.
    EXPECT_TRUE(block(u"query"_s, std::nullopt, 1).endsWith(u"- project without folder"_s));
    // A limit of 0 shuts out the matches but not the profile and pinned facts.
    EXPECT_EQ(block(u"query"_s, folderA, 0),
        MemoryText::block({u"profile"_s, u"pinned plain"_s, u"pinned project of B"_s}));
}

// Keywords add 0.15 each, at most 0.30: a fact needs a similarity above 0.12 with two hits,
// above 0.27 with one and above 0.42 with none.
TEST_F(RetrievalTest, KeywordHitsAreCappedAndCountedOncePerWord)
{
    struct Case {
        const char *name;
        QString query;
        QString fact;
        float similarity;
        bool injected;
    };
    // The score must be above 0.42. Two hits at 0.13 give 0.43 and pass, at 0.11 they give 0.41
    // and fail. Four hits would give 0.71 without the cap, but stay at 0.41. The repeated word
    // would reach 0.56 if each copy counted, and gets 0.41. For vim a hit would give 0.45, but the
    // word is too short to be a keyword.
    const Case cases[] = {
        {"two hits, similarity 0.13", u"rust tokio"_s, u"likes rust and tokio"_s, 0.13f, true},
        {"two hits, similarity 0.11", u"rust tokio"_s, u"likes rust and tokio"_s, 0.11f, false},
        {"four hits capped at 0.30", u"rust tokio axum serde"_s, u"rust tokio axum serde"_s, 0.11f,
            false},
        {"one hit, similarity 0.28", u"rust please"_s, u"likes rust"_s, 0.28f, true},
        {"one hit, similarity 0.26", u"rust please"_s, u"likes rust"_s, 0.26f, false},
        {"repeated word counts once", u"rust rust rust"_s, u"likes rust"_s, 0.26f, false},
        {"three letters are no keyword", u"vim"_s, u"uses vim"_s, 0.3f, false},
        {"prefix of a longer word hits", u"post"_s, u"uses postgres"_s, 0.28f, true},
        {"any letter case", u"RUST"_s, u"Likes Rust"_s, 0.28f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memory().replaceItemsForTesting({fact(c.fact, c.similarity)});
        EXPECT_EQ(!block(c.query).isEmpty(), c.injected);
    }
    // Words are split at the hyphen, the apostrophe and other punctuation, then put in lower case.
    // The length is counted in characters: été has three and is dropped, although it takes five
    // bytes in UTF-8.
    EXPECT_EQ(MemoryText::keywords(u"Très-bien, l'été: ÉTÉS naïve 2024!"_s),
        (QSet<QString> {u"très"_s, u"bien"_s, u"étés"_s, u"naïve"_s, u"2024"_s}));
}

TEST_F(RetrievalTest, ChosenFactsShareOneUseTimeAndAreSaved)
{
    memory().replaceItemsForTesting(
        {fact(u"a"_s, 0.9f), fact(u"b"_s, 0.0f, MemoryKind::profile), fact(u"c"_s, 0.1f)});
    clock.advance(100);
    const Timestamp now = clock.peek();
    // From here each reading of the clock moves it on by 1000, so reading it once per fact would
    // give the two chosen facts different times. peek() above took the time that both must carry.
    clock.setStepPerRead(1000);
    block(u"query"_s);
    clock.setStepPerRead(0);
    memory().flush();
    // The counts and times are read from the file by a new service, which shows that a turn's uses
    // are saved.
    reopen();
    const QList<MemoryItem> &items = memory().items();
    EXPECT_EQ(items.at(0).useCount, 1);
    EXPECT_EQ(items.at(1).useCount, 1);
    EXPECT_EQ(items.at(2).useCount, 0);
    EXPECT_EQ(items.at(0).lastUsedAt, now);
    EXPECT_EQ(items.at(1).lastUsedAt, now);
    EXPECT_FALSE(items.at(2).lastUsedAt);
}

// A turn's block, worked out the plain way: every candidate scored, a stable sort, the first
// `limit`. Gives the block and the positions it used.
std::pair<QString, QList<qsizetype>> plainBlock(const QList<MemoryItem> &items,
    const SentenceEmbedder &embedder, const QString &query, std::optional<QUuid> folder, int limit)
{
    if (items.isEmpty())
        return {};
    const std::optional<Embedding> vector = embedder.vector(query.toLower());
    const QSet<QString> keywords = MemoryText::keywords(query);
    QList<qsizetype> chosen;
    QList<std::pair<float, qsizetype>> matched;
    for (qsizetype p = 0; p < items.size(); ++p) {
        const MemoryItem &item = items.at(p);
        // Looked at before the folder and the score, so neither can keep a profile or pinned fact
        // out.
        if (item.kind == MemoryKind::profile || item.pinned) {
            chosen.append(p);
            continue;
        }
        // Two empty optionals are equal, so a project fact without a folder is a candidate only in
        // a turn without one.
        if (item.kind == MemoryKind::project && item.scopeFolderID != folder)
            continue;
        // Where no similarity can be had, 0 stands in. Keywords then give at most 0.30, below the
        // 0.42 needed, so such a fact can get in only as a profile or by a pin.
        const float similarity = MemorySimilarity::of(item.embedding, vector).value_or(0.0f);
        int hits = 0;
        for (const QString &keyword : keywords)
            hits += item.text.toLower().contains(keyword) ? 1 : 0;
        const float score = similarity + std::min(float(hits) * 0.15f, 0.30f);
        if (score > 0.42f)
            matched.append({score, p});
    }
    // Equal scores must keep the order of the list, which std::sort would not promise.
    std::stable_sort(matched.begin(), matched.end(),
        [](const auto &a, const auto &b) { return a.first > b.first; });
    for (qsizetype i = 0; i < matched.size() && i < limit; ++i)
        chosen.append(matched.at(i).second);
    // With nothing chosen the result is an empty string, not a header without lines.
    if (chosen.isEmpty())
        return {};
    QStringList texts;
    for (qsizetype p : chosen)
        texts.append(items.at(p).text);
    return {MemoryText::block(texts), chosen};
}

// Many facts drawn from a small vocabulary, so that hundreds pass the threshold and scores tie
// (copied facts); every kind, pins, folders, facts without a vector or with one of another
// length. Each turn must give the plain block and count a use for exactly the facts it holds.
TEST_F(MemoryTest, TheBlockEqualsThePlainScoringOfEveryCandidate)
{
    const QStringList stems = u"prefers uses rust python neovim coffee travel lyon cats running "
                              u"concise french meetings database docker music cooking garden "
                              u"books postgres billing évènement naïve 東京"_s.split(u' ');
    // The fixed seed gives the same facts on each run, so a failure can be repeated. The standard
    // leaves the distributions open, so another standard library may draw other words.
    std::mt19937 rng(17);
    const auto word = [&] {
        const QString stem = stems.at(std::uniform_int_distribution<int>(0, stems.size() - 1)(rng));
        // One draw in four gives the bare stem, the others add a digit from 1 to 3. A query for
        // rust thus also hits rust2, while rust2 does not hit rust.
        const int variant = std::uniform_int_distribution<int>(0, 3)(rng);
        return variant == 0 ? stem : stem + QString::number(variant);
    };
    const auto sentence = [&](int words) {
        QStringList out;
        for (int i = 0; i < words; ++i)
            out.append(word());
        return out.join(u' ');
    };
    const QUuid folderA = QUuid::createUuid();
    const QUuid folderB = QUuid::createUuid();
    const HashedEmbedder hashed;
    QList<MemoryItem> items;
    for (int i = 0; i < 600; ++i) {
        MemoryItem m;
        // The first copy is made at 12 and takes the text of fact 7, so the index never falls
        // below 0. The same text gives the same vector and so the same score.
        m.text = i % 13 == 12 ? items.at(i - 5).text : sentence(3 + i % 9);
        // The profile test comes first and wins where both fit: 198 leaves 4 when divided by 97
        // and 2 when divided by 7, and becomes a profile.
        m.kind = i % 97 == 4 ? MemoryKind::profile
            : i % 7 == 2     ? MemoryKind::project
                             : MemoryKind::memory;
        // Plain memories get folders too, which must not affect whether they are chosen.
        if (m.kind != MemoryKind::profile && i % 3 != 0)
            m.scopeFolderID = i % 2 ? folderA : folderB;
        m.pinned = i % 89 == 7;
        m.embedding = hashed.vector(m.text.toLower());
        if (i % 31 == 6)
            m.embedding.reset();
        else if (i % 53 == 9)
            m.embedding = Embedding {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
        items.append(m);
    }
    // The first two queries yield no keywords, so only the vectors can produce a match.
    QStringList queries {QString(), u"?! \u2014 ..."_s, u"rust"_s, u"RUST Python, neovim!"_s,
        u"évènement naïve 東京 coffee"_s};
    for (int i = 0; i < 40; ++i)
        queries.append(sentence(1 + i % 20));
    struct Turn {
        std::optional<QUuid> folder;
        int limit;
    };
    // The limits run from 0 to 1000, which is more than the 600 facts there are.
    const Turn turns[] = {{std::nullopt, 6}, {folderA, 6}, {folderB, 1}, {std::nullopt, 0},
        {folderA, 2}, {std::nullopt, 40}, {folderB, 1000}};
    for (const qsizetype facts : {qsizetype(0), qsizetype(1), qsizetype(40), items.size()}) {
        memory().replaceItemsForTesting(items.first(facts));
        for (const QString &query : queries) {
            for (const Turn &turn : turns) {
                SCOPED_TRACE(testing::Message() << facts << " facts, limit " << turn.limit
                                                << ", query \"" << query.toStdString() << '"');
                // The copy is taken before each turn because a turn changes the use counts. It
                // keeps the old values while the service updates its own list.
                const QList<MemoryItem> before = memory().items();
                const auto [block, chosen]
                    = plainBlock(before, hashed, query, turn.folder, turn.limit);
                ASSERT_EQ(memory().contextBlock(query, turn.folder, turn.limit), block);
                EXPECT_EQ(memory().lastInjectedCount(), chosen.size());
                // Every position is checked, not just the chosen ones. count() gives 1 for a
                // chosen fact and 0 for the rest, so a use counted twice or on the wrong fact is
                // caught.
                for (qsizetype p = 0; p < before.size(); ++p)
                    ASSERT_EQ(
                        memory().items().at(p).useCount, before.at(p).useCount + chosen.count(p))
                        << "position " << p;
            }
        }
    }
}

// A pin, kind or folder changed between turns, a fact removed or added, each both before the
// facts' lookup is built and after: the next turn gives the plain block of the facts as they are.
TEST_F(MemoryTest, EditsBetweenTurnsChangeWhatTheNextTurnInjects)
{
    const HashedEmbedder hashed;
    const QUuid folder = QUuid::createUuid();
    QList<MemoryItem> items;
    for (int i = 0; i < 40; ++i) {
        MemoryItem m;
        // The texts differ only in their number, so the query hits the same keyword in all of
        // them. The edits below change what a fact is and where it stands, not its wording.
        m.text = u"fact %1 about rust and coffee"_s.arg(i);
        // Projects stand at 1, 6, 11 and so on; the odd ones get the folder and the even ones have
        // none. The edits rely on this layout: 3 is the profile, 8 the pinned fact, 20, 22 and 24
        // are plain memories, and 26 is a project without a folder.
        m.kind = i == 3  ? MemoryKind::profile
            : i % 5 == 1 ? MemoryKind::project
                         : MemoryKind::memory;
        if (m.kind == MemoryKind::project && i % 2)
            m.scopeFolderID = folder;
        m.pinned = i == 8;
        m.embedding = hashed.vector(m.text.toLower());
        items.append(m);
    }
    const auto edited = [this](int position, auto change) {
        // Works on a copy, so the service learns of the change only through update(), which has to
        // bring the lookup up to date.
        MemoryItem m = memory().items().at(position);
        change(m);
        memory().update(m);
    };
    const std::pair<const char *, std::function<void()>> edits[] = {
        {"pin", [&] { memory().togglePin(memory().items().at(20).id); }},
        {"unpin", [&] { memory().togglePin(memory().items().at(8).id); }},
        {"profile", [&] { edited(22, [](MemoryItem &m) { m.kind = MemoryKind::profile; }); }},
        {"no longer profile",
            [&] { edited(3, [](MemoryItem &m) { m.kind = MemoryKind::memory; }); }},
        {"project of another folder",
            [&] {
                edited(24, [](MemoryItem &m) {
                    m.kind = MemoryKind::project;
                    // A new id matches neither turn below, so the fact must drop out of both.
                    m.scopeFolderID = QUuid::createUuid();
                });
            }},
        {"pinned by update", [&] { edited(26, [](MemoryItem &m) { m.pinned = true; }); }},
        {"remove the pinned", [&] { memory().remove(memory().items().at(8).id); }},
        {"add a project fact",
            [&] { memory().add(u"coffee project"_s, MemoryKind::project, folder, u"t"_s, 1.0); }},
    };
    for (const bool built : {false, true}) {
        for (const auto &[name, edit] : edits) {
            SCOPED_TRACE(
                testing::Message() << name << (built ? ", lookup built" : ", lookup pending"));
            memory().replaceItemsForTesting(items);
            // This turn is run only to have the lookup built before the edit. Its limit of 0 lets
            // no matches in, but it still counts a use for the profile and pinned facts.
            if (built)
                memory().contextBlock(u"tea"_s, std::nullopt, 0);
            edit();
            for (const std::optional<QUuid> turnFolder :
                {std::optional<QUuid>(), std::optional(folder)}) {
                // Taken after the edit and again for the second turn, so the expected block comes
                // from the facts as they stand. The second turn also runs on a lookup that the
                // first has already used.
                const QList<MemoryItem> before = memory().items();
                ASSERT_EQ(memory().contextBlock(u"rust"_s, turnFolder, 3),
                    plainBlock(before, hashed, u"rust"_s, turnFolder, 3).first);
            }
        }
    }
}

} // namespace
