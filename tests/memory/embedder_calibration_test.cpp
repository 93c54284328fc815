/*
 * Runs one table of fact and query pairs through the embedder twice: first comparing similarities
 * and a recomputed retrieval score with the thresholds, then adding, suggesting and retrieving
 * through the memory service. Both passes pick their checks from the pair's side, so an edit to
 * the table affects both. The last two tests use the hashed embedder alone, for unit length, text
 * without words and independence from Qt's hash seed. The fixture creates its service on first use
 * and keeps it for the whole test, which is why the second pass empties it before each pair.
 */
#include "MemoryFixture.h"

#include "services/memory/MemoryText.h"

#include <QHashFunctions>

#include <cstring>

namespace {

using namespace memorytest;

// What the local embedder is calibrated against, in English and French: near-copies and
// rewordings that keep the words are duplicates (above 0.92, so above 0.90 too); a query that
// shares a topic's words with a fact brings it into the turn (score above 0.42); unrelated
// pairs stay well below the threshold.
enum class Side { duplicate, related, unrelated };

struct Pair {
    const char *fact;
    const char *query;
    Side side;
};

// Some facts occur on several sides. The data engineer at Acme has a reworded copy, a related
// question and an unrelated request, so the thresholds have to separate texts measured against the
// same fact.
constexpr Pair kPairs[] = {
    {"Prefers concise answers without fluff", "prefers concise answers without fluff.",
        Side::duplicate},
    {"Works as a data engineer at Acme", "Works at Acme as a data engineer", Side::duplicate},
    {"Uses Neovim as the main editor", "Uses neovim as main editor", Side::duplicate},
    {"Lives in Lyon, France", "Lives in Lyon France", Side::duplicate},
    {"Is allergic to peanuts", "IS ALLERGIC TO PEANUTS!", Side::duplicate},
    {"Préfère des réponses courtes en français", "Prefere des reponses courtes en francais",
        Side::duplicate},
    {"Travaille comme développeur chez Acme", "Travaille chez Acme comme développeur",
        Side::duplicate},
    {"Utilise PostgreSQL pour le projet de facturation",
        "Utilise PostgreSQL pour le projet facturation", Side::duplicate},
    {"Habite à Montréal avec sa famille", "Habite a Montreal avec sa famille", Side::duplicate},

    {"Uses PostgreSQL for the billing project",
        "How do I tune PostgreSQL indexes for the billing service?", Side::related},
    {"Writes backend services in Rust", "Write a Rust backend endpoint for user signup",
        Side::related},
    {"Works as a data engineer at Acme", "Any tips for my data engineering interview at Acme?",
        Side::related},
    {"Utilise PostgreSQL pour le projet de facturation",
        "Comment optimiser mes requêtes PostgreSQL de facturation ?", Side::related},
    {"Habite à Montréal avec sa famille", "Je cherche une école à Montréal pour ma famille",
        Side::related},

    {"Uses PostgreSQL for the billing project", "What is the capital of Australia?",
        Side::unrelated},
    {"Has two cats named Miso and Tofu", "Explain quantum entanglement simply", Side::unrelated},
    {"Writes backend services in Rust", "Give me a pasta recipe", Side::unrelated},
    {"Prefers concise answers without fluff", "How does photosynthesis work?", Side::unrelated},
    {"Works as a data engineer at Acme", "Write a haiku about autumn leaves", Side::unrelated},
    {"Lives in Lyon, France", "Summarize the plot of Hamlet", Side::unrelated},
    {"Utilise PostgreSQL pour le projet de facturation",
        "Quelle est la hauteur de la tour Eiffel ?", Side::unrelated},
    {"Est allergique aux arachides", "Traduis ce paragraphe en allemand", Side::unrelated},
    {"Habite à Montréal avec sa famille", "Comment fonctionne un moteur électrique ?",
        Side::unrelated},
    {"Préfère des réponses courtes en français", "Quel est le meilleur film de 1994 ?",
        Side::unrelated},
};

// The turn's score of a fact for a query, as retrieval computes it.
float score(MemoryService &m, const QString &fact, const QString &query)
{
    // A text without a vector counts as similarity 0, so keyword hits alone can still give a
    // score.
    const float similarity = MemorySimilarity::of(m.embed(fact), m.embed(query)).value_or(0.0f);
    int hits = 0;
    // Only the fact is lower-cased here, so a keyword has to be in lower case already to match. It
    // is looked for as a substring and may match inside a longer word.
    for (const QString &keyword : MemoryText::keywords(query))
        if (fact.toLower().contains(keyword))
            ++hits;
    // Each hit adds 0.15 and the second reaches the cap. A similarity of 0.20 with two or more
    // hits scores 0.50 and passes 0.42; with one hit it scores 0.35 and does not.
    return similarity + std::min(float(hits) * 0.15f, 0.30f);
}

TEST_F(MemoryTest, TheEmbedderFallsOnTheExpectedSideOfEachThreshold)
{
    for (const Pair &p : kPairs) {
        const QString fact = QString::fromUtf8(p.fact);
        const QString query = QString::fromUtf8(p.query);
        SCOPED_TRACE(p.query);
        // The fallback of -2 lies below any cosine, so a missing vector fails the duplicate check
        // instead of passing for a low similarity.
        const float similarity
            = MemorySimilarity::of(memory().embed(fact), memory().embed(query)).value_or(-2.0f);
        const float s = score(memory(), fact, query);
        switch (p.side) {
        case Side::duplicate:
            EXPECT_GT(similarity, MemorySimilarity::kDuplicate);
            break;
        case Side::related:
            // A related text must bring the fact in without being close enough to be taken for a
            // copy of it.
            EXPECT_LT(similarity, MemorySimilarity::kSuggestionDuplicate);
            EXPECT_GT(s, MemorySimilarity::kRetrieval);
            break;
        case Side::unrelated:
            // Stricter than the retrieval threshold, to leave a margin. Two keyword hits already
            // add 0.30, so with a similarity of 0 or more a pair passes with one hit at most.
            EXPECT_LT(s, 0.30f) << "similarity " << similarity;
            break;
        }
    }
}

// The same facts through the service: a duplicate refreshes, a related query injects the fact,
// an unrelated one does not.
TEST_F(MemoryTest, TheCalibrationHoldsThroughTheServiceOperations)
{
    for (const Pair &p : kPairs) {
        SCOPED_TRACE(p.query);
        // Facts repeat across the table, so one left from an earlier pair could absorb the new
        // fact or be injected in its place.
        memory().eraseAll();
        memory().add(QString::fromUtf8(p.fact), MemoryKind::memory, std::nullopt, u"m"_s, 1.0);
        if (p.side == Side::duplicate) {
            memory().add(QString::fromUtf8(p.query), MemoryKind::memory, std::nullopt, u"m"_s, 1.0);
            EXPECT_EQ(memory().items().size(), 1);
            // The trailing space makes the offered text differ from the stored fact, which must
            // still be recognised and not suggested again.
            memory().offerSuggestions({QString::fromUtf8(p.fact) + u" "_s}, u"s"_s);
            EXPECT_TRUE(memory().suggestions().isEmpty());
        } else {
            const QString block = memory().contextBlock(QString::fromUtf8(p.query), {}, 6);
            // One check for both remaining sides: the block must be empty for an unrelated query
            // and must not be for a related one.
            EXPECT_EQ(block.isEmpty(), p.side == Side::unrelated);
        }
    }
}

TEST(HashedEmbedder, IsDeterministicUnitLengthAndNothingForTextWithoutWords)
{
    const HashedEmbedder embedder;
    const std::optional<Embedding> v = embedder.vector(u"uses neovim"_s);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), HashedEmbedder::kDimension);
    EXPECT_EQ(embedder.vector(u"uses neovim"_s), v);
    float norm = 0;
    for (float x : *v)
        norm += x * x;
    EXPECT_NEAR(norm, 1.0f, 1e-5f);
    EXPECT_FALSE(embedder.vector(u""_s));
    // Spaces and punctuation must give no vector at all, not one of zeros, which would have no
    // direction to compare.
    EXPECT_FALSE(embedder.vector(u"  ?! \u2014 "_s));
    EXPECT_TRUE(embedder.vector(u"\u65e5\u672c"_s)) << "any script";
}

