#include "EngineFixture.h"
#include "StartingChild.h"

#include "core/Http.h"
#include "services/chat/ChatCompletionsStreamParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <csignal>
#include <optional>

namespace {

using localengine::EngineTest;
using localengine::kNotInstalledText;
using ServerState = MLXService::ServerState;

const QString kNotHealthyText = u"MLX server did not become healthy \u2014 see mlx-server.log."_s;

QString notRespondingText(int port)
{
    return u"MLX server is not responding on port %1."_s.arg(port);
}

class ServerTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        placeEngine();
    }

    //! Follows `serverState` from now on.
    void recordStates()
    {
        QObject::connect(&engine(), &MLXService::serverStateChanged,
            [this] { states.append(engine().serverState()); });
    }

    bool waitForState(ServerState state)
    {
        return testsupport::waitUntil([&] { return engine().serverState() == state; });
    }

    QList<localengine::Started> servers() const { return started(u"mlx_lm.server"_s); }
    //! The engine's server child; nullptr when it holds none.
    QProcess *serverProcess()
    {
        for (QProcess *child : engine().findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
            if (child->arguments().contains(u"--port"_s))
                return child;
        }
        return nullptr;
    }
    int healthChecksSeen() const
    {
        int count = 0;
        for (const localengine::Started &request : started(u"request"_s))
            count += request.arguments.value(0) == u"GET"_s
                && request.arguments.value(1) == u"/health"_s;
        return count;
    }

    QList<ServerState> states;
};

// One streamed round against the local provider's endpoint, as the chat engine sends it.
struct StreamedReply {
    int status = 0;
    QString text;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
};

QCoro::Task<StreamedReply> streamOneRound(QString model)
{
    const AIProviderSpec spec = MLXLocal::providerSpec();
    QNetworkRequest request {QUrl(spec.endpoint)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    const QJsonObject body {
        {u"model"_s, model},
        {u"stream"_s, true},
        {u"stream_options"_s, QJsonObject {{u"include_usage"_s, true}}},
        {u"messages"_s, QJsonArray {QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Hi"_s}}}},
    };
    QNetworkReply *reply = Http::manager().post(request, QJsonDocument(body).toJson());
    StreamTurnState state;
    StreamedReply out;
    {
        ChatCompletionsStreamParser parser(state);
        ReplyLineStream lines(reply);
        for (;;) {
            QCoro::Task<std::optional<QString>> next = lines.next();
            const std::optional<QString> line = co_await next;
            if (!line || !parser.feed(*line))
                break;
        }
        out.text = parser.finish().text;
    }
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.inputTokens = state.streamInputTokens;
    out.outputTokens = state.streamOutputTokens;
    reply->deleteLater();
    co_return out;
}

TEST_F(ServerTest, EnsureRunningStartsTheServerAndTheLocalEndpointStreams)
{
    recordStates();
    ASSERT_EQ(testsupport::await(engine().ensureRunning()), true);
    EXPECT_EQ(engine().serverState(), ServerState::running);
    EXPECT_EQ(engine().lastError(), QString());
    ASSERT_EQ(servers().size(), 1);
    EXPECT_EQ(servers()[0].arguments,
        (QStringList {u"--host"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(port())}));
    EXPECT_EQ(states.first(), ServerState::starting);

    // Both its output streams go to the log.
    const QString log = readLog(u"mlx-server.log"_s);
    EXPECT_TRUE(log.contains(u"starting with --host 127.0.0.1 --port %1"_s.arg(port())));
    EXPECT_TRUE(log.contains(u"diagnostics on standard error"_s));

    const std::optional<StreamedReply> reply
        = testsupport::await(streamOneRound(u"mlx-community/Qwen3-0.6B-4bit"_s));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->text, u"Hello from the local model."_s);
    EXPECT_EQ(reply->inputTokens, 12);
    EXPECT_EQ(reply->outputTokens, 5);

    // Ready now: a second call checks once and starts nothing.
    const int checks = healthChecksSeen();
    EXPECT_EQ(testsupport::await(engine().ensureRunning()), true);
    EXPECT_EQ(healthChecksSeen(), checks + 1);
    EXPECT_EQ(servers().size(), 1);

    const qint64 pid = servers()[0].pid;
    engine().stopServer();
    ASSERT_TRUE(waitForState(ServerState::stopped));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(pid); }));
    EXPECT_EQ(engine().lastError(), QString());
}

