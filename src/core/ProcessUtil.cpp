#include "core/ProcessUtil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <unistd.h>

namespace ProcessUtil {

namespace {

QMutex g_groupsMutex;
QSet<qint64> g_groups;
// Children whose start no event loop has told yet (their group is registered once it has).
QSet<QProcess *> g_starting;

void forgetGroupIfEmpty(qint64 pgid)
{
    if (pgid <= 1 || groupAlive(pgid))
        return;
    const QMutexLocker lock(&g_groupsMutex);
    g_groups.remove(pgid);
}

// Cheap first test, without the scan of /proc: a group with no process at all, not even a
// zombie, is gone.
bool hasMembers(qint64 pgid)
{
    return pgid > 1 && !(::kill(-pid_t(pgid), 0) != 0 && errno == ESRCH);
}

// The groups that still have a process that is not a zombie. A scan of /proc rather than
// kill(-pgid, 0): zombies that nobody reaps yet would count as alive.
QSet<qint64> livingGroups()
{
    QSet<qint64> groups;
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
        if (fields.size() >= 3 && fields[0] != "Z")
            groups.insert(fields[2].toLongLong());
    }
    return groups;
}

// Waits until none of `groups` has a living process, or until `deadline`. Returns those left.
QSet<qint64> waitForGroups(QSet<qint64> groups, QDeadlineTimer deadline)
{
    for (;;) {
        groups.removeIf([](qint64 group) { return !hasMembers(group); });
        if (!groups.isEmpty())
            groups &= livingGroups();
        if (groups.isEmpty() || deadline.hasExpired())
            return groups;
        QThread::msleep(10);
    }
}

// The group of a child that may still be starting. The child makes its group itself before it
// runs its program; making the same one from here closes the moment before that, and fails
// harmlessly once the child has made it or runs its program.
qint64 groupNow(QProcess &process)
{
    const qint64 pid = process.state() == QProcess::NotRunning ? 0 : process.processId();
    if (pid > 1 && process.state() == QProcess::Starting)
        ::setpgid(pid_t(pid), pid_t(pid));
    return pid;
}

} // namespace

void ignoreSigpipe()
{
    struct sigaction action { };
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

void tuneMemoryAllocator()
{
    // Blocks up to 32 MB (a piece of an encoded store, a window-sized image) come from the heaps
    // and are used again instead of being mapped and faulted in anew each time, and up to 16 MB
    // freed at a heap's top stays for the next load or save. More would stay for good: each
    // thread that loads or saves has a heap of its own, and glibc trims those heaps' tops only
    // past this threshold. Setting these turns off glibc's own adjustment of the last two.
    ::mallopt(M_TOP_PAD, 4 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

void releaseFreedMemory()
{
    ::malloc_trim(0);
}

void useOwnProcessGroup(QProcess &process, int mergedOutputFd, AtQuit atQuit)
{
    // Registered from its start; forgotten once the leader has ended and nothing of the group
    // is left (a background job may outlive the leader).
    auto leader = std::make_shared<qint64>(0);
    QObject::connect(&process, &QProcess::started, &process, [&process, leader, atQuit] {
        *leader = process.processId();
        if (atQuit == AtQuit::end)
            registerGroup(*leader);
    });
    // Until then quitting finds it here: no event loop is left to tell that it started.
    if (atQuit == AtQuit::end) {
        QObject::connect(
            &process, &QProcess::stateChanged, &process, [&process](QProcess::ProcessState state) {
                const QMutexLocker lock(&g_groupsMutex);
                if (state == QProcess::Starting)
                    g_starting.insert(&process);
                else
                    g_starting.remove(&process);
            });
        QObject::connect(&process, &QObject::destroyed, [&process] {
            const QMutexLocker lock(&g_groupsMutex);
            g_starting.remove(&process);
        });
    }
    QObject::connect(
        &process, &QProcess::finished, &process, [leader] { forgetGroupIfEmpty(*leader); });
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
    registerGroup(group);
    ::kill(-group, SIGTERM);
    QTimer::singleShot(grace, [group] {
        ::kill(-group, SIGKILL);
        forgetGroupIfEmpty(group);
    });
}

void terminateGroupOf(QProcess &process, std::chrono::milliseconds grace)
{
    if (process.state() == QProcess::Starting) {
        QObject::connect(
            &process, &QProcess::started, &process,
            [&process, grace] { terminateGroup(process.processId(), grace); },
            Qt::SingleShotConnection);
        return;
    }
    terminateGroup(process.processId(), grace);
}

void terminateGroupNow(QProcess &process, std::chrono::milliseconds grace)
{
    terminateGroup(groupNow(process), grace);
}

void terminateGroupAndWait(QProcess &process, std::chrono::milliseconds grace)
{
    const qint64 pid = groupNow(process);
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
    return hasMembers(pgid) && livingGroups().contains(pgid);
}

QList<qint64> registeredGroups()
{
    const QMutexLocker lock(&g_groupsMutex);
    return g_groups.values();
}

void registerGroup(qint64 pgid)
{
    if (pgid <= 1)
        return;
    const QMutexLocker lock(&g_groupsMutex);
    g_groups.insert(pgid);
}

void terminateAll(std::chrono::milliseconds grace)
{
    QSet<qint64> groups;
    QSet<QProcess *> starting;
    {
        const QMutexLocker lock(&g_groupsMutex);
        groups = std::exchange(g_groups, {});
        starting = std::exchange(g_starting, {});
    }
    for (QProcess *process : std::as_const(starting))
        groups.insert(groupNow(*process));
    groups.remove(0);
    // Only groups that still have members: an empty group's id could be someone else's by now.
    groups &= livingGroups();
    for (const qint64 group : std::as_const(groups))
        ::kill(-pid_t(group), SIGTERM);
    groups = waitForGroups(groups, QDeadlineTimer(grace));
    for (const qint64 group : std::as_const(groups))
        ::kill(-pid_t(group), SIGKILL);
    waitForGroups(groups, QDeadlineTimer(1000));
}

} // namespace ProcessUtil
