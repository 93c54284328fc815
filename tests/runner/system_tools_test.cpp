/*
 * Checks how the JSON arguments of the shell, AppleScript and shortcut tools turn into a child
 * process, and what text comes back. The table of cases only builds commands and compares their
 * fields, without starting anything. The tests after it start processes: zsh itself, a helper
 * program in place of shortcuts, and programs that are absent, to see the launch error. The helper
 * test builds the command first and then swaps its executable before running it, while the others
 * hand the JSON straight to the tool's run function.
 */
#include "TestSupport.h"

#include "services/tools/SystemTools.h"

#include <QFile>

#include <cstring>
#include <functional>

namespace {

using BuiltinTools::SystemToolCommand;

// Text that does not parse gives an empty object and no error, so a typo in a case behaves like
// arguments that are absent.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

struct CommandCase {
    const char *name;
    std::function<SystemToolCommand(const QJsonObject &)> build;
    const char *arguments;
    // Filled in the order executable, arguments, time-out, standard input; empty braces at the end
    // stand for no input.
    SystemToolCommand expected;
};

// GoogleTest finds this by the type's namespace and prints the case's name instead of its raw
// bytes.
void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.name;
}

class SystemToolCommands : public ::testing::TestWithParam<CommandCase> { };

TEST_P(SystemToolCommands, ChildCommandLine)
{
    const CommandCase &c = GetParam();
    const SystemToolCommand command = c.build(json(c.arguments));
    EXPECT_EQ(command.executable, c.expected.executable);
    EXPECT_EQ(command.arguments, c.expected.arguments);
    EXPECT_EQ(command.timeout, c.expected.timeout);
    EXPECT_EQ(command.standardInput, c.expected.standardInput);
}

// These three must stay above the table, which copies them when it is initialised; within one file
// that happens in the order of definition.
const QString kZsh = u"/bin/zsh"_s;
const QString kOsascript = u"/usr/bin/osascript"_s;
const QString kShortcuts = u"/usr/bin/shortcuts"_s;

// An argument that is absent, null or of another type counts as empty text and is not refused.
// Scripts travel as one argument with their quotes and line breaks untouched. A shortcut gets
// "--input-path -" and standard input only when its input is a text that is not empty.
const CommandCase kCommandCases[] = {
    {"shell_command_passed_unquoted", BuiltinTools::shellCommand,
        R"({"command": "ls -la \"$HOME\" | head -3; echo 'done'"})",
        {kZsh, {u"-c"_s, u"ls -la \"$HOME\" | head -3; echo 'done'"_s}, 300s, {}}},
    {"shell_command_absent_is_empty", BuiltinTools::shellCommand, R"({})",
        {kZsh, {u"-c"_s, QString()}, 300s, {}}},
    {"shell_command_not_a_text_is_empty", BuiltinTools::shellCommand, R"({"command": 42})",
        {kZsh, {u"-c"_s, QString()}, 300s, {}}},
    {"applescript_source_as_one_argument", BuiltinTools::appleScriptCommand,
        R"({"script": "tell application \"Notes\"\n  activate\nend tell"})",
        {kOsascript, {u"-e"_s, u"tell application \"Notes\"\n  activate\nend tell"_s}, 30s, {}}},
    {"applescript_script_null_is_empty", BuiltinTools::appleScriptCommand, R"({"script": null})",
        {kOsascript, {u"-e"_s, QString()}, 30s, {}}},
    {"shortcut_without_input", BuiltinTools::shortcutCommand, R"({"name": "Daily Notes"})",
        {kShortcuts, {u"run"_s, u"Daily Notes"_s}, 60s, {}}},
    {"shortcut_with_empty_input", BuiltinTools::shortcutCommand,
        R"({"name": "Daily Notes", "input": ""})",
        {kShortcuts, {u"run"_s, u"Daily Notes"_s}, 60s, {}}},
    {"shortcut_with_input_reads_it_from_stdin", BuiltinTools::shortcutCommand,
        R"({"name": "Translate", "input": "bonjour\nle monde"})",
        {kShortcuts, {u"run"_s, u"Translate"_s, u"--input-path"_s, u"-"_s}, 60s,
            u"bonjour\nle monde"_s}},
    {"shortcut_input_not_a_text_is_no_input", BuiltinTools::shortcutCommand,
        R"({"name": "Translate", "input": ["a"]})",
        {kShortcuts, {u"run"_s, u"Translate"_s}, 60s, {}}},
};

