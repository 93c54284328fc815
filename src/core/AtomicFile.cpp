/*
 * Replaces files whole, so a reader finds either the old content or the new. Every write ends in
 * writeStreamedAt, which fills a temporary file in the target's folder, syncs it and renames it
 * over the target. The writer holds a lock on the temporary file, and removeLeftovers relies on
 * that lock to tell a crash's remains from a write in progress. Reading accepts regular files
 * only, and moveAside and copyAside keep a file under a time-stamped name beside the original.
 */
#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace AtomicFile {

static std::function<void(const QString &)> &beforeFirstWriteHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

void setBeforeFirstWriteHook(std::function<void(const QString &tempPath)> hook)
{
    beforeFirstWriteHook() = std::move(hook);
}

static Result failure(const QString &path, int err)
{
    return Result::failure(ServiceError::io(u"Could not write %1: %2"_s.arg(
        QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(err)))));
}

// One write may take fewer bytes than offered: if 40 of 100 go out, the loop offers the remaining
// 60. An interrupted call is repeated; after any other error errno still holds the cause for the
// caller.
static bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Where the links starting at `path` lead (the last one may not exist yet).
static QString followLinks(QString path)
{
    // The limit ends a circle of links, which would otherwise be followed for ever.
    for (int hops = 0; hops < 40; ++hops) {
        const QByteArray native = QFile::encodeName(path);
        struct stat st = {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(native.constData(), target.data(), size_t(target.size()));
        // readlink cuts a long target without an error, so a result that fills the buffer may be
        // incomplete and is not followed.
        if (n <= 0 || n >= target.size())
            break;
        target.truncate(n);
        // A relative target counts from the link's own folder: /a/b pointing to ../c/d leads to
        // /c/d.
        path = QDir::cleanPath(QFileInfo(path).absoluteDir().filePath(QFile::decodeName(target)));
    }
    return path;
}

// Six characters as mkstemp would pick them, so removeLeftovers recognises the name.
static QByteArray randomSuffix()
{
    static constexpr char alphabet[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(6, '\0');
    // sizeof also counts the closing NUL; less one, the 62 characters have indexes 0 to 61.
    for (char &c : suffix)
        c = alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))];
    return suffix;
}

static QString folderPathOf(int dirFd)
{
    return QFile::symLinkTarget(u"/proc/self/fd/%1"_s.arg(dirFd));
}

// Past this much written and not yet handed to the disk, the disk is told to start on it, so
// that the final fsync finds most of a large file on its way already.
constexpr qsizetype kWritebackStep = 8 << 20;

// Works on names relative to dirFd, so the temporary file, the rename and the clean-up stay in the
// same folder even if its path changes meanwhile. The caller keeps ownership of dirFd.
static Result writeStreamedAt(
    int dirFd, const QString &name, const Producer &produce, unsigned mode)
{
    const QByteArray target = QFile::encodeName(name);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = '.' + target + ".tmp-" + randomSuffix();
        // Created 0600; the final mode is set before the first byte goes in.
        fd = ::openat(
            dirFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is worth another suffix; other errors would just repeat.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return failure(name, errno);
    // Closes and removes the temporary file, leaving the target untouched. An err of 0 means that
    // the producer gave up by itself, which is reported as cancelled and not as a disk error.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlinkat(dirFd, temp.constData(), 0);
        return err ? failure(name, err) : Result::failure(ServiceError::cancelled(QString()));
    };
    // Held until the file is renamed or removed: a start-up clean-up of crash leftovers by
    // another instance must not take a write in progress for one.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    if (const auto &hook = beforeFirstWriteHook())
        hook(folderPathOf(dirFd) + u'/' + QFile::decodeName(temp));
    // Kept outside the sink because the producer's bool cannot tell a failed write from its own
    // cancelling, and errno may have changed by the time it returns. Once set, the sink refuses
    // further data, and the write fails even if the producer returns true.
    int writeError = 0;
    qsizetype written = 0;
    qsizetype handedToDisk = 0;
    const Sink sink = [&](QByteArrayView bytes) {
        if (writeError)
            return false;
        if (!writeAll(fd, bytes.data(), bytes.size())) {
            writeError = errno;
            return false;
        }
        written += bytes.size();
        // With pieces of 3 MiB the totals run 3, 6, 9: the third passes the 8 MiB step, bytes 0 to
        // 9 MiB are handed over, and the next count starts at 9.
        if (written - handedToDisk >= kWritebackStep) {
            ::sync_file_range(fd, handedToDisk, written - handedToDisk, SYNC_FILE_RANGE_WRITE);
            handedToDisk = written;
        }
        return true;
    };
    const bool produced = produce(sink);
    if (writeError)
        return fail(writeError);
    if (!produced)
        return fail(0);
    // Must come before the rename: otherwise a power cut could leave the target's name on a file
    // whose content never reached the disk.
    if (::fsync(fd) != 0)
        return fail(errno);
    // Not sent through `fail`, which would close the descriptor a second time. The error is saved
    // first because unlinkat may overwrite errno.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlinkat(dirFd, temp.constData(), 0);
        return failure(name, err);
    }
    if (::renameat(dirFd, temp.constData(), dirFd, target.constData()) != 0) {
        const int err = errno;
        ::unlinkat(dirFd, temp.constData(), 0);
        return failure(name, err);
    }
    // A folder held for its path only cannot be synced itself.
    if (const int sync = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); sync >= 0) {
        ::fsync(sync);
        ::close(sync);
    }
    // The folder's sync does not affect the result, since the new content is already in place
    // under its name.
    return Result::success();
}

