/*
 * Carries out the six file tools, confined to the folders the user granted. runFileTool() picks
 * the tool by id; each tool passes its path through scopedTarget(), which resolves links and finds
 * the granted folder around the result. The disk is then reached from a descriptor of that folder,
 * by the names below it, rather than by the full path again. Failures come back as ToolOutput
 * texts for the model, not as exceptions. The list of granted folders is an argument throughout,
 * so one call works with one state of it.
 */
#include "services/tools/FileTools.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "core/UserDefaults.h"
#include "services/attachments/AttachmentService.h"
#include "services/tools/OpenBeneath.h"
#include "services/tools/ToolArguments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

using namespace Qt::StringLiterals;

namespace BuiltinTools {

namespace {

// These ids must equal those in the catalogue; isFileTool() and runFileTool() both compare against
// them.
const QString kReadFile = u"read_file"_s;
const QString kListDirectory = u"list_directory"_s;
const QString kSearchFiles = u"search_files"_s;
const QString kWriteFile = u"write_file"_s;
const QString kCreateDirectory = u"create_directory"_s;
const QString kEditFile = u"edit_file"_s;

QString errnoText(int err)
{
    return QString::fromStdString(std::generic_category().message(err));
}

// The bytes a system call needs. Callers take constData() inside the same expression, so the
// temporary lives until the call returns.
QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// Expands just `~` alone and a leading `~/`; mid(1) keeps the slash, so `~/notes` becomes the home
// folder plus `/notes`. A form like `~name/x` is left as it is and later counts as a relative
// path.
QString withHomeExpanded(const QString &path)
{
    if (path == u"~")
        return AppPaths::homeDir();
    if (path.startsWith(u"~/"))
        return AppPaths::homeDir() + path.mid(1);
    return path;
}

QString absolute(const QString &path)
{
    return path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
}

// Resolves an absolute path one component at a time, as the kernel would: a link is replaced by
// its target, ".." drops the last resolved component. A component that does not exist (or sits
// below something that is not a folder) is kept by name, so a path still to be created resolves
// to where it will be created.
std::optional<QString> resolveAbsolute(const QString &path)
{
    QStringList done;
    QStringList todo = path.split(u'/', Qt::SkipEmptyParts);
    int links = 0;
    while (!todo.isEmpty()) {
        const QString component = todo.takeFirst();
        if (component == u".")
            continue;
        if (component == u"..") {
            // At the root there is nothing to drop, so `/..` stays `/`.
            if (!done.isEmpty())
                done.removeLast();
            continue;
        }
        done.append(component);
        const QByteArray here = nativePath(u'/' + done.join(u'/'));
        struct stat st { };
        // lstat looks at the link itself, not at its target. A failure keeps the name, which is
        // what lets write_file and create_directory name things that do not exist yet.
        if (::lstat(here.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        if (++links > kMaxSymlinks)
            return std::nullopt;
        // Some file systems report size 0 for a link, hence the 255. The extra byte matters
        // because readlink cuts silently: a result that fills the buffer may be incomplete, so the
        // loop doubles it and reads again. A target of 10 bytes gets 11 and passes at once.
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t length = 0;
        while ((length = ::readlink(here.constData(), target.data(), size_t(target.size())))
            >= ssize_t(target.size()))
            target.resize(target.size() * 2);
        if (length < 0)
            return std::nullopt;
        target.truncate(length);
        // The link's own name goes, so that a relative target continues from the folder the link
        // lies in; an absolute one starts again from the root.
        done.removeLast();
        if (target.startsWith('/'))
            done.clear();
        // The target's names go before the remaining ones, so a `..` behind the link applies to
        // where the link leads.
        todo = QFile::decodeName(target).split(u'/', Qt::SkipEmptyParts) + todo;
    }
    return u'/' + done.join(u'/');
}

// Both paths must already be resolved, since this compares text only.
bool contains(const QString &folder, const QString &candidate)
{
    if (folder == u"/")
        return true;
    // The slash test keeps /home/u/docs2 out of /home/u/docs. at() stays in range: a candidate
    // that starts with the folder but is not equal to it is longer.
    return candidate == folder
        || (candidate.startsWith(folder) && candidate.at(folder.size()) == u'/');
}

ToolOutput failure(const QString &text)
{
    return {text, true};
}

// A path that passed the scope test: where it resolved, and the granted folder it lies in with
// the names that lead from there to it.
struct Target {
    QString path;
    QString folder;
    // For the folder /home/u and the path /home/u/a/b these are a and b. Empty when the path is
    // the granted folder itself, which writeFile() has to rule out before it takes the last name.
    QStringList components;

    //! The granted folder, held open: everything below it is reached through it.
    Fd holdFolder() const
    {
        // O_PATH gives a descriptor that serves as a starting point for further opens but cannot
        // itself be read or listed.
        return Fd(::open(nativePath(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    Fd open(int flags) const
    {
        const Fd held = holdFolder();
        return held ? openBeneath(held.get(), components, flags) : Fd();
    }
};

// Nothing is returned both when the path cannot be resolved and when no granted folder contains
// it; the tools answer either case with scopeError().
std::optional<Target> scopedTarget(const QString &path, const QStringList &folders)
{
    const std::optional<QString> candidate = resolvedPath(path);
    if (!candidate)
        return std::nullopt;
    for (const QString &folder : folders) {
        if (folder.contains(QChar(0)))
            continue;
        // The grant is resolved like the path, so a granted folder that is itself a link matches
        // what lies at its target. With nested grants, the first in the list wins.
        const std::optional<QString> granted = resolveAbsolute(absolute(folder));
        if (granted && contains(*granted, *candidate))
            return Target {*candidate, *granted,
                candidate->mid(granted->size()).split(u'/', Qt::SkipEmptyParts)};
    }
    return std::nullopt;
}

// Opens a regular file for reading. A link at the end is not followed (the path is already
// resolved) and a FIFO or device is refused without waiting on it.
Fd openRegularFile(const Target &target)
{
    Fd fd = target.open(O_RDONLY | O_NONBLOCK);
    struct stat st { };
    // Asks the open descriptor, so the answer is about the very file that will be read and not
    // about whatever bears the name by then.
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        return {};
    return fd;
}

// Up to `limit` bytes (all when negative) of an open file; nothing on a read error.
std::optional<QByteArray> readUpTo(int fd, qsizetype limit)
{
    QByteArray bytes;
    char buffer[64 * 1024];
    // read may return less than was asked for, so the loop goes on until end of file or the limit.
    while (limit < 0 || bytes.size() < limit) {
        const size_t want = limit < 0
            ? sizeof buffer
            : size_t(std::min<qsizetype>(sizeof buffer, limit - bytes.size()));
        const ssize_t n = ::read(fd, buffer, want);
        // A signal interrupted the read before it got any data; this is no error of the file, so
        // it is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

// Replaces the file `name` in the folder `dirFd` whole, keeping the permission bits of the file
// it replaces (else the usual ones). The temporary file goes in that same folder.
AtomicFile::Result replaceFile(int dirFd, const QString &name, const QByteArray &bytes)
{
    struct stat st { };
    const bool regular
        = ::fstatat(dirFd, nativePath(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(st.st_mode);
    // The mask drops the file type from the mode: 0100755 becomes 0755. A link or a missing file
    // falls back to 0644.
    return AtomicFile::writeAt(dirFd, name, bytes, regular ? st.st_mode & 07777 : 0644);
}

// File names in the order of their code points after canonical composition.
void sortNames(QStringList &names)
{
    // Comparing the strings themselves would go by UTF-16 units and put U+1F600, stored from
    // 0xD83D on, before U+FF01. The composed key also lets both spellings of an accented letter
    // sort alike, while the name is returned as the disk has it.
    std::vector<std::pair<QList<uint>, QString>> keyed;
    keyed.reserve(size_t(names.size()));
    for (const QString &name : std::as_const(names))
        keyed.emplace_back(name.normalized(QString::NormalizationForm_C).toUcs4(), name);
    // Stable, so names with equal keys keep the order they came in.
    std::stable_sort(
        keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    names.clear();
    for (auto &entry : keyed)
        names.append(std::move(entry.second));
}

ToolOutput readFile(const QJsonObject &arguments, const QStringList &folders)
{
    const QString given = stringArgument(arguments, u"path"_s);
    const std::optional<Target> target = scopedTarget(given, folders);
    if (!target)
        return failure(scopeError(given, folders));
    // Prepared once because every later failure gives the model this same text.
    const ToolOutput unreadable = failure(
        u"Error: could not read '%1' (missing, binary, or unsupported format)."_s.arg(given));

    const Fd fd = openRegularFile(*target);
    if (!fd)
        return unreadable;
    if (AttachmentService::isPdf(target->path)) {
        // Read through the descriptor, so the file checked is the file read.
        const auto text = AttachmentService::pdfText(u"/proc/self/fd/%1"_s.arg(fd.get()));
        return text ? ToolOutput {*text, false} : unreadable;
    }
    // One byte beyond the limit tells a file that ends exactly there from one that goes on; the
    // extra byte is cut off again before decoding.
    std::optional<QByteArray> bytes = readUpTo(fd.get(), kReadFileByteLimit + 1);
    // A zero byte is taken as the mark of a binary file.
    if (!bytes || bytes->contains('\0'))
        return unreadable;
    const bool continues = bytes->size() > kReadFileByteLimit;
    bytes->truncate(kReadFileByteLimit);
    const std::optional<QString> text = AttachmentService::decodeText(*bytes, continues);
    return text ? ToolOutput {*text, false} : unreadable;
}

ToolOutput listDirectory(const QJsonObject &arguments, const QStringList &folders)
{
    const QString given = stringArgument(arguments, u"path"_s);
    const std::optional<Target> target = scopedTarget(given, folders);
    if (!target)
        return failure(scopeError(given, folders));

    // Listing needs a readable descriptor, which O_PATH would not give.
    Fd fd = target->open(O_RDONLY | O_DIRECTORY);
    DIR *dir = fd ? ::fdopendir(fd.get()) : nullptr;
    if (!dir)
        return failure(u"Error: cannot list '%1'."_s.arg(given));
    // After fdopendir succeeds, the stream owns the descriptor and closedir closes it; without
    // this release it would be closed twice. When fdopendir fails, `fd` still holds it.
    fd.release();
    QStringList names;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u"..")
            names.append(name);
    }
    if (names.isEmpty()) {
        ::closedir(dir);
        return {u"(empty directory)"_s, false};
    }

    // Sorting comes before the cut to kListLimit, so the entries kept are the first by name and
    // not the first that the file system returned.
    sortNames(names);
    QStringList lines;
    for (const QString &name : names.mid(0, kListLimit)) {
        // A link to a folder counts as a folder.
        struct stat st { };
        // Flags of 0 make fstatat follow links. A broken link fails here and is shown as a file.
        const bool folder = ::fstatat(::dirfd(dir), nativePath(name).constData(), &st, 0) == 0
            && S_ISDIR(st.st_mode);
        lines.append((folder ? u"\U0001F4C1 "_s : u"\U0001F4C4 "_s) + name);
    }
    ::closedir(dir);
    return {lines.join(u'\n'), false};
}

// Walks a tree through descriptors, entering each folder by name below the one open before it,
// never through a link; an entry is yielded before what lies below it.
struct SearchWalk {
    QString shownPrefix;
    // Must be in lower case already, because visit() lowers just the path it compares with;
    // searchFiles() sees to that.
    QString query;
    QStringList lines;

    //! Takes `dirFd`.
    void visit(int dirFd, const QString &relativePrefix)
    {
        // On success the stream owns `dirFd` and closedir closes it; on failure it is still ours
        // to close. Each level of the recursion keeps its folder open until it is done.
        DIR *dir = ::fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            return;
        }
        while (lines.size() < kSearchLimit) {
            const dirent *entry = ::readdir(dir);
            if (!entry)
                break;
            // The raw bytes are kept for the calls below, so a name that does not decode cleanly
            // can still be opened.
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QString relative = relativePrefix + QFile::decodeName(name);
            // The test covers the whole path below the starting folder, so the query `docs` also
            // matches docs/a.txt.
            if (relative.toLower().contains(query))
                lines.append(shownPrefix + relative);
            bool folder = entry->d_type == DT_DIR;
            // Some file systems do not fill in the entry type; then it is asked for, without
            // following a link.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st { };
                folder = ::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISDIR(st.st_mode);
            }
            // The limit is checked again because the match just added may have reached it, and
            // opening the subfolder would then be wasted.
            if (!folder || lines.size() >= kSearchLimit)
                continue;
            // O_NOFOLLOW refuses an entry that was replaced by a link after it was read. A folder
            // that cannot be opened is skipped and the walk goes on.
            const int sub = ::openat(
                ::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                visit(sub, relative + u'/');
        }
        ::closedir(dir);
    }
};

ToolOutput searchFiles(const QJsonObject &arguments, const QStringList &folders)
{
    const QString given = stringArgument(arguments, u"directory"_s);
    const QString query = stringArgument(arguments, u"query"_s).toLower();
    const std::optional<Target> target = scopedTarget(given, folders);
    if (!target)
        return failure(scopeError(given, folders));
    const ToolOutput none {u"No matches."_s, false};
    // Every name contains the empty text, so without this the search would return the whole tree
    // up to the limit.
    if (query.isEmpty())
        return none;

    // Matches are reported under the folder as the model named it, walked where it resolves.
    const QString working = withHomeExpanded(given);
    // The prefix needs exactly one slash at its end, since visit() appends relative paths directly
    // to it.
    SearchWalk walk {working.endsWith(u'/') ? working : working + u'/', query, {}};
    // visit() takes over the descriptor and closes it. A folder that does not open leaves no lines
    // and so reads as no matches.
    if (Fd fd = target->open(O_RDONLY | O_DIRECTORY))
        walk.visit(fd.release(), QString());
    return walk.lines.isEmpty() ? none : ToolOutput {walk.lines.join(u'\n'), false};
}

ToolOutput writeFile(const QJsonObject &arguments, const QStringList &folders)
{
    const QString given = stringArgument(arguments, u"path"_s);
    const QString content = stringArgument(arguments, u"content"_s);
    const std::optional<Target> target = scopedTarget(given, folders);
    if (!target)
        return failure(scopeError(given, folders));

    // The granted folder itself: there is no folder of it to write into that lies inside.
    if (target->components.isEmpty())
        return failure(u"Error: Could not write %1: %2"_s.arg(
            QFileInfo(target->path).fileName(), errnoText(EISDIR)));
    // Splits the path into the folders to pass through and the final name; for a, b, c.txt the
    // folder list is a, b. takeLast() needs the list that was just checked not to be empty.
    QStringList folder = target->components;
    const QString name = folder.takeLast();
    const Fd held = target->holdFolder();
    QString error;
    const Fd parent = held ? makeFoldersBeneath(held.get(), folder, &error) : Fd();
    // If the granted folder did not open, errno still holds the reason; otherwise
    // makeFoldersBeneath has put its own text in `error`.
    if (!parent)
        return failure(u"Error: "_s + (held ? error : errnoText(errno)));
    const AtomicFile::Result written = replaceFile(parent.get(), name, content.toUtf8());
    if (!written)
        return failure(u"Error: "_s + written.error->text);
    // The number counts characters as a reader sees them, not bytes: an e with a combining accent
    // is one.
    return {
        u"Wrote %1 characters to %2."_s.arg(TextUtil::graphemeCount(content)).arg(given), false};
}

ToolOutput createDirectory(const QJsonObject &arguments, const QStringList &folders)
{
    const QString given = stringArgument(arguments, u"path"_s);
    const std::optional<Target> target = scopedTarget(given, folders);
    if (!target)
        return failure(scopeError(given, folders));
    const Fd held = target->holdFolder();
    QString error;
    // Passes all the names, the last included, where writeFile() holds the last one back as the
    // file name.
    if (!held || !makeFoldersBeneath(held.get(), target->components, &error))
        return failure(u"Error: "_s + (held ? error : errnoText(errno)));
    return {u"Created directory %1."_s.arg(given), false};
}

// Occurrences of `needle` in `text`, scanning from the start and never overlapping.
qsizetype countOccurrences(const QString &text, const QString &needle)
{
    // An empty needle is found at every position and would advance the search by 0, so the loop
    // would never end.
    if (needle.isEmpty())
        return 0;
    qsizetype count = 0;
    // Each search starts behind the previous match: `aa` occurs once in `aaa`, since the second
    // search begins at index 2.
    for (qsizetype at = text.indexOf(needle); at >= 0;
         at = text.indexOf(needle, at + needle.size()))
        ++count;
    return count;
}

ToolOutput editFile(const QJsonObject &arguments, const QStringList &folders)
{
    const QString given = stringArgument(arguments, u"path"_s);
    const QString oldString = stringArgument(arguments, u"old_string"_s);
    const QString newString = stringArgument(arguments, u"new_string"_s);
    const std::optional<Target> target = scopedTarget(given, folders);
    if (!target)
        return failure(scopeError(given, folders));

    const ToolOutput unreadable = failure(u"Error: cannot read '%1'."_s.arg(given));
    // The lambda closes the descriptor as soon as the whole file is in memory.
    const std::optional<QByteArray> bytes = [&]() -> std::optional<QByteArray> {
        const Fd fd = openRegularFile(*target);
        return fd ? readUpTo(fd.get(), -1) : std::nullopt;
    }();
    if (!bytes)
        return unreadable;
    // The byte-order mark stays a character, so the file is written back as it was.
    QStringDecoder utf8(QStringDecoder::Utf8,
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8.decode(*bytes);
    // Text decoded with errors holds replacement characters, and writing it back would damage
    // bytes the edit never touched.
    if (utf8.hasError())
        return unreadable;

    // An empty old_string counts 0 and so gets the not-found answer. Line ends are compared as
    // they are: a snippet with \n does not match \r\n.
    const qsizetype count = countOccurrences(text, oldString);
    if (count == 0)
        return failure(u"Error: old_string not found in %1. Read the file to see its exact "
                       "current content."_s.arg(given));
    if (count > 1)
        return failure(u"Error: old_string appears %1 times in %2 — provide a longer, unique "
                       "snippet."_s.arg(count)
                           .arg(given));
    // Exactly one match is left at this point, so indexOf cannot return -1.
    text.replace(text.indexOf(oldString), oldString.size(), newString);
    QStringList folder = target->components;
    // A regular file was read through this target, so it is not the granted folder itself and
    // there is a last name to take.
    const QString name = folder.takeLast();
    const Fd held = target->holdFolder();
    // Opens the existing parent folder, where writeFile() calls makeFoldersBeneath.
    const Fd parent = held ? openBeneath(held.get(), folder, O_PATH | O_DIRECTORY) : Fd();
    if (!parent)
        return failure(u"Error: "_s + errnoText(errno));
    const AtomicFile::Result written = replaceFile(parent.get(), name, text.toUtf8());
    if (!written)
        return failure(u"Error: "_s + written.error->text);
    return {u"Edited %1 (1 replacement)."_s.arg(given), false};
}

} // namespace

QStringList grantedFolders()
{
    return UserDefaults::standard().stringList(SettingsKeys::agentAllowedFolders);
}

std::optional<QString> resolvedPath(const QString &path)
{
    // System calls end a path at a zero character, so they would act on a shorter path than the
    // one compared with the grants.
    if (path.contains(QChar(0)))
        return std::nullopt;
    // The home folder comes first: `~/x` does not begin with a slash, and absolute() would put the
    // working directory before it.
    return resolveAbsolute(absolute(withHomeExpanded(path)));
}

std::optional<QString> scopedPath(const QString &path, const QStringList &folders)
{
    const std::optional<Target> target = scopedTarget(path, folders);
    return target ? std::optional<QString>(target->path) : std::nullopt;
}

bool isAllowed(const QString &path)
{
    return scopedPath(path, grantedFolders()).has_value();
}

QString scopeError(const QString &path, const QStringList &folders)
{
    // Both values go into one arg() call, which replaces them in a single pass, so a path
    // containing `%2` is shown as it is.
    return u"Error: '%1' is outside the folders the user granted to agents. Granted folders: %2. "
           "Ask the user to grant access in Settings → Agents."_s.arg(
               path, folders.isEmpty() ? u"none"_s : folders.join(u", "_s));
}

// Must accept the same ids as runFileTool(); BuiltinTools.cpp asks here before it sends a call
// there.
bool isFileTool(const QString &toolID)
{
    return toolID == kReadFile || toolID == kListDirectory || toolID == kSearchFiles
        || toolID == kWriteFile || toolID == kCreateDirectory || toolID == kEditFile;
}

// Called on a worker thread, which is why the folders are handed in and not read from the settings
// here.
ToolOutput runFileTool(
    const QString &toolID, const QJsonObject &arguments, const QStringList &folders)
{
    if (toolID == kReadFile)
        return readFile(arguments, folders);
    if (toolID == kListDirectory)
        return listDirectory(arguments, folders);
    if (toolID == kSearchFiles)
        return searchFiles(arguments, folders);
    if (toolID == kWriteFile)
        return writeFile(arguments, folders);
    if (toolID == kCreateDirectory)
        return createDirectory(arguments, folders);
    if (toolID == kEditFile)
        return editFile(arguments, folders);
    return failure(u"Error: unknown builtin tool '%1'."_s.arg(toolID));
}

void grantFolder(const FolderChooser &choose)
{
    // An unset chooser is treated like a chooser that returned nothing: the grants stay as they
    // are.
    const std::optional<QStringList> chosen = choose ? choose() : std::nullopt;
    if (!chosen)
        return;
    QStringList folders = grantedFolders();
    const qsizetype before = folders.size();
    // Compares the plain texts, so `/a` and `/a/` count as two folders. A folder chosen twice is
    // added once, since the growing list is checked each time.
    for (const QString &folder : *chosen)
        if (!folders.contains(folder))
            folders.append(folder);
    // The list can only grow above, so an equal size means nothing new was chosen and the write
    // can be spared.
    if (folders.size() != before)
        UserDefaults::standard().setValue(
            SettingsKeys::agentAllowedFolders, QJsonArray::fromStringList(folders));
}

} // namespace BuiltinTools
