#include "MemoryFixture.h"

#include "core/SettingsKeys.h"
#include "services/memory/MemoryText.h"

namespace {

using namespace memorytest;

class RetrievalTest : public MemoryTest {
protected:
    void SetUp() override
    {
        table = std::make_shared<TableEmbedder>();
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
        if (!table->table.contains(query.toLower()))
            table->table.insert(query.toLower(), planar(1, 0));
        return memory().contextBlock(query, folder, limit);
    }

    std::shared_ptr<TableEmbedder> table;
};

TEST_F(RetrievalTest, TheBlockHasTheExactHeaderAndOneLinePerFact)
{
    EXPECT_EQ(MemoryText::kBlockHeader.size(), 97);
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
    EXPECT_EQ(memory().writeCount(), after);
    EXPECT_GT(after, writes);
}

// Which facts a turn in a conversation of folder A receives, and in which order.
TEST_F(RetrievalTest, ChoosesAlwaysInjectedThenMatchesByScoreWithinTheFolderRules)
{
    const QUuid folderA = QUuid::createUuid();
    const QUuid folderB = QUuid::createUuid();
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
    EXPECT_EQ(block(u"query"_s, folderA, 4),
        MemoryText::block({u"profile"_s, u"pinned plain"_s, u"pinned project of B"_s,
            u"memory with a folder"_s, u"equal first"_s, u"equal second"_s, u"project of A"_s}));
    EXPECT_EQ(memory().lastInjectedCount(), 7);
    // Without a folder, the project fact without folder is a candidate.
    EXPECT_TRUE(block(u"query"_s, std::nullopt, 1).endsWith(u"- project without folder"_s));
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
    EXPECT_EQ(MemoryText::keywords(u"Très-bien, l'été: ÉTÉS naïve 2024!"_s),
        (QSet<QString> {u"très"_s, u"bien"_s, u"étés"_s, u"naïve"_s, u"2024"_s}));
}

TEST_F(RetrievalTest, ChosenFactsShareOneUseTimeAndAreSaved)
{
    memory().replaceItemsForTesting(
        {fact(u"a"_s, 0.9f), fact(u"b"_s, 0.0f, MemoryKind::profile), fact(u"c"_s, 0.1f)});
    clock.advance(100);
    const Timestamp now = clock.peek();
    clock.setStepPerRead(1000);
    block(u"query"_s);
    clock.setStepPerRead(0);
    memory().flush();
    reopen();
    const QList<MemoryItem> &items = memory().items();
    EXPECT_EQ(items.at(0).useCount, 1);
    EXPECT_EQ(items.at(1).useCount, 1);
    EXPECT_EQ(items.at(2).useCount, 0);
    EXPECT_EQ(items.at(0).lastUsedAt, now);
    EXPECT_EQ(items.at(1).lastUsedAt, now);
    EXPECT_FALSE(items.at(2).lastUsedAt);
}

} // namespace
