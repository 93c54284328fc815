/*
 * Checks how facts are drawn from a conversation and become suggestions that are kept or
 * dismissed. The fixture plays the model: its scripted one-shot request records what was asked and
 * answers with the reply a test has chosen. extract() hands a conversation to autoExtract, tells
 * from that record whether a request started, and waits for it to end; suggestionTexts() then
 * shows the outcome. Some tests offer or accept suggestions directly, and the last one drops the
 * script so that a real HTTP request goes to a local fake server.
 */
#include "MemoryFixture.h"

#include "services/keys/KeyStore.h"
#include "services/memory/MemoryText.h"

#include <QSignalSpy>

namespace {

using namespace memorytest;

//! Extraction against a scripted one-shot request.
class ExtractionTest : public MemoryTest {
protected:
    void SetUp() override
    {
        // A QCoro task starts running when it is called, and this one has no co_await, so the
        // question is recorded before the call returns. extract() counts on that when it compares
        // the size of the record.
        oneShot = [this](QString provider, QString model, QString prompt, int maxTokens,
                      CancelToken) -> QCoro::Task<Result<QString>> {
            asked.append({provider, model, prompt, maxTokens});
            if (!reply)
                co_return Result<QString>::failure(ServiceError::transport(u"no reply"_s));
            co_return Result<QString>::success(*reply);
        };
    }

    ChatConversation conversation(const QString &user, const QString &assistant = u"Sure."_s)
    {
        ChatConversation c;
        c.title = u"Trip planning"_s;
        c.provider = u"openai"_s;
        c.model = u"gpt-4o"_s;
        ClaudeChatMessage u;
        u.role = u"user"_s;
        u.content = user;
        ClaudeChatMessage a;
        a.role = u"assistant"_s;
        a.content = assistant;
        c.messages = {u, a};
        return c;
    }

    //! Runs one extraction and waits for its request to end; false when none started.
    bool extract(const ChatConversation &c)
    {
        const qsizetype before = asked.size();
        // The spy has to listen before autoExtract runs: the scripted request can end inside that
        // call, and its signal would be missed. For the same reason the size is looked at first,
        // since wait() only notices a signal that is still to come.
        QSignalSpy finished(&memory(), &MemoryService::extractionFinished);
        memory().autoExtract(c);
        if (asked.size() == before)
            return false;
        return finished.size() > 0 || finished.wait(30000);
    }

    QStringList suggestionTexts()
    {
        QStringList out;
        for (const MemorySuggestion &s : memory().suggestions())
            out.append(s.text);
        return out;
    }

    struct Asked {
        QString provider, model, prompt;
        int maxTokens;
    };
    QList<Asked> asked;
    // An empty optional makes the request fail. The default is a readable reply that holds no
    // facts.
    std::optional<QString> reply = u"[]"_s;
    // Eight words parted by single spaces, just enough to pass the word gate.
    const QString eightWords = u"I am planning a long trip to Japan"_s;
};

TEST_F(ExtractionTest, GatesOnSettingsWordCountAndTheMinuteSinceTheLastRequest)
{
    EXPECT_FALSE(extract(conversation(u"one two three four five six seven"_s)));
    // A reader sees eight words here, but splitting at spaces gives six, because the newline and
    // the tab glue the first three together.
    EXPECT_FALSE(extract(conversation(u"one\ntwo\tthree four five six seven eight"_s)))
        << "only spaces separate words";
    MemoryService::setGlobalEnabled(false);
    EXPECT_FALSE(extract(conversation(eightWords)));
    MemoryService::setGlobalEnabled(true);
    MemoryService::setAutoExtractEnabled(false);
    EXPECT_FALSE(extract(conversation(eightWords)));
    MemoryService::setAutoExtractEnabled(true);
    ChatConversation noUser = conversation(eightWords);
    noUser.messages.removeFirst();
    EXPECT_FALSE(extract(noUser));

    // None of the stops above started the minute.
    EXPECT_TRUE(extract(conversation(eightWords)));
    // Exactly 60 seconds after a request is still too soon and 61 is enough, so the gap must be
    // longer than a minute.
    clock.advance(60);
    EXPECT_FALSE(extract(conversation(eightWords)));
    clock.advance(1);
    EXPECT_TRUE(extract(conversation(eightWords)));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked.at(0).provider, u"openai"_s);
    EXPECT_EQ(asked.at(0).model, u"gpt-4o"_s);
    EXPECT_EQ(asked.at(0).maxTokens, 30);
}