TEST_F(ServerTest, CallersWaitingTogetherShareOneServer)
{
    // All three are under way (each awaits its first check) before any of them goes on.
    QCoro::Task<bool> chat = engine().ensureRunning();
    QCoro::Task<bool> quickChat = engine().ensureRunning();
    QCoro::Task<bool> agent = engine().ensureRunning();
    EXPECT_EQ(testsupport::await(std::move(chat)), true);
    EXPECT_EQ(testsupport::await(std::move(quickChat)), true);
    EXPECT_EQ(testsupport::await(std::move(agent)), true);
    EXPECT_EQ(servers().size(), 1);
}

TEST_F(ServerTest, EngineGoneWhileACallerWaits)
{
    setEnv("FAKE_MLX_SERVER_MODE", "hang");
    QCoro::Task<bool> waiting = engine().ensureRunning();
    ASSERT_TRUE(testsupport::waitUntil([&] { return servers().size() == 1; }));
    const qint64 pid = servers()[0].pid;
    dropEngine();
    EXPECT_EQ(testsupport::await(std::move(waiting)), false);
    EXPECT_FALSE(ProcessUtil::groupAlive(pid));
}

TEST_F(ServerTest, AServerThatItDidNotStartCountsAsRunning)
{
    testsupport::FakeHttpServer other;
    other.route("GET", u"/health"_s, testsupport::FakeHttpServer::Response::json(200, "{}"));
    usePort(other.port());
    QFile::remove(enginePath()); // not even installed
    QFile::remove(home() + u"/.local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s);

    EXPECT_EQ(testsupport::await(engine().ensureRunning()), true);
    EXPECT_EQ(engine().serverState(), ServerState::running);
    EXPECT_EQ(other.requestCount(), 1);
    EXPECT_TRUE(servers().isEmpty());

    // Not ours to stop.
    engine().stopServer();
    testsupport::spin(50ms);
    EXPECT_EQ(engine().serverState(), ServerState::running);
    EXPECT_EQ(testsupport::await(engine().ensureRunning()), true);
}

TEST_F(ServerTest, ServerCrashingDuringStartUp)
{
    setEnv("FAKE_MLX_SERVER_MODE", "crash");
    // The wait ends when the process does; the polls left (60 × 100 ms) are what a slow start of
    // the stand-in (a sanitized program on a loaded machine) may take.
    sleeper.setPace(100ms);
    recordStates();
    EXPECT_EQ(testsupport::await(engine().ensureRunning()), false);
    ASSERT_TRUE(waitForState(ServerState::stopped));
    // The start-up wait ends without a word; the waiting caller says the server is not there.
    EXPECT_EQ(engine().lastError(), notRespondingText(port()));
    EXPECT_EQ(states, (QList<ServerState> {ServerState::starting, ServerState::stopped}));
    EXPECT_LT(sleeper.pauses(500ms), 60);
    EXPECT_TRUE(readLog(u"mlx-server.log"_s).contains(u"Address already in use"_s));

    // A later start clears the text and empties the log.
    setEnv("FAKE_MLX_SERVER_MODE", "serve");
    engine().startServer();
    EXPECT_EQ(engine().lastError(), QString());
    ASSERT_TRUE(waitForState(ServerState::running));
    EXPECT_FALSE(readLog(u"mlx-server.log"_s).contains(u"Address already in use"_s));
}

struct PortCase {
    const char *name;
    std::optional<QJsonValue> stored; //!< none: the key is missing; a null value: a free port
    bool freePort;
};

class PortSetting : public ServerTest, public ::testing::WithParamInterface<PortCase> { };

TEST_P(PortSetting, UsedForTheServerAndTheText)
{
    const PortCase &c = GetParam();
    int expected = 10240;
    // The default port is held by a listener that never answers while the row runs, so no
    // other program can answer the health check there; another one already holding it leaves
    // nothing this row could tell.
    QTcpServer silent;
    if (!c.freePort && !silent.listen(QHostAddress::LocalHost, quint16(expected)))
        GTEST_SKIP() << "another program listens on the default port " << expected;
    if (c.freePort) {
        expected = freePort();
        usePort(expected);
    } else if (c.stored) {
        UserDefaults::standard().setValue(SettingsKeys::mlxServerPort, *c.stored);
    } else {
        UserDefaults::standard().remove(SettingsKeys::mlxServerPort.name);
    }
    // A server that exits at once, so nothing ever listens on the port.
    setEnv("FAKE_MLX_SERVER_MODE", "crash");
    EXPECT_EQ(testsupport::await(engine().ensureRunning()), false);
    EXPECT_EQ(engine().lastError(), notRespondingText(expected));
    ASSERT_EQ(servers().size(), 1);
    EXPECT_EQ(servers()[0].arguments.value(3), QString::number(expected));
    EXPECT_EQ(MLXLocal::providerSpec().endpoint,
        u"http://127.0.0.1:%1/v1/chat/completions"_s.arg(expected));
}

const PortCase kPortCases[] = {
    {"missing", std::nullopt, false},
    {"zero", QJsonValue(0), false},
    {"negative", QJsonValue(-5), false},
    {"text", QJsonValue(u"8080"_s), false},
    {"above_zero", std::nullopt, true},
};

INSTANTIATE_TEST_SUITE_P(LocalEngine, PortSetting, ::testing::ValuesIn(kPortCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServerTest, StartUpWaitGivesUpAfterSixtyChecks)
{
    setEnv("FAKE_MLX_SERVER_MODE", "hang");
    engine().startServer();
    EXPECT_EQ(engine().serverState(), ServerState::starting);
    ASSERT_TRUE(waitForState(ServerState::stopped));
    EXPECT_EQ(engine().lastError(), kNotHealthyText);
    EXPECT_EQ(sleeper.pauses(500ms), 60);
    ASSERT_EQ(servers().size(), 1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(servers()[0].pid); }));
}

