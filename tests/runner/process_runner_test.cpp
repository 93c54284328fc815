#include "TestSupport.h"

#include "core/ProcessUtil.h"
#include "services/tools/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

// Time-outs that stand in for the tools' minutes. A command that must have done something
// before its time-out (printed, set a trap) gets kAfterStart: long enough for the shell to
// start on a machine whose every core is busy. kLong is never reached: the test's own wait
// (kWait) ends first.
constexpr auto kShort = 300ms;
constexpr auto kAfterStart = 3s;
constexpr auto kLong = 10min;
constexpr auto kWait = 120s;

QString zsh(const QString &command, std::chrono::milliseconds timeout = kLong,
    std::optional<QString> input = std::nullopt, std::chrono::milliseconds wait = kWait)
{
    const auto result = testsupport::await(
        BuiltinTools::runProcess(u"/bin/zsh"_s, {u"-c"_s, command}, timeout, input), wait);
    return result.value_or(u"<did not finish>"_s);
}

QString noOutput(int status)
{
    return u"(no output \u2014 exit code %1)"_s.arg(status);
}

struct RunCase {
    const char *name;
    QString command;
    QString expected;
    std::optional<QString> input = std::nullopt;
    std::chrono::milliseconds timeout = kLong;
};

void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

class RunProcess : public ::testing::TestWithParam<RunCase> { };

TEST_P(RunProcess, ResultText)
{
    const RunCase &c = GetParam();
    EXPECT_EQ(zsh(c.command, c.timeout, c.input), c.expected);
}

const RunCase kRunCases[] = {
    {"output_and_error_in_order_without_exit_code", u"print hi; print -u2 err; exit 3"_s,
        u"hi\nerr\n"_s},
    {"interleaved_streams_keep_write_order",
        u"for i in 1 2 3; do print out$i; print -u2 err$i; done"_s,
        u"out1\nerr1\nout2\nerr2\nout3\nerr3\n"_s},
    {"silent_success_gives_exit_code_0", u"true"_s, noOutput(0)},
    {"silent_failure_gives_its_exit_code", u"exit 7"_s, noOutput(7)},
    {"output_kept_exactly_untrimmed", u"printf '  two\\n\\nlines  '"_s, u"  two\n\nlines  "_s},
    {"multibyte_utf8", u"printf 'caf\\xc3\\xa9 \\xe2\\x9c\\x93 \\xf0\\x9f\\x98\\x80'"_s,
        u"caf\u00e9 \u2713 \U0001F600"_s},
    {"invalid_utf8_counts_as_no_output", u"printf 'ok\\xff\\xd8\\xff\\xe0'; exit 2"_s, noOutput(2)},
    {"utf8_cut_at_the_end_counts_as_no_output", u"printf 'abc\\xe2\\x9c'"_s, noOutput(0)},
    {"killed_by_signal_reports_its_number", u"kill -KILL $$"_s, noOutput(9)},
    {"without_input_the_child_reads_nothing", u"cat"_s, noOutput(0)},
    {"input_is_fed_as_utf8", u"cat"_s, u"line one\nzwei \u00fc\n"_s, u"line one\nzwei \u00fc\n"_s},
    {"empty_input_ends_at_once", u"cat"_s, noOutput(0), u""_s},
    {"child_that_closes_its_output_is_waited_for", u"exec >&- 2>&-; sleep 0.3; exit 4"_s,
        noOutput(4)},
    // The job prints as soon as the shell has exited and been reaped.
    {"background_output_shortly_after_exit_is_kept",
        u"print early; (while kill -0 $$ 2>/dev/null; do :; done; print late) &"_s,
        u"early\nlate\n"_s},
    {"time_out_without_output_reports_signal_15", u"sleep 30"_s, noOutput(15), std::nullopt,
        kShort},
    {"time_out_keeps_the_output_so_far", u"print partial; sleep 30"_s, u"partial\n"_s, std::nullopt,
        kAfterStart},
    {"time_out_ignored_ends_with_kill", u"trap '' TERM; sleep 30"_s, noOutput(9), std::nullopt,
        kAfterStart},
};

