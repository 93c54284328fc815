/*
 * Runs lists of tool calls through runToolCalls() with a context whose links lead back into the
 * fixture: the permission table, the approval question, the web tools, the MCP server, the sources
 * and the message store. Each call that is handled ends as a record, which is returned with the
 * call and stored as a message, whether the tool ran or was declined. Tests that need to act in
 * the middle start the task without awaiting it, wait for the question, then answer or cancel and
 * collect the outcome. The last tests cover the text shown for approval and the reading of the
 * stored permission table.
 */
#include "TestSupport.h"

#include "FakeWebTools.h"
#include "ToolPrinters.h"

#include "core/Clock.h"
#include "core/JsonUtil.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/tools/ChatToolsConfig.h"
#include "services/tools/SourceLinks.h"
#include "services/tools/ToolApproval.h"
#include "services/tools/ToolCall.h"
#include "services/tools/ToolCallRunner.h"

#include <QJsonArray>

namespace {

using testsupport::await;
using testsupport::waitUntil;

// The same text serves for a tool that is denied, for one that has no entry in the table and for a
// no from the user.
const QString kDeclined
    = u"The user declined this tool call. Adjust your approach or ask the user."_s;
const QString kNotOffered = u"This tool is not available in this conversation."_s;
const QString kStopped = u"Error: The tool call was stopped."_s;

// The result is left unset; the runner fills it in. The arguments are raw text and need not be
// valid JSON, which some tests use.
ToolCall call(const QString &id, const QString &tool, const QString &argumentsText)
{
    return ToolCall {id, tool, argumentsText};
}

// Replaces the whole table. A tool left out of it is declined without a question.
void setChatPermissions(const QJsonObject &table)
{
    UserDefaults::standard().setValue(SettingsKeys::chatToolPermissions.name, table);
}

// The approval sheet as the tests see it: the one open question, and what a stop does.
struct ApprovalDesk {
    std::optional<PendingToolApproval> pending;
    int asked = 0;

    // The second function withdraws a question only if its id is still the open one, so a late
    // withdrawal cannot remove a newer question. Both refer to this desk, which has to outlive
    // them.
    ToolApproval::Publisher publisher()
    {
        return {[this](const PendingToolApproval &question) {
                    pending = question;
                    ++asked;
                },
            [this](const QUuid &id) {
                if (pending && pending->id == id)
                    pending.reset();
            }};
    }

    bool waitForQuestion()
    {
        return waitUntil([this] { return pending.has_value(); });
    }

    // Needs an open question; call waitForQuestion() first.
    void answer(bool allow)
    {
        // Answering withdraws the question, which empties `pending`. The copy keeps the question
        // alive until respond() has returned.
        const PendingToolApproval question = *pending;
        question.respond(allow);
    }
};

// A conversation store of one conversation, and regular chat's links around the runner.
class ToolCalls : public testsupport::TempEnvTest {
protected:
    void SetUp() override
    {
        context.conversationID = conversationID;
        context.model = u"claude-test"_s;
        // A call of a tool outside this list is turned away before its permission counts. One test
        // relies on exa_search being absent.
        context.offeredToolIDs = {u"web_search"_s, u"exa_answer"_s, u"read_file"_s,
            u"mcp__files__read"_s, u"run_shell"_s};
        // The tests cancel through the fixture's own token, and the context's copy has to see it.
        context.cancel = cancel;
        // A function and not a value, so that the runner can read the table anew for each call.
        context.permissions = [] { return ChatToolsConfig::permissions(); };
        context.askUser = [this](ToolCall c) {
            return ToolApproval::ask(
                c.name, ToolApproval::prettyArgumentsText(c.argumentsJSON), desk.publisher());
        };
        // Looked up when needed, so a test can take the web tools away between two runs by
        // clearing webLinked.
        context.webTools = [this]() -> WebTools * { return webLinked ? &web : nullptr; };
        context.addSources = [this](const QStringList &links) { SourceLinks::add(sources, links); };
        // Messages for another conversation, or for one that is gone, are dropped without an
        // error.
        context.storeToolMessage = [this](const QUuid &id, const ClaudeChatMessage &message) {
            if (id == conversationID && conversationExists)
                stored.append(message);
        };
    }

