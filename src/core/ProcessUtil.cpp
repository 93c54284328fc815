#include "core/ProcessUtil.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <unistd.h>

namespace ProcessUtil {

void ignoreSigpipe()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

void useOwnProcessGroup(QProcess &process, int mergedOutputFd)
{
    // Runs in the child between fork and exec; setpgid and dup2 are async-signal-safe.
    process.setChildProcessModifier([mergedOutputFd] {
        ::setpgid(0, 0);
        if (mergedOutputFd >= 0) {
            ::dup2(mergedOutputFd, STDOUT_FILENO);
            ::dup2(mergedOutputFd, STDERR_FILENO);
        }
    });
}

int aboveStandardDescriptors(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

void terminateGroup(qint64 pid, std::chrono::milliseconds grace)
{
    if (pid <= 1)
        return;
    const pid_t group = pid_t(pid);
    ::kill(-group, SIGTERM);
    QTimer::singleShot(grace, [group] { ::kill(-group, SIGKILL); });
}

void terminateGroupAndWait(QProcess &process, std::chrono::milliseconds grace)
{
    const qint64 pid = process.processId();
    if (pid <= 1)
        return;
    const pid_t group = pid_t(pid);
    ::kill(-group, SIGTERM);
    if (!process.waitForFinished(int(grace.count()))) {
        ::kill(-group, SIGKILL);
        process.waitForFinished(1000);
    } else {
        ::kill(-group, SIGKILL);
    }
}

bool groupAlive(qint64 pgid)
{
    if (pgid <= 1)
        return false;
    // Scan /proc rather than kill(-pgid, 0): zombies that nobody reaps yet would count as alive.
    const QDir proc(QStringLiteral("/proc"));
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(proc.filePath(entry) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // Fields after the command name, which is in parentheses and may hold spaces.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 3)
            continue;
        if (fields[0] != "Z" && fields[2].toLongLong() == pgid)
            return true;
    }
    return false;
}

} // namespace ProcessUtil
