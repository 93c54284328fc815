// One agent step without the network: its request body and how its event stream is read.

#include "TestSupport.h"

#include "models/AIProviderCatalog.h"
#include "models/MLXLocal.h"
#include "services/agents/AgentStep.h"
#include "services/chat/ProviderRoute.h"
#include "services/tools/BuiltinTools.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Anchored at both ends and upper case only, so a UUID in lower case or within braces does not
// pass.
const QString kUuidPattern = u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s;

// Sets only what these tests vary; without `temperature` the agent has no value of its own.
AgentDefinition agentOn(
    const QString &provider, const QString &model, std::optional<double> temperature = std::nullopt)
{
    AgentDefinition agent;
    agent.provider = provider;
    agent.model = model;
    agent.customTemperature = temperature;
    return agent;
}

// One user message in wire form. Tests expect to find it in the body unchanged.
QList<QJsonObject> someWire()
{
    return {QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"hi"_s}}};
}

TEST(AgentStepBody, AnthropicCarriesItsLimitTheSystemTextAndTheToolsWhenThereAreAny)
{
    const AIProviderSpec spec = AIProviderCatalog::provider(u"anthropic");
    const AgentDefinition agent = agentOn(u"anthropic"_s, u"claude-opus-4-8"_s);
    // Empty system text and no tools: shows which members are present regardless and which appear
    // only when there is something to put in them.
    const QJsonObject bare = AgentStep::body(spec, agent, {}, someWire(), {});
    EXPECT_EQ(bare.value(u"model"_s).toString(), u"claude-opus-4-8"_s);
    // Nothing in the agent sets a limit, so this number comes from the step itself.
    EXPECT_EQ(bare.value(u"max_tokens"_s).toInt(), 16000);
    EXPECT_TRUE(bare.value(u"stream"_s).toBool());
    EXPECT_TRUE(bare.value(u"system"_s).isString()) << "present even when empty";
    EXPECT_EQ(bare.value(u"messages"_s).toArray(), QJsonArray {someWire().first()});
    EXPECT_FALSE(bare.contains(u"tools"_s)) << "no tools: the member is left out";
    EXPECT_FALSE(bare.contains(u"tool_choice"_s));

    const ToolSpec read = BuiltinTools::find(u"read_file"_s).value();
    const QJsonObject withTools = AgentStep::body(spec, agent, u"Be brief."_s, someWire(), {read});
    EXPECT_EQ(withTools.value(u"system"_s).toString(), u"Be brief."_s);
    // The whole array is compared, so a member too many fails as well. The tool's parameters go
    // under `input_schema` here, where the chat format nests them as `parameters` inside
    // `function`.
    EXPECT_EQ(withTools.value(u"tools"_s).toArray(),
        (QJsonArray {QJsonObject {{u"name"_s, u"read_file"_s}, {u"description"_s, read.description},
            {u"input_schema"_s, read.parameters}}}));
    EXPECT_FALSE(withTools.contains(u"tool_choice"_s));
}

TEST(AgentStepBody, ChatCompletionsPutsTheSystemFirstAndSetsNoLimit)
{
    const ToolSpec list = BuiltinTools::find(u"list_directory"_s).value();
    struct Case {
        const char *name;
        AIProviderSpec spec;
        QString model;
        bool streamOptions;
    };
    // The three targets share one body shape and differ only in `stream_options`, which asks for
    // token counts at the end of the stream and is expected for OpenAI alone.
    const Case cases[] = {
        {"openai", AIProviderCatalog::provider(u"openai"), u"gpt-4o"_s, true},
        {"kimi", AIProviderCatalog::provider(u"kimi"), u"moonshot-v1-auto"_s, false},
        {"local", MLXLocal::providerSpec(), u"mlx-community/Some-Model-4bit"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject body
            = AgentStep::body(c.spec, agentOn(c.spec.id, c.model), u"sys"_s, someWire(), {list});
        const QJsonArray messages = body.value(u"messages"_s).toArray();
        // Has to stop the test on failure, since the next checks index both messages. The system
        // text takes the first place and the conversation follows.
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0].toObject(),
            (QJsonObject {{u"role"_s, u"system"_s}, {u"content"_s, u"sys"_s}}));
        EXPECT_EQ(messages[1].toObject(), someWire().first());
        EXPECT_EQ(body.contains(u"stream_options"_s), c.streamOptions);
        if (c.streamOptions) {
            EXPECT_EQ(body.value(u"stream_options"_s).toObject(),
                (QJsonObject {{u"include_usage"_s, true}}));
        }
        EXPECT_FALSE(body.contains(u"max_tokens"_s));
        EXPECT_FALSE(body.contains(u"tool_choice"_s));
        // The system text must travel as a message only, not a second time as the top-level member
        // Anthropic uses.
        EXPECT_FALSE(body.contains(u"system"_s));
        EXPECT_EQ(body.value(u"tools"_s).toArray(),
            (QJsonArray {QJsonObject {{u"type"_s, u"function"_s},
                {u"function"_s,
                    QJsonObject {{u"name"_s, u"list_directory"_s},
                        {u"description"_s, list.description},
                        {u"parameters"_s, list.parameters}}}}}));
    }
}

