// The quick-chat panel's own streaming client against the scripted provider: what it sends in
// each dialect, what the answer shows as the reply streams, fails or is stopped.

#include "ChatFixture.h"

#include "FakeLocalEngine.h"

#include "services/quickchat/QuickChatClient.h"

namespace {

using namespace chattest;

// Drives the quick-chat client against the scripted server and checks the request it sends and the
// answer text it builds. A question starts with ask, the answer grows with each answerChanged
// signal, and the request is over when isRunning turns false. Failures are not reported apart:
// they become an italic line in the answer itself, after any text that had already arrived.
// Replies are queued or routed before ask is called, because the client may send at once.
class QuickChatClientTest : public ChatTest {
protected:
    //! Asks and waits until the request has ended.
    void askAndWait(const QString &provider, const QString &model, const QString &prompt)
    {
        client.ask(provider, model, prompt);
        // The reply comes in pieces of a few bytes, each a timer's turn on a loaded machine.
        ASSERT_TRUE(waitUntil([this] { return !client.isRunning(); }, 120s));
    }

    // One client serves all the cases of a test. Since each case compares the whole answer, a new
    // ask also has to start from an empty one.
    QuickChatClient client;
};

TEST_F(QuickChatClientTest, EachDialectSendsOneBareQuestionAndStreamsTheAnswer)
{
    struct Case {
        Dialect dialect;
        QByteArray authHeader;
        QByteArray authValue;
        QJsonObject body;
    };
    const QJsonArray messages {
        QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Capital of France?"_s}}};
    // The anthropic body alone states a limit, 4000 tokens. The bodies of the other two cloud
    // dialects leave it out.
    const QList<Case> cases {
        {Dialect::anthropic, "x-api-key", "sk-test-anthropic",
            {{u"model"_s, u"claude-sonnet-5"_s}, {u"max_tokens"_s, 4000}, {u"stream"_s, true},
                {u"messages"_s, messages}}},
        {Dialect::chat, "authorization", "Bearer sk-test-openai",
            {{u"model"_s, u"gpt-4o"_s}, {u"stream"_s, true}, {u"messages"_s, messages}}},
        {Dialect::responses, "authorization", "Bearer sk-test-openai",
            {{u"model"_s, u"gpt-5.6-luna"_s}, {u"stream"_s, true},
                {u"input"_s, u"Capital of France?"_s}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(dialectName(c.dialect));
        const Target target = targetFor(c.dialect);
        giveKey(target.provider);
        // The stream is cut every 7 bytes, so the pieces end in the middle of lines and JSON. The
        // client has to join them before it reads an event.
        server.route("POST", target.path,
            FakeHttpServer::Response::sse(replyEvents(c.dialect, {u"Par"_s, u"is \u00E9t\u00E9"_s}))
                .splitEvery(7, 1));
        // Collects the answer after each change. Finding "Par" in it proves that the first part
        // was shown alone, before the second part completed the text.
        QStringList seen;
        const auto connection = QObject::connect(
            &client, &QuickChatClient::answerChanged, [&] { seen.append(client.answer()); });
        askAndWait(target.provider, target.model, u"Capital of France?"_s);
        // The lambda refers to seen, which ends with this round of the loop, while the client
        // lives on. Left connected, the next case would write to a list that is gone.
        QObject::disconnect(connection);

        EXPECT_EQ(client.answer(), u"Paris \u00E9t\u00E9"_s);
        EXPECT_TRUE(seen.contains(u"Par"_s)) << "the answer grows while it streams";
        const FakeHttpServer::Request request = server.lastRequest();
        EXPECT_EQ(request.path, target.path);
        EXPECT_EQ(request.header(c.authHeader), c.authValue);
        EXPECT_EQ(request.header("content-type"), "application/json");
        if (c.dialect == Dialect::anthropic) {
            EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
        }
        EXPECT_EQ(request.json(), c.body) << "no system prompt, temperature or tools";
    }
}

TEST_F(QuickChatClientTest, FailuresEndTheAnswerWithOneItalicErrorLine)
{
    giveKey(u"openai"_s);
    // "é" takes bytes 200 and 201: the 200-byte cut splits it.
    const QByteArray cutInCharacter = QByteArray(199, 'x') + "\xC3\xA9" + QByteArray(50, 'y');
    struct Case {
        const char *name;
        FakeHttpServer::Response response;
        QString answer;
    };
    // The 401 reply repeats the key that was sent, and the answer must show "[key removed]" in its
    // place. In the 500 row the first 200 bytes are 199 times x and half of "é"; the half is
    // dropped, so just the x's remain. The 502 body does not start as valid UTF-8, and nothing of
    // it is shown after the status.
    const QList<Case> cases {
        {"401 with a JSON error",
            FakeHttpServer::Response::json(
                401, R"({"error":{"message":"Incorrect API key sk-test-openai"}})"),
            u"\n\n*Error: HTTP 401: {\"error\":{\"message\":\"Incorrect API key [key removed]\"}}*"_s},
        {"500 cut inside a character", FakeHttpServer::Response::text(500, cutInCharacter),
            u"\n\n*Error: HTTP 500: "_s + QString(199, u'x') + u"*"_s},
        {"bytes that are no UTF-8", FakeHttpServer::Response::text(502, "\xFF\xFE bad"),
            u"\n\n*Error: HTTP 502: *"_s},
        {"an error event after some text",
            FakeHttpServer::Response::sse({R"({"choices":[{"delta":{"content":"Hal"}}]})",
                R"({"error":{"message":"overloaded"}})"}),
            u"Hal\n\n*Error: overloaded*"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        askAndWait(u"openai"_s, u"gpt-4o"_s, u"Q"_s);
        EXPECT_EQ(client.answer(), c.answer);
    }
}

TEST_F(QuickChatClientTest, TypedErrorEventsOfTheOtherDialectsEndTheAnswerToo)
{
    giveKey(u"anthropic"_s);
    giveKey(u"openai"_s);
    server.route("POST", u"/v1/messages"_s,
        FakeHttpServer::Response::sse(
            {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
                R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"}));
    askAndWait(u"anthropic"_s, u"claude-sonnet-5"_s, u"Q"_s);
    EXPECT_EQ(client.answer(), u"Hi\n\n*Error: Overloaded*"_s);

    // The message sits one level deeper here, under response. The last event comes after the
    // failure and its text must not appear: the error ends the answer even if the stream goes on.
    server.route("POST", u"/v1/responses"_s,
        FakeHttpServer::Response::sse({R"({"type":"response.output_text.delta","delta":"Yo"})",
            R"({"type":"response.failed","response":{"error":{"message":"quota"}}})",
            R"({"type":"response.output_text.delta","delta":"never"})"}));
    askAndWait(u"openai"_s, u"gpt-5.6-luna"_s, u"Q"_s);
    EXPECT_EQ(client.answer(), u"Yo\n\n*Error: quota*"_s);
}

TEST_F(QuickChatClientTest, StopKeepsWhatArrivedAndAddsNothing)
{
    giveKey(u"openai"_s);
    // One event arrives and then the connection stays open without sending more, so the request
    // cannot end by itself before stop is called.
    server.enqueue(FakeHttpServer::Response::sseRaw(
        "data: {\"choices\":[{\"delta\":{\"content\":\"Half\"}}]}\n\n")
                       .stallAfter());
    client.ask(u"openai"_s, u"gpt-4o"_s, u"Q"_s);
    ASSERT_TRUE(waitUntil([this] { return client.answer() == u"Half"_s; }));
    EXPECT_TRUE(client.isRunning());
    client.stop();
    // Waits for the end instead of expecting it straight after stop. The answer is compared only
    // then, so an error line added while the request winds down would be noticed.
    ASSERT_TRUE(waitUntil([this] { return !client.isRunning(); }));
    EXPECT_EQ(client.answer(), u"Half"_s);
}

// Whatever keeps the local provider from answering (the engine's own reason, no model installed,
// a port that makes no address) says where to mend it, as a missing key does.
TEST_F(QuickChatClientTest, AMissingKeyOrLocalServerIsSaidWithoutARequest)
{
    // Three rows share this text. The engine's own reason, "uv is not installed", does not appear
    // in it.
    const QString local
        = u"*Local MLX server is not available \u2014 open Settings \u2192 Local MLX.*"_s;
    testsupport::FakeLocalEngine engine;
    engine.script(false, u"uv is not installed"_s);
    const struct {
        const char *name;
        QString provider;
        QString model;
        // 99999 is above 65535, the highest port number, so no address can be made from it.
        int port;
        QString answer;
    } cases[] = {
        {"no key", u"anthropic"_s, u"claude-sonnet-5"_s, 10240,
            u"*No API key configured for Anthropic \u2014 open Settings.*"_s},
        {"the server does not come up", u"mlx"_s, u"m"_s, 10240, local},
        {"no local model", u"mlx"_s, QString(), 10240, local},
        {"a port that makes no address", u"mlx"_s, u"m"_s, 99999, local},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setSetting(SettingsKeys::mlxServerPort, c.port);
        askAndWait(c.provider, c.model, u"Q"_s);
        EXPECT_EQ(client.answer(), c.answer);
    }
    // Checked once after all rows: none of them may have sent anything.
    EXPECT_EQ(server.requestCount(), 0);
}

// The same dialect carries no max_tokens when it goes to the cloud provider. The local server is
// given 8000, without the cap of 4000 that one-shot questions have.
TEST_F(QuickChatClientTest, TheLocalServerIsAskedWithTheKeyLocalAnd8000Tokens)
{
    testsupport::FakeLocalEngine engine;
    engine.script(true);
    setSetting(SettingsKeys::mlxServerPort, int(server.port()));
    server.enqueue(FakeHttpServer::Response::sse(
        {R"({"choices":[{"delta":{"content":"local"}}]})", "[DONE]"}));
    askAndWait(u"mlx"_s, u"m"_s, u"Q"_s);
    EXPECT_EQ(client.answer(), u"local"_s);
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer local");
    EXPECT_EQ(server.lastRequest().json().value(u"max_tokens"_s).toInt(), 8000);
}

} // namespace
