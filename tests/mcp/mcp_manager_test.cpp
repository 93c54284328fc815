// The server manager: its file, connecting at start, status texts, the merged tool list, call
// routing, server names, and adding, reconnecting and removing servers while they work.

#include "McpTestSupport.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/JsonUtil.h"
#include "models/JsonRecords.h"
#include "services/mcp/MCPManager.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

using mcptest::fakeConfig;

// Runs the manager against fake server processes, in a temporary environment that holds its file.
// A test either writes the server file first and lets the manager connect from it, or starts with
// connectAtStart off and calls add(). Connecting goes on in the event loop, so tests wait for a
// status text to settle before they look at tools or calls. Each fake made by server() leaves its
// process group in a file named after the server, which lets tests check that a removed or
// replaced server has really ended.
class ManagerTest : public testsupport::TempEnvTest {
protected:
    QString serversFile() const { return AppPaths::dataFile(MCPManager::kFileName); }

    // Call this before constructing a manager, which has its server list as soon as it is
    // constructed. A failed ASSERT here leaves only this helper, not the calling test.
    void writeServers(const QList<MCPServerConfig> &servers)
    {
        ASSERT_TRUE(AtomicFile::write(serversFile(), *JsonRecords::encode(servers), 0600));
    }

    // Tests that use add() pass false for connectAtStart, so that just the servers they add get
    // connected.
    static MCPManager::Options options(
        bool connectAtStart = true, MCPConnection::Limits limits = mcptest::connectLimits())
    {
        MCPManager::Options o;
        o.limits = limits;
        o.connectAtStart = connectAtStart;
        return o;
    }

    // Keeps the order mcpTools() returns, so comparing the result checks the sorting as well as
    // the contents.
    static QStringList toolIds(const MCPManager &manager)
    {
        QStringList ids;
        for (const ToolSpec &t : manager.mcpTools())
            ids.append(t.id);
        return ids;
    }

    // An error counts as settled just like a connection, so callers still have to check the text.
    // A name without an entry is not settled, which covers the time before connecting begins.
    static bool settled(const MCPManager &manager, const QString &name)
    {
        const QString status = manager.connectionStatus().value(name);
        return !status.isEmpty() && status != MCPManager::connectingText();
    }

    // Returns at once if a final status from an earlier connection is still there. Tests that
    // replace a connection therefore wait on something else, such as the task of connect() or the
    // new tool list.
    static bool waitSettled(const MCPManager &manager, const QString &name)
    {
        return testsupport::waitUntil([&] { return settled(manager, name); }, 30s);
    }

    //! A fake that lists `tools` and writes its process group where pgid() finds it.
    MCPServerConfig server(
        const QString &name, const QStringList &tools, const QStringList &more = {})
    {
        return fakeConfig(name,
            QStringList {u"--tools="_s + tools.join(u','), u"--pgid-file="_s + pgidFile(name)}
                + more);
    }
    // Keyed by name alone: a second server of the same name writes to the same path. Tests remove
    // the file before such a start, so that an old group cannot be read as the new one.
    QString pgidFile(const QString &name) const
    {
        return tempEnv.home() + u'/' + name + u".pgid"_s;
    }
    qint64 pgid(const QString &name) const { return mcptest::readPgid(pgidFile(name)); }
};

TEST_F(ManagerTest, ConnectsEnabledServersAtStartInListOrder)
{
    MCPServerConfig beta = server(u"beta"_s, {u"b1"_s});
    beta.enabled = false;
    writeServers({server(u"alpha"_s, {u"a1"_s}), beta, server(u"gamma"_s, {u"g1"_s, u"g2"_s})});

    MCPManager manager(options());
    QList<QMap<QString, QString>> timeline;
    // Connected before the event loop runs, so the first change is recorded too. Each entry is a
    // copy of the whole status map, not just the name that changed.
    QObject::connect(&manager, &MCPManager::connectionStatusChanged, &manager,
        [&] { timeline.append(manager.connectionStatus()); });
    ASSERT_EQ(manager.servers().size(), 3);
    EXPECT_TRUE(manager.connectionStatus().isEmpty()) << "connecting waits for the event loop";
    // Servers connect one after another in list order, so once the last enabled one has settled
    // the earlier ones have too.
    ASSERT_TRUE(waitSettled(manager, u"gamma"_s));

    const QString connecting = MCPManager::connectingText();
    // gamma turns to connecting only after alpha is connected, which shows that the connects do
    // not overlap. beta is disabled and appears in none of the four snapshots.
    const QList<QMap<QString, QString>> expected {
        {{u"alpha"_s, connecting}},
        {{u"alpha"_s, u"connected (1 tools)"_s}},
        {{u"alpha"_s, u"connected (1 tools)"_s}, {u"gamma"_s, connecting}},
        {{u"alpha"_s, u"connected (1 tools)"_s}, {u"gamma"_s, u"connected (2 tools)"_s}},
    };
    EXPECT_EQ(timeline, expected);
    EXPECT_EQ(toolIds(manager),
        (QStringList {u"mcp__alpha__a1"_s, u"mcp__gamma__g1"_s, u"mcp__gamma__g2"_s}));
    EXPECT_EQ(connecting, u"connecting\u2026"_s);
}

