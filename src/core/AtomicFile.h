#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <functional>
#include <optional>

//! Whole-file writes that never leave a half-written file behind, and the move-aside of files
//! that exist but cannot be read, so a later save cannot destroy them.
namespace AtomicFile {

//! A write's outcome. A failure is of kind io, its text a sentence naming the file and the
//! reason, except a write its producer gave up (see `writeStreamed`).
using Result = ::Result<void>;

//! Writes `data` to a temporary file in the same folder (created with `mode` before any byte is
//! written), flushes it to disk, renames it over `path` and syncs the folder. When `path` is a
//! symbolic link, the file it leads to is replaced in the same way and the link stays. Data files
//! are private by default.
Result write(const QString &path, QByteArrayView data, unsigned mode = 0600);

//! write() of the file `name` in the folder open as `dirFd`: the temporary file is made in that
//! folder, whatever its path has become meanwhile. `name` is a single component.
Result writeAt(int dirFd, const QString &name, QByteArrayView data, unsigned mode = 0644);

//! Takes the next bytes of a file, in order; false when they could not be written.
using Sink = std::function<bool(QByteArrayView bytes)>;
//! Hands a file's content to the sink piece by piece; false to give the write up.
using Producer = std::function<bool(const Sink &sink)>;

//! write() of content made piece by piece: each piece goes to the temporary file as it comes,
//! and the disk starts on it while the next is made. The file is replaced only when `produce`
//! returns true and everything was written; when `produce` gives up, the old file stays and the
//! failure is of kind cancelled, without a text.
Result writeStreamed(const QString &path, const Producer &produce, unsigned mode = 0600);

//! Reads a whole file. Returns nothing when it does not exist or cannot be read; `exists` tells
//! the two apart. Something other than a regular file (a FIFO, a device, a folder) exists but
//! cannot be read, and is never waited on.
std::optional<QByteArray> read(const QString &path, bool *exists = nullptr);

//! Opens `file` on a regular file for reading without blocking, as `read` does.
bool openForReading(QFile &file, const QString &path, bool *exists = nullptr);

//! Renames an existing file to "<name>.unreadable-<yyyyMMdd-HHmmss>" (a counter is added when
//! that name is taken). Returns the new path, or an empty text when nothing was moved.
QString moveAside(const QString &path, const QDateTime &when = QDateTime::currentDateTime());
//! The same name for a copy of a file that is read in part and stays where it is; empty when
//! nothing was copied.
QString copyAside(const QString &path, const QDateTime &when = QDateTime::currentDateTime());

//! Removes the temporary files that a write interrupted by a crash or a kill left in `folder`
//! (a write in progress holds a lock on its file and is left alone). Returns how many went.
int removeLeftovers(const QString &folder);

//! Tests only: called with the temporary file's path after its mode is set and before the first
//! byte is written.
void setBeforeFirstWriteHook(std::function<void(const QString &tempPath)> hook);

} // namespace AtomicFile
