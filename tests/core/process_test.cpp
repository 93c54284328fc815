#include "TestSupport.h"

#include "core/ProcessUtil.h"

#include <QElapsedTimer>
#include <QProcess>

namespace {

TEST(ProcessUtil, TerminatingTheGroupEndsBackgroundJobs)
{
    QProcess shell;
    ProcessUtil::useOwnProcessGroup(shell);
    // The background job ignores SIGTERM, so only the SIGKILL after the grace ends it.
    shell.start(u"/bin/sh"_s,
                {u"-c"_s, u"(trap '' TERM; sleep 60) & echo started; sleep 60"_s});
    ASSERT_TRUE(shell.waitForStarted());
    ASSERT_TRUE(shell.waitForReadyRead(5000));
    const qint64 group = shell.processId();
    EXPECT_TRUE(ProcessUtil::groupAlive(group));
    QElapsedTimer timer;
    timer.start();
    ProcessUtil::terminateGroupAndWait(shell, 300ms);
    EXPECT_EQ(shell.state(), QProcess::NotRunning);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(group); }, 3s));
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST(ProcessUtil, AsyncTerminationKillsAfterTheGrace)
{
    QProcess shell;
    ProcessUtil::useOwnProcessGroup(shell);
    shell.start(u"/bin/sh"_s, {u"-c"_s, u"trap '' TERM; echo up; while :; do sleep 1; done"_s});
    ASSERT_TRUE(shell.waitForStarted());
    ASSERT_TRUE(shell.waitForReadyRead(5000));
    const qint64 group = shell.processId();
    ProcessUtil::terminateGroup(group, 100ms);
    EXPECT_TRUE(testsupport::waitUntil([&] { return shell.state() == QProcess::NotRunning; }, 3s));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(group); }, 3s));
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