TEST_F(ExtractionTest, ThePromptCarriesKnownFactsAndCutExchange)
{
    embedder = nullptr; // the numbered facts below are all distinct
    // Pins the length of the fixed instructions that come before the known facts. The position is
    // counted in UTF-8 bytes, not in QChars, so rewording the instructions changes it.
    EXPECT_EQ(MemoryText::extractionPrompt({}, {}, {}).toUtf8().indexOf("(nothing yet)"), 449);
    // 34 characters, a space and 2000 more make 2035, of which the prompt keeps 1200. Each é is
    // one QChar but two bytes in UTF-8, so a cut counted in bytes would end at another place.
    const QString user = eightWords + u" "_s + QString(2000, u'\u00e9');
    const QString assistant = QString(700, u'a');
    ASSERT_TRUE(extract(conversation(user, assistant)));
    EXPECT_TRUE(asked.at(0).prompt.endsWith(u"KNOWN:\n(nothing yet)\n\nUSER: "_s + user.first(1200)
        + u"\nASSISTANT: "_s + assistant.first(600)));

    // add() puts a new fact at the front, so the list runs from fact 34 down to fact 0. The prompt
    // takes the first 30 of the 35, which makes fact 5 the last one listed.
    for (int i = 0; i < 35; ++i)
        memory().add(u"Known fact %1"_s.arg(i), MemoryKind::memory, std::nullopt, u"m"_s, 1.0);
    const QString prompt = MemoryText::extractionPrompt(
        [&] {
            QStringList known;
            for (const MemoryItem &item : memory().items())
                known.append(item.text);
            return known;
        }(),
        u"u"_s, u"a"_s);
    EXPECT_TRUE(prompt.contains(u"KNOWN:\n- Known fact 34\n- Known fact 33\n"_s));
    EXPECT_TRUE(prompt.contains(u"- Known fact 5\n\nUSER: u\nASSISTANT: a"_s));
    EXPECT_FALSE(prompt.contains(u"- Known fact 4\n"_s));
}