INSTANTIATE_TEST_SUITE_P(Runner, RunProcess, ::testing::ValuesIn(kRunCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Runner, OneMegabyteOfOutputArrivesWhole)
{
    const QString output = zsh(u"head -c 1048576 /dev/zero | tr '\\0' x"_s);
    EXPECT_EQ(output.size(), 1048576);
    EXPECT_EQ(output.count(u'x'), 1048576);
}

TEST(Runner, OutputBeyondTheLimitIsDroppedWithoutStallingTheChild)
{
    // "a" then two-byte characters: the limit falls inside one of them, which is left out
    // rather than turning the whole output into no output. Were reading to stop at the
    // limit, head would block on the full pipe and the call would not return.
    const QString output = zsh(u"printf a; yes \u00e9 | tr -d '\\n' | head -c 20000000"_s);
    const qsizetype kept = (BuiltinTools::kOutputLimit - 1) / 2;
    ASSERT_EQ(output.size(), 1 + kept) << output.right(20).toStdString();
    EXPECT_TRUE(output.startsWith(u"aéé"_s));
    EXPECT_EQ(output.count(u'é'), kept);
}

TEST(Runner, InputLargerThanAPipeBufferIsEchoedWhole)
{
    // cat writes while it reads: input and output must both flow at once.
    QString input;
    for (int i = 0; i < 40000; ++i)
        input += u"line %1 \u2713\n"_s.arg(i);
    ASSERT_GT(input.toUtf8().size(), 512 * 1024);
    EXPECT_EQ(zsh(u"cat"_s, kLong, input), input);
}

TEST(Runner, InputTheChildNeverReadsDoesNotStall)
{
    const QString input(1024 * 1024, u'y');
    EXPECT_EQ(zsh(u"print done"_s, kLong, input), u"done\n"_s);
}

TEST(Runner, ChildInheritsEnvironmentAndWorkingDirectory)
{
    testsupport::ScopedEnv env("TAVRINE_RUNNER_PROBE", "inherited value");
    EXPECT_EQ(zsh(u"print -r -- $TAVRINE_RUNNER_PROBE; pwd -P"_s),
        u"inherited value\n"_s + QDir::current().canonicalPath() + u"\n"_s);
}

qint64 groupOf(const QString &output)
{
    return output.section(u'\n', 0, 0).toLongLong();
}

TEST(Runner, BackgroundJobHoldingThePipeDoesNotHoldTheCall)
{
    // The job keeps the output pipe open for ten minutes; the call ends after the drain window.
    const QString output = zsh(u"print $$; sleep 600 &"_s);
    const qint64 group = groupOf(output);
    ASSERT_GT(group, 1) << output.toStdString();
    EXPECT_EQ(output, u"%1\n"_s.arg(group));
    // A command's own background job outlives a normal exit; clean it up here.
    EXPECT_TRUE(ProcessUtil::groupAlive(group));
    ProcessUtil::terminateGroup(group, 100ms);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(group); }, kWait));
}

TEST(Runner, TimeOutEndsTheBackgroundJobsOfTheCommand)
{
    // The job ignores SIGTERM and holds the pipe; only the kill after the grace ends it.
    const QString output = zsh(u"(trap '' TERM; sleep 600) & print $$; sleep 600"_s, kAfterStart);
    const qint64 group = groupOf(output);
    ASSERT_GT(group, 1) << output.toStdString();
    EXPECT_EQ(output, u"%1\n"_s.arg(group));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return !ProcessUtil::groupAlive(group); }, BuiltinTools::kTerminationGrace + 30s));
}

// The user's stop ends a command as its time-out does: at once, with its background jobs, and
// with the output so far; a stop that came before the start still ends the child.
TEST(Runner, CancellingEndsTheCommandAndItsBackgroundJobs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pgidFile = dir.filePath(u"pgid"_s);
    CancelToken cancel;
    auto run = BuiltinTools::runProcess(u"/bin/zsh"_s,
        {u"-c"_s, u"print started; sleep 600 & print $$ > '%1'; sleep 600"_s.arg(pgidFile)}, kLong,
        std::nullopt, cancel);
    qint64 group = 0;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QFile f(pgidFile);
            group = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
            return group > 1;
        },
        kWait));
    cancel.cancel();
    EXPECT_EQ(
        testsupport::await(std::move(run), kWait).value_or(u"<did not finish>"_s), u"started\n"_s);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(group); }, kWait));

    EXPECT_EQ(testsupport::await(BuiltinTools::runProcess(u"/bin/zsh"_s, {u"-c"_s, u"sleep 600"_s},
                                     kLong, std::nullopt, cancel),
                  kWait)
                  .value_or(u"<did not finish>"_s),
        noOutput(15));
}

TEST(Runner, LaunchFailuresAreReportedAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notExecutable = dir.filePath(u"plain.txt"_s);
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("echo never\n");
    file.close();

    const struct {
        const char *name;
        QString executable;
        int error;
    } cases[] = {
        {"missing program", dir.filePath(u"no-such-program"_s), ENOENT},
        {"file without execute permission", notExecutable, EACCES},
        {"folder", dir.path(), EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The time-out is long: the failure must not wait for it.
        const auto result = testsupport::await(
            BuiltinTools::runProcess(c.executable, {u"x"_s}, kLong, u"input"_s), kWait);
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->startsWith(u"Error: "_s)) << result->toStdString();
        EXPECT_TRUE(result->contains(QString::fromLocal8Bit(std::strerror(c.error))))
            << result->toStdString();
    }
}

} // namespace
