// The wait for the local server inside a chat turn, an agent run and a quick-chat answer: it
// ends in bounded time on its own, and at once when the user stops.

#include "EngineFixture.h"

#include "ChatStack.h"
#include "services/agents/AgentService.h"
#include "services/quickchat/QuickChatClient.h"

#include <functional>

namespace {

using localengine::EngineTest;
using testsupport::FakeHttpServer;

const QString kModel = u"mlx-community/Qwen3-0.6B-4bit"_s;

//! One of the three callers of the local server, started and watched the same way.
struct Caller {
    const char *name;
    //! Starts the request for "Hi" to the local provider.
    std::function<void()> ask;
    std::function<bool()> running;
    std::function<void()> stop;
    //! The line shown to the user.
    std::function<QString()> shown;
};

class LocalWait : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (systemProgramsPresent())
            GTEST_SKIP() << "the engine is installed system-wide on this machine";
        LocalEngine::setShared(&engine());
        chat = std::make_unique<testsupport::ChatStack>();
        agents = std::make_unique<AgentService>(&chat->store, &chat->live);
    }

    void TearDown() override
    {
        LocalEngine::setShared(nullptr);
        agents.reset();
        chat.reset();
        EngineTest::TearDown();
    }

    //! The chat turn, the agent run and the quick-chat panel's client.
    QList<Caller> callers()
    {
        AgentDefinition agent;
        agent.name = u"Local"_s;
        agent.provider = u"mlx"_s;
        agent.model = kModel;
        return {
            {"chat turn",
                [this] {
                    chat->newConversation(u"mlx"_s, kModel);
                    chat->service.send(u"Hi"_s);
                },
                [this] { return chat->live.isBusy(); }, [this] { chat->service.stopStreaming(); },
                [this] { return chat->live.error(); }},
            {"agent run",
                [this, agent] {
                    chat->newConversation(u"mlx"_s, kModel);
                    ASSERT_TRUE(
                        agents->run(agent, u"Hi"_s, chat->selection.id(), nullptr, nullptr));
                },
                [this] { return chat->live.isRunning(); }, [this] { agents->stop(); },
                [this] { return chat->live.error(); }},
            {"quick chat", [this] { quickChat.ask(u"mlx"_s, kModel, u"Hi"_s); },
                [this] { return quickChat.isRunning(); }, [this] { quickChat.stop(); },
                [this] { return quickChat.answer(); }},
        };
    }

    //! A server on the engine's port whose health answer is 200 and never ends (a byte now and
    //! then, so that no idle time-out fires).
    void answerHealthEndlessly()
    {
        health.route(
            "GET", u"/health"_s, FakeHttpServer::Response::text(200, "{").repeatForever(" ", 200));
        usePort(health.port());
    }

    std::unique_ptr<testsupport::ChatStack> chat;
    std::unique_ptr<AgentService> agents;
    QuickChatClient quickChat;
    FakeHttpServer health;
};

TEST_F(LocalWait, AHealthAnswerThatNeverEndsCountsAsNoAnswer)
{
    answerHealthEndlessly();
    // Not installed: after the first check the engine has nothing to start. The chat turn shows
    // the engine's own reason; the agent run and quick chat say where to mend it.
    const QString unavailable
        = u"Local MLX server is not available \u2014 open Settings \u2192 Local MLX."_s;
    const QStringList shown {
        localengine::kNotInstalledText, unavailable, u"*"_s + unavailable + u"*"_s};
    const QList<Caller> all = callers();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Caller &c = all[i];
        SCOPED_TRACE(c.name);
        const qsizetype checks = health.requestCount();
        c.ask();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !c.running(); }));
        EXPECT_EQ(c.shown(), shown[i]);
        EXPECT_EQ(health.requestCount() - checks, 1);
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return health.openConnectionsWithRequests() == 0; }));
    }
}

enum class WaitingIn { healthCheck, pause };

class StopWhileWaiting : public LocalWait, public ::testing::WithParamInterface<WaitingIn> { };

TEST_P(StopWhileWaiting, EndsTheWaitAtOnceWithoutAnErrorLine)
{
    // A server process that never listens: without a stop, the checks would go on for minutes.
    placeEngine();
    setEnv("FAKE_MLX_SERVER_MODE", "hang");
    if (GetParam() == WaitingIn::healthCheck)
        answerHealthEndlessly();
    // Held pauses: on a slow run a caller's first check may time out before the stop comes, and
    // then the server's own start-up wait (which a stop does not end) would open a check every
    // two seconds, so that no moment without an open check would come.
    sleeper.hold(true);
    // In a pause: the caller's, beside the held one of the server's own start-up wait.
    const auto waiting = [&] {
        return GetParam() == WaitingIn::healthCheck ? health.openConnectionsWithRequests() == 1
                                                    : sleeper.waiting() == 2;
    };
    for (const Caller &c : callers()) {
        SCOPED_TRACE(c.name);
        c.ask();
        ASSERT_TRUE(testsupport::waitUntil(waiting, 60s));
        ASSERT_TRUE(c.running());
        c.stop();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !c.running(); }, 60s));
        EXPECT_EQ(c.shown(), QString());
        EXPECT_EQ(engine().lastError(), QString());
        // The check under way was ended too, not left to run out.
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return health.openConnectionsWithRequests() == 0; }, 60s));
    }
    sleeper.hold(false);
}

INSTANTIATE_TEST_SUITE_P(LocalEngine, StopWhileWaiting,
    ::testing::Values(WaitingIn::healthCheck, WaitingIn::pause), [](const auto &info) {
        return std::string(info.param == WaitingIn::healthCheck
                ? "in_a_health_check_that_never_ends"
                : "in_the_pause_between_checks");
    });

} // namespace