TEST_F(ManagerTest, StatusTexts)
{
    // An empty tool list is a working connection with 0 tools, while a tools/list that fails is an
    // error. The entry waited for below stands last, because the list order is the connect order.
    writeServers({server(u"one"_s, {u"t"_s}), fakeConfig(u"none"_s, {u"--list=empty"_s}),
        fakeConfig(u"mute"_s, {u"--init=none"_s}), fakeConfig(u"nolist"_s, {u"--list=error"_s})});
    // The mute server does not answer initialize, so the test has to sit out that timeout; the
    // quick limits keep it short.
    MCPManager manager(options(true, mcptest::quickLimits()));
    ASSERT_TRUE(waitSettled(manager, u"nolist"_s));
    const QMap<QString, QString> expected {
        {u"one"_s, u"connected (1 tools)"_s},
        {u"none"_s, u"connected (0 tools)"_s},
        {u"mute"_s, u"error: MCP 'mute' timed out on initialize."_s},
        {u"nolist"_s, u"error: MCP 'nolist': tools/list returned no tools."_s},
    };
    EXPECT_EQ(manager.connectionStatus(), expected);
}

TEST_F(ManagerTest, FileWithAnEntryLackingAKeyLoadsAsNothingAndIsKeptAside)
{
    QJsonArray array = QJsonArray::fromVariantList({});
    QJsonObject good = server(u"good"_s, {u"t"_s}).toJson();
    QJsonObject bad = server(u"bad"_s, {u"t"_s}).toJson();
    // One missing key in the second entry is enough to reject the whole file; the valid first
    // entry is not loaded on its own.
    bad.remove(u"enabled"_s);
    array.append(good);
    array.append(bad);
    const QByteArray original = QJsonDocument(array).toJson(QJsonDocument::Compact);
    ASSERT_TRUE(AtomicFile::write(serversFile(), original, 0600));

    MCPManager manager(options());
    EXPECT_TRUE(manager.servers().isEmpty());
    // There is no event to wait for when nothing should happen, so the loop runs for a while to
    // give a wrongly started connect time to show.
    testsupport::spin(300ms);
    EXPECT_TRUE(manager.connectionStatus().isEmpty());

    // The next save must not destroy what the user had.
    manager.remove(QUuid::createUuid());
    // Forces the pending save out, so that the file checks below do not depend on when the save
    // would run.
    manager.flush();
    const QStringList aside
        = QDir(AppPaths::dataDir()).entryList({u"mcp-servers.json.unreadable-*"_s});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(AppPaths::dataDir() + u'/' + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The copy must match byte for byte, which shows that the old content was kept as it was and
    // not encoded again from what was loaded.
    EXPECT_EQ(kept.readAll(), original);
    EXPECT_EQ(AtomicFile::read(serversFile()), QByteArray("[]"));
}

// A missing file and an unreadable one both load as an empty list. What tells them apart is that
// nothing is set aside here.
TEST_F(ManagerTest, MissingFileIsNoServersAndNothingIsMovedAside)
{
    MCPManager manager(options());
    EXPECT_TRUE(manager.servers().isEmpty());
    EXPECT_TRUE(QDir(AppPaths::dataDir()).entryList({u"*.unreadable-*"_s}).isEmpty());
}

TEST_F(ManagerTest, FileIsPrivateFromItsFirstByteAndHoldsExactlyTheKeys)
{
    // Starts at 0 so that the comparison with 0600 also fails if the hook does not run or stat()
    // fails.
    unsigned modeBeforeFirstByte = 0;
    // The mode is taken from the temporary file while it is still empty. Checking the finished
    // file alone would miss a short time in which others could open it.
    AtomicFile::setBeforeFirstWriteHook([&](const QString &temp) {
        struct stat st { };
        if (::stat(QFile::encodeName(temp).constData(), &st) == 0)
            modeBeforeFirstByte = st.st_mode & 0777;
    });
    MCPManager manager(options(false));
    MCPServerConfig config
        = fakeConfig(u"files"_s, {u"--list=empty"_s, u"it's"_s}, {{u"K"_s, u"v"_s}});
    config.enabled = false;
    manager.add(config);
    manager.flush();
    // The hook holds a reference to a local variable and is set on the class, not on this manager,
    // so it must be cleared before the test returns.
    AtomicFile::setBeforeFirstWriteHook({});

    EXPECT_EQ(modeBeforeFirstByte, 0600u);
    // Qt's permission flags use one hex digit for each class of user, so 0x0077 covers group and
    // others, as octal 077 would in a mode.
    EXPECT_EQ(QFileInfo(serversFile()).permissions() & 0x0077, 0) << "readable by others";
    const QByteArray bytes = *AtomicFile::read(serversFile());
    EXPECT_FALSE(bytes.contains('\n')) << "compact";
    const auto array = JsonUtil::parseArray(bytes);
    ASSERT_TRUE(array && array->size() == 1);
    const QJsonObject object = array->at(0).toObject();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and says nothing
    // about the order in the code that writes them.
    EXPECT_EQ(object.keys(),
        (QStringList {
            u"arguments"_s, u"command"_s, u"enabled"_s, u"environment"_s, u"id"_s, u"name"_s}));
    EXPECT_EQ(object.value(u"id"_s).toString(), JsonUtil::uuidText(config.id));

    // Added while disabled, it is connected now, but not at the next start.
    ASSERT_TRUE(waitSettled(manager, u"files"_s));
    EXPECT_EQ(manager.connectionStatus().value(u"files"_s), u"connected (0 tools)"_s);
    MCPManager next(options());
    // Equality after a round trip through the file also covers the apostrophe in the argument, the
    // environment entry and the disabled flag.
    EXPECT_EQ(next.servers(), QList<MCPServerConfig> {config});
    testsupport::spin(300ms);
    EXPECT_TRUE(next.connectionStatus().isEmpty());
}

TEST_F(ManagerTest, ToolsSortedByIdWhateverTheConnectOrder)
{
    MCPManager manager(options(false));
    // web connects first and files lists write before read, so neither connect order nor listing
    // order can produce the expected result by chance.
    manager.add(server(u"web"_s, {u"fetch"_s}));
    ASSERT_TRUE(waitSettled(manager, u"web"_s));
    manager.add(server(u"files"_s, {u"write"_s, u"read"_s}));
    ASSERT_TRUE(waitSettled(manager, u"files"_s));
    EXPECT_EQ(toolIds(manager),
        (QStringList {u"mcp__files__read"_s, u"mcp__files__write"_s, u"mcp__web__fetch"_s}));
}

TEST_F(ManagerTest, CallsAreRoutedToTheServerThatListedTheTool)
{
    MCPManager manager(options(false));
    manager.add(server(u"files"_s, {u"read"_s, u"a__b"_s, u"echo"_s, u"long"_s, u"fail"_s}));
    manager.add(server(u"web"_s, {u"read"_s}, {u"--noise"_s}));
    ASSERT_TRUE(waitSettled(manager, u"files"_s) && waitSettled(manager, u"web"_s));

    struct Call {
        const char *name;
        QString id;
        QJsonObject arguments;
        // Holds the tool id as called, the arguments as compact JSON text, the result text and the
        // error flag; the loop below compares all four.
        ToolCallRecord expected;
    };
    const QString x30000 = QString(30000, u'x');
    // A user-perceived character of two code units: the limit counts characters, not units.
    const QString accented = u"e\u0301"_s;
    // Both servers have a tool named read, so the id must pick the server. In mcp__files__a__b the
    // server is files and the rest, a__b, is the tool. For the cut, 24001 accented characters are
    // 48002 code units and must come back as 24000 characters, or 48000 units; a cut by units
    // would keep half of that. An error result stays whole: the prefix of 7 characters plus 30000.
    const Call calls[] = {
        {"plain", u"mcp__files__read"_s, {{u"path"_s, u"/a b"_s}},
            {u"mcp__files__read"_s, uR"({"path":"/a b"})"_s, u"called read"_s, false}},
        {"same_tool_name_other_server", u"mcp__web__read"_s, {},
            {u"mcp__web__read"_s, u"{}"_s, u"called read"_s, false}},
        {"tool_name_with_double_underscore", u"mcp__files__a__b"_s, {},
            {u"mcp__files__a__b"_s, u"{}"_s, u"called a__b"_s, false}},
        {"unknown_server", u"mcp__nobody__read"_s, {{u"n"_s, 1}},
            {u"mcp__nobody__read"_s, uR"({"n":1})"_s, u"Error: MCP server not connected."_s, true}},
        {"unknown_tool", u"mcp__files__missing"_s, {},
            {u"mcp__files__missing"_s, u"{}"_s, u"Error: MCP server not connected."_s, true}},
        {"result_cut_to_24000_characters", u"mcp__files__long"_s, {{u"count"_s, 30000}},
            {u"mcp__files__long"_s, uR"({"count":30000})"_s, x30000.left(24000), false}},
        {"cut_counts_characters", u"mcp__files__long"_s,
            {{u"count"_s, 24001}, {u"unit"_s, accented}},
            {u"mcp__files__long"_s, uR"({"count":24001,"unit":")"_s + accented + u"\"}"_s,
                accented.repeated(24000), false}},
        {"error_result_not_cut", u"mcp__files__fail"_s, {{u"count"_s, 30000}, {u"unit"_s, u"x"_s}},
            {u"mcp__files__fail"_s, uR"({"count":30000,"unit":"x"})"_s, u"Error: "_s + x30000,
                true}},
    };
    for (const Call &call : calls) {
        const auto record = testsupport::await(manager.callTool(call.id, call.arguments));
        ASSERT_TRUE(record) << call.name;
        EXPECT_EQ(record->toolName, call.expected.toolName) << call.name;
        EXPECT_EQ(record->arguments, call.expected.arguments) << call.name;
        EXPECT_EQ(record->result, call.expected.result) << call.name;
        EXPECT_EQ(record->isError, call.expected.isError) << call.name;
    }
}

