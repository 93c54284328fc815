// One connection against the fake server: the messages it sends, its handling of every way a
// server can misbehave, and that no process of the server outlives the connection.

#include "McpTestSupport.h"
#include "StartingChild.h"

#include "core/JsonUtil.h"
#include "services/mcp/MCPProcess.h"

#include <QJsonArray>
#include <QProcess>

#include <cerrno>
#include <csignal>

namespace {

using mcptest::connectLimits;
using mcptest::fakeConfig;
using mcptest::quickLimits;

// Gives each test a temporary home for the files the fake server writes, and a shortcut to a
// connection that is ready for calls.
class ConnectionTest : public testsupport::TempEnvTest {
protected:
    QString file(const QString &name) const { return tempEnv.home() + u'/' + name; }

    //! A connection to the fake, past its handshake, and the process group of its server.
    std::unique_ptr<MCPConnection> ready(const QString &name, qint64 &pgid)
    {
        // The fake reports its process group through this file, because the connection is not
        // asked for it. Tests need the number to check afterwards that the whole group is gone.
        const QString pgidFile = file(name + u".pgid"_s);
        auto connection = std::make_unique<MCPConnection>(
            fakeConfig(name, {u"--pgid-file="_s + pgidFile}), connectLimits());
        // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning a
        // pointer can't do. The connection is therefore handed back even after a failure, and
        // callers that depend on the group check `pgid` themselves.
        EXPECT_EQ(connection->start(), QString());
        EXPECT_EQ(testsupport::await(connection->initialize()), QString());
        pgid = mcptest::readPgid(pgidFile);
        return connection;
    }
};

TEST_F(ConnectionTest, SendsHandshakeListingAndCallInOrder)
{
    // The fake logs each line it receives, so the test can check the actual messages and not just
    // their effect.
    const QString log = file(u"received.log"_s);
    MCPConnection connection(fakeConfig(u"fake"_s, {u"--log="_s + log}), connectLimits());
    ASSERT_EQ(connection.start(), QString());
    const auto init = testsupport::await(connection.initialize());
    ASSERT_EQ(init, QString());
    const auto call = testsupport::await(
        connection.callTool(u"echo"_s, QJsonObject {{u"message"_s, u"hi there"_s}}));
    ASSERT_TRUE(call && call->ok()) << (call ? call->error->text.toStdString() : "no result");
    EXPECT_EQ(call->value(), u"Echo: hi there"_s);
    connection.stop();

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    // One line per message: initialize, the initialized notification, tools/list and tools/call.
    // The first three come from initialize() alone.
    ASSERT_EQ(lines.size(), 4);
    // Compact JSON has no spaces between tokens, so a space may appear only in the line that
    // carries the text "hi there".
    for (const QByteArray &line : lines)
        EXPECT_FALSE(line.contains(' ') && !line.contains("hi there"))
            << "not compact: " << line.constData();
    const auto initialize = JsonUtil::parseObject(lines[0]);
    const auto initialized = JsonUtil::parseObject(lines[1]);
    const auto list = JsonUtil::parseObject(lines[2]);
    const auto toolsCall = JsonUtil::parseObject(lines[3]);
    ASSERT_TRUE(initialize && initialized && list && toolsCall);

    // Parsed objects are compared, so the order of keys doesn't matter. The ids run 1, 2, 3 over
    // the requests; the notification has none and uses up no number.
    EXPECT_EQ(*initialize, JsonUtil::parseObject(R"({"jsonrpc":"2.0","id":1,"method":"initialize",
        "params":{"protocolVersion":"2025-06-18","capabilities":{},
                  "clientInfo":{"name":"Tavrine","version":"1.0"}}})"));
    EXPECT_EQ(*initialized,
        JsonUtil::parseObject(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(*list, JsonUtil::parseObject(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
    EXPECT_EQ(*toolsCall, JsonUtil::parseObject(R"({"jsonrpc":"2.0","id":3,"method":"tools/call",
        "params":{"name":"echo","arguments":{"message":"hi there"}}})"));
    EXPECT_EQ(connection.tools().size(), 17);
    // The id joins the configured server name and the tool's own name: "fake" and "echo" give
    // "mcp__fake__echo".
    EXPECT_EQ(connection.tools().first().id, u"mcp__fake__echo"_s);
}

// What a misbehaving server ends in. Each row starts the fake with `arguments`, runs the
// handshake and, when `tool` is set, one call; the outcome is the first failure's text
// (empty for success). Afterwards the connection is stopped and the server's whole group
// must be gone.
struct FailureCase {
    const char *name;
    QStringList arguments;
    QString tool;
    QString expected; // "%1" stands for the server's name
};

// GoogleTest finds this by the argument's type and uses it to describe a parameter; without it a
// failing row would be printed as raw bytes.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

// Some rows are about tolerance: an error reply to initialize, a slow start, an empty tool list
// and noise around the replies must all end in success. In the oversized rows 3,000,000 bytes
// stand against a limit of 1,048,576.
const FailureCase kFailureCases[] = {
    {"no_reply_to_initialize", {u"--init=none"_s}, {}, u"MCP '%1' timed out on initialize."_s},
    {"error_reply_to_initialize_goes_on", {u"--init=error"_s}, u"echo"_s, {}},
    {"no_reply_to_tools_list", {u"--list=none"_s}, {}, u"MCP '%1' timed out on tools/list."_s},
    {"error_reply_to_tools_list", {u"--list=error"_s}, {},
        u"MCP '%1': tools/list returned no tools."_s},
    {"tools_list_with_a_non_object", {u"--list=not-objects"_s}, {},
        u"MCP '%1': tools/list returned no tools."_s},
    {"empty_tool_list_succeeds", {u"--list=empty"_s}, {}, {}},
    {"exits_at_start", {u"--exit-at-start"_s}, {}, u"MCP server '%1' exited."_s},
    {"slow_start_within_the_time_out", {u"--slow-start=800"_s}, u"echo"_s, {}},
    {"noise_notifications_and_foreign_ids_around_replies", {u"--noise"_s}, u"echo"_s, {}},
    {"dies_mid_call", {}, u"die"_s, u"MCP server '%1' exited."_s},
    {"never_answers_a_call", {}, u"hang"_s, u"MCP '%1' timed out on tools/call."_s},
    {"reply_id_as_text_never_matches", {}, u"string_id"_s, u"MCP '%1' timed out on tools/call."_s},
    {"enormous_reply_line", {u"--huge-bytes=3000000"_s}, u"huge"_s,
        u"MCP server '%1' sent a message larger than 1 MB."_s},
    {"enormous_handshake_line", {u"--init=huge"_s, u"--huge-bytes=3000000"_s}, {},
        u"MCP server '%1' sent a message larger than 1 MB."_s},
    {"tool_error_result", {}, u"fail"_s, u"it failed"_s},
    {"json_rpc_error_of_a_call", {}, u"rpc_error"_s, u"bad things"_s},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class FailureTest : public ConnectionTest, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(FailureTest, EndsInItsTextAndLeavesNoProcess)
{
    const FailureCase &c = GetParam();
    const QString pgidFile = file(u"pgid"_s);
    // Only the rows about a time-out wait the short time; the others get the product's waits,
    // which a sanitized stand-in on a busy machine may need.
    const bool timesOut = c.expected.contains(u"timed out"_s);
    MCPConnection::Limits limits = timesOut ? quickLimits() : MCPConnection::Limits {};
    // Set for every row, so that the "1 MB" in the expected texts doesn't depend on the default
    // limit.
    limits.maxLineBytes = 1024 * 1024;
    MCPConnection connection(
        fakeConfig(u"odd-one"_s, c.arguments + QStringList {u"--pgid-file="_s + pgidFile}), limits);
    ASSERT_EQ(connection.start(), QString());
    // Read before the handshake, so that the group is known even for rows in which the server
    // exits or the handshake fails. A 0 here means the fake never wrote its file, and the last
    // check would have no group to look at.
    const qint64 pgid = mcptest::readPgid(pgidFile);
    ASSERT_GT(pgid, 1);

    // An await that runs out of its 150 seconds has no value; "(hung)" then matches no expected
    // text, and the row fails with a readable outcome.
    QString outcome = testsupport::await(connection.initialize(), 150s).value_or(u"(hung)"_s);
    // The call is made only after a successful handshake, so `outcome` keeps the first failure.
    // Rows without a tool end with the handshake.
    if (outcome.isEmpty() && !c.tool.isEmpty()) {
        const auto call = testsupport::await(
            connection.callTool(c.tool, QJsonObject {{u"message"_s, u"hi"_s}}), 150s);
        ASSERT_TRUE(call);
        outcome = call->ok() ? QString() : call->error->text;
        if (call->ok()) {
            EXPECT_EQ(call->value(), u"Echo: hi"_s);
        }
    }
    // "MCP '%1' timed out on initialize." becomes "MCP 'odd-one' timed out on initialize.". Texts
    // without a placeholder, such as "it failed", pass through unchanged.
    EXPECT_EQ(outcome, c.expected.arg(u"odd-one"_s));

    connection.stop();
    EXPECT_TRUE(mcptest::groupEnds(pgid)) << "the server's processes outlived the connection";
}

INSTANTIATE_TEST_SUITE_P(Server, FailureTest, ::testing::ValuesIn(kFailureCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, FailedConnectionFailsLaterRequestsAtOnce)
{
    // The waits keep their defaults, since this failure comes from the size of a line and not from
    // a time-out.
    MCPConnection::Limits limits;
    limits.maxLineBytes = 1024 * 1024;
    MCPConnection connection(fakeConfig(u"big"_s, {u"--huge-bytes=3000000"_s}), limits);
    ASSERT_EQ(connection.start(), QString());
    ASSERT_EQ(testsupport::await(connection.initialize()), QString());
    const auto huge = testsupport::await(connection.callTool(u"huge"_s, {}));
    ASSERT_TRUE(huge && !huge->ok());
    // The fake would normally answer echo, so a failure here comes from the connection's earlier
    // one. The whole error is compared, not just its text: later requests report what first broke
    // the connection.
    const auto after = testsupport::await(connection.callTool(u"echo"_s, {}), 10s);
    ASSERT_TRUE(after && !after->ok());
    EXPECT_EQ(after->error, huge->error);
    connection.stop();
}

TEST_F(ConnectionTest, LateReplyIsDroppedAndTheConnectionGoesOn)
{
    MCPConnection::Limits limits = quickLimits();
    // Shorter than the 800 ms the tool takes, so the call times out first. The handshake keeps its
    // 10 seconds, as the server still has to start.
    limits.callTimeout = 300ms;
    MCPConnection connection(fakeConfig(u"late"_s), limits);
    ASSERT_EQ(connection.start(), QString());
    ASSERT_EQ(testsupport::await(connection.initialize()), QString());
    const auto late = testsupport::await(
        connection.callTool(u"slow"_s, {{u"ms"_s, 800}, {u"message"_s, u"too late"_s}}));
    ASSERT_TRUE(late && !late->ok());
    EXPECT_EQ(late->error->text, u"MCP 'late' timed out on tools/call."_s);
    EXPECT_EQ(late->error->kind, ServiceError::Kind::io);
    // 300 ms of time-out and 700 ms here make about 1,000 ms, past the 800 ms at which the reply
    // is due.
    testsupport::spin(700ms); // the late reply arrives meanwhile
    const auto next
        = testsupport::await(connection.callTool(u"echo"_s, {{u"message"_s, u"next"_s}}));
    ASSERT_TRUE(next && next->ok());
    // The late reply carries the id of the abandoned call. Were it given to whichever call is
    // waiting, "too late" could turn up here.
    EXPECT_EQ(next->value(), u"Echo: next"_s);
    connection.stop();
}

TEST_F(ConnectionTest, WholeCommandLineInCommandIsOneProgramName)
{
    MCPServerConfig config = fakeConfig(u"whole"_s);
    // If the command were split at the space, the fake would run with an empty tool list and the
    // handshake would succeed. Taken as one name it matches no program. start() still reports no
    // error; the failure shows in initialize() as an exited server.
    config.command = mcptest::fakeServer() + u" --list=empty"_s;
    MCPConnection connection(config, quickLimits());
    ASSERT_EQ(connection.start(), QString());
    EXPECT_EQ(testsupport::await(connection.initialize()), MCPConnection::exitedText(u"whole"_s));
    connection.stop();
}

TEST_F(ConnectionTest, ArgumentsReachTheServerWordForWord)
{
    const QString pwned = tempEnv.home() + u"/pwned"_s;
    // Each entry would change if a shell expanded, split or unquoted it: quotes, a variable,
    // backquotes, a semicolon, a wildcard, a backslash and an empty string. Three of them would
    // create the `pwned` file if they were run as commands.
    const QStringList arguments {u"/Users/me/it's here"_s, u"$HOME"_s, u"`touch "_s + pwned + u'`',
        u"a; touch "_s + pwned, u"*"_s, u""_s, u"'; touch "_s + pwned + u"; '"_s, u"x\\y"_s,
        u"\"q\""_s};
    MCPConnection connection(fakeConfig(u"args"_s, arguments), connectLimits());
    ASSERT_EQ(connection.start(), QString());
    ASSERT_EQ(testsupport::await(connection.initialize()), QString());
    const auto call = testsupport::await(connection.callTool(u"argv"_s, {}));
    ASSERT_TRUE(call && call->ok());
    // The fake answers with its arguments joined by line breaks, so a lost empty argument or an
    // extra split changes the text.
    EXPECT_EQ(call->value(), arguments.join(u'\n'));
    connection.stop();
    EXPECT_FALSE(QFile::exists(pwned));
}

TEST_F(ConnectionTest, EnvironmentIsTheAllowListPlusConfiguredEntries)
{
    // Set in the test's own environment before the connection is made, so that the server could
    // inherit them. USER also has a configured value, to show which of the two wins.
    tempEnv.env().set("TAVRINE_TEST_SECRET", "sk-do-not-pass");
    tempEnv.env().set("LC_MESSAGES", "C");
    tempEnv.env().set("USER", "inherited");
    MCPConnection connection(
        fakeConfig(u"env"_s, {}, {{u"USER"_s, u"configured"_s}, {u"API_TOKEN"_s, u"t0ken"_s}}),
        connectLimits());
    ASSERT_EQ(connection.start(), QString());
    ASSERT_EQ(testsupport::await(connection.initialize()), QString());
    // "(unset)" is the fake's answer for a variable it doesn't have. LC_MESSAGES and HOME come
    // through by inheritance, API_TOKEN only by configuration, and the configured USER replaces
    // the inherited one.
    const std::pair<QString, QString> expected[] = {
        {u"TAVRINE_TEST_SECRET"_s, u"(unset)"_s},
        {u"LC_MESSAGES"_s, u"C"_s},
        {u"USER"_s, u"configured"_s},
        {u"API_TOKEN"_s, u"t0ken"_s},
        {u"HOME"_s, tempEnv.home()},
    };
    for (const auto &[name, value] : expected) {
        const auto call = testsupport::await(connection.callTool(u"env"_s, {{u"name"_s, name}}));
        ASSERT_TRUE(call && call->ok());
        EXPECT_EQ(call->value(), value) << name.toStdString();
    }
    connection.stop();
}

TEST_F(ConnectionTest, OverlappingCallsEachGetTheirOwnReply)
{
    MCPConnection connection(fakeConfig(u"both"_s), connectLimits());
    ASSERT_EQ(connection.start(), QString());
    ASSERT_EQ(testsupport::await(connection.initialize()), QString());

    QStringList finished;
    // The parameters are taken by value because the coroutine outlives the call expression:
    // references to the temporaries passed below would dangle after the first suspension. The
    // captures live in `run`, which must stay in scope until both calls have finished.
    auto run = [&](QString tool, QJsonObject args) -> QCoro::Task<> {
        const Result<QString> r = co_await connection.callTool(tool, args);
        finished.append(r.ok() ? r.value() : u"failed: "_s + r.error->text);
    };
    // A QCoro task starts running at once, so the slow request goes out first and the fast one
    // follows while it is still pending.
    auto slow = run(u"slow"_s, {{u"ms"_s, 500}, {u"message"_s, u"slow one"_s}});
    auto fast = run(u"echo"_s, {{u"message"_s, u"fast one"_s}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished.size() == 2; }));
    // The order shows that the second call didn't wait for the first, and the texts show that each
    // reply went to its own caller.
    EXPECT_EQ(finished, (QStringList {u"Echo: fast one"_s, u"slow one"_s}));
    connection.stop();
}

// The user's stop ends the wait for one call at once, long before its time-out; the server
// and the other calls go on.
TEST_F(ConnectionTest, ACancelledCallStopsWaitingAndTheConnectionGoesOn)
{
    qint64 pgid = 0;
    const auto owned = ready(u"cancel"_s, pgid);
    MCPConnection &connection = *owned;
    CancelToken cancel;
    std::optional<Result<QString>> hung;
    auto wait
        = [&]() -> QCoro::Task<> { hung = co_await connection.callTool(u"hang"_s, {}, cancel); };
    auto task = wait();
    // Lets the call get under way, so that the cancel meets a waiting call and not one that has
    // yet to start.
    testsupport::spin(100ms);
    cancel.cancel();
    // The connection's own time-out is 120 seconds, so an end within 30 can't come from it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return hung.has_value(); }, 30s));
    ASSERT_FALSE(hung->ok());
    EXPECT_EQ(hung->error->text, MCPConnection::cancelledText(u"cancel"_s));
    // A kind of its own, so callers can tell the user's stop from a time-out, which is reported as
    // io.
    EXPECT_EQ(hung->error->kind, ServiceError::Kind::cancelled);

    const auto after
        = testsupport::await(connection.callTool(u"echo"_s, {{u"message"_s, u"still here"_s}}));
    ASSERT_TRUE(after && after->ok());
    EXPECT_EQ(after->value(), u"Echo: still here"_s);
    // Cancelled before it starts: no wait at all.
    const auto early = testsupport::await(connection.callTool(u"hang"_s, {}, cancel), 10s);
    // The token stays cancelled once used, so passing it again ends the new call without waiting
    // for the tool that never answers.
    ASSERT_TRUE(early && early->error);
    EXPECT_EQ(early->error->text, MCPConnection::cancelledText(u"cancel"_s));
    connection.stop();
}

TEST_F(ConnectionTest, StopFailsWaitingCallsAndEndsTheWholeGroup)
{
    qint64 pgid = 0;
    const auto owned = ready(u"stopper"_s, pgid);
    MCPConnection &connection = *owned;
    // A grandchild in the same group, which only a group-wide stop reaches.
    const auto spawned = testsupport::await(connection.callTool(u"spawn"_s, {}));
    ASSERT_TRUE(spawned && spawned->ok());

    QStringList failures;
    auto wait = [&]() -> QCoro::Task<> {
        const Result<QString> r = co_await connection.callTool(u"hang"_s, {});
        failures.append(r.ok() ? u"(answered)"_s : r.error->text);
    };
    // Two calls wait at once, to show that stop() fails every pending one and not just the latest.
    auto first = wait();
    auto second = wait();
    testsupport::spin(100ms);
    connection.stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return failures.size() == 2; }));
    EXPECT_EQ(failures, QStringList(2, MCPConnection::stoppedText(u"stopper"_s)));
    EXPECT_TRUE(mcptest::groupEnds(pgid));

    // A stopped connection stays stopped: a new call gets the same text at once and doesn't start
    // the server again.
    const auto after = testsupport::await(connection.callTool(u"echo"_s, {}), 10s);
    ASSERT_TRUE(after && !after->ok());
    EXPECT_EQ(after->error->text, MCPConnection::stoppedText(u"stopper"_s));
}

TEST_F(ConnectionTest, StopAfterTheServerExitedEndsItsLeftoverGroup)
{
    qint64 pgid = 0;
    const auto owned = ready(u"gone"_s, pgid);
    MCPConnection &connection = *owned;
    ASSERT_TRUE(testsupport::await(connection.callTool(u"spawn"_s, {})));
    const auto died = testsupport::await(connection.callTool(u"die"_s, {}));
    ASSERT_TRUE(died && !died->ok());
    // Without this check the last line would prove nothing, since the group could have been empty
    // before stop() was called.
    EXPECT_TRUE(ProcessUtil::groupAlive(pgid)) << "the grandchild should still run";
    // The server itself has exited by now, yet its group must still be ended: the grandchild
    // belongs to it and has no one else to stop it.
    connection.stop();
    EXPECT_TRUE(mcptest::groupEnds(pgid));
}

TEST_F(ConnectionTest, DroppingARunningConnectionEndsItsServer)
{
    qint64 pgid = 0;
    // Destroyed without a stop(), so the destructor alone has to end the server. `pgid` is filled
    // in by ready() before the reset.
    ready(u"dropped"_s, pgid).reset();
    ASSERT_GT(pgid, 1);
    EXPECT_TRUE(mcptest::groupEnds(pgid));
}

// The GUI thread never waits for the server's program to start: the handshake is written while
// it is on its way and read once it runs; a stop or a drop that comes meanwhile still ends it
// once it runs.
TEST_F(ConnectionTest, TheServerIsNotWaitedForWhileItStarts)
{
    // QProcess leaves Starting only when the event loop tells it that the program runs. No events
    // are handled between start() and this check, so the state is certain, while the process id is
    // already known. A missing process counts as NotRunning, which fails the check and gives 0.
    const auto starting = [](MCPConnection &connection) {
        auto *process = connection.findChild<QProcess *>();
        EXPECT_NE(process, nullptr);
        EXPECT_EQ(process ? process->state() : QProcess::NotRunning, QProcess::Starting);
        return process ? process->processId() : 0;
    };
    MCPConnection connection(fakeConfig(u"early"_s), quickLimits());
    ASSERT_EQ(connection.start(), QString());
    starting(connection);
    // Called while the process is still starting, so the first message has to be kept until the
    // program can read it.
    EXPECT_EQ(testsupport::await(connection.initialize()), QString());
    EXPECT_FALSE(connection.tools().isEmpty());
    connection.stop();

    MCPConnection stopped(fakeConfig(u"stopped"_s), quickLimits());
    ASSERT_EQ(stopped.start(), QString());
    const qint64 stoppedPid = starting(stopped);
    ASSERT_GT(stoppedPid, 1);
    stopped.stop();
    auto *process = stopped.findChild<QProcess *>();
    // The wait handles events, which lets the start complete and the stop that came before it take
    // effect.
    ASSERT_TRUE(testsupport::waitUntil([&] { return process->state() == QProcess::NotRunning; }));
    // The process leads its own group, so its process id serves as the group's id.
    EXPECT_TRUE(mcptest::groupEnds(stoppedPid));

    auto dropped = std::make_unique<MCPConnection>(fakeConfig(u"dropped"_s), quickLimits());
    ASSERT_EQ(dropped->start(), QString());
    const qint64 droppedPid = starting(*dropped);
    ASSERT_GT(droppedPid, 1);
    // Signal 0 only asks whether the process exists. An ended process that nobody has reaped still
    // counts as existing, so ESRCH below proves both the end and the reaping.
    dropped.reset();
    // Ended, and reaped by the process object that outlives the connection.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return ::kill(pid_t(droppedPid), 0) != 0 && errno == ESRCH; }, 30s));
}

// Quitting just after a server was started: no event has told that it started, yet it may
// already run and have started a helper. Stopping as quitting does ends both.
TEST_F(ConnectionTest, AtQuitAServerStillStartingEndsWithWhatItStarted)
{
    const QString pidFile = file(u"helper.pid"_s);
    MCPServerConfig config;
    config.name = u"starting"_s;
    // A shell script takes the place of the fake because only the helper it starts matters; no
    // handshake is made.
    config.command = u"/bin/sh"_s;
    config.arguments = {u"-c"_s, testsupport::scriptStartingAHelper(pidFile)};
    MCPConnection connection(config, quickLimits());
    ASSERT_EQ(connection.start(), QString());
    auto *process = connection.findChild<QProcess *>();
    ASSERT_NE(process, nullptr);
    const qint64 helper = testsupport::helperPid(pidFile);
    ASSERT_GT(helper, 1);
    // Guards the premise of the test: had waiting for the helper's file handled events, the
    // process would have moved on to Running and the case would be a different one.
    ASSERT_EQ(process->state(), QProcess::Starting);
    const qint64 group = process->processId();

    // As the manager stops every server at quit.
    connection.stop();
    // At quit no event loop is left to finish what stop() began, so this call has to complete it
    // by blocking.
    connection.stopAndWait();
    // The wait handles no events, so that the result can't come from a timer or signal that would
    // never fire while quitting.
    EXPECT_TRUE(
        testsupport::waitWithoutEvents([&] { return !ProcessUtil::groupAlive(group); }, 20s));
    EXPECT_FALSE(testsupport::processRuns(helper));
    ::kill(-pid_t(group), SIGKILL); // nothing is left behind should the test fail
}

} // namespace
