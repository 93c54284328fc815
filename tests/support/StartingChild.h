#pragma once

// A child that has started a process of its own before this process has heard that the child
// started: what quitting must end whole.

#include <QDeadlineTimer>
#include <QFile>
#include <QString>

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

using namespace std::chrono_literals;

//! Waits until `condition` holds or `timeout` passes, without running the event loop (so that no
//! QProcess hears meanwhile that its child started); returns the condition.
inline bool waitWithoutEvents(
    const std::function<bool()> &condition, std::chrono::milliseconds timeout = 60s)
{
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

//! Shell code that starts a helper of its own at once, writes the helper's pid to `pidFile` and
//! runs on; both ignore SIGTERM, so only a SIGKILL to the whole group ends them.
inline QString scriptStartingAHelper(const QString &pidFile)
{
    return QStringLiteral("trap '' TERM; sleep 300 & echo $! > '%1'; exec sleep 300").arg(pidFile);
}

//! The helper's pid once `pidFile` holds it, waited for without events; 0 when it never does.
inline qint64 helperPid(const QString &pidFile)
{
    qint64 pid = 0;
    waitWithoutEvents([&] {
        QFile file(pidFile);
        if (!file.open(QIODevice::ReadOnly) || !file.readAll().endsWith('\n'))
            return false;
        file.seek(0);
        pid = file.readAll().trimmed().toLongLong();
        return pid > 1;
    });
    return pid;
}

//! Whether process `pid` exists and is no zombie.
inline bool processRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) != "Z";
}

} // namespace testsupport