TEST_F(ManagerTest, ServerNamesThatCannotBeRoutedAreRefused)
{
    // A double underscore separates server from tool in an id, so a name containing one would make
    // the id ambiguous. A single trailing underscore is allowed, although it can still make two
    // ids equal, as the duplicate test shows.
    const std::pair<QString, bool> names[] = {
        {u"files"_s, true},
        {u"web-tools_2"_s, true},
        {u"trailing_"_s, true},
        {u"a__b"_s, false},
        {u"my server"_s, false},
        {u""_s, false},
        {u"caf\u00e9"_s, false},
        {u"a/b"_s, false},
    };
    // nameProblem() returns a text when the name is refused and nothing when it is fine, hence the
    // negation.
    for (const auto &[name, allowed] : names)
        EXPECT_EQ(!MCPManager::nameProblem(name).has_value(), allowed) << name.toStdString();

    MCPManager manager(options(false));
    // add() accepts the entry in spite of its name; the refusal appears as its status, which is
    // also what lets waitSettled() finish.
    manager.add(server(u"a__b"_s, {u"c"_s}));
    ASSERT_TRUE(waitSettled(manager, u"a__b"_s));
    EXPECT_EQ(manager.connectionStatus().value(u"a__b"_s),
        MCPManager::errorText(*MCPManager::nameProblem(u"a__b"_s)));
    EXPECT_TRUE(manager.mcpTools().isEmpty());
    EXPECT_EQ(manager.servers().size(), 1) << "the user's entry is kept";
    // The fake would have written this file on starting, so its absence stands for a process that
    // was not launched.
    EXPECT_FALSE(QFile::exists(pgidFile(u"a__b"_s))) << "no server was started";
}