TEST(ExtractionReply, ReadsTheArrayFromTheFirstOpenToTheLastCloseBracket)
{
    struct Case {
        const char *name;
        QString reply;
        std::optional<QStringList> facts;
    };
    // An empty array is a valid answer with no facts, while nullopt means the reply could not be
    // read; the two must stay apart. One entry that is not a string spoils the whole reply. In the
    // last case the span runs from the first open bracket to the final close bracket, which takes
    // in the prose between and is no longer JSON.
    const Case cases[] = {
        {"empty array", u"[]"_s, QStringList {}},
        {"prose only", u"Nothing qualifies."_s, std::nullopt},
        {"text around the array", u"Here: [\"Likes tea\", \"Has a dog\"] Done."_s,
            QStringList {u"Likes tea"_s, u"Has a dog"_s}},
        {"cut before the close", u"[\"Likes tea\", \"Has"_s, std::nullopt},
        {"close before open", u"] then ["_s, std::nullopt},
        {"not a string", u"[\"Likes tea\", 3]"_s, std::nullopt},
        {"invalid JSON", u"[Likes tea]"_s, std::nullopt},
        {"brackets in prose after", u"[\"a\"] and [b]"_s, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MemoryText::readExtractionReply(c.reply), c.facts) << c.name;
}

TEST_F(ExtractionTest, SuggestsUpToThreeNewLongEnoughFacts)
{
    embedder = nullptr; // duplicates by text only
    memory().add(u"Lives in Lyon"_s, MemoryKind::memory, std::nullopt, u"m"_s, 1.0);
    // The limit of three counts the entries of the reply, not those that survive: the fourth is
    // new and long enough, yet it is left out although only one of the first three is kept. The
    // first entry is trimmed, the second is too short and the third repeats a stored fact in
    // capitals.
    reply = u"Sure! [\"  Prefers tea  \", \"short\", \"LIVES IN LYON\", \"Fourth fact here\"]"_s;
    ASSERT_TRUE(extract(conversation(eightWords)));
    EXPECT_EQ(suggestionTexts(), (QStringList {u"Prefers tea"_s}));
    EXPECT_EQ(memory().suggestions().at(0).source, u"Trip planning"_s);

    // A pending suggestion in another letter case is not offered again.
    memory().offerSuggestions(
        {u"PREFERS TEA"_s, u"Works in Paris"_s, u"Works in Paris"_s}, u"Other"_s);
    EXPECT_EQ(suggestionTexts(), (QStringList {u"Prefers tea"_s, u"Works in Paris"_s}));
}

TEST_F(ExtractionTest, SimilarVectorsAreDuplicatesAboveNinetyAndOtherLengthsNever)
{
    auto table = std::make_shared<TableEmbedder>();
    // The limit is strict: 0.90 itself is no duplicate, the next float above it is. The keys are
    // in lower case, as the embedder is asked for lower-case text.
    table->table = {
        {u"stored fact one"_s, planar(1, 0)},
        {u"exactly at ninety"_s, atSimilarity(0.90f)},
        {u"above ninety"_s, atSimilarity(std::nextafter(0.90f, 1.0f))},
        {u"old format fact"_s, planar(0, 1)},
    };
    embedder = table;
    MemoryItem oldFormat;
    oldFormat.text = u"Old format fact"_s;
    oldFormat.embedding = Embedding {1.0f, 0.0f};
    memory().replaceItemsForTesting({oldFormat});
    memory().add(u"stored fact one"_s, MemoryKind::memory, std::nullopt, u"m"_s, 1.0);
    // The same text as a fact whose vector has another length is no duplicate: only vectors
    // are compared when both exist.
    memory().offerSuggestions(
        {u"exactly at ninety"_s, u"above ninety"_s, u"old format fact"_s}, u"s"_s);
    EXPECT_EQ(suggestionTexts(), (QStringList {u"exactly at ninety"_s, u"old format fact"_s}));
}

TEST_F(ExtractionTest, KeepStoresAtPointEightAndDismissStoresNothing)
{
    memory().add(u"Prefers tea"_s, MemoryKind::memory, std::nullopt, u"m"_s, 0.5);
    memory().offerSuggestions({u"prefers tea"_s, u"Has two cats"_s, u"Works in Paris"_s}, u"T"_s);
    ASSERT_EQ(memory().suggestions().size(), 0 + 2) << "the stored fact is no suggestion";
    // A second batch joins the pending suggestions instead of replacing them.
    memory().offerSuggestions({u"Something else"_s}, u"T"_s);
    ASSERT_EQ(memory().suggestions().size(), 3);

    // Pending are the cats, Paris and the later one, in that order, so this drops Paris and the
    // next call keeps the cats.
    memory().dismissSuggestion(memory().suggestions().at(1).id);
    EXPECT_EQ(memory().items().size(), 1);
    memory().acceptSuggestion(memory().suggestions().at(0));
    EXPECT_EQ(suggestionTexts(), (QStringList {u"Something else"_s}));
    ASSERT_EQ(memory().items().size(), 2);
    EXPECT_EQ(memory().items().at(0).text, u"Has two cats"_s);
    EXPECT_EQ(memory().items().at(0).confidence, 0.8);
    EXPECT_EQ(memory().items().at(0).source, u"T"_s);

    // Keeping a text equal to a stored fact refreshes that fact.
    MemorySuggestion same {QUuid::createUuid(), u"PREFERS TEA"_s, u"X"_s};
    // This suggestion was never in the pending list. The fact keeps its place and its source,
    // while its text takes the new spelling and its confidence goes from 0.5 to 0.8.
    memory().acceptSuggestion(same);
    EXPECT_EQ(memory().items().size(), 2);
    EXPECT_EQ(memory().items().at(1).text, u"PREFERS TEA"_s);
    EXPECT_EQ(memory().items().at(1).confidence, 0.8);
    EXPECT_EQ(memory().items().at(1).source, u"m"_s);
}

// A question whose server never answers ends when the service goes.
TEST_F(ExtractionTest, AQuestionStillWaitingEndsWithTheService)
{
    testsupport::FakeHttpServer server;
    tempEnv.env().set("TAVRINE_API_BASE", server.base());
    ASSERT_TRUE(KeyStore::setKey(u"sk-test"_s, KeyStore::providerKeyID(u"openai"_s)));
    server.enqueue(testsupport::FakeHttpServer::Response::json(
        200, R"({"output_text":"[\"I am planning a trip to Japan\"]"})")
                       .delayFirst(120'000));
    // Without the scripted request the service asks over HTTP, at the base address set above.
    oneShot = {};
    memory().autoExtract(conversation(eightWords));
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_EQ(server.openConnections(), 1);
    service.reset();
    // The server notices a closed connection only some time after the service is gone, so the
    // count is polled. The reply is held back far longer than this wait, so it cannot be what ends
    // the connection.
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.openConnections() == 0; }, 20s))
        << "still asking after the service went";
}

} // namespace