    // Not part of the set-up: until this is called the context has no MCP link. The function is a
    // coroutine, and its captured pointer lives in the function object and not in the coroutine,
    // so context.callMCP must not be replaced while a call is under way.
    void linkMCP()
    {
        context.callMCP = [this](QString id, QJsonObject arguments,
                              CancelToken) -> QCoro::Task<ToolCallRecord> {
            mcpCalls.append(id);
            co_return ToolCallRecord {
                id, JsonUtil::compact(arguments), u"from the server"_s, false};
        };
    }

    // If the wait yields nothing within 20 seconds, the list is empty, and the size checks of the
    // tests report it.
    QList<ToolCall> run(const QList<ToolCall> &calls)
    {
        return await(runToolCalls(calls, context), 20s).value_or(QList<ToolCall> {});
    }

    // Checks the fields that a tool message must leave at their defaults, then decodes the
    // content. Content that cannot be decoded becomes a blank record, so the comparison in the
    // test fails. These are EXPECT checks because ASSERT cannot be used in a function that returns
    // a value.
    QList<ToolCallRecord> storedRecords() const
    {
        QList<ToolCallRecord> records;
        for (const ClaudeChatMessage &message : stored) {
            EXPECT_EQ(message.role, u"tool"_s);
            EXPECT_EQ(message.model, u"claude-test"_s);
            EXPECT_EQ(message.inputTokens + message.outputTokens, 0);
            EXPECT_EQ(message.cost, 0);
            EXPECT_FALSE(message.liked);
            EXPECT_TRUE(message.sources.isEmpty() && message.imagePaths.isEmpty()
                && message.attachmentNames.isEmpty());
            records.append(
                ToolCallRecord::fromJsonText(message.content).value_or(ToolCallRecord {}));
        }
        return records;
    }

    const QUuid conversationID = QUuid::createUuid();
    CancelToken cancel;
    FakeWebTools web;
    bool webLinked = true;
    bool conversationExists = true;
    ApprovalDesk desk;
    QStringList sources;
    QStringList mcpCalls;
    QList<ClaudeChatMessage> stored;
    // Declared last and therefore destroyed first: its functions use the members above.
    ToolCallContext context;
};

TEST_F(ToolCalls, AutoUnlistedAndApprovedCallsInOrder)
{
    web.keys = {WebToolKind::serpapi};
    // read_file is offered but has no entry here, so the second call is declined without a
    // question.
    setChatPermissions({{u"web_search"_s, u"auto"_s}, {u"exa_answer"_s, u"ask"_s}});
    // Not awaited yet: the task has to stop at the question so that the test can look at what is
    // stored and then answer.
    auto task = runToolCalls({call(u"c1"_s, u"web_search"_s, u"{\"query\":\"a\"}"_s),
                                 call(u"c2"_s, u"read_file"_s, u"{\"path\": \"/etc/hosts\"}"_s),
                                 call(u"c3"_s, u"exa_answer"_s, u"{\"query\":\"b\"}"_s)},
        context);
    ASSERT_TRUE(desk.waitForQuestion());
    EXPECT_EQ(desk.pending->toolName, u"exa_answer"_s);
    EXPECT_EQ(stored.size(), 2); // the first two are stored before the question is asked
    desk.answer(true);
    EXPECT_FALSE(desk.pending); // withdrawn by the answer
    const auto outcomes = await(std::move(task)).value_or(QList<ToolCall> {});

    const QList<ToolCallRecord> records {
        {u"web_search"_s, u"{\"query\":\"a\"}"_s, u"run result"_s, false},
        {u"read_file"_s, u"{\"path\": \"/etc/hosts\"}"_s, kDeclined, true},
        {u"exa_answer"_s, u"{\"query\":\"b\"}"_s, u"exaAnswer result"_s, false},
    };
    const QList<ToolCall> expected {
        {u"c1"_s, u"web_search"_s, u"{\"query\":\"a\"}"_s, records[0]},
        {u"c2"_s, u"read_file"_s, u"{\"path\": \"/etc/hosts\"}"_s, records[1]},
        {u"c3"_s, u"exa_answer"_s, u"{\"query\":\"b\"}"_s, records[2]},
    };
    EXPECT_EQ(outcomes, expected);
    EXPECT_EQ(storedRecords(), records);
    // Three calls, one question: neither the permitted nor the unlisted call asks.
    EXPECT_EQ(desk.asked, 1);
}

TEST_F(ToolCalls, DeniedAndDeclinedCallsKeepTheArgumentsAsSent)
{
    setChatPermissions({{u"web_search"_s, u"deny"_s}, {u"exa_answer"_s, u"ask"_s}});
    // The first call carries broken JSON. It is denied before anything needs to read the
    // arguments, so the record can hold them exactly as sent.
    auto task = runToolCalls({call(u"c1"_s, u"web_search"_s, u"{\"query\": oops"_s),
                                 call(u"c2"_s, u"exa_answer"_s, u"{ \"query\" : \"q\" }"_s)},
        context);
    ASSERT_TRUE(desk.waitForQuestion());
    desk.answer(false);
    const auto outcomes = await(std::move(task)).value_or(QList<ToolCall> {});
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes[0].result.value(),
        (ToolCallRecord {u"web_search"_s, u"{\"query\": oops"_s, kDeclined, true}));
    EXPECT_EQ(outcomes[1].result.value(),
        (ToolCallRecord {u"exa_answer"_s, u"{ \"query\" : \"q\" }"_s, kDeclined, true}));
    EXPECT_TRUE(web.calls.isEmpty());
    // Declined calls are stored too, so the conversation shows them.
    EXPECT_EQ(stored.size(), 2);
}