// Stored vectors are compared with the vectors of later runs: a text's vector must not depend
// on the process's hash seed, bit for bit.
TEST(HashedEmbedder, GivesTheSameBitsWhateverTheHashSeed)
{
    // Several words per text matter here: float sums depend on the order of their terms, so an
    // order taken from a seeded hash would show up in the lowest bits.
    const QStringList texts {u"works as a data engineer at acme and writes rust services"_s,
        u"préfère des réponses courtes en français, sans détour, le matin"_s};
    const HashedEmbedder embedder;
    QHashSeed::setDeterministicGlobalSeed();
    QList<Embedding> first;
    for (const QString &text : texts)
        first.append(*embedder.vector(text));
    for (int run = 0; run < 8; ++run) {
        QHashSeed::resetRandomGlobalSeed();
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const Embedding v = *embedder.vector(texts.at(i));
            ASSERT_EQ(v.size(), first.at(i).size());
            // Compares bytes because == would accept 0.0 for -0.0. The size check before it keeps
            // the comparison within both buffers.
            EXPECT_EQ(std::memcmp(
                          v.constData(), first.at(i).constData(), size_t(v.size()) * sizeof(float)),
                0)
                << "run " << run << ", text " << i;
        }
    }
    // Gives later tests in this process a random seed again, even if the loop above comes to
    // change.
    QHashSeed::resetRandomGlobalSeed();
}

} // namespace
