/*
 * Checks how the engine and uv are found below HOME, and how an install by uv moves the engine's
 * state, log and error text. The fake programs take their behaviour from FAKE_* variables, and a
 * test places its files before the first engine() call, because the engine looks for its
 * executables when it is made. installEngine() returns while uv still runs, so results are awaited
 * by polling. Most tests are skipped where uv or the engine is installed system-wide, since those
 * copies would be found as well.
 */
#include "EngineFixture.h"

#include <QSignalSpy>

#include <functional>

namespace {

using localengine::EngineTest;
using localengine::kNotInstalledText;
using EngineState = MLXService::EngineState;

// Must stay above kInstallEndCases: objects in one source file are initialised in order of
// definition, and that table copies this text.
const QString kInstallFailedText = u"mlx-lm install failed \u2014 see the log below."_s;

// --- Discovery --------------------------------------------------------------------------------

class EngineDiscovery;

// One arrangement of files and what discovery must make of it. The fixture is declared ahead
// because the row's function takes it by reference, while the fixture in turn needs this type as
// its parameter.
struct DiscoveryCase {
    const char *name;
    std::function<void(EngineDiscovery &)> arrange;
    bool uvFound;
    QString engineAt; //!< below HOME; empty: not installed
};

// The using declarations make the helpers public, so that the lambdas in the table, which are not
// members, can call them.
class EngineDiscovery : public EngineTest, public ::testing::WithParamInterface<DiscoveryCase> {
public:
    using EngineTest::home;
    using EngineTest::link;
    using EngineTest::placeEngine;
    using EngineTest::placeUv;
    using EngineTest::writeFile;
};

TEST_P(EngineDiscovery, FindsTheFirstExecutableInOrder)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    const DiscoveryCase &c = GetParam();
    c.arrange(*this);
    EXPECT_EQ(engine().uvAvailable(), c.uvFound);
    // The static lookup must agree with what the engine object reports.
    EXPECT_EQ(MLXService::findUV().has_value(), c.uvFound);
    if (c.engineAt.isEmpty()) {
        EXPECT_EQ(engine().engineState(), EngineState {EngineState::notInstalled});
        EXPECT_EQ(MLXService::findEngineBinary(), std::nullopt);
    } else {
        // The rows give paths relative to HOME, which differs from run to run:
        // ".local/bin/mlx_lm.server" becomes that path below home().
        EXPECT_EQ(engine().engineState(), EngineState::installedAt(home() + u'/' + c.engineAt));
    }
}