TEST_F(ManagerTest, DuplicateToolIdsKeepTheFirst)
{
    // "a" + "_x" and "a_" + "x" both read mcp__a___x.
    MCPManager manager(options(false));
    // a_ is added first, yet the answer expected below is that of _x on server a, so the order of
    // the add() calls does not decide which one is kept. The call must reach the same server whose
    // tool stays in the list.
    manager.add(server(u"a_"_s, {u"x"_s}));
    manager.add(server(u"a"_s, {u"_x"_s}));
    ASSERT_TRUE(waitSettled(manager, u"a"_s) && waitSettled(manager, u"a_"_s));
    EXPECT_EQ(toolIds(manager), QStringList {u"mcp__a___x"_s});
    const auto record = testsupport::await(manager.callTool(u"mcp__a___x"_s, {}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->result, u"called _x"_s);
}

TEST_F(ManagerTest, ReconnectReplacesTheConnectionAndAFailedOneLeavesNoTools)
{
    MCPManager manager(options(false));
    const MCPServerConfig config = server(u"files"_s, {u"read"_s});
    manager.add(config);
    ASSERT_TRUE(waitSettled(manager, u"files"_s));
    const qint64 first = pgid(u"files"_s);
    // Without this, reading the group after the reconnect could return the first server's number.
    QFile::remove(pgidFile(u"files"_s));

    // The task ends when the connect is over, so the status can be read directly. Waiting for a
    // settled status could be met by the old connection's text.
    ASSERT_TRUE(testsupport::awaitVoid(manager.connect(config)));
    EXPECT_EQ(manager.connectionStatus().value(u"files"_s), u"connected (1 tools)"_s);
    EXPECT_TRUE(mcptest::groupEnds(first)) << "the replaced connection's server still runs";
    const qint64 second = pgid(u"files"_s);
    EXPECT_NE(second, first);

    // The copy keeps id and name, so it takes the place of the running connection. When its
    // connect fails the old one does not come back: its tools are gone, its process group ends,
    // and calls are answered as not connected.
    MCPServerConfig broken = config;
    broken.arguments.append(u"--list=error"_s);
    ASSERT_TRUE(testsupport::awaitVoid(manager.connect(broken)));
    EXPECT_EQ(manager.connectionStatus().value(u"files"_s),
        u"error: MCP 'files': tools/list returned no tools."_s);
    EXPECT_TRUE(manager.mcpTools().isEmpty());
    EXPECT_TRUE(mcptest::groupEnds(second));
    const auto record = testsupport::await(manager.callTool(u"mcp__files__read"_s, {}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->result, u"Error: MCP server not connected."_s);
}

TEST_F(ManagerTest, ServerThatExitedKeepsItsStatusAndToolsButCallsFail)
{
    MCPManager manager(options(false));
    manager.add(server(u"brittle"_s, {u"die"_s, u"echo"_s}));
    ASSERT_TRUE(waitSettled(manager, u"brittle"_s));
    // The same text is expected in two situations: for the call during which the server exits, and
    // for a later call to a server already gone. The die tool must therefore come first in the
    // loop.
    const QString exited = u"Error: MCP server 'brittle' exited."_s;
    for (const QString &tool : {u"mcp__brittle__die"_s, u"mcp__brittle__echo"_s}) {
        const auto record = testsupport::await(manager.callTool(tool, {}));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->result, exited);
        EXPECT_TRUE(record->isError);
    }
    // Status and tool list record the last connect, not whether the process is alive. Code that
    // needs to know the latter has to look at the result of a call.
    EXPECT_EQ(manager.connectionStatus().value(u"brittle"_s), u"connected (2 tools)"_s);
    EXPECT_EQ(manager.mcpTools().size(), 2);
}

TEST_F(ManagerTest, TwoServersWithOneNameShareOneSlot)
{
    MCPManager manager(options(false));
    manager.add(server(u"dup"_s, {u"first"_s}));
    ASSERT_TRUE(waitSettled(manager, u"dup"_s));
    const qint64 first = pgid(u"dup"_s);
    QFile::remove(pgidFile(u"dup"_s));
    manager.add(server(u"dup"_s, {u"second"_s}));
    // The first server's "connected" would satisfy waitSettled() immediately, so the test waits
    // until the second server's tool has replaced the first one's.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return toolIds(manager) == QStringList {u"mcp__dup__second"_s}; }));
    EXPECT_TRUE(mcptest::groupEnds(first));
    EXPECT_EQ(manager.connectionStatus().size(), 1);
}

TEST_F(ManagerTest, RemoveStopsTheServerAndForgetsIt)
{
    MCPManager manager(options(false));
    const MCPServerConfig keep = server(u"keep"_s, {u"k"_s});
    const MCPServerConfig drop = server(u"drop"_s, {u"hang"_s, u"d"_s});
    manager.add(keep);
    manager.add(drop);
    ASSERT_TRUE(waitSettled(manager, u"keep"_s) && waitSettled(manager, u"drop"_s));
    const qint64 dropped = pgid(u"drop"_s);

    std::optional<ToolCallRecord> waiting;
    // The closure is kept in a named variable because the coroutine reaches its captures through
    // it after being suspended. A temporary would be destroyed while the call is still waiting.
    auto call
        = [&]() -> QCoro::Task<> { waiting = co_await manager.callTool(u"mcp__drop__hang"_s, {}); };
    auto task = call();
    // Lets the call get under way, so that remove() meets a request that is still waiting for its
    // answer.
    testsupport::spin(100ms);

    // The list, the statuses and the tools must be right as soon as remove() returns; no event
    // loop runs before the next three checks.
    manager.remove(drop.id);
    EXPECT_EQ(manager.servers(), QList<MCPServerConfig> {keep});
    EXPECT_EQ(manager.connectionStatus().keys(), QStringList {u"keep"_s});
    EXPECT_EQ(toolIds(manager), QStringList {u"mcp__keep__k"_s});
    manager.flush();
    EXPECT_EQ(JsonRecords::decode<MCPServerConfig>(*AtomicFile::read(serversFile())),
        QList<MCPServerConfig> {keep});
    // The waiting call must end with an error instead of hanging; its answer comes through the
    // event loop, hence the wait.
    ASSERT_TRUE(testsupport::waitUntil([&] { return waiting.has_value(); }));
    EXPECT_EQ(waiting->result, u"Error: MCP server 'drop' stopped."_s);
    EXPECT_TRUE(waiting->isError);
    EXPECT_TRUE(mcptest::groupEnds(dropped));

    // An id nobody has changes nothing, yet writes the file again.
    const QByteArray before = *AtomicFile::read(serversFile());
    // With the file deleted, its return with the same bytes can come only from a new write, not
    // from content left over.
    QFile::remove(serversFile());
    manager.remove(QUuid::createUuid());
    manager.flush();
    EXPECT_EQ(AtomicFile::read(serversFile()), before);
    EXPECT_EQ(toolIds(manager), QStringList {u"mcp__keep__k"_s});
}

TEST_F(ManagerTest, ServerRemovedWhileConnectingIsStoppedWhenItsConnectEnds)
{
    MCPManager manager(options(false));
    const MCPServerConfig slow = server(u"slow"_s, {u"s"_s}, {u"--slow-start=1000"_s});
    manager.add(slow);
    // Waits for the connecting text, not a settled one, because the removal has to fall inside the
    // 1000 ms slow start.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return manager.connectionStatus().value(u"slow"_s) == MCPManager::connectingText();
    }));
    const qint64 group = pgid(u"slow"_s);
    manager.remove(slow.id);
    EXPECT_TRUE(manager.connectionStatus().isEmpty());

    EXPECT_TRUE(mcptest::groupEnds(group));
    testsupport::spin(1500ms); // past the end of the handshake it was waiting for
    // Repeated after the wait because the connect may finish late, and its outcome must not put
    // the removed server back into the statuses or the tool list.
    EXPECT_TRUE(manager.connectionStatus().isEmpty());
    EXPECT_TRUE(manager.mcpTools().isEmpty());
}

TEST_F(ManagerTest, DestroyingTheManagerStopsEveryServerEvenMidHandshake)
{
    // Declared outside the inner block because the groups are checked after the manager has been
    // destroyed at its end.
    qint64 ready = 0;
    qint64 connecting = 0;
    {
        MCPManager manager(options(false));
        manager.add(server(u"ready"_s, {u"r"_s}));
        ASSERT_TRUE(waitSettled(manager, u"ready"_s));
        // The slow start of 3000 ms leaves this server in its handshake when the block ends, while
        // the other one is already connected.
        manager.add(server(u"late"_s, {u"l"_s}, {u"--slow-start=3000"_s}));
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return manager.connectionStatus().value(u"late"_s) == MCPManager::connectingText();
        }));
        ready = pgid(u"ready"_s);
        connecting = pgid(u"late"_s);
    }
    // Asked once, without waiting, so the destructor itself must have ended both process groups
    // before it returned.
    EXPECT_FALSE(ProcessUtil::groupAlive(ready));
    EXPECT_FALSE(ProcessUtil::groupAlive(connecting));
    testsupport::spin(200ms); // the abandoned handshake resumes and must not touch the manager
}

} // namespace
