// Agent runs that call MCP tools: the fake server of tests/helpers and the npm reference server.

#include "AgentFixture.h"

#include "McpTestSupport.h"

namespace {

using namespace agenttest;

constexpr ToolPermission kAuto = ToolPermission::autoRun;
constexpr ToolPermission kAsk = ToolPermission::ask;

// Builds one scripted reply, always in the Anthropic format, so the tests in this file must run
// their agents on the Anthropic target.
FakeHttpServer::Response step(const QStringList &text, const QList<ToolCallScript> &calls)
{
    return FakeHttpServer::Response::sse(
        replyEvents(Dialect::anthropic, text, calls, Usage {3, 1}));
}

class AgentMCPTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        MCPManager::Options options;
        // No server connects by itself; each test adds the one it needs at the moment it needs it.
        options.connectAtStart = false;
        options.limits = mcptest::connectLimits();
        manager = std::make_unique<MCPManager>(options);
        // The fixture's start() hands this pointer to the run, so it must be set before an agent
        // starts.
        mcp = manager.get();
    }

    void TearDown() override
    {
        // The base stops a run still under way; only then may the manager that run uses be
        // destroyed.
        AgentTest::TearDown();
        manager.reset();
    }

    // Polls the manager's tool list for an id made of server and tool name: tool "echo" of server
    // "late" is `mcp__late__echo`.
    bool waitForTool(const QString &id, std::chrono::milliseconds timeout = 60s) const
    {
        return waitUntil(
            [&] {
                for (const ToolSpec &tool : manager->mcpTools()) {
                    if (tool.id == id)
                        return true;
                }
                return false;
            },
            timeout);
    }

    std::unique_ptr<MCPManager> manager;
};

// The approval question is the holding point. list_directory is set to ask, so the run stands
// still after its first request while the server connects; approving it then lets the second
// request go out with the new tool known to the manager.
TEST_F(AgentMCPTest, ToolsOfAServerThatConnectsMidRunAreNotOffered)
{
    server.enqueue(step({}, {{u"c1"_s, u"list_directory"_s, listArguments()}}));
    server.enqueue(step({}, {{u"c2"_s, u"mcp__late__echo"_s, args({{u"message"_s, u"hi"_s}})}}));
    server.enqueue(step({u"Done."_s}, {}));
    const QUuid id = conversationFor(targetFor(Dialect::anthropic));
    const AgentDefinition agent = agentFor(
        Dialect::anthropic, {{u"list_directory"_s, kAsk}, {u"mcp__late__echo"_s, kAuto}});
    ASSERT_TRUE(start(agent, u"Echo something"_s));
    ASSERT_TRUE(waitForQuestion());

    // Added only after the question has appeared, which proves that the first request was already
    // sent without this tool.
    manager->add(mcptest::fakeConfig(u"late"_s));
    ASSERT_TRUE(waitForTool(u"mcp__late__echo"_s));
    stack->live.pendingApproval()->respond(true);
    ASSERT_TRUE(waitForRun());

    ASSERT_EQ(server.requestCount(), 3);
    for (const FakeHttpServer::Request &request : server.requests())
        EXPECT_EQ(offeredNames(Dialect::anthropic, request), QStringList {u"list_directory"_s});
    const QList<ToolCallRecord> records = toolRecords(id);
    // The first record is the approved list_directory call, the second the refused echo. The
    // refusal comes although the agent's permissions let echo run by itself: being offered counts
    // as well.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1],
        (ToolCallRecord {u"mcp__late__echo"_s, args({{u"message"_s, u"hi"_s}}), kNotOffered, true}))
        << "a tool the request did not offer is not available";
}

