#pragma once

#include "core/CancelToken.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro6/qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// The three tools that act on the computer beyond the granted folders: a zsh command, an
// AppleScript and a Shortcuts workflow, each a child process of the process runner. Their
// result texts are never errors for the model, whatever happened (the text tells it).
namespace BuiltinTools {

using namespace std::chrono_literals;

//! One child to start for a system tool call.
struct SystemToolCommand {
    QString executable;
    QStringList arguments;
    std::chrono::milliseconds timeout {};
    std::optional<QString> standardInput;

    bool operator==(const SystemToolCommand &) const = default;
};

//! The tools' own time-outs. The shell's catalogue description tells the model 30 s; the
//! shell is given 300.
inline constexpr std::chrono::milliseconds kShellTimeout = 300s;
inline constexpr std::chrono::milliseconds kAppleScriptTimeout = 30s;
inline constexpr std::chrono::milliseconds kShortcutTimeout = 60s;

//! `run_shell`: /bin/zsh -c <command>, without a login profile.
SystemToolCommand shellCommand(const QJsonObject &arguments);
//! `run_applescript`: /usr/bin/osascript -e <script>.
SystemToolCommand appleScriptCommand(const QJsonObject &arguments);
//! `run_shortcut`: /usr/bin/shortcuts run <name>, plus "--input-path -" and the input on
//! standard input when the input is not empty.
SystemToolCommand shortcutCommand(const QJsonObject &arguments);

//! Runs a command through the process runner; the text is the tool's result. Cancelling
//! `cancel` ends the command's process group.
QCoro::Task<QString> runCommand(SystemToolCommand command, CancelToken cancel = {});

QCoro::Task<QString> runShell(QJsonObject arguments, CancelToken cancel = {});
QCoro::Task<QString> runAppleScript(QJsonObject arguments, CancelToken cancel = {});
QCoro::Task<QString> runShortcut(QJsonObject arguments, CancelToken cancel = {});

} // namespace BuiltinTools