TEST_F(ToolCalls, AnExecutedCallRecordsTheCompactArguments)
{
    setChatPermissions({{u"exa_answer"_s, u"auto"_s}});
    const auto outcomes = run({call(u"c1"_s, u"exa_answer"_s, u"{ \"query\" :  \"q\" }"_s),
        call(u"c2"_s, u"exa_answer"_s, u"[1, 2]"_s)});
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes[0].result->arguments, u"{\"query\":\"q\"}"_s);
    // "[1, 2]" is valid JSON but not an object. The tool still runs, with no arguments, and the
    // record shows what it was given and not what was sent.
    EXPECT_EQ(outcomes[1].result->arguments, u"{}"_s);
    EXPECT_EQ(web.calls.at(1).arguments, QJsonObject());
}

TEST_F(ToolCalls, ASettingsChangeAppliesFromTheNextCall)
{
    setChatPermissions({{u"exa_answer"_s, u"auto"_s}});
    // The table is changed while the first call is running. That call still ends normally, and the
    // second one reads "deny".
    web.answer = [](const FakeWebTools::Call &) {
        setChatPermissions({{u"exa_answer"_s, u"deny"_s}});
        return Result<QString>::success(u"answered"_s);
    };
    const auto outcomes
        = run({call(u"c1"_s, u"exa_answer"_s, u"{}"_s), call(u"c2"_s, u"exa_answer"_s, u"{}"_s)});
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes[0].result->result, u"answered"_s);
    EXPECT_EQ(outcomes[1].result->result, kDeclined);
    EXPECT_EQ(web.calls.size(), 1);
}

// What the chat service's stop does while the sheet is open: answer no, clear, cancel.
TEST_F(ToolCalls, StopWhileAskingDeclinesThatCallAndRunsNoMore)
{
    setChatPermissions({{u"exa_answer"_s, u"auto"_s}, {u"web_search"_s, u"ask"_s}});
    auto task = runToolCalls({call(u"c1"_s, u"exa_answer"_s, u"{}"_s),
                                 call(u"c2"_s, u"web_search"_s, u"{\"query\":\"x\"}"_s),
                                 call(u"c3"_s, u"exa_answer"_s, u"{}"_s)},
        context);
    ASSERT_TRUE(desk.waitForQuestion());
    desk.answer(false);
    desk.pending.reset();
    // The answer came before the cancel, so the second call ends as declined and not as stopped.
    // The third is not handled at all and leaves no outcome.
    cancel.cancel();
    const auto outcomes = await(std::move(task)).value_or(QList<ToolCall> {});
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes[0].result->result, u"exaAnswer result"_s);
    EXPECT_EQ(outcomes[1].result->result, kDeclined);
    EXPECT_EQ(web.calls.size(), 1);
    EXPECT_EQ(stored.size(), 2);
}

