#include "StartingChild.h"
#include "TestSupport.h"

#include "core/ProcessUtil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <vector>

namespace {

TEST(ProcessUtil, TerminatingTheGroupEndsBackgroundJobs)
{
    QProcess shell;
    ProcessUtil::useOwnProcessGroup(shell);
    // The background job ignores SIGTERM, so only the SIGKILL after the grace ends it.
    shell.start(u"/bin/sh"_s, {u"-c"_s, u"(trap '' TERM; sleep 60) & echo started; sleep 60"_s});
    ASSERT_TRUE(shell.waitForStarted());
    ASSERT_TRUE(shell.waitForReadyRead(30000));
    const qint64 group = shell.processId();
    EXPECT_TRUE(ProcessUtil::groupAlive(group));
    QElapsedTimer timer;
    timer.start();
    ProcessUtil::terminateGroupAndWait(shell, 300ms);
    EXPECT_EQ(shell.state(), QProcess::NotRunning);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(group); }, 20s));
    // Far less than the children's own 60 s: nothing waited for them to end by themselves.
    EXPECT_LT(timer.elapsed(), 30000);
}

TEST(ProcessUtil, AsyncTerminationKillsAfterTheGrace)
{
    QProcess shell;
    ProcessUtil::useOwnProcessGroup(shell);
    shell.start(u"/bin/sh"_s, {u"-c"_s, u"trap '' TERM; echo up; while :; do sleep 1; done"_s});
    ASSERT_TRUE(shell.waitForStarted());
    ASSERT_TRUE(shell.waitForReadyRead(30000));
    const qint64 group = shell.processId();
    ProcessUtil::terminateGroup(group, 100ms);
    EXPECT_TRUE(testsupport::waitUntil([&] { return shell.state() == QProcess::NotRunning; }, 30s));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(group); }, 30s));
}

// What quit does: every group the app started is gone when terminateAll returns, one whose
// processes ignore SIGTERM, one whose leader has already ended but left a job behind, and one
// whose time-out's SIGKILL was still to come.
TEST(ProcessUtil, TerminateAllEndsEveryGroupBeforeItReturns)
{
    const struct {
        const char *name;
        QString script;
    } cases[] = {
        {"ignores SIGTERM", u"trap '' TERM; echo up; while :; do sleep 1; done"_s},
        {"leader gone, job left", u"(trap '' TERM; sleep 60) & echo up"_s},
        {"time-out under way", u"trap '' TERM; echo up; sleep 60"_s},
    };
    std::vector<std::unique_ptr<QProcess>> shells;
    QList<qint64> groups;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &shell = shells.emplace_back(std::make_unique<QProcess>());
        ProcessUtil::useOwnProcessGroup(*shell);
        shell->start(u"/bin/sh"_s, {u"-c"_s, c.script});
        ASSERT_TRUE(shell->waitForStarted());
        ASSERT_TRUE(shell->waitForReadyRead(30000));
        groups << shell->processId();
    }
    // The leader that left a job has ended; its group stays registered while the job runs.
    ASSERT_TRUE(shells[1]->waitForFinished(30000));
    ProcessUtil::terminateGroup(groups[2], 1h);
    for (const qint64 group : std::as_const(groups)) {
        EXPECT_TRUE(ProcessUtil::groupAlive(group));
        EXPECT_TRUE(ProcessUtil::registeredGroups().contains(group));
    }

    ProcessUtil::terminateAll(200ms);
    for (const qint64 group : std::as_const(groups)) {
        EXPECT_FALSE(ProcessUtil::groupAlive(group)) << group;
        EXPECT_FALSE(ProcessUtil::registeredGroups().contains(group)) << group;
    }
    for (auto &shell : shells)
        shell->waitForFinished(5000);
}

// A child whose start no event has told yet (the app quits just after starting it) may already
// run its program, and that may have started more: quitting ends that group too.
TEST(ProcessUtil, TerminateAllEndsAChildStillStartingWithWhatItStarted)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(u"helper.pid"_s);
    QProcess shell;
    ProcessUtil::useOwnProcessGroup(shell);
    shell.start(u"/bin/sh"_s, {u"-c"_s, testsupport::scriptStartingAHelper(pidFile)});
    const qint64 helper = testsupport::helperPid(pidFile);
    ASSERT_GT(helper, 1);
    ASSERT_EQ(shell.state(), QProcess::Starting);
    const qint64 group = shell.processId();

    ProcessUtil::terminateAll(200ms);
    EXPECT_FALSE(ProcessUtil::groupAlive(group));
    EXPECT_FALSE(testsupport::processRuns(helper));
    ::kill(-pid_t(group), SIGKILL); // nothing is left behind should the test fail
    shell.waitForFinished(5000);
}

TEST(ProcessUtil, SigpipeIsIgnored)
{
    ProcessUtil::ignoreSigpipe();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

} // namespace