INSTANTIATE_TEST_SUITE_P(SystemTools, SystemToolCommands, ::testing::ValuesIn(kCommandCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SystemTools, ShellToolRunsZsh)
{
    // The first case exits with 1, yet its text has no exit code because there was output. In the
    // last, the number becomes an empty script, which prints nothing and ends with 0.
    const struct {
        const char *arguments;
        QString expected;
    } cases[] = {
        {R"({"command": "print -r -- $ZSH_NAME; print -u2 oops; exit 1"})", u"zsh\noops\n"_s},
        {R"({"command": "[[ -o login ]] || print not a login shell"})", u"not a login shell\n"_s},
        {R"({"command": 1})", u"(no output \u2014 exit code 0)"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        // The awaited value is optional; a call that did not finish holds none and so equals no
        // expected text.
        EXPECT_EQ(testsupport::await(BuiltinTools::runShell(json(c.arguments))), c.expected);
    }
}

QString helperProgram()
{
    return testsupport::helperPath(u"echo_args_input"_s);
}

// Only the executable is replaced; the arguments, input and time-out stay as shortcutCommand made
// them. A run that does not finish gives an empty text, which matches no case.
QString runShortcutWithStandIn(const QJsonObject &arguments)
{
    SystemToolCommand command = BuiltinTools::shortcutCommand(arguments);
    command.executable = helperProgram();
    return testsupport::await(BuiltinTools::runCommand(command)).value_or(QString());
}

TEST(SystemTools, ShortcutInputReachesTheProgram)
{
    QString large;
    for (int i = 0; i < 20000; ++i)
        large += u"entry %1 \u00e9t\u00e9\n"_s.arg(i);
    // Measured in UTF-8, the form that goes through the pipe. Each line has 13 bytes plus the
    // digits of its number, 348,890 bytes in all, against the 262,144 asked for.
    ASSERT_GT(large.toUtf8().size(), 256 * 1024);

    const struct {
        const char *name;
        QJsonObject arguments;
        QString expected;
    } cases[] = {
        {"no input", QJsonObject {{u"name"_s, u"My Flow"_s}},
            u"arg: run\narg: My Flow\ninput: none\n"_s},
        {"empty input", QJsonObject {{u"name"_s, u"My Flow"_s}, {u"input"_s, u""_s}},
            u"arg: run\narg: My Flow\ninput: none\n"_s},
        {"text input", QJsonObject {{u"name"_s, u"My Flow"_s}, {u"input"_s, u"caf\u00e9"_s}},
            u"arg: run\narg: My Flow\narg: --input-path\narg: -\ninput: pipe\ncaf\u00e9"_s},
        {"input larger than a pipe buffer",
            QJsonObject {{u"name"_s, u"My Flow"_s}, {u"input"_s, large}},
            u"arg: run\narg: My Flow\narg: --input-path\narg: -\ninput: pipe\n"_s + large},
    };
    // Checked first, so a helper that was not built fails here and not as a confusing difference
    // in every case.
    ASSERT_TRUE(QFile::exists(helperProgram()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runShortcutWithStandIn(c.arguments), c.expected);
    }
}

TEST(SystemTools, AppleScriptAndShortcutsEndInTheLaunchFailure)
{
    // Neither program exists on Linux; the tools stay and report the launch failure.
    const struct {
        const char *name;
        QString program;
        // A function and not a started task, so that nothing is launched before the check for the
        // program below.
        std::function<QCoro::Task<QString>()> run;
    } cases[] = {
        {"run_applescript", kOsascript,
            [] { return BuiltinTools::runAppleScript(json(R"({"script": "beep"})")); }},
        {"run_shortcut", kShortcuts,
            [] { return BuiltinTools::runShortcut(json(R"({"name": "x", "input": "y"})")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Where the program does exist the case is skipped, as it would really run the script or
        // shortcut.
        if (QFile::exists(c.program))
            continue;
        // Well under the tools' time-outs (30 s and a minute): the failure does not wait for them.
        const auto result = testsupport::await(c.run(), 20s);
        // Stops the test if the call did not end in time, since the lines below read the result.
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->startsWith(u"Error: "_s)) << result->toStdString();
        EXPECT_TRUE(result->endsWith(QString::fromLocal8Bit(std::strerror(ENOENT))))
            << result->toStdString();
    }
}

} // namespace
