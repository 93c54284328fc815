/*
 * Turns the JSON arguments of a tool call into the description of one child process and runs it
 * through the process runner. The builders start nothing, so their commands can be inspected or
 * compared on their own. Each run function builds its command and hands it with the cancel token
 * to runCommand, whose text becomes the tool's result. An argument that is absent or not a string
 * becomes an empty argument, and the child is started all the same.
 */
#include "services/tools/SystemTools.h"

#include "services/tools/ProcessRunner.h"
#include "services/tools/ToolArguments.h"

using namespace Qt::StringLiterals;

namespace BuiltinTools {

// The command, script and name go to the child as single arguments, unquoted: the shell or the
// tool interprets them.

SystemToolCommand shellCommand(const QJsonObject &arguments)
{
    return {u"/bin/zsh"_s, {u"-c"_s, stringArgument(arguments, u"command"_s)}, kShellTimeout, {}};
}

SystemToolCommand appleScriptCommand(const QJsonObject &arguments)
{
    return {u"/usr/bin/osascript"_s, {u"-e"_s, stringArgument(arguments, u"script"_s)},
        kAppleScriptTimeout, {}};
}

SystemToolCommand shortcutCommand(const QJsonObject &arguments)
{
    SystemToolCommand command {u"/usr/bin/shortcuts"_s,
        {u"run"_s, stringArgument(arguments, u"name"_s)}, kShortcutTimeout, {}};
    const QString input = stringArgument(arguments, u"input"_s);
    // Empty input leaves standardInput unset, so the child reads the null device; otherwise the
    // option and the text must be set together, because "-" names standard input.
    if (!input.isEmpty()) {
        command.arguments << u"--input-path"_s << u"-"_s;
        command.standardInput = input;
    }
    return command;
}

// Tasks are named before they are awaited: g++ 12 mishandles temporaries inside co_await.

QCoro::Task<QString> runCommand(SystemToolCommand command, CancelToken cancel)
{
    auto run = runProcess(
        command.executable, command.arguments, command.timeout, command.standardInput, cancel);
    co_return co_await run;
}

QCoro::Task<QString> runShell(QJsonObject arguments, CancelToken cancel)
{
    auto run = runCommand(shellCommand(arguments), cancel);
    co_return co_await run;
}

QCoro::Task<QString> runAppleScript(QJsonObject arguments, CancelToken cancel)
{
    auto run = runCommand(appleScriptCommand(arguments), cancel);
    co_return co_await run;
}

QCoro::Task<QString> runShortcut(QJsonObject arguments, CancelToken cancel)
{
    auto run = runCommand(shortcutCommand(arguments), cancel);
    co_return co_await run;
}

} // namespace BuiltinTools
