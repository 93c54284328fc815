/*
 * Turns a list of names into a descriptor for something below an already open folder. Opening
 * makes a single kernel call when it can and otherwise steps down name by name, and both routes
 * accept the same names. Creating folders always steps down, so each new folder is made in the one
 * just opened. Atomics hold the chosen route, since threads may share it.
 */
#include "services/tools/OpenBeneath.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace BuiltinTools {

namespace {

std::atomic<BeneathResolution> g_resolution {BeneathResolution::kernel};
// Cleared once the kernel has said it has no openat2 (or a sandbox refused it).
std::atomic_bool g_kernelResolves {true};

// O_PATH needs no read permission on the folder itself, which is enough for a descriptor used only
// as the base of the next openat.
constexpr int kHeldFolder = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/');
}

Fd walk(int dirFd, const QStringList &components, int flags)
{
    if (components.isEmpty())
        return Fd(::openat(dirFd, ".", flags | O_CLOEXEC));
    // For a, b, c.txt, a and b open as held folders and only c.txt gets the caller's flags. Each
    // move into `held` closes the parent, so `at` must be refreshed after it.
    Fd held;
    int at = dirFd;
    for (qsizetype i = 0; i < components.size(); ++i) {
        if (!isPlainName(components[i])) {
            errno = EXDEV;
            return {};
        }
        const QByteArray name = QFile::encodeName(components[i]);
        const bool last = i == components.size() - 1;
        // O_NOFOLLOW with O_DIRECTORY refuses a link where a folder is expected (ENOTDIR).
        Fd next(
            ::openat(at, name.constData(), last ? flags | O_NOFOLLOW | O_CLOEXEC : kHeldFolder));
        if (!next)
            return {};
        held = std::move(next);
        at = held.get();
    }
    return held;
}

} // namespace

void setBeneathResolution(BeneathResolution resolution)
{
    g_resolution = resolution;
}

Fd &Fd::operator=(Fd &&other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Fd openBeneath(int dirFd, const QStringList &components, int flags)
{
    if (g_resolution == BeneathResolution::kernel && g_kernelResolves) {
        // The kernel would accept "a/../b" because it stays below the folder; refusing it here
        // keeps both routes alike.
        for (const QString &component : components) {
            if (!isPlainName(component)) {
                errno = EXDEV;
                return {};
            }
        }
        const QByteArray path
            = components.isEmpty() ? QByteArray(".") : QFile::encodeName(components.join(u'/'));
        open_how how {};
        how.flags = quint64(flags | O_NOFOLLOW | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, dirFd, path.constData(), &how, sizeof how);
        // Other errors, such as ENOENT or a refused escape, are final and keep their errno. EPERM
        // falls back for this call only, while ENOSYS also spares later calls the attempt.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return Fd(int(fd));
        if (errno == ENOSYS)
            g_kernelResolves = false;
    }
    return walk(dirFd, components, flags);
}

Fd makeFoldersBeneath(int dirFd, const QStringList &components, QString *error)
{
    Fd held(::openat(dirFd, ".", kHeldFolder));
    for (const QString &component : components) {
        if (!held)
            break;
        const QByteArray name = QFile::encodeName(component);
        int err = 0;
        if (!isPlainName(component)) {
            err = EXDEV;
        } else {
            Fd next(::openat(held.get(), name.constData(), kHeldFolder));
            if (!next && errno == ENOENT) {
                // EEXIST means another process made the name first; the reopen then decides
                // whether it is a real folder.
                if (::mkdirat(held.get(), name.constData(), 0777) != 0 && errno != EEXIST)
                    err = errno;
                else
                    next = Fd(::openat(held.get(), name.constData(), kHeldFolder));
            }
            // Something other than a folder (a link included) stands where a folder is wanted.
            if (!err && !next)
                err = errno == ENOTDIR || errno == ELOOP ? EEXIST : errno;
            held = std::move(next);
        }
        if (err) {
            *error = u"Could not create %1: %2"_s.arg(
                component, QString::fromStdString(std::generic_category().message(err)));
            return {};
        }
    }
    // Reached without a descriptor only when opening `dirFd` itself failed, as failures inside the
    // loop return earlier.
    if (!held && error->isEmpty())
        *error = QString::fromStdString(std::generic_category().message(errno));
    return held;
}

} // namespace BuiltinTools
