// Requests to providers without the network: bodies, headers, the time-out rule, error lines,
// and the one-shot request's body and reply reading.

#include "ChatFixture.h"

#include "models/MLXLocal.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/dialects/ChatDialect.h"

namespace {

using namespace chattest;
using StreamRequest::Dialect;

const QList<ToolSpec> kTools {
    {u"read_file"_s, u"Read File"_s, u"Reads."_s, QJsonObject {{u"type"_s, u"object"_s}}, false,
        std::nullopt},
};

AIProviderSpec spec(QStringView id)
{
    return AIProviderCatalog::provider(id);
}

// ---- streamed bodies

struct BodyCase {
    const char *name;
    QString provider;
    bool useResponses;
    QList<ToolSpec> tools;
    bool forceAnswer;
    std::optional<double> temperature;
    //! Keys the body must hold besides model, stream and the messages, with their values
    //! where they matter (null: only present).
    QJsonObject expected;
    QStringList absent;
};

const BodyCase kBodyCases[] = {
    {"AnthropicPlain", u"anthropic"_s, false, {}, false, std::nullopt,
        {{u"max_tokens"_s, 16000}, {u"system"_s, u"SYS"_s}},
        {u"tools"_s, u"tool_choice"_s, u"temperature"_s}},
    {"AnthropicForcedWithoutToolsHasNoChoice", u"anthropic"_s, false, {}, true, 0.2,
        {{u"temperature"_s, 0.2}}, {u"tools"_s, u"tool_choice"_s}},
    {"AnthropicToolsNotForced", u"anthropic"_s, false, kTools, false, std::nullopt,
        {{u"tools"_s,
            QJsonArray {QJsonObject {{u"name"_s, u"read_file"_s}, {u"description"_s, u"Reads."_s},
                {u"input_schema"_s, QJsonObject {{u"type"_s, u"object"_s}}}}}}},
        {u"tool_choice"_s}},
    {"AnthropicToolsForced", u"anthropic"_s, false, kTools, true, std::nullopt,
        {{u"tool_choice"_s, QJsonObject {{u"type"_s, u"none"_s}}}}, {}},
    {"OpenAIAsksForUsage", u"openai"_s, false, {}, false, 1.1,
        {{u"stream_options"_s, QJsonObject {{u"include_usage"_s, true}}}, {u"temperature"_s, 1.1}},
        {u"max_tokens"_s, u"tools"_s, u"tool_choice"_s, u"system"_s}},
    {"OtherChatProviderNoUsageNoLimit", u"mistral"_s, false, {}, true, std::nullopt, {},
        {u"stream_options"_s, u"max_tokens"_s, u"tool_choice"_s}},
    {"ChatToolsForced", u"deepseek"_s, false, kTools, true, std::nullopt,
        {{u"tools"_s,
             QJsonArray {QJsonObject {{u"type"_s, u"function"_s},
                 {u"function"_s,
                     QJsonObject {{u"name"_s, u"read_file"_s}, {u"description"_s, u"Reads."_s},
                         {u"parameters"_s, QJsonObject {{u"type"_s, u"object"_s}}}}}}}},
            {u"tool_choice"_s, u"none"_s}},
        {}},
    {"LocalHasTokenLimit", u"mlx"_s, false, {}, false, std::nullopt, {{u"max_tokens"_s, 16000}},
        {u"stream_options"_s}},
    {"ResponsesIgnoresTemperatureAndTools", u"openai"_s, true, kTools, true, 0.7, {},
        {u"temperature"_s, u"tools"_s, u"tool_choice"_s, u"messages"_s, u"stream_options"_s,
            u"max_tokens"_s}},
};

class StreamBody : public ::testing::TestWithParam<BodyCase> { };

TEST_P(StreamBody, HoldsWhatTheDialectAsksFor)
{
    const BodyCase &c = GetParam();
    const QJsonObject user {{u"role"_s, u"user"_s}, {u"content"_s, u"Hi"_s}};
    const StreamRequest::Round round {
        u"m-1"_s, u"SYS"_s, c.temperature, {user}, c.tools, c.forceAnswer, c.useResponses};
    const QJsonObject body = StreamRequest::streamBody(spec(c.provider), round);
    EXPECT_EQ(body.value(u"model"_s), u"m-1"_s);
    EXPECT_EQ(body.value(u"stream"_s), QJsonValue(true));
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
        EXPECT_EQ(body.value(it.key()), it.value()) << it.key().toStdString();
    for (const QString &key : c.absent)
        EXPECT_FALSE(body.contains(key)) << key.toStdString();

    const QJsonObject system {{u"role"_s, u"system"_s}, {u"content"_s, u"SYS"_s}};
    if (spec(c.provider).wire == AIWireProtocol::anthropic)
        EXPECT_EQ(body.value(u"messages"_s).toArray(), QJsonArray {user});
    else if (c.useResponses)
        EXPECT_EQ(body.value(u"input"_s).toArray(), (QJsonArray {system, user}));
    else
        EXPECT_EQ(body.value(u"messages"_s).toArray(), (QJsonArray {system, user}));
}

INSTANTIATE_TEST_SUITE_P(Request, StreamBody, ::testing::ValuesIn(kBodyCases),
    [](const auto &info) { return std::string(info.param.name); });

// ---- headers and time-out

class RequestSettings : public testsupport::TempEnvTest { };

TEST_F(RequestSettings, TimeoutIsTheSettingFromTenSecondsOnElse600)
{
    const struct {
        const char *name;
        std::optional<QJsonValue> stored;
        int seconds;
    } cases[] = {
        {"missing", std::nullopt, 600},
        {"zero", QJsonValue(0), 600},
        {"9.9", QJsonValue(9.9), 600},
        {"exactly 10", QJsonValue(10), 10},
        {"120", QJsonValue(120), 120},
        {"negative", QJsonValue(-30), 600},
        {"not a number", QJsonValue(u"90"_s), 600},
        {"beyond what the platform counts", QJsonValue(1e12), INT_MAX / 1000},
    };
    for (const auto &c : cases) {
        if (c.stored)
            setSetting(SettingsKeys::requestTimeout, *c.stored);
        else
            UserDefaults::standard().remove(SettingsKeys::requestTimeout.name);
        const QNetworkRequest request = StreamRequest::request(QUrl(u"https://x.example/v1"_s),
            spec(u"openai"), false, u"k"_s, StreamRequest::streamTimeout());
        EXPECT_EQ(request.transferTimeout() / 1000, c.seconds) << c.name;
    }
}

TEST(Request, HeadersFollowTheDialect)
{
    const QUrl url(u"https://x.example/v1"_s);
    const QNetworkRequest anthropic = StreamRequest::request(
        url, spec(u"anthropic"), false, u"sk-ant"_s, std::chrono::seconds(5));
    EXPECT_EQ(anthropic.rawHeader("x-api-key"), "sk-ant");
    EXPECT_EQ(anthropic.rawHeader("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(anthropic.hasRawHeader("Authorization"));
    EXPECT_EQ(
        anthropic.header(QNetworkRequest::ContentTypeHeader).toString(), u"application/json"_s);
    for (const bool responses : {false, true}) {
        const QNetworkRequest other = StreamRequest::request(
            url, spec(u"openai"), responses, u"sk-o"_s, std::chrono::seconds(5));
        EXPECT_EQ(other.rawHeader("Authorization"), "Bearer sk-o");
        EXPECT_FALSE(other.hasRawHeader("x-api-key"));
    }
}

TEST(Request, EndpointChoosesResponsesOnlyForOpenAIsResponsesModels)
{
    const auto openaiResponses = StreamRequest::endpoint(spec(u"openai"), u"gpt-5.6-sol"_s);
    ASSERT_TRUE(openaiResponses);
    EXPECT_TRUE(openaiResponses->useResponses);
    EXPECT_EQ(openaiResponses->url.path(), u"/v1/responses"_s);
    const auto openaiChat = StreamRequest::endpoint(spec(u"openai"), u"gpt-4o"_s);
    EXPECT_FALSE(openaiChat->useResponses);
    EXPECT_EQ(openaiChat->url.path(), u"/v1/chat/completions"_s);
    // An unknown model of OpenAI goes to chat completions.
    EXPECT_FALSE(StreamRequest::endpoint(spec(u"openai"), u"nope"_s)->useResponses);

    AIProviderSpec broken = spec(u"mistral");
    broken.endpoint = u"not a url"_s;
    EXPECT_FALSE(StreamRequest::endpoint(broken, u"m"_s));
}

// ---- error lines

TEST(Request, ErrorLineTakesTheMessageByTheRules)
{
    const QByteArray html = "<html><body>" + QByteArray(400, 'x') + "</body></html>";
    QByteArray splitEuro = QByteArray(298, 'a') + "\xE2\x82\xAC"; // the euro sign spans 298..300
    const struct {
        const char *name;
        int status;
        QByteArray body;
        QString message;
    } cases[] = {
        {"error object with message", 400, R"({"error":{"message":"bad model","type":"x"}})",
            u"bad model"_s},
        {"error object without a text message wins over a top-level message", 400,
            R"({"error":{"message":5},"message":"top"})",
            u"{\"error\":{\"message\":5},\"message\":\"top\"}"_s},
        {"top-level message", 500, R"({"message":"overloaded"})", u"overloaded"_s},
        {"error text", 429, R"({"error":"slow down"})", u"slow down"_s},
        {"status 201 is an error too", 201, R"({"message":"created?"})", u"created?"_s},
        {"empty body", 502, "", QString()},
        {"long html is cut at 300 bytes", 503, html, QString::fromUtf8(html.left(300))},
        {"a cut inside a character leaves it out", 500, splitEuro, QString(298, u'a')},
        {"a character ending at the cut is kept", 500, QByteArray(297, 'a') + "\xE2\x82\xAC",
            QString(297, u'a') + u"\u20AC"_s},
        {"not UTF-8 at all", 500, "\xFF\xFE\xFD", u"unknown"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StreamRequest::errorLine(
                      u"Anthropic"_s, StreamRequest::httpError(c.status, c.body, u"sk-unused"_s)),
            u"Anthropic error "_s + QString::number(c.status) + u": "_s + c.message)
            << c.name;
    }
}

// A provider may echo the key it was sent; the line shows none of it.
TEST(Request, ErrorLineNeverShowsTheKey)
{
    const QString key = u"sk-ant-SECRET42"_s;
    const QByteArray padding(290, 'x');
    const struct {
        const char *name;
        QByteArray body;
        QString message;
    } cases[] = {
        {"in the JSON message", R"({"error":{"message":"invalid x-api-key sk-ant-SECRET42"}})",
            u"invalid x-api-key [key removed]"_s},
        {"spelled with JSON escapes", R"({"message":"key sk-ant-SECRET42 refused"})",
            u"key [key removed] refused"_s},
        {"twice in a body that is no JSON", "sk-ant-SECRET42 / sk-ant-SECRET42",
            u"[key removed] / [key removed]"_s},
        {"across the cut of a long body", padding + "sk-ant-SECRET42 and more",
            QString::fromLatin1(padding + "[key remov")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            StreamRequest::errorLine(u"Anthropic"_s, StreamRequest::httpError(401, c.body, key)),
            u"Anthropic error 401: "_s + c.message)
            << c.name;
    }
}

// ---- one-shot bodies and replies

TEST(OneShot, BodiesCarryOnlyThePromptAndTheDialectsLimit)
{
    const QJsonArray prompt {QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"P"_s}}};
    EXPECT_EQ(
        ChatDialect::of(Dialect::anthropic).oneShotBody(spec(u"anthropic"), u"m"_s, u"P"_s, 30),
        (QJsonObject {{u"model"_s, u"m"_s}, {u"max_tokens"_s, 30}, {u"messages"_s, prompt}}));
    EXPECT_EQ(
        ChatDialect::of(Dialect::chatCompletions).oneShotBody(spec(u"openai"), u"m"_s, u"P"_s, 30),
        (QJsonObject {{u"model"_s, u"m"_s}, {u"messages"_s, prompt}}));
    EXPECT_EQ(ChatDialect::of(Dialect::chatCompletions)
                  .oneShotBody(MLXLocal::providerSpec(), u"m"_s, u"P"_s, 8000),
        (QJsonObject {{u"model"_s, u"m"_s}, {u"messages"_s, prompt}, {u"max_tokens"_s, 4000}}));
    EXPECT_EQ(ChatDialect::of(Dialect::responses).oneShotBody(spec(u"openai"), u"m"_s, u"P"_s, 30),
        (QJsonObject {{u"model"_s, u"m"_s}, {u"input"_s, u"P"_s}}));
}

TEST(OneShot, ReplyTextIsReadWhereTheDialectPutsIt)
{
    const auto parse = [](const char *text) { return QJsonDocument::fromJson(text).object(); };
    const struct {
        const char *name;
        Dialect dialect;
        const char *reply;
        std::optional<QString> text;
    } cases[] = {
        {"anthropic text", Dialect::anthropic, R"({"content":[{"type":"text","text":" Hi "}]})",
            u" Hi "_s},
        {"anthropic thinking first", Dialect::anthropic,
            R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"Answer"}]})",
            u"Answer"_s},
        {"anthropic text not a text", Dialect::anthropic,
            R"({"content":[{"type":"text","text":3}]})", std::nullopt},
        {"anthropic no content", Dialect::anthropic, R"({"id":"x"})", std::nullopt},
        {"chat", Dialect::chatCompletions, R"({"choices":[{"message":{"content":"Yes"}}]})",
            u"Yes"_s},
        {"chat no choices", Dialect::chatCompletions, R"({"choices":[]})", std::nullopt},
        {"chat null content", Dialect::chatCompletions,
            R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
        {"responses message item", Dialect::responses,
            R"({"output":[{"type":"reasoning"},{"type":"message","content":[{"type":"refusal"},{"type":"output_text","text":"Title"}]}],"output_text":"top"})",
            u"Title"_s},
        {"responses first message without text, second with", Dialect::responses,
            R"({"output":[{"type":"message","content":[]},{"type":"message","content":[{"type":"output_text","text":"B"}]}]})",
            u"B"_s},
        {"responses top-level text", Dialect::responses, R"({"output":[],"output_text":"top"})",
            u"top"_s},
        {"responses nothing", Dialect::responses, R"({"output":[{"type":"message"}]})",
            std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChatDialect::of(c.dialect).oneShotText(parse(c.reply)), c.text) << c.name;
}