// The run's stop reaches an MCP call that the server never answers: the wait ends at once,
// long before the call's time-out, and the run with it.
TEST_F(AgentMCPTest, StopEndsAnMCPCallUnderWay)
{
    // The fake server writes what it receives here, which lets the test stop the run while the
    // call is truly in flight and not merely announced in the status.
    const QString received = tempEnv.home() + u"/received.log"_s;
    manager->add(mcptest::fakeConfig(u"slow"_s, {u"--tools=hang"_s, u"--log="_s + received}));
    ASSERT_TRUE(waitForTool(u"mcp__slow__hang"_s));
    server.enqueue(step({}, {{u"c1"_s, u"mcp__slow__hang"_s, u"{}"_s}}));
    const QUuid id = conversationFor(targetFor(Dialect::anthropic));
    ASSERT_TRUE(start(agentFor(Dialect::anthropic, {{u"mcp__slow__hang"_s, kAuto}}), u"Hang"_s));
    ASSERT_TRUE(waitUntil([&] { return stack->live.status().contains(u"mcp__slow__hang"_s); }));
    // The call has reached the server.
    ASSERT_TRUE(waitUntil([&] {
        QFile log(received);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("tools/call");
    }));
    agents->stop();
    ASSERT_TRUE(waitUntil([&] { return !stack->live.isRunning(); }, 30s));
    EXPECT_EQ(toolRecords(id),
        (QList<ToolCallRecord> {
            {u"mcp__slow__hang"_s, u"{}"_s, u"Error: The tool call was stopped."_s, true}}));
    // A stopped run records the call's error but does not go back to the model with it.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(AgentMCPTest, CallsAToolOfTheReferenceServer)
{
    const QString peers = qEnvironmentVariable("TAVRINE_TEST_PEERS");
    if (peers.isEmpty() || !QFileInfo::exists(peers + u"/.bin/mcp-server-everything"_s)) {
        // In a full test environment a lacking server is a failure; elsewhere the test is skipped.
        if (testsupport::fullEnvironment())
            FAIL() << "TAVRINE_TEST_PEERS does not hold the reference servers";
        GTEST_SKIP() << "the reference MCP servers are not installed (TAVRINE_TEST_PEERS)";
    }
    // Node starts the reference server slowly on a busy machine.
    MCPManager::Options options;
    options.connectAtStart = false;
    options.limits = mcptest::connectLimits();
    // The assignment destroys the manager made in SetUp(), so `mcp` has to be pointed at the new
    // one before a run starts.
    manager = std::make_unique<MCPManager>(options);
    mcp = manager.get();
    MCPServerConfig everything;
    everything.name = u"everything"_s;
    everything.command = u"node"_s;
    everything.arguments = {peers + u"/.bin/mcp-server-everything"_s, u"stdio"_s};
    manager->add(everything);
    // Waits up to 240 s in place of the default 60, and prints the connection's status if the tool
    // does not appear.
    ASSERT_TRUE(waitForTool(u"mcp__everything__echo"_s, 240s))
        << manager->connectionStatus().value(u"everything"_s).toStdString();

    const QString echoArguments = args({{u"message"_s, u"hello agent"_s}});
    server.enqueue(
        step({u"Asking the server."_s}, {{u"c1"_s, u"mcp__everything__echo"_s, echoArguments}}));
    server.enqueue(step({u"It said hello."_s}, {}));
    // read_file is permitted but never called; it is there to show that built-in tools are offered
    // ahead of MCP tools.
    const QUuid id = runToEnd(agentFor(Dialect::anthropic,
                                  {{u"mcp__everything__echo"_s, kAuto}, {u"read_file"_s, kAuto}}),
        u"Echo"_s);

    EXPECT_EQ(offeredNames(Dialect::anthropic, server.requests()[0]),
        (QStringList {u"read_file"_s, u"mcp__everything__echo"_s}));
    EXPECT_EQ(toolRecords(id),
        (QList<ToolCallRecord> {
            {u"mcp__everything__echo"_s, echoArguments, u"Echo: hello agent"_s, false}}));
    // The same echo text must show up in the stored record and in the second request, tied to the
    // call by the id "c1".
    EXPECT_EQ(sentResults(Dialect::anthropic, server.requests()[1]),
        (QList<SentResult> {{u"c1"_s, u"Echo: hello agent"_s, false}}));
    EXPECT_EQ(stored(id).messages.last().content, u"It said hello."_s);
}

} // namespace