TEST_F(ServerTest, EnsureRunningGivesUpOnAServerThatStopsAnswering)
{
    const QString unhealthy = home() + u"/unhealthy"_s;
    setEnv("FAKE_MLX_UNHEALTHY_FILE", QFile::encodeName(unhealthy));
    engine().startServer();
    ASSERT_TRUE(waitForState(ServerState::running));
    writeFile(u"unhealthy"_s, "");
    const int checksBefore = healthChecksSeen();
    const int pausesBefore = sleeper.pauses(500ms);

    EXPECT_EQ(testsupport::await(engine().ensureRunning()), false);
    EXPECT_EQ(healthChecksSeen() - checksBefore, 61);
    EXPECT_EQ(sleeper.pauses(500ms) - pausesBefore, 60);
    EXPECT_EQ(engine().lastError(), notRespondingText(port()));
    // Its process lives on: nothing moves a running server back.
    EXPECT_EQ(engine().serverState(), ServerState::running);
    EXPECT_EQ(servers().size(), 1);
}

TEST_F(ServerTest, EnsureRunningLooksForTheEngineOnce)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "the engine is installed system-wide on this machine";
    QFile::remove(enginePath());
    QFile::remove(home() + u"/.local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s);
    EXPECT_EQ(testsupport::await(engine().ensureRunning()), false);
    EXPECT_EQ(engine().lastError(), kNotInstalledText);
    EXPECT_TRUE(servers().isEmpty());

    // Installed since: found by the call itself, started, ready.
    placeEngine();
    EXPECT_EQ(testsupport::await(engine().ensureRunning()), true);
    EXPECT_EQ(engine().engineState(), MLXService::EngineState::installedAt(enginePath()));
    EXPECT_EQ(engine().lastError(), QString());
}