// A stop while a call runs reaches that call, whatever runs it: it ends at once as stopped,
// and the calls after it are not handled.
TEST_F(ToolCalls, AStopEndsTheCallUnderWay)
{
    setChatPermissions({{u"exa_answer"_s, u"auto"_s}, {u"mcp__files__read"_s, u"auto"_s},
        {u"run_shell"_s, u"auto"_s}});
    // The web call gives no answer of its own, so only the stop can end it.
    web.hangs = true;
    context.callMCP
        = [](QString id, QJsonObject, CancelToken cancel) -> QCoro::Task<ToolCallRecord> {
        // Waits for an hour unless the token is cancelled, so the case ends in time only if the
        // runner passes its token on.
        auto wait = Sleeper::system().sleep(std::chrono::hours(1), cancel);
        co_await wait;
        // This text differs from the one expected below: the outcome of a stopped call carries the
        // runner's wording, whatever the tool itself returned.
        co_return ToolCallRecord {
            id, u"{}"_s, u"Error: MCP 'files': the call was stopped."_s, true};
    };
    const struct {
        const char *name;
        ToolCall call;
    } cases[] = {
        {"web tool", call(u"c1"_s, u"exa_answer"_s, u"{}"_s)},
        {"MCP tool", call(u"c1"_s, u"mcp__files__read"_s, u"{}"_s)},
        {"shell command", call(u"c1"_s, u"run_shell"_s, u"{\"command\":\"sleep 30\"}"_s)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A cancelled token stays cancelled, so each case needs a new one.
        CancelToken stop;
        context.cancel = stop;
        stored.clear();
        auto task = runToolCalls({c.call, call(u"c2"_s, u"exa_answer"_s, u"{}"_s)}, context);
        // Gives the call time to begin, so that the stop meets it at work and not before its
        // start.
        testsupport::spin(300ms);
        EXPECT_TRUE(stored.isEmpty()) << "the call is still running";
        stop.cancel();
        // Well before the command's 30 seconds.
        const auto outcomes = await(std::move(task), 20s).value_or(QList<ToolCall> {});
        ASSERT_EQ(outcomes.size(), 1);
        EXPECT_EQ(outcomes[0].result->result, kStopped);
        EXPECT_TRUE(outcomes[0].result->isError);
        EXPECT_EQ(storedRecords(), QList<ToolCallRecord> {outcomes[0].result.value()});
    }
    // The one call comes from the first case. The second call of each list would also have gone to
    // the web tools, so none of those was started.
    EXPECT_EQ(web.calls.size(), 1);
}

TEST_F(ToolCalls, AStopBeforeTheFirstCallHandlesNothing)
{
    setChatPermissions({{u"exa_answer"_s, u"auto"_s}});
    // Unlike a stop during a call, this leaves no record of a stopped call: the list is empty.
    cancel.cancel();
    EXPECT_TRUE(run({call(u"c1"_s, u"exa_answer"_s, u"{}"_s)}).isEmpty());
    EXPECT_TRUE(stored.isEmpty());
}

TEST_F(ToolCalls, OnlyTheFirstAnswerCounts)
{
    setChatPermissions({{u"exa_answer"_s, u"ask"_s}});
    auto task = runToolCalls({call(u"c1"_s, u"exa_answer"_s, u"{}"_s)}, context);
    ASSERT_TRUE(desk.waitForQuestion());
    // The first answer withdraws the question from the desk, so a copy is needed for the second
    // answer. The copies share one state.
    const PendingToolApproval question = *desk.pending;
    question.respond(true);
    question.respond(false);
    EXPECT_TRUE(question.isAnswered());
    const auto outcomes = await(std::move(task)).value_or(QList<ToolCall> {});
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].result->result, u"exaAnswer result"_s);
}

