// Whole chat turns against a scripted provider, in each dialect.

#include "ChatFixture.h"

#include "core/Http.h"
#include "core/ProcessUtil.h"
#include "core/SseLineReader.h"
#include "models/AgentModels.h"
#include "services/web/WebToolsService.h"

#include <cmath>

namespace {

using namespace chattest;

// The tool result the model reads after a refusal. It is spelled out here, so a change of the
// wording in the services makes these tests fail.
const QString kDeclined
    = u"The user declined this tool call. Adjust your approach or ask the user."_s;
const QString kNotOffered = u"This tool is not available in this conversation."_s;

// The Responses dialect carries the history under `input`, the other two under `messages`.
QJsonArray messagesOf(Dialect dialect, const QJsonObject &body)
{
    return body.value(dialect == Dialect::responses ? u"input"_s : u"messages"_s).toArray();
}

// The tool results a request hands back to the model, in order.
QStringList toolResultsSent(Dialect dialect, const QJsonObject &body)
{
    QStringList out;
    for (const QJsonValue &m : messagesOf(dialect, body)) {
        const QJsonObject message = m.toObject();
        if (dialect == Dialect::anthropic) {
            // Anthropic packs results as blocks inside a message's content array. A plain text
            // message has a string there, which toArray() turns into an empty array, so the loop
            // skips it.
            for (const QJsonValue &block : message.value(u"content"_s).toArray()) {
                if (block.toObject().value(u"type"_s).toString() == u"tool_result")
                    out << block.toObject().value(u"content"_s).toString();
            }
        } else if (message.value(u"role"_s).toString() == u"tool") {
            out << message.value(u"content"_s).toString();
        }
    }
    return out;
}

// Runs each test once per dialect. The target supplies the provider, model, path and prices that
// belong to the dialect, so one test body can check them all.
class DialectTurn : public ChatTest, public ::testing::WithParamInterface<Dialect> {
protected:
    Dialect dialect() const { return GetParam(); }
    Target target() const { return targetFor(GetParam()); }
};

std::string dialectCaseName(const ::testing::TestParamInfo<Dialect> &info)
{
    return dialectName(info.param);
}

const Dialect kAllDialects[] = {Dialect::anthropic, Dialect::chat, Dialect::responses};
// Responses is left out because its models are offered no tools; ResponsesModelsAreOfferedNoTools
// at the end checks that.
const Dialect kToolDialects[] = {Dialect::anthropic, Dialect::chat};

// ---- text only

TEST_P(DialectTurn, TextReplyIsStoredWithItsTokensAndCost)
{
    const QUuid id = conversationFor(target());
    server.enqueue(FakeHttpServer::Response::sse(
        replyEvents(dialect(), {u"Hello"_s, u", world."_s}, {}, Usage {1000, 500})));
    QStringList published;
    QObject::connect(&stack->live, &LiveTurn::textChanged, &stack->live,
        [&] { published << stack->live.text(); });
    // Moves the time on after the conversation was made, so an updatedAt that stayed at the
    // creation time would not match the answer's timestamp.
    clock.advance(60);
    // The blanks around the text are there to be trimmed: both the stored message and the request
    // must hold "Say hello".
    sendAndWait(u"  Say hello \n"_s);

    EXPECT_EQ(contents(id), (QStringList {u"Say hello"_s, u"Hello, world."_s}));
    const ClaudeChatMessage answer = stored(id).messages.last();
    EXPECT_EQ(answer.role, u"assistant"_s);
    EXPECT_EQ(answer.model, target().model);
    EXPECT_EQ(answer.inputTokens, 1000);
    EXPECT_EQ(answer.outputTokens, 500);
    // Prices are per million tokens, so 1000 tokens in cost a thousandth of the input price and
    // 500 out cost half a thousandth of the output price.
    EXPECT_DOUBLE_EQ(
        answer.cost, 1000 / 1e6 * target().inputPrice + 500 / 1e6 * target().outputPrice);
    EXPECT_EQ(stored(id).updatedAt, answer.timestamp);
    EXPECT_TRUE(published.contains(u"Hello"_s)) << "each piece is published as it arrives";
    // Once the answer is stored the live text is emptied; otherwise the same reply would be there
    // twice, once as a message and once as live text.
    EXPECT_EQ(stack->live.text(), QString());
    EXPECT_EQ(stack->live.error(), QString());
    EXPECT_FALSE(stack->live.isBusy());

    ASSERT_EQ(server.requestCount(), 1);
    const FakeHttpServer::Request request = server.lastRequest();
    EXPECT_EQ(request.path, target().path);
    EXPECT_EQ(request.header("content-type"), "application/json");
    const QJsonObject body = request.json();
    EXPECT_EQ(body.value(u"model"_s).toString(), target().model);
    EXPECT_EQ(body.value(u"stream"_s), QJsonValue(true));
    // No tool is enabled in this test, so both keys must be missing rather than present and empty.
    EXPECT_FALSE(body.contains(u"tools"_s));
    EXPECT_FALSE(body.contains(u"tool_choice"_s));
    const QJsonArray messages = messagesOf(dialect(), body);
    const QJsonObject last = messages.last().toObject();
    // Comparing the whole object also catches any extra field on the message.
    EXPECT_EQ(last, (QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Say hello"_s}}));
    // The system prompt explains the different sizes. Anthropic takes it in a field of its own,
    // which leaves one message; the other two dialects send it as the first entry of the history.
    switch (dialect()) {
    case Dialect::anthropic:
        EXPECT_EQ(request.header("x-api-key"), "sk-test-anthropic");
        EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
        EXPECT_EQ(request.header("authorization"), QByteArray());
        EXPECT_EQ(body.value(u"max_tokens"_s).toInt(), 16000);
        EXPECT_TRUE(body.value(u"system"_s).toString().startsWith(u"You are a helpful"_s));
        EXPECT_EQ(messages.size(), 1);
        break;
    case Dialect::chat:
        EXPECT_EQ(request.header("authorization"), "Bearer sk-test-openai");
        EXPECT_EQ(
            body.value(u"stream_options"_s).toObject(), (QJsonObject {{u"include_usage"_s, true}}));
        EXPECT_FALSE(body.contains(u"max_tokens"_s));
        EXPECT_EQ(messages.first().toObject().value(u"role"_s), u"system"_s);
        EXPECT_EQ(messages.size(), 2);
        break;
    case Dialect::responses:
        EXPECT_EQ(request.header("authorization"), "Bearer sk-test-openai");
        EXPECT_EQ(messages.first().toObject().value(u"role"_s), u"system"_s);
        EXPECT_FALSE(body.contains(u"temperature"_s));
        EXPECT_FALSE(body.contains(u"messages"_s));
        break;
    }
}

// ---- temperature

// Creative and the slider ask for more than Anthropic takes (at most 1): it is sent that much,
// and the conversation keeps the style and the value chosen. The Responses models take none.
TEST_P(DialectTurn, TheTemperatureSentIsAtMostWhatTheProviderTakes)
{
    Target takesOne = target();
    if (dialect() == Dialect::anthropic)
        takesOne.model = u"claude-haiku-4-5"_s;
    struct Case {
        const char *name;
        ConversationStyle style;
        std::optional<double> custom;
        std::optional<double> toAnthropic;
        std::optional<double> toOpenAI;
    };
    // A custom value wins over the style: "precise" with 1.7 sends 1.7 to OpenAI and 1.0 to
    // Anthropic, not 0.2. An empty optional means the field is left out of the request, which is
    // how "balanced" leaves the choice to the provider.
    const Case cases[] = {
        {"precise", ConversationStyle::precise, std::nullopt, 0.2, 0.2},
        {"balanced", ConversationStyle::balanced, std::nullopt, std::nullopt, std::nullopt},
        {"creative", ConversationStyle::creative, std::nullopt, 1.0, 1.1},
        {"custom 1.7", ConversationStyle::precise, 1.7, 1.0, 1.7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = conversationFor(takesOne);
        stack->store.setStyle(id, c.style);
        stack->store.setTemperature(id, c.custom);
        server.enqueue(reply(dialect(), u"Fine."_s));
        sendAndWait(u"Hi"_s);

        const QJsonObject body = server.lastRequest().json();
        const std::optional<double> expected = dialect() == Dialect::responses ? std::nullopt
            : dialect() == Dialect::anthropic                                  ? c.toAnthropic
                                                                               : c.toOpenAI;
        ASSERT_EQ(body.contains(u"temperature"_s), expected.has_value());
        if (expected) {
            EXPECT_DOUBLE_EQ(body.value(u"temperature"_s).toDouble(), *expected);
        }
        // The limit applies to the request alone. If the stored value were lowered too, a switch
        // to a provider with a wider range could not bring the user's choice back.
        EXPECT_EQ(stored(id).style, c.style);
        EXPECT_EQ(stored(id).customTemperature, c.custom);
        EXPECT_EQ(contents(id).last(), u"Fine."_s);
    }
}

// ---- no usage reported

TEST_P(DialectTurn, WithoutUsageTheTokensAreEstimatedFromCharacters)
{
    const QUuid id = conversationFor(target());
    // 12 characters of user text (the accent and the emoji count as one each): 3 tokens in;
    // 7 characters of answer: 1 token out.
    server.enqueue(
        FakeHttpServer::Response::sse(replyEvents(dialect(), {u"Seven!!"_s}, {}, std::nullopt)));
    sendAndWait(u"caf\u00e9 is nice\U0001F600"_s);
    const ClaudeChatMessage answer = stored(id).messages.last();
    EXPECT_EQ(answer.content, u"Seven!!"_s);
    EXPECT_EQ(answer.inputTokens, 3);
    // Four characters count as one token and the division drops the rest: 7 / 4 gives 1.
    EXPECT_EQ(answer.outputTokens, 1);
    // Estimated tokens are priced the same way as reported ones.
    EXPECT_DOUBLE_EQ(answer.cost, 3 / 1e6 * target().inputPrice + 1 / 1e6 * target().outputPrice);
}

// ---- the history sent

// An image-only reply is stored as an assistant message without text. Providers refuse empty
// turns, so it stays out of every later request; the conversation can go on.
TEST_P(DialectTurn, AssistantTurnsWithoutTextAreNotSent)
{
    const auto message = [](const QString &role, const QString &content) {
        ClaudeChatMessage m;
        m.role = role;
        m.content = content;
        return m;
    };
    ClaudeChatMessage picture = message(u"assistant"_s, {});
    picture.imagePaths = {tempEnv.home() + u"/flux-1.png"_s};
    // Two assistant messages count as having no text: the picture with empty content and the reply
    // made of two line breaks. Testing for an empty string alone would let the second through.
    storedConversationFor(target(),
        {message(u"user"_s, u"\U0001F3A8 a cat"_s), picture, message(u"user"_s, u"Another?"_s),
            message(u"assistant"_s, u"\n\n"_s), message(u"user"_s, u"Describe it"_s),
            message(u"assistant"_s, u"A cat."_s)});
    server.enqueue(reply(dialect(), u"Sure."_s));
    sendAndWait(u"Thanks"_s);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(stack->live.error(), QString());

    QStringList sent;
    // The system entry is skipped, because it is in this list for two of the dialects and in a
    // separate field for Anthropic.
    for (const QJsonValue &m : messagesOf(dialect(), server.lastRequest().json())) {
        const QString role = m.toObject().value(u"role"_s).toString();
        if (role != u"system")
            sent << role + u": "_s + m.toObject().value(u"content"_s).toString();
    }
    // With the two replies left out, three user messages follow one another. They are sent as
    // separate entries, not merged.
    EXPECT_EQ(sent,
        (QStringList {u"user: \U0001F3A8 a cat"_s, u"user: Another?"_s, u"user: Describe it"_s,
            u"assistant: A cat."_s, u"user: Thanks"_s}));
}

// ---- HTTP failure

TEST_P(DialectTurn, UnauthorizedShowsTheProvidersLineAndStoresNoAnswer)
{
    const QUuid id = conversationFor(target());
    server.enqueue(FakeHttpServer::Response::json(401,
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"));
    sendAndWait(u"Hi"_s);
    // The line is built from the provider's name, the status and the message found inside the JSON
    // body, not from the raw body.
    EXPECT_EQ(stack->live.error(), target().name + u" error 401: invalid x-api-key"_s);
    // The user's message stays stored although the request failed, and no empty assistant message
    // is put beside it.
    EXPECT_EQ(roles(id), QStringList {u"user"_s});
    EXPECT_FALSE(stack->live.isStreaming());
}

// A body that is no JSON shows its first 300 bytes; a character the cut splits is left out, not
// the text before it.
TEST_P(DialectTurn, APlainErrorBodyIsCutBeforeTheCharacterTheLimitSplits)
{
    const QUuid id = conversationFor(target());
    // The euro sign takes bytes 299 to 301.
    const QByteArray body = QByteArray(298, 'x') + "\xE2\x82\xAC" + QByteArray(40, 'y');
    server.enqueue(FakeHttpServer::Response::text(500, body));
    sendAndWait(u"Hi"_s);
    // After 298 letters the limit leaves room for two of the euro sign's three bytes. Keeping them
    // would end the line in broken UTF-8, so the whole character goes, and the text behind it lies
    // past the limit.
    EXPECT_EQ(stack->live.error(), target().name + u" error 500: "_s + QString(298, u'x'));
    EXPECT_EQ(roles(id), QStringList {u"user"_s});
}

// The reply to a failing status is read whole for its message; one that never ends is stopped
// at a bound, and the turn ends with a line saying so.
TEST_P(DialectTurn, AnEndlessErrorReplyIsStoppedWithALine)
{
    const QUuid id = conversationFor(target());
    // Each repeat adds 64 KB, so the bound of 1 MB is passed after about sixteen of them. The body
    // has no end of its own, so without the bound this turn would go on reading.
    server.enqueue(
        FakeHttpServer::Response::text(502, "<html>").repeatForever(QByteArray(64 * 1024, 'x'), 2));
    sendAndWait(u"Hi"_s);
    // The line about the size replaces the usual one with name and status, since the message
    // inside the reply could not be read to its end.
    EXPECT_EQ(stack->live.error(),
        u"The server sent more than 1 MB; the reply was stopped (127.0.0.1)."_s);
    EXPECT_EQ(roles(id), QStringList {u"user"_s});
    // The turn must also hang up. A connection left open would let the server go on sending after
    // the user has seen the error.
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
}

// A provider may echo the key in its error text: neither a failed reply nor an error event
// inside the stream shows it in the error line.
TEST_P(DialectTurn, ProviderErrorsNeverShowTheKey)
{
    // Must equal the key the fixture stored for this provider, such as `sk-test-anthropic`,
    // because the text to remove is found by comparing with the key in use.
    const QString key = u"sk-test-"_s + target().provider;
    const QString said = u"Incorrect API key provided: "_s + key + u'.';
    const QString shown = u"Incorrect API key provided: [key removed]."_s;
    QJsonObject event;
    // Each dialect reports an error inside a stream in its own shape: a typed event with a nested
    // error object, a bare error object, or a typed event with the message at the top level.
    switch (dialect()) {
    case Dialect::anthropic:
        event = {{u"type"_s, u"error"_s},
            {u"error"_s,
                QJsonObject {{u"type"_s, u"authentication_error"_s}, {u"message"_s, said}}}};
        break;
    case Dialect::chat:
        event = {{u"error"_s, QJsonObject {{u"message"_s, said}}}};
        break;
    case Dialect::responses:
        event = {{u"type"_s, u"error"_s}, {u"message"_s, said}};
        break;
    }
    const QUuid id = conversationFor(target());

    // First path: a failing status, where the line starts with the provider's name and the code.
    server.enqueue(FakeHttpServer::Response::json(
        QJsonObject {{u"error"_s, QJsonObject {{u"message"_s, said}}}}, 401));
    sendAndWait(u"Hi"_s);
    EXPECT_EQ(stack->live.error(), target().name + u" error 401: "_s + shown);

    // Second path: the stream opens normally and the error arrives as an event. No failing status
    // exists here, so the line is the message alone.
    server.enqueue(FakeHttpServer::Response::sse({compact(event)}));
    sendAndWait(u"Again"_s);
    EXPECT_EQ(stack->live.error(), shown);
    // Two sends and two failures leave two user messages, with no answer between them.
    EXPECT_EQ(roles(id), (QStringList {u"user"_s, u"user"_s}));
}

// ---- stop and failure keep the partial text

TEST_P(DialectTurn, StopKeepsThePartialReplyWithoutAnErrorLine)
{
    const QUuid id = conversationFor(target());
    QList<QByteArray> events = replyEvents(dialect(), {u"Partial"_s}, {}, std::nullopt);
    // Up to and including the text piece, then the provider goes quiet.
    QByteArray head;
    // The events are joined by hand so the stream can be cut right after the text. Anything later,
    // such as the event that ends the reply, would let the turn finish by itself.
    for (const QByteArray &e : events) {
        head += "data: " + e + "\n\n";
        if (e.contains("Partial"))
            break;
    }
    // The connection stays open and silent, so the stop is the one thing that can end this turn.
    server.enqueue(FakeHttpServer::Response::sseRaw(head).stallAfter());
    stack->service.send(u"Tell me a long story"_s);
    // A stop before the text has arrived would leave nothing to keep, and the test would then
    // check a different case.
    ASSERT_TRUE(waitUntil([&] { return stack->live.text() == u"Partial"_s; }));
    stack->service.stopStreaming();
    ASSERT_TRUE(waitForTurn());

    EXPECT_EQ(contents(id), (QStringList {u"Tell me a long story"_s, u"Partial"_s}));
    EXPECT_EQ(stack->live.error(), QString());
    const ClaudeChatMessage answer = stored(id).messages.last();
    // The stop came before any usage was reported, so the tokens are estimated: 20 characters sent
    // give 5, and the 7 of "Partial" give 1.
    EXPECT_EQ(answer.inputTokens, 20 / 4);
    EXPECT_EQ(answer.outputTokens, 7 / 4);
}

// Differs from a stop in one point: the partial text is stored in the same way, but the turn also
// leaves an error line, because the user did not ask for this end.
TEST_P(DialectTurn, ConnectionLostMidStreamKeepsThePartialReplyAndTheErrorLine)
{
    const QUuid id = conversationFor(target());
    const QList<QByteArray> events
        = replyEvents(dialect(), {u"Half an answer"_s}, {}, std::nullopt);
    QByteArray sent;
    // Stops after the text piece, so the reply holds no closing event that could make it look
    // complete.
    for (const QByteArray &e : events) {
        sent += "data: " + e + "\n\n";
        if (e.contains("Half"))
            break;
    }
    // The reply promises more than it sends before the connection closes.
    server.enqueue(FakeHttpServer::Response::sseRaw(sent)
                       .header("Content-Length", QByteArray::number(sent.size() + 5000))
                       .splitEvery(40, 1));
    sendAndWait(u"Hi"_s);
    EXPECT_EQ(contents(id), (QStringList {u"Hi"_s, u"Half an answer"_s}));
    // The expected line comes from the shared helper, which keeps this test from depending on the
    // exact wording of transport errors.
    EXPECT_EQ(stack->live.error(),
        Http::transportErrorText(QNetworkReply::RemoteHostClosedError, server.url()));
    EXPECT_FALSE(stack->live.error().contains(u"sk-test"_s));
}

TEST_F(ChatTest, AReplyLineWithoutEndStopsTheTurnWithAnErrorLine)
{
    const Target target = targetFor(Dialect::chat);
    const QUuid id = conversationFor(target);
    QByteArray sent;
    // A normal text event goes first, so there is a partial answer to keep when the oversized line
    // is given up.
    for (const QByteArray &e : replyEvents(Dialect::chat, {u"Half"_s}, {}, std::nullopt)) {
        sent += "data: " + e + "\n\n";
        if (e.contains("Half"))
            break;
    }
    // More than the reader holds for one line, then nothing: the turn must not wait forever
    // nor keep growing.
    sent += "data: " + QByteArray(SseLineReader::kDefaultMaxLineBytes + 1024, 'x');
    // Sent in pieces of 1 MB and then left open. The line has no end and the connection does not
    // close, so the reader's own limit must end the turn.
    server.enqueue(FakeHttpServer::Response::sseRaw(sent).splitEvery(1 << 20).stallAfter());
    stack->service.send(u"Hi"_s);
    // Waits longer than the other tests because more than 64 MB has to pass through the connection
    // first.
    ASSERT_TRUE(waitUntil([this] { return !stack->live.isStreaming(); }, 120s));
    EXPECT_EQ(contents(id), (QStringList {u"Hi"_s, u"Half"_s}));
    EXPECT_EQ(
        stack->live.error(), u"The server sent a line longer than 64 MB; the reply was stopped."_s);
}

// Runs each DialectTurn test for all three dialects. The name function puts the dialect in the
// test's name, so a failure says which one broke.
INSTANTIATE_TEST_SUITE_P(Chat, DialectTurn, ::testing::ValuesIn(kAllDialects), dialectCaseName);

// ---- tool rounds

class ToolTurn : public DialectTurn { };

// Follows one tool round from end to end: the stored messages, the usage on them, and the second
// request, which must repeat the model's call and attach its result under the same call id.
TEST_P(ToolTurn, ToolCallThenTextStoresEveryStepAndEchoesTheResults)
{
    enableTools({{u"list_directory"_s, u"auto"_s}});
    const QUuid id = conversationFor(target());
    // The server hands out queued replies in order, so the first one asks for the tool and the
    // second answers once the result has been sent back.
    server.enqueue(reply(dialect(), u"Let me look."_s,
        {{u"call_1"_s, u"list_directory"_s, listArguments()}}, Usage {100, 20}));
    server.enqueue(reply(dialect(), u"You have alpha and beta."_s, {}, Usage {300, 40}));
    sendAndWait(u"What files do I have?"_s);

    EXPECT_EQ(roles(id), (QStringList {u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
    const QList<ClaudeChatMessage> messages = stored(id).messages;
    EXPECT_EQ(messages[1].content, u"Let me look."_s);
    // Text before a tool call is stored with no usage. The answer carries the usage of the whole
    // turn, so tokens here would be counted twice in a sum over the messages.
    EXPECT_EQ(messages[1].inputTokens + messages[1].outputTokens, 0);
    EXPECT_EQ(messages[1].cost, 0);
    const std::optional<ToolCallRecord> record = ToolCallRecord::fromJsonText(messages[2].content);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->toolName, u"list_directory"_s);
    EXPECT_FALSE(record->isError) << record->result.toStdString();
    EXPECT_TRUE(record->result.contains(u"alpha.txt"_s));
    EXPECT_EQ(messages[2].model, target().model);
    EXPECT_EQ(messages[3].content, u"You have alpha and beta."_s);
    // The turn's usage is the sum of its rounds.
    EXPECT_EQ(messages[3].inputTokens, 400);
    // 20 tokens from the first round and 40 from the second; the input above is 100 + 300 in the
    // same way.
    EXPECT_EQ(messages[3].outputTokens, 60);

    ASSERT_EQ(server.requestCount(), 2);
    const QJsonObject first = server.requests()[0].json();
    const QJsonObject second = server.requests()[1].json();
    const QJsonArray tools = first.value(u"tools"_s).toArray();
    ASSERT_EQ(tools.size(), 1);
    // A forced choice belongs to the last allowed round. This turn ends in its second round of 6,
    // so neither request has one.
    EXPECT_FALSE(first.contains(u"tool_choice"_s));
    EXPECT_FALSE(second.contains(u"tool_choice"_s));
    const QString hint
        = u"\n\nYou may call the provided tools when they genuinely help answer (up to 6 "
          u"rounds). After using tools, answer the user in plain text."_s;
    const QJsonArray sent = messagesOf(dialect(), second);
    // The second request holds the user message, the assistant's echo and a user message with the
    // result. The echo repeats the text as block 0 and the call as block 1, and the result names
    // the call by its id.
    if (dialect() == Dialect::anthropic) {
        EXPECT_EQ(tools[0].toObject().value(u"name"_s), u"list_directory"_s);
        EXPECT_TRUE(tools[0].toObject().contains(u"input_schema"_s));
        EXPECT_TRUE(first.value(u"system"_s).toString().endsWith(hint));
        ASSERT_EQ(sent.size(), 3);
        const QJsonArray echo = sent[1].toObject().value(u"content"_s).toArray();
        EXPECT_EQ(echo[1].toObject().value(u"type"_s), u"tool_use"_s);
        EXPECT_EQ(echo[1].toObject().value(u"id"_s), u"call_1"_s);
        const QJsonObject result = sent[2].toObject().value(u"content"_s).toArray()[0].toObject();
        EXPECT_EQ(result.value(u"type"_s), u"tool_result"_s);
        EXPECT_EQ(result.value(u"tool_use_id"_s), u"call_1"_s);
        EXPECT_EQ(result.value(u"content"_s).toString(), record->result);
        EXPECT_EQ(result.value(u"is_error"_s), QJsonValue(false));
    } else {
        EXPECT_EQ(tools[0].toObject().value(u"type"_s), u"function"_s);
        EXPECT_EQ(tools[0].toObject().value(u"function"_s).toObject().value(u"name"_s),
            u"list_directory"_s);
        // The system prompt is the first message in this dialect, which makes four in all: system,
        // user, the assistant with its `tool_calls`, and the tool message.
        EXPECT_TRUE(sent[0].toObject().value(u"content"_s).toString().endsWith(hint));
        ASSERT_EQ(sent.size(), 4);
        const QJsonObject echo = sent[2].toObject();
        EXPECT_EQ(echo.value(u"tool_calls"_s).toArray()[0].toObject().value(u"id"_s), u"call_1"_s);
        EXPECT_EQ(sent[3].toObject(),
            (QJsonObject {{u"role"_s, u"tool"_s}, {u"tool_call_id"_s, u"call_1"_s},
                {u"content"_s, record->result}}));
    }
}

// The model asks for tools in every round: the last allowed round forbids them, and what it
// still asks for is run and stored but never sent back.
TEST_P(ToolTurn, ToolsEveryRoundEndAtTheLimitWithAForcedAnswer)
{
    // With a limit of 1 the first round is also the last, so tools are forbidden in the very first
    // request.
    const struct {
        const char *name;
        int setting;
        int rounds;
    } cases[] = {{"limit 3", 3, 3}, {"limit 1", 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        enableTools({{u"list_directory"_s, u"auto"_s}});
        setSetting(SettingsKeys::chatToolsMaxRounds, c.setting);
        const QUuid id = conversationFor(target());
        // The server keeps counting over both cases, so requests are counted and indexed from this
        // mark.
        const qsizetype before = server.requestCount();
        for (int k = 1; k <= c.rounds; ++k) {
            server.enqueue(reply(dialect(), u"Round %1."_s.arg(k),
                {{u"call_%1"_s.arg(k), u"list_directory"_s, listArguments()}}));
        }
        sendAndWait(u"Loop"_s);
        ASSERT_EQ(server.requestCount() - before, c.rounds);
        for (int k = 0; k < c.rounds; ++k) {
            const QJsonObject body = server.requests()[before + k].json();
            EXPECT_EQ(body.contains(u"tool_choice"_s), k == c.rounds - 1) << "request " << k;
        }
        const QJsonObject last = server.requests()[before + c.rounds - 1].json();
        // The two dialects spell the ban differently: Anthropic takes an object with a type, chat
        // completions the bare string.
        EXPECT_EQ(last.value(u"tool_choice"_s),
            dialect() == Dialect::anthropic ? QJsonValue(QJsonObject {{u"type"_s, u"none"_s}})
                                            : QJsonValue(u"none"_s));
        // For a limit of 3 this gives seven roles: the user, then three pairs of assistant and
        // tool.
        QStringList expected {u"user"_s};
        for (int k = 0; k < c.rounds; ++k)
            expected << u"assistant"_s << u"tool"_s;
        EXPECT_EQ(roles(id), expected);
        // No closing message is added at the limit. The turn simply ends with the record of the
        // last call.
        EXPECT_EQ(stored(id).messages.last().role, u"tool"_s);
        EXPECT_EQ(stack->live.error(), QString());
        // Each round but the last hands back the results gathered so far.
        EXPECT_EQ(toolResultsSent(dialect(), last).size(), c.rounds - 1);
    }
}

TEST_P(ToolTurn, ApprovalAnswersDecideWhetherTheToolRuns)
{
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allowed" : "denied");
        enableTools({{u"list_directory"_s, u"ask"_s}});
        const QUuid id = conversationFor(target());
        // The arguments arrive with `path` before `a`, so the sorted order checked below cannot
        // come from the input by chance.
        server.enqueue(reply(dialect(), u"Checking."_s,
            {{u"call_9"_s, u"list_directory"_s, u"{\"path\":\"%1\",\"a\":1}"_s.arg(folder)}}));
        server.enqueue(reply(dialect(), u"Done."_s));
        const qsizetype before = server.requestCount();
        stack->service.send(u"List it"_s);
        ASSERT_TRUE(waitUntil([&] { return stack->live.pendingApproval().has_value(); }));
        // Taken as a copy, because answering clears the pending approval on the live turn, and a
        // reference into that optional would dangle during respond().
        const PendingToolApproval question = *stack->live.pendingApproval();
        EXPECT_EQ(question.toolName, u"list_directory"_s);
        // Pretty-printed with sorted keys.
        EXPECT_EQ(
            question.argumentsPretty, u"{\n    \"a\": 1,\n    \"path\": \"%1\"\n}"_s.arg(folder));
        // The assistant's text is stored before the question is put, so the user can read why the
        // tool is wanted. The tool message follows once the question is answered.
        EXPECT_EQ(roles(id), (QStringList {u"user"_s, u"assistant"_s}));
        question.respond(allow);
        // Checked without waiting: the question must be gone as soon as respond() returns, so it
        // cannot be answered twice.
        EXPECT_FALSE(stack->live.pendingApproval().has_value());
        ASSERT_TRUE(waitForTurn());

        EXPECT_EQ(roles(id), (QStringList {u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
        const auto record = ToolCallRecord::fromJsonText(stored(id).messages[2].content);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->isError, !allow);
        if (allow)
            EXPECT_TRUE(record->result.contains(u"beta.txt"_s));
        else
            EXPECT_EQ(record->result, kDeclined);
        // A denial does not end the turn. The refusal goes to the model as the tool's result and
        // the model gets another round, unlike a stop, which sends nothing more.
        ASSERT_EQ(server.requestCount() - before, 2);
        EXPECT_EQ(
            toolResultsSent(dialect(), server.lastRequest().json()), QStringList {record->result});
    }
}

TEST_P(ToolTurn, StopWhileTheApprovalWaitsDeclinesTheCallAndEndsTheTurn)
{
    enableTools({{u"list_directory"_s, u"ask"_s}});
    const QUuid id = conversationFor(target());
    // Two calls in one round: the stop declines the one being asked about, and the second must
    // neither raise a new question nor leave a record.
    server.enqueue(reply(dialect(), u"One moment."_s,
        {{u"call_1"_s, u"list_directory"_s, listArguments()},
            {u"call_2"_s, u"list_directory"_s, listArguments()}}));
    server.enqueue(reply(dialect(), u"never sent"_s));
    stack->service.send(u"List it"_s);
    ASSERT_TRUE(waitUntil([&] { return stack->live.pendingApproval().has_value(); }));
    stack->service.stopStreaming();
    ASSERT_TRUE(waitForTurn());

    EXPECT_EQ(roles(id), (QStringList {u"user"_s, u"assistant"_s, u"tool"_s}));
    EXPECT_EQ(stored(id).messages[1].content, u"One moment."_s);
    EXPECT_EQ(ToolCallRecord::fromJsonText(stored(id).messages[2].content)->result, kDeclined);
    // The second queued reply has to stay unused, since a stopped turn sends no further request.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(stack->live.error(), QString());
    EXPECT_FALSE(stack->live.pendingApproval().has_value());
}

// Stop while a tool runs: a web request that never answers, a shell command of 30 seconds, one
// that ignores SIGTERM. The call ends as stopped, the turn ends as a stop does, nothing more is
// sent, and no process of the command's group is left.
TEST_P(ToolTurn, StopEndsTheToolUnderWayAndTheTurn)
{
    // A real service takes the place of the fixture's web tools, so the stop has to reach an
    // actual network request.
    WebToolsService web;
    ASSERT_TRUE(KeyStore::setKey(u"fc-key"_s, KeyStore::webToolKeyID(u"firecrawl"_s)));
    web.refreshKeyStatus();
    // The body breaks off in the middle of its JSON and the connection stays open, so the call can
    // neither succeed nor fail by itself.
    server.route("POST", u"/v2/scrape"_s,
        FakeHttpServer::Response::json(200, R"({"success":true,"data":)").stallAfter());
    const QString groupFile = tempEnv.home() + u"/group"_s;
    const auto shell = [&](const QString &command) {
        // `$$` expands to the shell's own process id. Written to a file before the command runs,
        // it tells the test both that the command has started and which process group to look for
        // afterwards.
        return jsonText({{u"command"_s, u"echo $$ > '%1'; %2"_s.arg(groupFile, command)}});
    };
    const struct {
        const char *name;
        QString tool;
        QString arguments;
    } cases[] = {
        {"web tool", u"firecrawl_scrape"_s, jsonText({{u"url"_s, u"https://slow.example"_s}})},
        {"shell command", u"run_shell"_s, shell(u"sleep 30"_s)},
        {"shell command ignoring SIGTERM", u"run_shell"_s, shell(u"trap '' TERM; sleep 30"_s)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A file left from the shell case before would satisfy the wait below with the id of a
        // group that is already gone.
        QFile::remove(groupFile);
        enableTools({{c.tool, u"auto"_s}});
        stack->webTools = ChatTurnLinks::weakly(&web);
        // Setting the member alone is not enough; the links have to be made again for the turn to
        // use this service.
        stack->link();
        const QUuid id = conversationFor(target());
        const qsizetype before = server.requestCount();
        server.enqueue(reply(dialect(), u"Let me check."_s, {{u"call_1"_s, c.tool, c.arguments}}));
        stack->service.send(u"Check it"_s);
        // Two roles mean the user's message and the assistant's text are stored, which happens
        // before the round's tool is run.
        ASSERT_TRUE(waitUntil([&] { return roles(id).size() == 2; }));
        // The tool is under way: the command has started, or the page's request has arrived.
        qint64 group = 0;
        if (c.tool == u"run_shell") {
            ASSERT_TRUE(waitUntil([&] {
                QFile file(groupFile);
                // The shell creates the file before it writes the number. A missing or empty file
                // reads as 0, and the wait goes on.
                group = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
                return group > 1;
            }));
        } else {
            // The first request is the model's round and the second is the page fetch, both
            // received by the same server.
            ASSERT_TRUE(waitUntil([&] { return server.requestCount() - before == 2; }));
        }
        // The turn counts as streaming while a tool runs, so the user can still stop it although
        // no reply is coming in.
        ASSERT_TRUE(stack->live.isStreaming());
        stack->service.stopStreaming();
        // Well before the command's 30 seconds.
        ASSERT_TRUE(waitUntil([&] { return !stack->live.isStreaming(); }, 20s));
        // The group is still 0 in the web case, which starts no process.
        if (group > 1) {
            EXPECT_FALSE(ProcessUtil::groupAlive(group)) << "the command outlived the stop";
        }

        EXPECT_EQ(roles(id), (QStringList {u"user"_s, u"assistant"_s, u"tool"_s}));
        EXPECT_EQ(stored(id).messages[1].content, u"Let me check."_s);
        const auto record = ToolCallRecord::fromJsonText(stored(id).messages[2].content);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->result, u"Error: The tool call was stopped."_s);
        EXPECT_TRUE(record->isError);
        EXPECT_EQ(stack->live.error(), QString());
        // The page fetch reached this server too and must be allowed for: one request is expected
        // for the shell cases and two for the web case.
        const qsizetype toolRequests = c.tool == u"firecrawl_scrape" ? 1 : 0;
        EXPECT_EQ(server.requestCount() - before, 1 + toolRequests) << "no round after the stop";
    }
}

TEST_P(ToolTurn, CallsOfToolsThatWereNotOfferedAreNotAvailable)
{
    // read_file has no permission, so it is not offered; the model calls it anyway.
    enableTools({{u"list_directory"_s, u"auto"_s}});
    const QUuid id = conversationFor(target());
    // The reply has no text, so no assistant message is stored for this round and the tool record
    // is message 1 instead of 2.
    server.enqueue(reply(dialect(), QString(),
        {{u"call_1"_s, u"read_file"_s, jsonText({{u"path"_s, folder + u"/alpha.txt"_s}})}}));
    server.enqueue(reply(dialect(), u"Sorry."_s));
    sendAndWait(u"Read alpha"_s);
    EXPECT_EQ(roles(id), (QStringList {u"user"_s, u"tool"_s, u"assistant"_s}));
    const auto record = ToolCallRecord::fromJsonText(stored(id).messages[1].content);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->result, kNotOffered);
    EXPECT_TRUE(record->isError);
    // The model is told that the tool is not available and may answer in another way; the turn
    // itself does not fail.
    EXPECT_EQ(toolResultsSent(dialect(), server.lastRequest().json()), QStringList {kNotOffered});
}

TEST_P(ToolTurn, WithoutTheWebToolsLinkBuiltInCallsAnswerThatNoRuntimeIsThere)
{
    enableTools({{u"list_directory"_s, u"auto"_s}});
    // The tool lists a local folder, yet it still runs through this link. Without it the call must
    // end in an error result and not hang or crash the turn.
    stack->webTools = nullptr;
    stack->link();
    const QUuid id = conversationFor(target());
    server.enqueue(reply(dialect(), QString(), {{u"c"_s, u"list_directory"_s, listArguments()}}));
    server.enqueue(reply(dialect(), u"Hm."_s));
    sendAndWait(u"List"_s);
    const auto record = ToolCallRecord::fromJsonText(stored(id).messages[1].content);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->result, u"Tool runtime not available."_s);
    EXPECT_TRUE(record->isError);
}

// Usage reported more than once in a round: Anthropic's server tools send the final input count
// after the message start's; some chat-completions providers repeat the running totals in every
// chunk. Each round counts once, and the rounds add up.
TEST_P(ToolTurn, UsageReportedAgainWithinARoundCountsOnce)
{
    // Builds one round that reports its usage twice. `firstInput` matters for Anthropic alone,
    // where the early count is lower than the final one; in chat completions both reports carry
    // the same input.
    const auto round = [this](const QString &text, const QList<ToolCallScript> &calls,
                           qint64 firstInput, qint64 input, qint64 output) {
        QList<QByteArray> events = replyEvents(dialect(), {text}, calls,
            Usage {dialect() == Dialect::anthropic ? firstInput : input, output});
        if (dialect() == Dialect::anthropic) {
            // Goes in just ahead of the last event, so the higher input count arrives after the
            // message start's but while the reply is still open.
            events.insert(events.size() - 1,
                compact({{u"type"_s, u"message_delta"_s},
                    {u"usage"_s, QJsonObject {{u"input_tokens"_s, input}}}}));
        } else {
            // An early chunk already holds the full input and one token of output. Adding it to
            // the closing report would double the input and put the output one too high.
            events.prepend(compact({{u"choices"_s, QJsonArray {}},
                {u"usage"_s,
                    QJsonObject {{u"prompt_tokens"_s, input}, {u"completion_tokens"_s, 1}}}}));
        }
        return FakeHttpServer::Response::sse(events);
    };
    enableTools({{u"list_directory"_s, u"auto"_s}});
    const QUuid id = conversationFor(target());
    server.enqueue(
        round(u"Looking."_s, {{u"call_1"_s, u"list_directory"_s, listArguments()}}, 100, 700, 20));
    server.enqueue(round(u"Two files."_s, {}, 900, 2000, 40));
    sendAndWait(u"What files?"_s);

    const ClaudeChatMessage answer = stored(id).messages.last();
    EXPECT_EQ(answer.content, u"Two files."_s);
    // The last report of each round counts: 700 + 2000 = 2700. Adding up all reports would give
    // 3700 for Anthropic and 5400 for chat completions.
    EXPECT_EQ(answer.inputTokens, 2700);
    EXPECT_EQ(answer.outputTokens, 60);
    EXPECT_DOUBLE_EQ(
        answer.cost, 2700 / 1e6 * target().inputPrice + 60 / 1e6 * target().outputPrice);
}

// Leaves out Responses, for which the branches on the dialect in these tests have no case.
INSTANTIATE_TEST_SUITE_P(Chat, ToolTurn, ::testing::ValuesIn(kToolDialects), dialectCaseName);

TEST_F(ChatTest, ARefusalIsStoredAsTheAnswer)
{
    const QUuid id = conversationFor(targetFor(Dialect::chat));
    const auto chunk = [](const QJsonObject &delta) {
        return compact(
            {{u"choices"_s, QJsonArray {QJsonObject {{u"index"_s, 0}, {u"delta"_s, delta}}}}});
    };
    // The content is null and the text comes in `refusal`. A reader of `content` alone would end
    // the turn with an empty answer and show the user nothing.
    server.enqueue(FakeHttpServer::Response::sse(
        {chunk({{u"role"_s, u"assistant"_s}, {u"content"_s, QJsonValue::Null},
             {u"refusal"_s, u"I can't help with that."_s}}),
            "[DONE]"}));
    sendAndWait(u"Something forbidden"_s);
    EXPECT_EQ(contents(id), (QStringList {u"Something forbidden"_s, u"I can't help with that."_s}));
    EXPECT_EQ(stored(id).messages.last().role, u"assistant"_s);
    EXPECT_EQ(stack->live.error(), QString());
}

TEST_F(ChatTest, BlankPreToolTextIsDroppedButABlankAnswerIsStoredAsItCame)
{
    enableTools({{u"list_directory"_s, u"auto"_s}});
    const QUuid id = conversationFor(targetFor(Dialect::chat));
    // This text is blanks only. Stored, it would show as an empty message ahead of the tool call.
    server.enqueue(
        reply(Dialect::chat, u" \n\t"_s, {{u"c"_s, u"list_directory"_s, listArguments()}}));
    server.enqueue(reply(Dialect::chat, u"\n\n"_s, {}, std::nullopt));
    sendAndWait(u"List"_s);
    EXPECT_EQ(roles(id), (QStringList {u"user"_s, u"tool"_s, u"assistant"_s}));
    // The final answer is kept exactly as received, even when blank, so the turn has an answer to
    // hold its model and usage. AssistantTurnsWithoutTextAreNotSent shows that such a message
    // stays out of later requests.
    EXPECT_EQ(stored(id).messages.last().content, u"\n\n"_s);
}

TEST_F(ChatTest, WebToolSourcesAreStoredOnTheAnswer)
{
    enableTools({{u"web_search"_s, u"auto"_s}});
    webTools.keys = {WebToolKind::serpapi};
    // The result names one page twice and adds a mail address, to check that repeats and links
    // that are not web pages are left out.
    webTools.answer = [](const FakeWebTools::Call &) {
        return Result<QString>::success(u"See https://a.example/x and https://b.example/y and "
                                        u"https://a.example/x again, or mailto:me@example.org"_s);
    };
    const QUuid id = conversationFor(targetFor(Dialect::chat));
    server.enqueue(reply(Dialect::chat, QString(),
        {{u"c1"_s, u"web_search"_s, jsonText({{u"query"_s, u"news"_s}})}}));
    server.enqueue(reply(Dialect::chat, u"Here is the news."_s));
    sendAndWait(u"News?"_s);
    // Sources are collected from the tool's result, not from the answer's text, which holds no
    // link. They keep the order in which they first appear.
    EXPECT_EQ(stored(id).messages.last().sources,
        (QStringList {u"https://a.example/x"_s, u"https://b.example/y"_s}));
}

TEST_F(ChatTest, ResponsesModelsAreOfferedNoTools)
{
    enableTools({{u"list_directory"_s, u"auto"_s}});
    // The id is not needed, as this test looks at the request alone. The tool is enabled and
    // permitted, so its absence there must come from the kind of model.
    conversationFor(targetFor(Dialect::responses));
    server.enqueue(reply(Dialect::responses, u"ok"_s));
    sendAndWait(u"Hi"_s);
    const QJsonObject body = server.lastRequest().json();
    EXPECT_FALSE(body.contains(u"tools"_s));
    // The system prompt is the first input entry. It must not promise tools either, or the model
    // would be told to call something the request does not offer.
    EXPECT_FALSE(body.value(u"input"_s)
                     .toArray()[0]
                     .toObject()
                     .value(u"content"_s)
                     .toString()
                     .contains(u"You may call"_s));
}

} // namespace