TEST_F(ServerTest, StartWithoutEngineDoesNotLookAgain)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "the engine is installed system-wide on this machine";
    QFile::remove(enginePath());
    QFile::remove(home() + u"/.local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s);
    engine();
    placeEngine();
    engine().startServer();
    EXPECT_EQ(engine().lastError(), u"MLX engine is not installed yet."_s);
    EXPECT_EQ(engine().serverState(), ServerState::stopped);
    EXPECT_TRUE(servers().isEmpty());
}

TEST_F(ServerTest, ServerThatCannotStartIsReported)
{
    placeBroken(u".local/bin/mlx_lm.server"_s);
    QFile::remove(home() + u"/.local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s);
    recordStates();
    EXPECT_EQ(testsupport::await(engine().ensureRunning()), false);
    EXPECT_EQ(states, (QList<ServerState> {ServerState::starting, ServerState::stopped}));
    EXPECT_TRUE(engine().lastError().startsWith(u"Could not start MLX server: "_s))
        << engine().lastError().toStdString();
    EXPECT_GT(engine().lastError().size(), u"Could not start MLX server: "_s.size());
}

// The GUI thread never waits for a child to start: the call returns while the server is still
// on its way, and a stop that comes then ends it once it runs.
TEST_F(ServerTest, TheServerIsNotWaitedForWhileItStartsAndAStopThenStillEndsIt)
{
    engine().startServer();
    QProcess *server = serverProcess();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->state(), QProcess::Starting);
    const qint64 pid = server->processId();
    ASSERT_GT(pid, 1);
    engine().stopServer();
    ASSERT_TRUE(waitForState(ServerState::stopped));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(pid); }));
}

// Quitting just after the server was started: no event has told that it started, yet it may
// already run and have started a helper. Both end, whichever of the quit's two steps comes
// first (the engine is made on first use, so its own step may follow the app's).
TEST_F(ServerTest, AtQuitAServerStillStartingEndsWithWhatItStarted)
{
    const QString pidFile = home() + u"/helper.pid"_s;
    writeFile(u".local/bin/mlx_lm.server"_s,
        "#!/bin/sh\n" + testsupport::scriptStartingAHelper(pidFile).toUtf8() + "\n",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const bool engineFirst : {true, false}) {
        SCOPED_TRACE(engineFirst ? "the engine's step first" : "the app's step first");
        QFile::remove(pidFile);
        engine().startServer();
        QProcess *server = serverProcess();
        ASSERT_NE(server, nullptr);
        const qint64 helper = testsupport::helperPid(pidFile);
        ASSERT_GT(helper, 1);
        ASSERT_EQ(server->state(), QProcess::Starting);
        const qint64 group = server->processId();

        if (engineFirst)
            engine().terminateAtQuit();
        ProcessUtil::terminateAll(200ms);
        if (!engineFirst)
            engine().terminateAtQuit();
        EXPECT_FALSE(ProcessUtil::groupAlive(group));
        EXPECT_FALSE(testsupport::processRuns(helper));
        ::kill(-pid_t(group), SIGKILL); // nothing is left behind should the test fail
        dropEngine();
    }
}

TEST_F(ServerTest, ServerRunsWhenItsLogCannotBeOpened)
{
    QDir().mkpath(tempEnv.appDataDir() + u"/mlx-server.log"_s);
    EXPECT_EQ(testsupport::await(engine().ensureRunning()), true);
    EXPECT_EQ(engine().lastError(), QString());
}