const DiscoveryCase kDiscoveryCases[] = {
    {"nothing_installed", [](EngineDiscovery &) {}, false, {}},
    {"uv_without_engine", [](EngineDiscovery &t) { t.placeUv(); }, true, {}},
    {"engine_linked_into_local_bin", [](EngineDiscovery &t) { t.placeEngine(); }, false,
        u".local/bin/mlx_lm.server"_s},
    {"engine_only_in_the_tool_folder",
        [](EngineDiscovery &t) { t.link(u".local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s); },
        false, u".local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s},
    {"not_executable_file_is_passed_over",
        [](EngineDiscovery &t) {
            // The plain file sits in the place that is searched first, so the search has to go on
            // to the tool folder instead of stopping at the first matching name.
            t.writeFile(u".local/bin/mlx_lm.server"_s, "#!/bin/sh\n");
            t.link(u".local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s);
        },
        false, u".local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s},
    {"folder_with_the_name_is_passed_over",
        [](EngineDiscovery &t) {
            // Folders normally carry the execute permission too, so testing that bit alone would
            // accept these two.
            QDir().mkpath(t.home() + u"/.local/bin/uv"_s);
            QDir().mkpath(t.home() + u"/.local/bin/mlx_lm.server"_s);
        },
        false, {}},
};

INSTANTIATE_TEST_SUITE_P(LocalEngine, EngineDiscovery, ::testing::ValuesIn(kDiscoveryCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, RefreshFollowsTheEngineAndItsVersion)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    placeEngine();
    // Set before engine() is first called, because making the engine already starts a version
    // probe that inherits this value.
    setEnv("FAKE_MLX_VERSION", "0.26.3");
    EXPECT_EQ(engine().engineState(), EngineState::installedAt(enginePath()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine().engineVersion() == u"0.26.3"_s; }));

    // A probe that prints nothing keeps the version known so far.
    setEnv("FAKE_MLX_VERSION", "");
    engine().refreshEngine();
    // The first python run came from making the engine, the second from the refresh. Waiting for
    // the second and then for idle children matters: checked earlier, the old version would be
    // there simply because no answer had come yet.
    ASSERT_TRUE(testsupport::waitUntil([&] { return started(u"python"_s).size() == 2; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return childrenIdle(); }));
    EXPECT_EQ(engine().engineVersion(), u"0.26.3"_s);

    // Blanks and line ends around the printed version are not part of it.
    setEnv("FAKE_MLX_VERSION", "1.0.0rc1");
    engine().refreshEngine();
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine().engineVersion() == u"1.0.0rc1"_s; }));

    // An engine whose executable has gone is no longer installed, and its version is forgotten.
    QFile::remove(enginePath());
    // Both places must be emptied, since discovery accepts the copy in the tool folder on its own.
    QFile::remove(home() + u"/.local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s);
    engine().refreshEngine();
    EXPECT_EQ(engine().engineState(), EngineState {EngineState::notInstalled});
    EXPECT_EQ(engine().engineVersion(), QString());
}

// --- Install ----------------------------------------------------------------------------------

TEST_F(EngineTest, InstallRunsUvAndSettlesOnTheInstalledEngine)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    placeUv();
    ASSERT_EQ(engine().engineState(), EngineState {EngineState::notInstalled});
    QList<EngineState> states;
    // Connected after the engine was made and found to be missing, so the list holds only the
    // changes caused by the install.
    QObject::connect(
        &engine(), &MLXService::engineStateChanged, [&] { states.append(engine().engineState()); });

    engine().installEngine();
    // The state changes within the call itself, before uv has had time to do anything.
    EXPECT_EQ(engine().engineState(), EngineState {EngineState::installing});
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine().engineState().isInstalled(); }));

    EXPECT_EQ(states,
        (QList<EngineState> {{EngineState::installing}, {EngineState::checking},
            EngineState::installedAt(enginePath())}));
    const QList<localengine::Started> uvRuns = started(u"uv"_s);
    ASSERT_EQ(uvRuns.size(), 1);
    EXPECT_EQ(uvRuns[0].arguments,
        (QStringList {
            u"tool"_s, u"install"_s, u"--upgrade"_s, u"--python"_s, u"3.12"_s, u"mlx-lm"_s}));
    EXPECT_TRUE(
        engine().installLog().startsWith(u"Resolving mlx-lm dependencies, step 1 of 3\n"_s));
    EXPECT_TRUE(engine().installLog().endsWith(u"Installed 1 executable: mlx_lm.server\n"_s));
    EXPECT_EQ(engine().lastError(), QString());
    // No refresh is requested here: settling on the installed engine starts the version probe by
    // itself.
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine().engineVersion() == u"0.26.3"_s; }));
}

// Pairs what is there before the install and how uv ends with the final state and error text
// expected.
struct InstallEndCase {
    const char *name;
    bool olderEngine;
    bool uvFails;
    EngineState::Kind endsIn;
    QString error;
};

class InstallEnd : public EngineTest, public ::testing::WithParamInterface<InstallEndCase> { };

TEST_P(InstallEnd, ExitStatusAndEngineDecideTheText)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    const InstallEndCase &c = GetParam();
    placeUv();
    if (c.olderEngine)
        placeEngine();
    if (c.uvFails)
        setEnv("FAKE_UV_INSTALL_FAIL", "1");
    engine().installEngine();
    // An install passes through installing and then checking. Waiting only for the first to end
    // could catch the engine in the second, before the result is known.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return engine().engineState().kind != EngineState::installing
            && engine().engineState().kind != EngineState::checking;
    }));
    EXPECT_EQ(engine().engineState().kind, c.endsIn);
    EXPECT_EQ(engine().lastError(), c.error);
    // The log shows uv's failure even in the row where no error is reported because an older
    // engine remains.
    EXPECT_EQ(engine().installLog().contains(u"error: Failed to install mlx-lm"_s), c.uvFails);
}

const InstallEndCase kInstallEndCases[] = {
    {"first_install_succeeds", false, false, EngineState::installed, {}},
    {"first_install_fails", false, true, EngineState::notInstalled, kInstallFailedText},
    // The previous engine stays in place: no failure to report.
    {"failed_upgrade_keeps_older_engine", true, true, EngineState::installed, {}},
};