// ---- reading a round

// Each dialect's reader gives the whole round: its answer, what it showed, its own counts (not
// the turn's so far), the turn's sources, and its calls with their echo. The Responses dialect
// answers no tools: its round ends the turn.
TEST(RoundReader, GivesTheWholeRoundWithItsOwnCounts)
{
    const QList<ToolCallScript> call {{u"c1"_s, u"list_directory"_s, uR"({"path":"/"})"_s}};
    const struct {
        const char *name;
        Dialect dialect;
        chattest::Dialect script;
        QString text;
        qsizetype calls;
    } cases[] = {
        {"anthropic", Dialect::anthropic, chattest::Dialect::anthropic, u"Hello"_s, 1},
        {"chat completions", Dialect::chatCompletions, chattest::Dialect::chat, u"Hello"_s, 1},
        {"responses", Dialect::responses, chattest::Dialect::responses, QString(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StreamTurnState state;
        // What the turn's earlier rounds counted and found.
        state.streamInputTokens = 100;
        state.streamOutputTokens = 50;
        state.addSources({u"https://a.example"_s});
        const ChatDialect &dialect = ChatDialect::of(c.dialect);
        const std::unique_ptr<SseEventParser> parser = dialect.parser(state);
        for (const QByteArray &event :
            replyEvents(c.script, {u"Hel"_s, u"lo"_s}, call, Usage {12, 5}))
            parser->feed(u"data: "_s + QString::fromUtf8(event));

        const TurnRound round = dialect.readRound(*parser, state);
        EXPECT_EQ(round.text, c.text);
        EXPECT_EQ(round.shownText, u"Hello"_s);
        EXPECT_EQ(round.inputTokens, 12);
        EXPECT_EQ(round.outputTokens, 5);
        EXPECT_EQ(round.sources, QStringList {u"https://a.example"_s});
        ASSERT_EQ(round.toolCalls.size(), c.calls);
        EXPECT_EQ(round.echo.isEmpty(), c.calls == 0);
        if (c.calls > 0) {
            EXPECT_EQ(state.streamInputTokens, 112) << "the turn's counter adds the round";
        }
    }
}

} // namespace