TEST_F(ServerTest, RestartStartsTheNewServerAfterTheOldOneEnded)
{
    engine().restartServer(); // nothing held: a plain start
    ASSERT_TRUE(waitForState(ServerState::running));
    ASSERT_EQ(servers().size(), 1);
    const qint64 first = servers()[0].pid;

    recordStates();
    engine().restartServer();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return servers().size() == 2 && engine().serverState() == ServerState::running; }));
    EXPECT_EQ(states,
        (QList<ServerState> {ServerState::stopped, ServerState::starting, ServerState::running}));
    EXPECT_FALSE(ProcessUtil::groupAlive(first));
    // The log holds the output of the server started last only.
    const QString log = readLog(u"mlx-server.log"_s);
    EXPECT_FALSE(log.contains(u"pid %1 "_s.arg(first)));
    EXPECT_TRUE(log.contains(u"pid %1 "_s.arg(servers()[1].pid)));
}

TEST_F(ServerTest, StartWhileTheOldServerIsStillEndingDoesNothing)
{
    engine().startServer();
    ASSERT_TRUE(waitForState(ServerState::running));
    engine().stopServer();
    engine().startServer();
    ASSERT_TRUE(waitForState(ServerState::stopped));
    testsupport::spin(50ms);
    EXPECT_EQ(servers().size(), 1);
    EXPECT_EQ(engine().serverState(), ServerState::stopped);

    engine().startServer();
    ASSERT_TRUE(waitForState(ServerState::running));
    EXPECT_EQ(servers().size(), 2);
}

// A start-up wait belongs to the server it was started for: after a restart, the old wait must
// neither give up on the new server nor set its text.
TEST_F(ServerTest, StartUpWaitWatchesOnlyItsOwnServer)
{
    setEnv("FAKE_MLX_SERVER_MODE", "hang");
    sleeper.hold(true);
    engine().startServer();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return sleeper.waiting() == 1 && servers().size() == 1; }));
    engine().restartServer();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return sleeper.waiting() == 2 && servers().size() == 2; }));
    EXPECT_EQ(engine().serverState(), ServerState::starting);

    sleeper.hold(false);
    ASSERT_TRUE(waitForState(ServerState::stopped));
    // The old wait stopped after its first pause; the new one ran its sixty.
    EXPECT_EQ(sleeper.pauses(500ms), 61);
    EXPECT_EQ(engine().lastError(), kNotHealthyText);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(servers()[1].pid); }));
}

TEST_F(ServerTest, QuitEndsTheServerAndDownloadsButNotAnInstall)
{
    placeUv();
    engine().startServer();
    ASSERT_TRUE(waitForState(ServerState::running));
    setEnv("FAKE_HF_STEP_MS", "60000");
    engine().download(MLXLocal::curated().at(0));
    engine().download(MLXLocal::curated().at(1));
    const QString hold = writeFile(u"hold-install"_s, "");
    setEnv("FAKE_UV_HOLD", QFile::encodeName(hold));
    engine().installEngine();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return started(u"hf"_s).size() == 2 && started(u"uv"_s).size() == 3; }));

    engine().terminateAtQuit();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return engine().serverState() == ServerState::stopped && engine().downloads().isEmpty();
    }));
    QList<qint64> ended {servers()[0].pid};
    for (const localengine::Started &uv : started(u"uv"_s))
        if (uv.arguments.value(1) == u"run"_s)
            ended.append(uv.pid);
    ASSERT_EQ(ended.size(), 3);
    for (const qint64 pid : ended)
        EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(pid); })) << pid;

    qint64 install = 0;
    for (const localengine::Started &uv : started(u"uv"_s))
        if (uv.arguments.value(1) == u"install"_s)
            install = uv.pid;
    testsupport::spin(100ms);
    EXPECT_TRUE(ProcessUtil::groupAlive(install));
    EXPECT_EQ(engine().engineState().kind, MLXService::EngineState::installing);
    QFile::remove(hold);
    EXPECT_TRUE(testsupport::waitUntil([&] { return engine().engineState().isInstalled(); }));
}

} // namespace
