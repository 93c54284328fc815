// One-shot requests in the three dialects, their failures and stop, and generated titles.

#include "ChatFixture.h"

#include "FakeLocalEngine.h"
#include "services/chat/OneShot.h"

namespace {

using namespace chattest;
using testsupport::await;

// Puts one-shot questions and conversation titles through a scripted HTTP server and checks both
// the request that went out and the result that came back. One-shot tests await the task of
// OneShot::ask directly and compare its Result. Title tests work through the chat service: a
// streamed turn ends first, then a second request without a "stream" field asks for the title. The
// server handler answers only that second kind and leaves streamed turns to the replies queued
// with enqueue, so a reply has to be queued before its message is sent.
class OneShotTest : public ChatTest { };

// The whole body is compared by equality, so an extra field such as a system prompt or a
// temperature fails the row. The limit of 30 passed to ask shows up as max_tokens only in the
// anthropic body; the other two rows expect no limit at all.
TEST_F(OneShotTest, EachDialectAsksOnceAndReadsItsReplyUntrimmed)
{
    const struct {
        const char *name;
        QString provider;
        QString model;
        // The anthropic reply puts a thinking block before the text block, so the row also shows
        // that only the text counts as the answer.
        QByteArray reply;
        QString path;
        QJsonObject body;
    } cases[] = {
        {"anthropic", u"anthropic"_s, u"claude-haiku-4-5"_s,
            R"({"content":[{"type":"thinking","thinking":"..."},{"type":"text","text":" Paris \n"}]})",
            u"/v1/messages"_s,
            {{u"model"_s, u"claude-haiku-4-5"_s}, {u"max_tokens"_s, 30},
                {u"messages"_s,
                    QJsonArray {
                        QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Capital?"_s}}}}}},
        {"chat completions", u"mistral"_s, u"mistral-small-latest"_s,
            R"({"choices":[{"message":{"role":"assistant","content":" Paris \n"}}]})",
            u"/v1/chat/completions"_s,
            {{u"model"_s, u"mistral-small-latest"_s},
                {u"messages"_s,
                    QJsonArray {
                        QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Capital?"_s}}}}}},
        {"responses", u"openai"_s, u"gpt-5.6-terra"_s,
            R"({"output":[{"type":"message","content":[{"type":"output_text","text":" Paris \n"}]}]})",
            u"/v1/responses"_s, {{u"model"_s, u"gpt-5.6-terra"_s}, {u"input"_s, u"Capital?"_s}}},
    };
    for (const auto &c : cases) {
        giveKey(c.provider);
        server.enqueue(FakeHttpServer::Response::json(200, c.reply));
        // await yields an optional, empty when the task did not end in time. It is asserted before
        // the Result inside is read.
        const auto answer = await(OneShot::ask(c.provider, c.model, u"Capital?"_s, 30));
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(*answer, Result<QString>::success(u" Paris \n"_s)) << c.name;
        const FakeHttpServer::Request request = server.lastRequest();
        EXPECT_EQ(request.path, c.path) << c.name;
        EXPECT_EQ(request.json(), c.body) << c.name;
        EXPECT_EQ(request.header("content-type"), "application/json") << c.name;
    }
    EXPECT_EQ(stack->live.error(), QString());
}

// Each failure comes back worded as the chat turn words it; none reaches the chat's error line.
TEST_F(OneShotTest, EveryFailureIsReportedAndLeavesTheErrorLineAlone)
{
    testsupport::FakeLocalEngine engine;
    // Shared by two rows: a body that is JSON but no object, and an object whose choices are
    // empty. Both come back as the same message.
    const QString unread = u"The reply of xAI Grok holds no text."_s;
    const struct {
        const char *name;
        QString provider;
        QString model;
        std::optional<FakeHttpServer::Response> response; // none: no request expected
        QString error; // empty: any failure (the network layer may try a dropped request again)
        // When false, the loop stores an empty key for the provider, so the row does not depend on
        // what an earlier row left in the key store.
        bool key = true;
        // Scripts whether the local engine reports itself ready. It matters only to the mlx rows,
        // but it is set again for every row so that no state carries over.
        bool localRunning = true;
    } cases[] = {
        {"no key", u"xai"_s, u"grok-4.5"_s, std::nullopt, u"No API key configured for xAI Grok."_s,
            false},
        {"status 201", u"xai"_s, u"grok-4.5"_s,
            FakeHttpServer::Response::json(201, R"({"choices":[{"message":{"content":"x"}}]})"),
            u"xAI Grok error 201: {\"choices\":[{\"message\":{\"content\":\"x\"}}]}"_s},
        {"status 400", u"xai"_s, u"grok-4.5"_s,
            FakeHttpServer::Response::json(400, R"({"error":"bad"})"),
            u"xAI Grok error 400: bad"_s},
        {"status 500", u"xai"_s, u"grok-4.5"_s, FakeHttpServer::Response::text(500, "oops"),
            u"xAI Grok error 500: oops"_s},
        {"not a JSON object", u"xai"_s, u"grok-4.5"_s, FakeHttpServer::Response::json(200, "[1,2]"),
            unread},
        {"no text in the reply", u"xai"_s, u"grok-4.5"_s,
            FakeHttpServer::Response::json(200, R"({"choices":[]})"), unread},
        {"connection dropped", u"xai"_s, u"grok-4.5"_s,
            [] {
                FakeHttpServer::Response r;
                r.dropConnection = true;
                return r;
            }(),
            {}},
        {"local without a model", u"mlx"_s, QString(), std::nullopt,
            u"No local MLX model installed yet \u2014 open Settings \u2192 Local MLX to download "
            u"one."_s},
        {"local engine not ready", u"mlx"_s, u"m"_s, std::nullopt, u"engine says no"_s, true,
            false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A key is also given to the local provider, so its rows fail for the reason they name and
        // not for want of a key.
        if (c.key)
            giveKey(c.provider);
        else
            ASSERT_TRUE(KeyStore::setKey({}, KeyStore::providerKeyID(c.provider)));
        engine.script(c.localRunning, u"engine says no"_s);
        // Emptied before each question, so that an error line found after it can only have come
        // from this row.
        stack->live.setError({});
        // The server counts requests over all rows, so each row compares with the count before it.
        // A row without a scripted response must leave the count as it was.
        const qsizetype before = server.requestCount();
        if (c.response)
            server.enqueue(*c.response);
        const auto answer = await(OneShot::ask(c.provider, c.model, u"P"_s, 30));
        ASSERT_TRUE(answer.has_value()) << "the request ended";
        ASSERT_TRUE(answer->error.has_value());
        // The dropped connection has no fixed wording to compare, so for that row only the
        // presence of an error is checked.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(answer->error->text, c.error);
        }
        // (The network layer may retry a dropped connection once.)
        EXPECT_EQ(server.requestCount() > before, c.response.has_value());
        EXPECT_EQ(stack->live.error(), QString());
    }
}

// The caller's 8000 comes out as 4000 in the request. No key is stored here: the local provider is
// sent the fixed bearer word "local", and the engine is called once for the question.
TEST_F(OneShotTest, LocalOneShotAsksFor4000TokensWhateverTheLimit)
{
    testsupport::FakeLocalEngine engine;
    engine.script(true);
    // The local provider's address is built from this port setting, so pointing it at the scripted
    // server is what brings the request here.
    setSetting(SettingsKeys::mlxServerPort, int(server.port()));
    server.enqueue(
        FakeHttpServer::Response::json(200, R"({"choices":[{"message":{"content":"hi"}}]})"));
    EXPECT_EQ(await(OneShot::ask(u"mlx"_s, u"m"_s, u"P"_s, 8000)),
        std::optional(Result<QString>::success(u"hi"_s)));
    EXPECT_EQ(engine.calls(), 1);
    EXPECT_EQ(server.lastRequest().json().value(u"max_tokens"_s).toInt(), 4000);
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer local");
}

// Stop ends a one-shot at once, far sooner than its reply would come, and the reply is never
// read.
TEST_F(OneShotTest, AStoppedOneShotEndsAtOnceWithoutItsReply)
{
    giveKey(u"xai"_s);
    // The reply is held back for 120 seconds while the await below gives up after 20, so an answer
    // in time can only come from the stop.
    server.enqueue(
        FakeHttpServer::Response::json(200, R"({"choices":[{"message":{"content":"late"}}]})")
            .delayFirst(120'000));
    const CancelToken stop;
    QCoro::Task<Result<QString>> asking = OneShot::ask(u"xai"_s, u"grok-4.5"_s, u"P"_s, 30, stop);
    // Stopping before the request has reached the server would test a question not yet sent. This
    // wait makes sure that a request under way is the one cancelled.
    ASSERT_TRUE(server.waitForRequests(1, 30s));
    stop.cancel();
    const auto answer = await(std::move(asking), 20s);
    ASSERT_TRUE(answer.has_value()) << "still waiting for the reply after the stop";
    ASSERT_TRUE(answer->error.has_value());
    // A stop has its own kind, so callers can tell it from the transport failure that a passed
    // deadline gives.
    EXPECT_EQ(answer->error->kind, ServiceError::Kind::cancelled);
}

// The request's own time-out counts silences only: a reply that keeps trickling in still ends
// at the question's deadline.
TEST_F(OneShotTest, AReplyStillTricklingInAtTheDeadlineEndsAsTimedOut)
{
    giveKey(u"xai"_s);
    // The body opens an object and then sends spaces without end, so it never becomes complete
    // JSON and the connection never falls silent. Only the 300 ms deadline passed to askWithin can
    // end the question.
    server.enqueue(FakeHttpServer::Response::json(200, "{").repeatForever(" ", 50));
    QCoro::Task<Result<QString>> asking
        = OneShot::askWithin(u"xai"_s, u"grok-4.5"_s, u"P"_s, 30, CancelToken(), 300ms);
    const auto answer = await(std::move(asking), 20s);
    ASSERT_TRUE(answer.has_value()) << "still reading the reply";
    ASSERT_TRUE(answer->error);
    EXPECT_EQ(answer->error->kind, ServiceError::Kind::transport);
    EXPECT_EQ(answer->error->text, u"The request timed out (127.0.0.1)."_s);
}

// ---- titles

class TitleFixture : public ChatTest {
protected:
    // Switches titles on for each test built on this fixture. Tests that must not get a title from
    // the turn itself switch the setting off again.
    void SetUp() override
    {
        ChatTest::SetUp();
        setSetting(SettingsKeys::autoGenerateTitle, true);
    }

    //! Answers title requests (not streamed) with `reply` and counts them.
    void answerTitlesWith(Dialect dialect, const QString &title)
    {
        // The handler runs long after this method has returned, so the dialect and the title are
        // captured by value. Installing a new handler replaces the previous one, which lets a loop
        // change the title from row to row.
        server.setHandler(
            [this, dialect, title](
                const FakeHttpServer::Request &request) -> std::optional<FakeHttpServer::Response> {
                // A chat turn asks for a stream and a title request does not, which is how the two
                // are told apart. Returning nothing hands the request on to the queued replies.
                if (request.json().contains(u"stream"_s))
                    return std::nullopt;
                // Recorded before the answer goes out. The length of this list is what the tests
                // use as the number of titles asked for.
                titlePrompts << titlePrompt(request.json());
                QJsonObject body;
                switch (dialect) {
                case Dialect::anthropic:
                    body = {{u"content"_s,
                        QJsonArray {QJsonObject {{u"type"_s, u"text"_s}, {u"text"_s, title}}}}};
                    break;
                case Dialect::chat:
                    body = {{u"choices"_s,
                        QJsonArray {
                            QJsonObject {{u"message"_s, QJsonObject {{u"content"_s, title}}}}}}};
                    break;
                case Dialect::responses:
                    // A top-level output_text is a second shape of this dialect's reply, beside
                    // the nested output list used in EachDialectAsksOnceAndReadsItsReplyUntrimmed.
                    // The title must be read from this one too.
                    body = {{u"output_text"_s, title}};
                    break;
                }
                return FakeHttpServer::Response::json(body);
            });
    }

    //! Answers title requests in the chat dialect, each `delayMs` after it came.
    void answerTitlesLate(int delayMs)
    {
        server.setHandler(
            [delayMs](
                const FakeHttpServer::Request &request) -> std::optional<FakeHttpServer::Response> {
                if (request.json().contains(u"stream"_s))
                    return std::nullopt;
                // These requests are not added to titlePrompts, so tests with late titles have to
                // count requests on the server instead.
                return FakeHttpServer::Response::json(
                    200, R"({"choices":[{"message":{"content":"Late title"}}]})")
                    .delayFirst(delayMs);
            });
    }

    static QString titlePrompt(const QJsonObject &body)
    {
        // The responses dialect carries the prompt as a plain string in input; the other two carry
        // it as the content of their first message.
        if (body.value(u"input"_s).isString())
            return body.value(u"input"_s).toString();
        return body.value(u"messages"_s).toArray()[0].toObject().value(u"content"_s).toString();
    }

    QStringList titlePrompts;
};

// Runs each TEST_P once per dialect. The rules that do not depend on the dialect sit in
// TitleRules, which shares the helpers through TitleFixture but takes no parameter.
class TitleTest : public TitleFixture, public ::testing::WithParamInterface<Dialect> { };

TEST_P(TitleTest, TheFirstAnswerBringsACleanedTitle)
{
    const Target target = targetFor(GetParam());
    // The title comes wrapped in angle quotes, then straight quotes, with a line break at the end.
    // All these layers have to go, leaving Trip to Lyon.
    answerTitlesWith(GetParam(), u"\u00AB\"Trip to Lyon\"\u00BB\n"_s);
    const QUuid id = conversationFor(target);
    server.enqueue(reply(GetParam(), u"Take the train."_s));
    stack->service.send(u"How do I get to Lyon?"_s);
    // Waits for the title and not for the turn, because the title arrives through a second request
    // that starts after the answer is complete.
    ASSERT_TRUE(waitUntil([&] { return stored(id).title == u"Trip to Lyon"_s; }));
    EXPECT_TRUE(stored(id).titleWasAutoGenerated);
    ASSERT_EQ(titlePrompts.size(), 1);
    EXPECT_EQ(titlePrompts[0],
        u"Generate a very short title (3 to 6 words, same language as the conversation, no quotes, "
        u"no trailing punctuation) summarizing this conversation:\n\nUser: How do I get to "
        u"Lyon?\nAssistant: Take the train."_s);
    // As with one-shot questions, only the anthropic body states the limit, here 30 tokens for a
    // title.
    if (GetParam() == Dialect::anthropic) {
        EXPECT_EQ(server.lastRequest().json().value(u"max_tokens"_s).toInt(), 30);
    }
}

// The last argument names each instance after its dialect. GoogleTest accepts only unique names of
// letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(Chat, TitleTest,
    ::testing::Values(Dialect::anthropic, Dialect::chat, Dialect::responses),
    [](const auto &info) { return std::string(dialectName(info.param)); });

class TitleRules : public TitleFixture { };

TEST_F(TitleRules, RepliesAreTrimmedCutOrIgnored)
{
    // Ten characters past the limit of 60, so the expected title is the first 60 with nothing
    // added to mark the cut.
    const QString seventy = QString(70, u'w');
    // A reply of nothing but quotes is empty once they are stripped, and the conversation keeps
    // "Hi", the title it had from its first message. The reply "\" Lyon \"" keeps its inner
    // spaces: white space is trimmed outside the quotes, not again after they are removed.
    const struct {
        const char *name;
        QString reply;
        QString title; // what the conversation is called afterwards
    } cases[] = {
        {"quotes and a line break", u"\"Lyon\"\n"_s, u"Lyon"_s},
        {"only quotes", u"\"\"''"_s, u"Hi"_s},
        {"white space inside quotes stays", u"\" Lyon \""_s, u" Lyon "_s},
        {"longer than 60 is cut", seventy, seventy.left(60)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The list grows over the rows, and the wait below expects exactly one prompt, so it has
        // to start empty each time.
        titlePrompts.clear();
        answerTitlesWith(Dialect::chat, c.reply);
        const QUuid id = conversationFor(targetFor(Dialect::chat));
        server.enqueue(reply(Dialect::chat, u"Hello."_s));
        sendAndWait(u"Hi"_s);
        ASSERT_TRUE(waitUntil([&] { return titlePrompts.size() == 1; }));
        // A reply that names nothing has had its moment; one that names waits to be read.
        testsupport::spin(std::chrono::milliseconds(50));
        // The outcome of this wait is dropped on purpose: if the title never matches, the
        // comparison after it fails and prints the title actually stored.
        waitUntil([&] { return stored(id).title == c.title; });
        EXPECT_EQ(stored(id).title, c.title);
    }
}

// One conversation is taken through several states in order, so each step relies on the one
// before. The count of title requests must reach one at the regenerated answer and stay there.
TEST_F(TitleRules, OnlyAnAutoTitledConversationOfTwoMessagesIsTitled)
{
    answerTitlesWith(Dialect::chat, u"New title"_s);
    const QUuid id = conversationFor(targetFor(Dialect::chat));

    // Titles switched off: none.
    setSetting(SettingsKeys::autoGenerateTitle, false);
    server.enqueue(reply(Dialect::chat, u"One."_s));
    sendAndWait(u"First"_s);
    // Gives a title request that should not exist time to reach the server; checking at once would
    // pass even if one were on its way.
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(titlePrompts.isEmpty());

    // Regenerating the only answer with titles on: two messages again, so a title.
    setSetting(SettingsKeys::autoGenerateTitle, true);
    server.enqueue(reply(Dialect::chat, u"Two."_s));
    // Replaces the first answer, so the list is again one question and one answer, which is the
    // state that earns a title.
    stack->service.regenerateLastAnswer();
    ASSERT_TRUE(waitForTurn());
    ASSERT_TRUE(waitUntil([&] { return stored(id).title == u"New title"_s; }));

    // A second exchange makes four messages: no title.
    server.enqueue(reply(Dialect::chat, u"Three."_s));
    sendAndWait(u"Second"_s);
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(titlePrompts.size(), 1);

    // A conversation the user named keeps its name.
    const QUuid named = stack->newConversation(u"openai"_s, u"gpt-4o"_s).id;
    // Renamed before its first exchange, with titles on and two messages to come, so the user's
    // own name is the only thing that can hold the title back.
    stack->store.renameConversation(named, u"Mine"_s);
    server.enqueue(reply(Dialect::chat, u"Four."_s));
    sendAndWait(u"Hi"_s);
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(stored(named).title, u"Mine"_s);
    EXPECT_EQ(titlePrompts.size(), 1);
}

TEST_F(TitleRules, AConversationDeletedWhileTitlingIsNotBroughtBack)
{
    const QUuid id = conversationFor(targetFor(Dialect::chat));
    answerTitlesLate(150);
    server.enqueue(reply(Dialect::chat, u"Hello."_s));
    sendAndWait(u"Hi"_s);
    // The first request is the turn and the second the title, so the conversation is deleted while
    // its title is still being waited for.
    ASSERT_TRUE(server.waitForRequests(2));
    stack->store.deleteConversation(id);
    // Twice the 150 ms delay of the title, so a late reply would have arrived and had its chance
    // to store something.
    testsupport::spin(std::chrono::milliseconds(300));
    EXPECT_FALSE(stack->store.conversation(id).has_value());
    EXPECT_TRUE(stack->store.entries().isEmpty());
}

// A title nobody answers ends when its conversation is deleted or the chat service goes, and
// names nothing afterwards.
TEST_F(TitleRules, ATitleStillWaitingEndsWithItsConversationOrItsService)
{
    // Off, so that the turn asks for no title by itself. The only title request is the one made
    // below by calling generateTitle, which works whatever this setting says.
    setSetting(SettingsKeys::autoGenerateTitle, false);
    answerTitlesLate(120'000);
    const struct {
        const char *name;
        bool deleteConversation; // else the service goes
    } cases[] = {{"the conversation is deleted", true}, {"the chat service goes", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = conversationFor(targetFor(Dialect::chat));
        server.enqueue(reply(Dialect::chat, u"Hello."_s));
        sendAndWait(u"Hi"_s);
        const QString title = stored(id).title;
        // A second service over the same store, selection and live state. It can be destroyed in
        // the middle of a request while the fixture's own service stays in place.
        auto titles = std::make_unique<AIChatService>(stack->store, stack->selection, stack->live);
        const qsizetype before = server.requestCount();
        titles->generateTitle(id);
        ASSERT_TRUE(server.waitForRequests(before + 1));
        // Makes sure that the one connection open is the title's, so that seeing none later means
        // this request has ended.
        ASSERT_EQ(server.openConnections(), 1);
        if (c.deleteConversation)
            stack->store.deleteConversation(id);
        else
            titles.reset();
        // The reply is due only after 120 seconds, so a connection closed within 20 was given up
        // by the client and not finished by the server.
        EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }, 20s))
            << "still asking";
        testsupport::spin(std::chrono::milliseconds(50));
        if (c.deleteConversation) {
            EXPECT_FALSE(stack->store.conversation(id).has_value());
        } else {
            // The conversation outlives the service here, so the title it had before the request
            // must still be there.
            EXPECT_EQ(stored(id).title, title);
        }
    }
}

} // namespace
