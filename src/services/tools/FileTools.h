#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The six tools that work on the user's files, only inside the folders the user granted
// (`agentAllowedFolders`). Paths are resolved the way the kernel walks them: symbolic links are
// followed wherever they appear and ".." applies to where a link led, so neither a link nor a
// "link/.." inside a granted folder can reach outside it. The resolved path is the one acted on.
namespace BuiltinTools {

//! What one tool produced, before the executor's cut.
struct ToolOutput {
    QString text;
    bool isError = false;

    bool operator==(const ToolOutput &) const = default;
};

//! Links followed in one path before it counts as a loop (the kernel's own limit).
inline constexpr int kMaxSymlinks = 40;
//! `read_file` looks at no more than this many bytes of a text file; far more than its 24000
//! characters need, so the cut never shows, while a huge file or a device costs nothing.
inline constexpr qsizetype kReadFileByteLimit = 1 << 20;
//! `list_directory` shows at most this many entries, `search_files` stops at this many matches.
inline constexpr int kListLimit = 300;
inline constexpr int kSearchLimit = 100;

//! The granted folders as stored, in the order granted; none when the setting is absent or not
//! a list of texts.
QStringList grantedFolders();

//! `path` with a leading "~" expanded to the home folder and made absolute against the current
//! folder, then resolved as the kernel walks it; the part of it that does not exist yet is
//! applied by name. Nothing for a path that loops through links or holds a NUL character.
std::optional<QString> resolvedPath(const QString &path);

//! The resolved form of `path` when it lies inside one of `folders` (each made absolute and
//! resolved the same way, without "~" expansion); nothing when it lies in none.
std::optional<QString> scopedPath(const QString &path, const QStringList &folders);

//! Whether `path` lies inside a granted folder (the setting is read now).
bool isAllowed(const QString &path);

//! The refusal of a path outside `folders`, quoting the path as given.
QString scopeError(const QString &path, const QStringList &folders);

//! Whether `toolID` is one of the six file tools.
bool isFileTool(const QString &toolID);

//! Runs file tool `toolID` against `folders`; blocking disk work, safe on any thread.
ToolOutput runFileTool(
    const QString &toolID, const QJsonObject &arguments, const QStringList &folders);

//! Shows the folder chooser; returns the folders the user picked, in the chooser's order, or
//! nothing when the user cancelled. The views supply it: a modal dialog that picks folders only,
//! several at once, whose confirm button reads "Grant Access".
using FolderChooser = std::function<std::optional<QStringList>()>;

//! Asks `choose` for folders and appends each chosen path that is not listed yet (exact text)
//! to the granted folders. Cancelling changes nothing. Call on the GUI thread.
void grantFolder(const FolderChooser &choose);

} // namespace BuiltinTools