TEST_F(ToolCalls, AQuestionNobodyKeepsCountsAsNo)
{
    setChatPermissions({{u"exa_answer"_s, u"ask"_s}});
    // The empty publisher shows the question to nobody, so it can never be answered. It has to end
    // as a no, or the run would wait for ever.
    context.askUser = [](ToolCall c) { return ToolApproval::ask(c.name, c.argumentsJSON, {}); };
    const auto outcomes = run({call(u"c1"_s, u"exa_answer"_s, u"{}"_s)});
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].result->result, kDeclined);
}

// A call of a tool the request did not offer is not run, whatever its permission says, and
// nobody is asked: the model and the row read that the tool is not available, not that the
// user declined.
TEST_F(ToolCalls, ACallOfAToolNotOfferedIsNotAvailable)
{
    // The permission of exa_search is "auto", so only the check against the offered tools can stop
    // this call. That check comes before the table.
    setChatPermissions({{u"exa_search"_s, u"auto"_s}, {u"exa_answer"_s, u"ask"_s}});
    context.offeredToolIDs = {u"exa_answer"_s};
    const auto outcomes = run({call(u"c1"_s, u"exa_search"_s, u"{\"query\":\"x\"}"_s)});
    ASSERT_EQ(outcomes.size(), 1);
    const ToolCallRecord expected {u"exa_search"_s, u"{\"query\":\"x\"}"_s, kNotOffered, true};
    EXPECT_EQ(outcomes[0].result.value(), expected);
    EXPECT_EQ(storedRecords(), QList<ToolCallRecord> {expected});
    EXPECT_TRUE(web.calls.isEmpty());
    EXPECT_EQ(desk.asked, 0);
}

TEST_F(ToolCalls, UnreadablePermissionsDeclineEverything)
{
    // The number 1 belongs to another tool, but it makes the whole table unreadable, and the
    // "auto" of exa_answer is lost with it.
    setChatPermissions({{u"exa_answer"_s, u"auto"_s}, {u"web_search"_s, 1}});
    const auto outcomes = run({call(u"c1"_s, u"exa_answer"_s, u"{}"_s)});
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].result->result, kDeclined);
}

// Where a permitted call goes, by which links the chat service holds.
TEST_F(ToolCalls, DispatchFollowsTheLinks)
{
    setChatPermissions({{u"mcp__files__read"_s, u"auto"_s}, {u"exa_answer"_s, u"auto"_s}});
    // The space after each colon shows how far a call came: a record of an executed call has the
    // compact form {"p":1}, one that found nothing to run it keeps the text as sent.
    const QList<ToolCall> calls {call(u"m"_s, u"mcp__files__read"_s, u"{\"p\": 1}"_s),
        call(u"b"_s, u"exa_answer"_s, u"{\"q\": 1}"_s)};

    linkMCP();
    auto outcomes = run(calls);
    EXPECT_EQ(outcomes[0].result.value(),
        (ToolCallRecord {u"mcp__files__read"_s, u"{\"p\":1}"_s, u"from the server"_s, false}));
    EXPECT_EQ(mcpCalls, QStringList {u"mcp__files__read"_s});
    EXPECT_EQ(outcomes[1].result->result, u"exaAnswer result"_s);

    // Without the MCP link the call reaches the built-in executor, which knows no such tool.
    context.callMCP = nullptr;
    outcomes = run(calls);
    // The compact arguments show that the built-in executor took the call and rejected the name
    // itself.
    EXPECT_EQ(outcomes[0].result.value(),
        (ToolCallRecord {u"mcp__files__read"_s, u"{\"p\":1}"_s,
            u"Error: unknown builtin tool 'mcp__files__read'."_s, true}));

    // Without the web-tools link no built-in call runs.
    webLinked = false;
    outcomes = run(calls);
    const QString noRuntime = u"Tool runtime not available."_s;
    // No executor was reached, so the arguments keep their space.
    EXPECT_EQ(outcomes[0].result.value(),
        (ToolCallRecord {u"mcp__files__read"_s, u"{\"p\": 1}"_s, noRuntime, true}));
    EXPECT_EQ(outcomes[1].result.value(),
        (ToolCallRecord {u"exa_answer"_s, u"{\"q\": 1}"_s, noRuntime, true}));
    // One call of exa_answer in each of the first two runs. The third run adds none.
    EXPECT_EQ(web.calls.size(), 2);
    EXPECT_EQ(mcpCalls.size(), 1);
}