// An agent's own value goes as it is, up to the highest its provider takes (Anthropic: 1).
TEST(AgentStepBody, TemperatureOnlyWhereTheAgentsProviderAndModelTakeOne)
{
    struct Case {
        const char *name;
        QString provider;
        QString model;
        std::optional<double> temperature;
        // What the body must carry; no value means that the member has to be absent, not null or
        // zero.
        std::optional<double> sent;
    };
    // 1.7 passes unchanged for gpt-4o but becomes 1.0 for Anthropic. gpt-5.4 and claude-opus-4-8
    // take no temperature, so their 0.3 is left out. The 0.0 for Kimi must be sent: zero is a set
    // value and differs from none.
    const Case cases[] = {
        {"openai_gpt5", u"openai"_s, u"gpt-5.4"_s, 0.3, std::nullopt},
        {"openai_gpt4o", u"openai"_s, u"gpt-4o"_s, 0.3, 0.3},
        {"openai_gpt4o_above_1", u"openai"_s, u"gpt-4o"_s, 1.7, 1.7},
        {"anthropic_opus_4_8", u"anthropic"_s, u"claude-opus-4-8"_s, 0.3, std::nullopt},
        {"anthropic_sonnet_4_5", u"anthropic"_s, u"claude-sonnet-4-5"_s, 0.3, 0.3},
        {"anthropic_above_1", u"anthropic"_s, u"claude-sonnet-4-5"_s, 1.7, 1.0},
        {"kimi_moonshot", u"kimi"_s, u"moonshot-v1-auto"_s, 0.0, 0.0},
        {"no_temperature", u"openai"_s, u"gpt-4o"_s, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject body = AgentStep::body(AIProviderCatalog::provider(c.provider),
            agentOn(c.provider, c.model, c.temperature), {}, {}, {});
        // Checks both directions, a missing member and an unwanted one, before the value is read.
        ASSERT_EQ(body.contains(u"temperature"_s), c.sent.has_value());
        if (c.sent) {
            // Exact comparison works because the value is either passed on untouched or replaced
            // by the cap, with no arithmetic on it.
            EXPECT_EQ(body.value(u"temperature"_s).toDouble(), *c.sent);
        }
    }
}

// Route and body are built by separate calls and have to agree: the address is the provider's
// plain endpoint, and the body carries `messages`, not the `input` of the Responses format.
TEST(AgentStepBody, AResponsesOnlyModelGoesToTheChatEndpoint)
{
    using Kind = ProviderRoute::Kind;
    const AIProviderSpec openai = AIProviderCatalog::provider(u"openai");
    const ProviderRoute::Resolved route
        = ProviderRoute::to(openai, u"k"_s, u"gpt-5.6-luna"_s, Kind::agentStep);
    ASSERT_TRUE(route.ok());
    EXPECT_EQ(route.value().url, QUrl(openai.endpoint));
    EXPECT_FALSE(route.value().useResponses);
    const QJsonObject body
        = AgentStep::body(openai, agentOn(u"openai"_s, u"gpt-5.6-luna"_s), u"s"_s, someWire(), {});
    EXPECT_TRUE(body.contains(u"messages"_s));
    EXPECT_FALSE(body.contains(u"input"_s));

    // An address that cannot be used is reported when the route is made, with the provider's
    // display name in the failure, so no request is needed to find it out.
    AIProviderSpec broken = openai;
    broken.endpoint = u"not a url"_s;
    EXPECT_EQ(ProviderRoute::to(broken, u"k"_s, u"gpt-4o"_s, Kind::agentStep).error,
        (RouteFailure {RouteFailure::Kind::badAddress, u"OpenAI"_s, {}}));
}

// A failed step reads as the agent's client reads it: the message where the provider puts one,
// else the status alone (the chat's wider rule, which quotes the body, is not the agent's).
TEST(AgentStepBody, ErrorTextOfAFailedReply)
{
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QString text;
    };
    // The order of choice is the message inside `error`, then a top-level `message`, then "HTTP"
    // with the status. An `error` object holding only a code therefore gives way to "outer", while
    // an `error` that is plain text and a `message` that is a number both end at the status.
    const Case cases[] = {
        {"error_object", 401, R"({"error":{"type":"auth","message":"invalid x-api-key"}})",
            u"invalid x-api-key"_s},
        {"top_level_message", 429, R"({"message":"slow down"})", u"slow down"_s},
        {"error_without_message_falls_back", 400, R"({"error":{"code":7},"message":"outer"})",
            u"outer"_s},
        {"error_as_text", 400, R"({"error":"bad"})", u"HTTP 400"_s},
        {"message_not_text", 500, R"({"message":42})", u"HTTP 500"_s},
        {"not_json", 401, "<html>Unauthorized</html>", u"HTTP 401"_s},
        {"empty", 503, "", u"HTTP 503"_s},
        {"key_in_json_escapes", 401, R"({"error":{"message":"bad key \u0073k-SECRET42"}})",
            u"bad key [key removed]"_s},
    };
    // In the last case the key's first letter is written as a JSON escape, so the key is not found
    // in the raw body. It appears only once the JSON is decoded, which means the removal must work
    // on the decoded message.
    for (const Case &c : cases)
        EXPECT_EQ(AgentStep::errorText(c.status, c.body, u"sk-SECRET42"_s), c.text) << c.name;
}