INSTANTIATE_TEST_SUITE_P(LocalEngine, InstallEnd, ::testing::ValuesIn(kInstallEndCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, WhileInstallingTheEngineIsNotThereYet)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    placeUv();
    // While this file exists, the fake uv stays in its install. That keeps the installing state
    // open for as long as the test needs it.
    const QString hold = writeFile(u"hold-install"_s, "");
    setEnv("FAKE_UV_HOLD", QFile::encodeName(hold));
    engine().installEngine();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return engine().installLog().contains(u"step 3"_s); }));

    // A second install while one runs is ignored: no second uv, the log goes on.
    engine().installEngine();
    // Gives a wrongly started second uv time to show up before the runs are counted.
    testsupport::spin(100ms);
    EXPECT_EQ(started(u"uv"_s).size(), 1);
    EXPECT_TRUE(engine().installLog().contains(u"step 1"_s));

    // The executable is not there yet: the server cannot be brought up.
    EXPECT_EQ(testsupport::await(engine().ensureRunning()), false);
    EXPECT_EQ(engine().lastError(), kNotInstalledText);
    // The failed attempt to bring up the server must not disturb the state of the install that is
    // still going on.
    EXPECT_EQ(engine().engineState(), EngineState {EngineState::installing});
    EXPECT_TRUE(started(u"mlx_lm.server"_s).isEmpty());

    // Once the executable shows up, a refresh reports it at once and a new install is allowed.
    placeEngine();
    engine().refreshEngine();
    EXPECT_EQ(engine().engineState(), EngineState::installedAt(enginePath()));
    engine().installEngine();
    EXPECT_EQ(engine().engineState(), EngineState {EngineState::installing});
    // The first uv is still held at this point, so the second run shows that the refresh, and not
    // the end of the first process, allowed the new install.
    EXPECT_TRUE(testsupport::waitUntil([&] { return started(u"uv"_s).size() == 2; }));

    // Both uv runs were given the same path, so removing the one file releases them both.
    QFile::remove(hold);
    ASSERT_TRUE(testsupport::waitUntil([&] { return childrenIdle(); }));
    EXPECT_EQ(engine().engineState(), EngineState::installedAt(enginePath()));
    EXPECT_EQ(engine().lastError(), QString());
}

TEST_F(EngineTest, InstallLogKeepsTheLast4000Characters)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    placeUv();
    setEnv("FAKE_UV_OUTPUT_LINES", "400");
    engine().installEngine();
    ASSERT_TRUE(testsupport::waitUntil([&] { return childrenIdle(); }));

    QString output;
    for (int i = 1; i <= 400; ++i)
        output += u"Resolving mlx-lm dependencies, step %1 of 400\n"_s.arg(i);
    output += u"Installed 1 executable: mlx_lm.server\n"_s;
    EXPECT_EQ(engine().installLog(), output.right(4000));
}

TEST_F(EngineTest, InstallLogKeepsCharactersSplitAcrossChunksAndDropsNonText)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    placeUv();
    // Without the step lines, the log holds only the odd output and the closing line, so it can be
    // compared as a whole.
    setEnv("FAKE_UV_OUTPUT_LINES", "0");
    setEnv("FAKE_UV_ODD_OUTPUT", "1");
    engine().installEngine();
    ASSERT_TRUE(testsupport::waitUntil([&] { return childrenIdle(); }));
    // The accented letter takes two bytes in UTF-8. If each chunk were decoded alone, a split
    // between them would damage it. The line that is not text must vanish without taking the next
    // one with it.
    EXPECT_EQ(engine().installLog(),
        u"caf\u00E9 ready\nafter the odd line\nInstalled 1 executable: mlx_lm.server\n"_s);
}

TEST_F(EngineTest, InstallWithoutUvSaysHowToGetIt)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    engine().installEngine();
    EXPECT_FALSE(engine().uvAvailable());
    EXPECT_EQ(engine().lastError(), u"uv not found. Install it first:  pipx install uv"_s);
    // Checked straight after the call, without waiting: with no uv to run, the engine must not be
    // left in the installing state.
    EXPECT_EQ(engine().engineState(), EngineState {EngineState::notInstalled});
}

TEST_F(EngineTest, UvThatCannotStartIsReported)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    // Here uv is found but cannot be launched, unlike the test above, where the lookup itself
    // fails.
    placeBroken(u".local/bin/uv"_s);
    // Told once the launch is known to have failed; nobody waits for it.
    engine().installEngine();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !engine().lastError().isEmpty(); }));
    EXPECT_EQ(engine().engineState(), EngineState {EngineState::notInstalled});
    EXPECT_TRUE(engine().lastError().startsWith(u"Could not launch uv: "_s))
        << engine().lastError().toStdString();
    // The text must be longer than its prefix, so that some reason follows it.
    EXPECT_GT(engine().lastError().size(), u"Could not launch uv: "_s.size());

    engine().download(MLXLocal::curated().first());
    // Waits for the entry to go rather than for an error text, because the text of the failed
    // install is still set and would end such a wait at once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine().downloads().isEmpty(); }));
    EXPECT_TRUE(engine().lastError().startsWith(u"Could not launch download: "_s))
        << engine().lastError().toStdString();
}

} // namespace