TEST_F(ToolCalls, SuccessfulWebResultsFeedTheSources)
{
    setChatPermissions({{u"web_search"_s, u"auto"_s}, {u"mcp__files__read"_s, u"auto"_s}});
    web.keys = {WebToolKind::serpapi};
    // The first link stands twice, and 15 others follow. The twelve sources are then the first
    // link and site0 to site10.
    QString text = u"1. https://dup.example/a\n2. https://dup.example/a (again)\n"_s;
    for (int i = 0; i < 15; ++i)
        text += u"- https://site%1.example/page\n"_s.arg(i);
    web.answer = [&](const FakeWebTools::Call &) { return Result<QString>::success(text); };
    // This call runs first and succeeds. If links from MCP results were collected, this one would
    // head the list of sources.
    context.callMCP = [](QString id, QJsonObject, CancelToken) -> QCoro::Task<ToolCallRecord> {
        co_return ToolCallRecord {id, u"{}"_s, u"see https://mcp.example/x"_s, false};
    };
    run({call(u"m"_s, u"mcp__files__read"_s, u"{}"_s),
        call(u"w"_s, u"web_search"_s, u"{\"query\":\"q\"}"_s)});
    ASSERT_EQ(sources.size(), 12);
    EXPECT_EQ(sources.first(), u"https://dup.example/a"_s);
    EXPECT_EQ(sources.last(), u"https://site10.example/page"_s);

    // Emptied, because a full list would hide whether the failed call adds anything.
    sources.clear();
    web.answer = [](const FakeWebTools::Call &) {
        // The error text holds a link as well, so the test shows that a failed result is not
        // searched for sources.
        return Result<QString>::failure(ServiceError::api(u"see https://error.example"_s));
    };
    run({call(u"w"_s, u"web_search"_s, u"{\"query\":\"q\"}"_s)});
    EXPECT_TRUE(sources.isEmpty());
}

TEST_F(ToolCalls, AGoneConversationStoresNothingButTheResultReturns)
{
    setChatPermissions({{u"exa_answer"_s, u"auto"_s}});
    // The conversation disappears while the call is running, after the run has begun and before
    // its result could be stored.
    web.answer = [this](const FakeWebTools::Call &) {
        conversationExists = false;
        return Result<QString>::success(u"late"_s);
    };
    const auto outcomes = run({call(u"c1"_s, u"exa_answer"_s, u"{}"_s)});
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].result->result, u"late"_s);
    EXPECT_TRUE(stored.isEmpty());
}

// An agent run: its own table, its status line, no sources.
TEST_F(ToolCalls, AnAgentRunUsesItsOwnTableAndStatus)
{
    // The chat table is empty and would decline everything, so a call that runs must have been
    // permitted by the agent's table.
    setChatPermissions({});
    const QMap<QString, ToolPermission> agentTable {{u"exa_answer"_s, ToolPermission::autoRun}};
    context.permissions = [agentTable] { return agentTable; };
    // An agent run has no place for sources, and the runner has to manage without this link.
    context.addSources = nullptr;
    QStringList status;
    context.callStarting = [&](const QString &tool) { status.append(tool); };
    const auto outcomes
        = run({call(u"c1"_s, u"exa_answer"_s, u"{\"query\":\"https://x.example\"}"_s),
            call(u"c2"_s, u"web_search"_s, u"{}"_s)});
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_FALSE(outcomes[0].result->isError);
    EXPECT_EQ(outcomes[1].result->result, kDeclined);
    // The status is reported for the declined call as well, so it comes before the permission is
    // applied.
    EXPECT_EQ(status, (QStringList {u"exa_answer"_s, u"web_search"_s}));
    EXPECT_TRUE(sources.isEmpty());
}

