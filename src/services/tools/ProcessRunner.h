#pragma once

#include "core/CancelToken.h"

#include <QString>
#include <QStringList>

#include <qcoro6/qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace BuiltinTools {

using namespace std::chrono_literals;

//! How long output is still read after the child has exited while something it started (a
//! background job, "cmd &") keeps the output pipe open. Output written within this window is
//! kept; later output is not waited for, and the job is left running. Short, because every such
//! call pays it in full.
inline constexpr std::chrono::milliseconds kOutputDrainAfterExit = 500ms;

//! Output bytes kept. Beyond them output is still read, so the child is not held up, but
//! dropped: a command that prints without end until its time-out must not exhaust memory, and
//! the tool result keeps far less than this anyway.
inline constexpr qsizetype kOutputLimit = 16 * 1024 * 1024;

//! Time between the termination signal and the forced kill of a command's process group at its
//! time-out.
inline constexpr std::chrono::milliseconds kTerminationGrace = 2s;

//! Runs `executable` with `arguments` in a process group of its own and returns everything it
//! wrote to standard output and standard error, merged in the order written. The child inherits
//! our environment and working directory. `standardInput` is written to the child's input (as
//! UTF-8, then closed) while its output is read; without it the child reads the null device.
//!
//! Never fails: a launch failure gives "Error: " and the reason; output that is empty or not
//! valid UTF-8 gives "(no output — exit code N)", N being the exit code or, for a child ended
//! by a signal, the signal's number. At `timeout`, or when `cancel` is cancelled, the whole group
//! is sent SIGTERM, then SIGKILL after kTerminationGrace, and the result is the output so far.
//! Does not block the caller's thread.
//! Output past kOutputLimit is left out (with a character it cuts in two).
QCoro::Task<QString> runProcess(QString executable, QStringList arguments,
    std::chrono::milliseconds timeout, std::optional<QString> standardInput = std::nullopt,
    CancelToken cancel = {});

} // namespace BuiltinTools