// ---- reading a step

QString data(const QJsonObject &event)
{
    // Compact JSON holds no line breaks, so one event stays one line, the unit in which the reader
    // is fed.
    return u"data: "_s + QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

// Opens a tool block. Later argument pieces find their call through the same `index`.
QString anthropicToolStart(int index, const QJsonObject &block)
{
    QJsonObject b = block;
    b.insert(u"type"_s, u"tool_use"_s);
    return data(
        {{u"type"_s, u"content_block_start"_s}, {u"index"_s, index}, {u"content_block"_s, b}});
}

// `piece` is raw text that may be cut anywhere, as in `{"path":` followed by `"/b"}`; only the
// joined pieces need to be JSON.
QString anthropicJson(int index, const QString &piece)
{
    return data({{u"type"_s, u"content_block_delta"_s}, {u"index"_s, index},
        {u"delta"_s,
            QJsonObject {{u"type"_s, u"input_json_delta"_s}, {u"partial_json"_s, piece}}}});
}

// Text uses index 0 throughout, which is why the tool blocks in these tests start at 1.
QString anthropicText(const QString &text)
{
    return data({{u"type"_s, u"content_block_delta"_s}, {u"index"_s, 0},
        {u"delta"_s, QJsonObject {{u"type"_s, u"text_delta"_s}, {u"text"_s, text}}}});
}

QString chatDelta(const QJsonObject &delta)
{
    return data({{u"choices"_s, QJsonArray {QJsonObject {{u"index"_s, 0}, {u"delta"_s, delta}}}}});
}

// `call` goes in as given, so a case can leave out the index or the id, or send the id late, as
// some streams do.
QString chatCall(const QJsonObject &call)
{
    return chatDelta({{u"tool_calls"_s, QJsonArray {call}}});
}

// Raw argument text and parsed arguments are expected separately because they part ways when the
// text is not a JSON object.
struct ExpectedCall {
    QString id; //!< "*" for a generated UUID
    QString name;
    QString argumentsJSON;
    QJsonObject arguments;
};

// One stream and the step it must give. A case passes its lines in the order they arrive, and each
// expectation is checked after the reading ends.
struct ReadCase {
    const char *name;
    AIWireProtocol dialect;
    QStringList lines;
    QString text;
    QList<ExpectedCall> calls;
    // The zero defaults are real expectations: a case that names no counts requires the step to
    // report none.
    qint64 input = 0;
    qint64 output = 0;
    std::optional<QString> live; //!< the live text, when the case is about it
};

const AIWireProtocol kAnthropic = AIWireProtocol::anthropic;
const AIWireProtocol kChat = AIWireProtocol::openAICompatible;

// Calls come out by index, not by arrival: block 2 starts before block 1, yet toolu_a is listed
// first. Counts keep their last value, so 40 at the start followed by outputs of 5 and 9 gives 40
// and 9, and a later input count of 900 replaces the 40. In the prefix case mid(6) cuts off "data:
// " and the line is rebuilt without the space, so it must be skipped. Chat fragments without an
// index are joined, "read_" and "file" making read_file.
const ReadCase kReadCases[] = {
    {"anthropic_tool_blocks_sorted_by_index", kAnthropic,
        {anthropicToolStart(2, {{u"id"_s, u"toolu_b"_s}, {u"name"_s, u"read_file"_s}}),
            anthropicJson(2, u"{\"path\":"_s), anthropicJson(2, u"\"/b\"}"_s),
            anthropicToolStart(1, {{u"id"_s, u"toolu_a"_s}, {u"name"_s, u"list_directory"_s}}),
            anthropicJson(1, u"{\"path\":\"/a\"}"_s)},
        {},
        {{u"toolu_a"_s, u"list_directory"_s, u"{\"path\":\"/a\"}"_s, {{u"path"_s, u"/a"_s}}},
            {u"toolu_b"_s, u"read_file"_s, u"{\"path\":\"/b\"}"_s, {{u"path"_s, u"/b"_s}}}}},
    {"anthropic_call_without_arguments_or_id", kAnthropic,
        {anthropicToolStart(1, {{u"name"_s, u"list_directory"_s}})}, {},
        {{u"*"_s, u"list_directory"_s, u"{}"_s, {}}}},
    {"anthropic_arguments_not_json", kAnthropic,
        {anthropicToolStart(1, {{u"id"_s, u"t1"_s}, {u"name"_s, u"read_file"_s}}),
            anthropicJson(1, u"{\"path\": oops"_s)},
        {}, {{u"t1"_s, u"read_file"_s, u"{\"path\": oops"_s, {}}}},
    {"anthropic_json_for_an_index_never_started_is_dropped", kAnthropic,
        {anthropicText(u"Hi"_s), anthropicJson(0, u"{\"x\":1}"_s), anthropicJson(5, u"{}"_s)},
        u"Hi"_s, {}},
    {"anthropic_done_is_not_an_end", kAnthropic,
        {anthropicText(u"a"_s), u"data: [DONE]"_s, anthropicText(u"b"_s)}, u"ab"_s, {}},
    {"anthropic_last_usage_wins_and_notes_stay_out", kAnthropic,
        {data({{u"type"_s, u"message_start"_s},
             {u"message"_s, QJsonObject {{u"usage"_s, QJsonObject {{u"input_tokens"_s, 40}}}}}}),
            anthropicText(u"Cut"_s),
            data({{u"type"_s, u"message_delta"_s},
                {u"usage"_s, QJsonObject {{u"output_tokens"_s, 5}}}}),
            data({{u"type"_s, u"error"_s},
                {u"error"_s, QJsonObject {{u"message"_s, u"overloaded"_s}}}}),
            data({{u"type"_s, u"message_delta"_s},
                {u"delta"_s, QJsonObject {{u"stop_reason"_s, u"max_tokens"_s}}},
                {u"usage"_s, QJsonObject {{u"output_tokens"_s, 9}}}})},
        u"Cut"_s, {}, 40, 9, u"Cut"_s},
    {"anthropic_final_input_count_of_a_server_tool_wins", kAnthropic,
        {data({{u"type"_s, u"message_start"_s},
             {u"message"_s, QJsonObject {{u"usage"_s, QJsonObject {{u"input_tokens"_s, 40}}}}}}),
            anthropicText(u"Found"_s),
            data({{u"type"_s, u"message_delta"_s},
                {u"usage"_s, QJsonObject {{u"input_tokens"_s, 900}, {u"output_tokens"_s, 5}}}})},
        u"Found"_s, {}, 900, 5},
    {"anthropic_lines_without_the_data_prefix_are_skipped", kAnthropic,
        {u"event: content_block_delta"_s, u"data:"_s + anthropicText(u"x"_s).mid(6),
            u"data: {not json"_s, u""_s, anthropicText(u"y"_s)},
        u"y"_s, {}},
    {"chat_fragments_without_index_merge_into_one_call", kChat,
        {chatCall({{u"function"_s, QJsonObject {{u"name"_s, u"read_"_s}}}}),
            chatCall({{u"function"_s,
                QJsonObject {{u"name"_s, u"file"_s}, {u"arguments"_s, u"{\"pa"_s}}}}),
            chatCall({{u"function"_s, QJsonObject {{u"arguments"_s, u"th\":\"/x\"}"_s}}}})},
        {}, {{u"*"_s, u"read_file"_s, u"{\"path\":\"/x\"}"_s, {{u"path"_s, u"/x"_s}}}}},
    {"chat_calls_by_index_with_a_late_id", kChat,
        {chatCall({{u"index"_s, 1}, {u"function"_s, QJsonObject {{u"name"_s, u"read_file"_s}}}}),
            chatCall({{u"index"_s, 0}, {u"id"_s, u"call_0"_s},
                {u"function"_s, QJsonObject {{u"name"_s, u"list_directory"_s}}}}),
            chatCall({{u"index"_s, 1}, {u"id"_s, u"call_1"_s},
                {u"function"_s, QJsonObject {{u"arguments"_s, u"[1,2]"_s}}}})},
        {},
        {{u"call_0"_s, u"list_directory"_s, u"{}"_s, {}},
            {u"call_1"_s, u"read_file"_s, u"[1,2]"_s, {}}}},
    {"chat_done_ends_the_reading", kChat,
        {chatDelta({{u"content"_s, u"one"_s}}), u"data: [DONE]"_s,
            chatDelta({{u"content"_s, u"two"_s}})},
        u"one"_s, {}},
    {"chat_usage_last_value_wins_and_none_is_zero", kChat,
        {chatDelta({{u"content"_s, u"x"_s}}),
            data({{u"choices"_s, QJsonArray {}},
                {u"usage"_s, QJsonObject {{u"prompt_tokens"_s, 10}, {u"completion_tokens"_s, 2}}}}),
            data({{u"choices"_s, QJsonArray {}},
                {u"usage"_s,
                    QJsonObject {{u"prompt_tokens"_s, 12}, {u"completion_tokens"_s, 3}}}})},
        u"x"_s, {}, 12, 3},
    {"chat_refusal_is_the_steps_text", kChat,
        {chatDelta(
            {{u"content"_s, QJsonValue::Null}, {u"refusal"_s, u"I can't help with that."_s}})},
        u"I can't help with that."_s, {}},
    {"chat_no_usage", kChat, {chatDelta({{u"content"_s, u"x"_s}})}, u"x"_s, {}, 0, 0},
    {"chat_reasoning_then_content", kChat,
        {chatDelta({{u"reasoning_content"_s, u"Let me\nthink"_s}}),
            chatDelta({{u"reasoning_content"_s, u" more"_s}}),
            chatDelta({{u"content"_s, u"Answer"_s}}), chatDelta({{u"reasoning"_s, u"again"_s}}),
            chatDelta({{u"content"_s, u"."_s}})},
        u"Answer."_s, {}, 0, 0,
        u"> \U0001F9E0 **Thinking\u2026**\n> Let me\n> think more\n\nAnswer"
        u"> \U0001F9E0 **Thinking\u2026**\n> again\n\n."_s},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure;
// without it the parameter would be shown as raw bytes.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class AgentStepRead : public ::testing::TestWithParam<ReadCase> { };

TEST_P(AgentStepRead, GivesTheStepAsStreamed)
{
    const ReadCase &c = GetParam();
    QString live;
    // Collects what a user would see while the step streams. It is kept apart from the step's text
    // because reasoning is shown live but does not belong to the answer.
    AgentStep::Reader reader(c.dialect, [&](QStringView piece) { live += piece; });
    for (const QString &line : c.lines) {
        // feed() returns false once the stream is over. For chat that is `[DONE]`, so "two" is
        // never read; for Anthropic the same line ends nothing, and "a" and "b" both arrive.
        if (!reader.feed(line))
            break;
    }
    const TurnRound turn = reader.finish();
    EXPECT_EQ(turn.text, c.text);
    EXPECT_EQ(turn.inputTokens, c.input);
    EXPECT_EQ(turn.outputTokens, c.output);
    // In the reasoning case each line of thought is quoted with "> ", a line break inside a piece
    // starts a new quoted line, and reasoning that comes after content opens a second quote. In
    // the Anthropic usage case the error event and the cut at max_tokens must add nothing to the
    // live text.
    if (c.live) {
        EXPECT_EQ(live, *c.live);
    }
    // Guards the loop, which indexes the calls read by the number expected.
    ASSERT_EQ(turn.toolCalls.size(), c.calls.size());
    for (qsizetype i = 0; i < c.calls.size(); ++i) {
        const ToolCall &call = turn.toolCalls[i];
        const ExpectedCall &want = c.calls[i];
        // A call that came without an id gets a fresh one on every run, so only its form can be
        // checked.
        if (want.id == u"*") {
            EXPECT_TRUE(QRegularExpression(kUuidPattern).match(call.id).hasMatch())
                << call.id.toStdString();
        } else {
            EXPECT_EQ(call.id, want.id);
        }
        EXPECT_EQ(call.name, want.name);
        EXPECT_EQ(call.argumentsJSON, want.argumentsJSON);
        // arguments() gives an empty object for text that does not parse and also for valid JSON
        // of another type, such as `[1,2]`. A call that received no argument text at all reads as
        // `{}`.
        EXPECT_EQ(call.arguments(), want.arguments);
    }
}

// The case names become part of the test names, so a new one must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, AgentStepRead, ::testing::ValuesIn(kReadCases),
    [](const auto &info) { return std::string(info.param.name); });

// The assistant message each dialect echoes in the next request.
TEST(AgentStepEcho, ShapesOfTheAssistantMessage)
{
    // Reads a stream for its echo alone, with no listener for live text. The result of feed() can
    // be ignored because none of the streams below carries an end marker.
    const auto read = [](AIWireProtocol dialect, const QStringList &lines) {
        AgentStep::Reader reader(dialect, {});
        for (const QString &line : lines)
            reader.feed(line);
        return reader.finish().echo;
    };

    // The same text takes two shapes: Anthropic gets a list with one text block, chat a plain
    // string.
    EXPECT_EQ(read(kAnthropic, {anthropicText(u"Only text"_s)}),
        (QJsonObject {{u"role"_s, u"assistant"_s},
            {u"content"_s,
                QJsonArray {QJsonObject {{u"type"_s, u"text"_s}, {u"text"_s, u"Only text"_s}}}}}));
    EXPECT_EQ(read(kChat, {chatDelta({{u"content"_s, u"Only text"_s}})}),
        (QJsonObject {{u"role"_s, u"assistant"_s}, {u"content"_s, u"Only text"_s}}))
        << "no tool_calls member without calls";

    // The argument text breaks off and cannot be parsed. Anthropic's `input` is a JSON object, so
    // the broken text cannot be put there as it came.
    const QStringList anthropicCalls {
        anthropicToolStart(1, {{u"id"_s, u"t1"_s}, {u"name"_s, u"read_file"_s}}),
        anthropicJson(1, u"{\"path\": broken"_s)};
    EXPECT_EQ(read(kAnthropic, anthropicCalls),
        (QJsonObject {{u"role"_s, u"assistant"_s},
            {u"content"_s,
                QJsonArray {QJsonObject {{u"type"_s, u"tool_use"_s}, {u"id"_s, u"t1"_s},
                    {u"name"_s, u"read_file"_s}, {u"input"_s, QJsonObject {}}}}}}))
        << "calls only: no text block, the unparsable input as an empty object";

    // The chat format carries arguments as a string, so here the same broken text can go back to
    // the model exactly as it was received.
    const QStringList chatCalls {chatCall({{u"index"_s, 0}, {u"id"_s, u"c1"_s},
        {u"function"_s,
            QJsonObject {{u"name"_s, u"read_file"_s}, {u"arguments"_s, u"{\"path\": broken"_s}}}})};
    EXPECT_EQ(read(kChat, chatCalls),
        (QJsonObject {{u"role"_s, u"assistant"_s}, {u"content"_s, QJsonValue::Null},
            {u"tool_calls"_s,
                QJsonArray {QJsonObject {{u"id"_s, u"c1"_s}, {u"type"_s, u"function"_s},
                    {u"function"_s,
                        QJsonObject {{u"name"_s, u"read_file"_s},
                            {u"arguments"_s, u"{\"path\": broken"_s}}}}}}}))
        << "calls only: content null, the raw argument text echoed";
}

} // namespace