Result writeAt(int dirFd, const QString &name, QByteArrayView data, unsigned mode)
{
    return writeStreamedAt(
        dirFd, name, [data](const Sink &sink) { return sink(data); }, mode);
}

// The folder is taken from the resolved path, so the temporary file lies beside the real file and
// the rename stays within one folder.
Result writeStreamed(const QString &givenPath, const Producer &produce, unsigned mode)
{
    // A linked data file stays a link: the new content goes to where it leads.
    const QString path = followLinks(givenPath);
    const QFileInfo info(path);
    const int dirFd = ::open(
        QFile::encodeName(info.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return failure(path, errno);
    const Result result = writeStreamedAt(dirFd, info.fileName(), produce, mode);
    ::close(dirFd);
    return result;
}

Result write(const QString &path, QByteArrayView data, unsigned mode)
{
    return writeStreamed(
        path, [data](const Sink &sink) { return sink(data); }, mode);
}

int removeLeftovers(const QString &folder)
{
    // The names `write` gives its temporary files: ".<name>.tmp-" and mkstemp's six characters.
    static const QRegularExpression leftover(u"^\\..+\\.tmp-[A-Za-z0-9]{6}$"_s);
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!leftover.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(folder + u'/' + name);
        // O_NOFOLLOW refuses a link with a matching name, and O_NONBLOCK keeps a FIFO from
        // stalling the clean-up.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st = {};
        // The lock fails while a writer still holds it, and the file is then left alone. The
        // conditions run in order, so unlink is reached only with the lock held.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::unlink(path.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

bool openForReading(QFile &file, const QString &path, bool *exists)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer that never comes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Only a missing file or a missing folder on the way counts as absent. A file that is there
    // but may not be opened sets `exists` to true and still returns false.
    if (exists)
        *exists = fd >= 0 || (errno != ENOENT && errno != ENOTDIR);
    if (fd < 0)
        return false;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Non-blocking mode was needed only for the open. From here the QFile owns the descriptor and
    // closes it.
    return file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

// An empty file gives an empty array; nullopt means that it could not be opened or that reading
// broke off, so partial content is never returned.
std::optional<QByteArray> read(const QString &path, bool *exists)
{
    QFile file;
    if (!openForReading(file, path, exists))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Takes the first free name: the stamped one, then the same with -1, -2 and so on, so copies made
// within one second get separate names.
static QString asideName(const QString &path, const QDateTime &when)
{
    const QString base = path + u".unreadable-"_s + when.toString(u"yyyyMMdd-HHmmss"_s);
    QString target = base;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = base + u'-' + QString::number(n);
    return target;
}

// Leaves `path` free for a new file. An empty result means nothing was moved, either because no
// file was there or because the rename failed.
QString moveAside(const QString &path, const QDateTime &when)
{
    if (!QFileInfo::exists(path))
        return {};
    const QString target = asideName(path, when);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        return {};
    return target;
}

// Unlike moveAside, the original stays where it is.
QString copyAside(const QString &path, const QDateTime &when)
{
    if (!QFileInfo::exists(path))
        return {};
    const QString target = asideName(path, when);
    return QFile::copy(path, target) ? target : QString();
}

} // namespace AtomicFile
