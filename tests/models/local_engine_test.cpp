#include "TestSupport.h"

#include "FakeLocalEngine.h"

#include "services/local/MLXService.h"

#include <QSignalSpy>

namespace {

using testsupport::FakeLocalEngine;

// The fake stands in for the local engine in the chat engine's tests: it must be the shared
// engine while it lives, answer as scripted and set the error as the real engine does; the real
// engine is the shared one before and after.
TEST(FakeLocalEngine, AnswersAsScriptedWhileInstalled)
{
    EXPECT_EQ(LocalEngine::shared(), MLXService::shared());
    {
        FakeLocalEngine engine;
        EXPECT_EQ(LocalEngine::shared(), &engine);
        QSignalSpy errors(&engine, &LocalEngine::lastErrorChanged);

        EXPECT_EQ(testsupport::await(engine.ensureRunning()), true);
        EXPECT_TRUE(engine.lastError().isEmpty());

        engine.script(
            false, u"Local MLX engine is not installed \u2014 Settings \u2192 Local MLX."_s);
        engine.setDelay(20ms);
        EXPECT_EQ(testsupport::await(engine.ensureRunning()), false);
        EXPECT_EQ(engine.lastError(),
            u"Local MLX engine is not installed \u2014 Settings \u2192 Local MLX."_s);
        EXPECT_EQ(errors.count(), 1);

        // A failure without a text of its own leaves the earlier error in place.
        engine.script(false);
        EXPECT_EQ(testsupport::await(engine.ensureRunning()), false);
        EXPECT_EQ(errors.count(), 1);
        EXPECT_EQ(engine.calls(), 3);
    }
    EXPECT_EQ(LocalEngine::shared(), MLXService::shared());
}

TEST(FakeLocalEngine, DestroyedWhileWaiting)
{
    auto engine = std::make_unique<FakeLocalEngine>();
    engine->setDelay(50ms);
    engine->script(false, u"never set"_s);
    QCoro::Task<bool> task = engine->ensureRunning();
    engine.reset();
    EXPECT_EQ(testsupport::await(std::move(task)), false);
}

} // namespace