struct PrettyCase {
    const char *name;
    QString arguments;
    QString shown;
};

void PrintTo(const PrettyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ApprovalText : public ::testing::TestWithParam<PrettyCase> { };

TEST_P(ApprovalText, SortsKeysOrShowsTheTextAsSent)
{
    EXPECT_EQ(ToolApproval::prettyArgumentsText(GetParam().arguments), GetParam().shown);
}

// Objects and arrays are printed anew, indented by four spaces and with sorted keys in every
// object, also those inside arrays. Anything else is shown unchanged, so the user still sees
// broken arguments as they were sent.
const PrettyCase kPrettyCases[] = {
    {"keys_sorted_at_every_level", u"{\"b\":1,\"a\":{\"d\":[2],\"c\":\"x\"}}"_s,
        u"{\n    \"a\": {\n        \"c\": \"x\",\n        \"d\": [\n            2\n        ]\n    "
        u"},\n"
        "    \"b\": 1\n}"_s},
    {"array", u"[{\"z\":1,\"y\":2}]"_s,
        u"[\n    {\n        \"y\": 2,\n        \"z\": 1\n    }\n]"_s},
    {"broken_json_unchanged", u"{\"path\": \"/tmp"_s, u"{\"path\": \"/tmp"_s},
    {"bare_number_unchanged", u"42"_s, u"42"_s},
    {"empty_unchanged", u""_s, u""_s},
};

INSTANTIATE_TEST_SUITE_P(ToolApproval, ApprovalText, ::testing::ValuesIn(kPrettyCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ToolApproval, AgentArgumentsArePrettyPrinted)
{
    EXPECT_EQ(ToolApproval::prettyArguments({{u"b"_s, 1}, {u"a"_s, u"x"_s}}),
        u"{\n    \"a\": \"x\",\n    \"b\": 1\n}"_s);
    // Even an empty object is printed over two lines.
    EXPECT_EQ(ToolApproval::prettyArguments({}), u"{\n}"_s);
}

// Reading rules of the chat permission table.
struct PermissionCase {
    const char *name;
    // No value means that the setting was never written, which is a different case from a stored
    // value of the wrong kind.
    std::optional<QJsonValue> stored;
    QMap<QString, ToolPermission> expected;
};

void PrintTo(const PermissionCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChatPermissions : public testsupport::TempEnvTest,
                        public ::testing::WithParamInterface<PermissionCase> { };

TEST_P(ChatPermissions, ReadAfreshUnderTheRules)
{
    if (GetParam().stored)
        UserDefaults::standard().setValue(
            SettingsKeys::chatToolPermissions.name, *GetParam().stored);
    EXPECT_EQ(ChatToolsConfig::permissions(), GetParam().expected);
}

// Two kinds of wrong entry are treated differently. An unknown word such as "Auto" with a capital
// costs only its own entry, so "b" is kept. A value that is not a text empties the table,
// including the valid entry for "a". In both cases the tool concerned is not permitted.
const PermissionCase kPermissionCases[] = {
    {"absent", std::nullopt, {}},
    {"valid_entries", QJsonObject {{u"a"_s, u"auto"_s}, {u"b"_s, u"ask"_s}, {u"c"_s, u"deny"_s}},
        {{u"a"_s, ToolPermission::autoRun}, {u"b"_s, ToolPermission::ask},
            {u"c"_s, ToolPermission::deny}}},
    {"capitalised_entry_left_out", QJsonObject {{u"a"_s, u"Auto"_s}, {u"b"_s, u"ask"_s}},
        {{u"b"_s, ToolPermission::ask}}},
    {"one_value_not_a_text_empties_all", QJsonObject {{u"a"_s, u"auto"_s}, {u"b"_s, true}}, {}},
    {"not_an_object", QJsonArray {u"auto"_s}, {}},
};

INSTANTIATE_TEST_SUITE_P(ChatToolsConfig, ChatPermissions, ::testing::ValuesIn(kPermissionCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
