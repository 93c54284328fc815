#include "../localengine/EngineFixture.h"

#include "views/settings/MLXSettings.h"
#include "views/settings/PaneParts.h"
#include "views/widgets/EmojiLabel.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

using localengine::EngineTest;
using Kind = MLXService::EngineState::Kind;
using ServerState = MLXService::ServerState;
using MLXPaneRules::RowEnd;

constexpr quint64 kGiB = quint64(1) << 30;
// A watchdog only: a loaded machine with the sanitizers starts programs slowly.
constexpr std::chrono::seconds kSlow {60};

TEST(MLXPaneRules, EngineStateDecidesTheInstallButtonAndStart)
{
    const struct {
        Kind kind;
        bool uv;
        MLXPaneRules::EngineControls expected;
    } cases[] = {
        {Kind::checking, true, {u"Update"_s, true, false}},
        {Kind::checking, false, {u"Update"_s, false, false}},
        {Kind::notInstalled, true, {u"Install Engine"_s, true, false}},
        {Kind::notInstalled, false, {u"Install Engine"_s, false, false}},
        {Kind::installing, true, {u"Update"_s, false, false}},
        {Kind::installed, true, {u"Update"_s, true, true}},
        {Kind::installed, false, {u"Update"_s, false, true}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MLXPaneRules::engineControls(c.kind, c.uv), c.expected) << int(c.kind) << c.uv;
}

TEST(MLXPaneRules, ServerStateDecidesButtonsPortAndChip)
{
    // start, stop, restart, port editable, live chip
    EXPECT_EQ(MLXPaneRules::serverControls(ServerState::stopped),
        (MLXPaneRules::ServerControls {true, false, false, true, false}));
    EXPECT_EQ(MLXPaneRules::serverControls(ServerState::starting),
        (MLXPaneRules::ServerControls {false, true, false, false, false}));
    EXPECT_EQ(MLXPaneRules::serverControls(ServerState::running),
        (MLXPaneRules::ServerControls {false, true, true, false, true}));
    EXPECT_EQ(MLXPaneRules::serverLabel(ServerState::stopped, 10240), u"Stopped"_s);
    EXPECT_EQ(MLXPaneRules::serverLabel(ServerState::starting, 10240), u"Starting\u2026"_s);
    EXPECT_EQ(MLXPaneRules::serverLabel(ServerState::running, 8080), u"Running on port 8080"_s);

    EXPECT_TRUE(MLXPaneRules::showsInstallLog(Kind::installing, u"x"_s));
    EXPECT_TRUE(MLXPaneRules::showsInstallLog(Kind::notInstalled, u"x"_s))
        << "after a failed install";
    EXPECT_FALSE(MLXPaneRules::showsInstallLog(Kind::installed, u"x"_s));
    EXPECT_FALSE(MLXPaneRules::showsInstallLog(Kind::checking, u"x"_s));
    EXPECT_FALSE(MLXPaneRules::showsInstallLog(Kind::installing, QString()));
}

TEST(MLXPaneRules, LibraryRowsFollowMemoryInstallAndDownload)
{
    EXPECT_TRUE(MLXPaneRules::fits(16, 16 * kGiB));
    EXPECT_FALSE(MLXPaneRules::fits(24, 16 * kGiB));
    EXPECT_FALSE(MLXPaneRules::fits(16, 16 * kGiB - 1))
        << "the fraction is dropped before comparing";
    EXPECT_EQ(MLXPaneRules::wholeGiB(16 * kGiB - 1), 15);

    const struct {
        bool installed;
        std::optional<double> progress;
        bool fits;
        RowEnd expected;
    } cases[] = {
        {true, 0.5, false, RowEnd::installed},
        {false, 0.0, false, RowEnd::downloading},
        {false, std::nullopt, false, RowEnd::needsMemory},
        {false, std::nullopt, true, RowEnd::download},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MLXPaneRules::rowEnd(c.installed, c.progress, c.fits), c.expected);

    EXPECT_EQ(MLXPaneRules::percentText(0), u"0 %"_s);
    EXPECT_EQ(MLXPaneRules::percentText(0.42), u"42 %"_s);
    EXPECT_EQ(MLXPaneRules::percentText(0.999), u"99 %"_s);
}

TEST(MLXPaneRules, ByteCountsInDecimalUnits)
{
    const struct {
        qint64 bytes;
        QString text;
    } cases[] = {
        {0, u"Zero KB"_s},
        {1, u"1 byte"_s},
        {999, u"999 bytes"_s},
        {1000, u"1 KB"_s},
        {12'345, u"12 KB"_s},
        {999'999, u"1 MB"_s},
        {4'500'000, u"4.5 MB"_s},
        {4'000'000, u"4 MB"_s},
        {4'500'000'000, u"4.5 GB"_s},
        {4'523'000'000, u"4.52 GB"_s},
        {132'000'000'000, u"132 GB"_s},
        {1'500'000'000'000, u"1.5 TB"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MLXPaneRules::byteCountText(c.bytes), c.text) << c.bytes;
}

TEST(MLXPaneRules, TheProcessorIsNamedFromCpuinfo)
{
    const struct {
        const char *name;
        QByteArray cpuinfo;
        QString expected;
    } cases[] = {
        {"intel, marks and runs of spaces",
            "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU "
            "  E5-2690 v4 @ 2.60GHz\nflags\t\t: fpu\n\nprocessor\t: 1\nmodel name\t: other\n",
            u"Intel Xeon CPU E5-2690 v4 @ 2.60GHz"_s},
        {"amd", "model name\t: AMD Ryzen 9 7950X 16-Core Processor\n",
            u"AMD Ryzen 9 7950X 16-Core Processor"_s},
        {"trade mark in lower case", "model name : Core(tm) i7\n", u"Core i7"_s},
        {"no model name (arm)", "processor\t: 0\nBogoMIPS\t: 108.00\nCPU part\t: 0xd08\n", {}},
        {"empty model name", "model name\t:   \n", {}},
        {"a key that only ends like it", "cpu model name\t: x\n", {}},
        {"nothing", {}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MLXPaneRules::processorNameFrom(c.cpuinfo), c.expected) << c.name;
    EXPECT_FALSE(MLXPaneRules::processorName().isEmpty()) << "never an empty chip";
}

class MLXSettingsTest : public EngineTest {
protected:
    void TearDown() override
    {
        m_pane.reset();
        EngineTest::TearDown();
    }

    MLXSettings &pane(quint64 memory = 16 * kGiB)
    {
        if (!m_pane) {
            m_pane = std::make_unique<MLXSettings>(
                &engine(), memory, [this](const QString &folder) { revealed.append(folder); });
            m_pane->resize(800, 900);
        }
        return *m_pane;
    }
    template <typename T = QWidget> T *find(const QString &name, QWidget *in = nullptr)
    {
        T *found = (in ? in : static_cast<QWidget *>(&pane()))->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    bool shown(const QString &name, QWidget *in = nullptr)
    {
        return find(name, in)->isVisibleTo(&pane());
    }
    QWidget *libraryRow(const QString &repo) { return find(u"libraryRow_"_s + repo); }

    QStringList revealed;

private:
    std::unique_ptr<MLXSettings> m_pane;
};

TEST_F(MLXSettingsTest, EngineInstallsAndTheServerStartsAndStopsFromThePane)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    placeUv();
    const QString hold = home() + u"/hold"_s;
    writeFile(u"hold"_s, "");
    setEnv("FAKE_UV_HOLD", QFile::encodeName(hold));

    auto *install = find<QPushButton>(u"installEngine"_s);
    auto *start = find<QPushButton>(u"startServer"_s);
    EXPECT_EQ(install->text(), u"Install Engine"_s);
    EXPECT_TRUE(install->isEnabled());
    EXPECT_TRUE(shown(u"startServer"_s));
    EXPECT_FALSE(start->isEnabled()) << "no engine to start";
    EXPECT_FALSE(shown(u"stopServer"_s));
    EXPECT_FALSE(shown(u"uvCaption"_s));

    install->click();
    EXPECT_EQ(install->text(), u"Update"_s);
    EXPECT_FALSE(install->isEnabled());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !engine().installLog().isEmpty(); }));
    EXPECT_TRUE(shown(u"installLog"_s));
    EXPECT_EQ(find<QPlainTextEdit>(u"installLog"_s)->toPlainText(), engine().installLog());

    QFile::remove(hold);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return engine().engineState().isInstalled(); }, kSlow));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !engine().engineVersion().isEmpty(); }, kSlow));
    EXPECT_FALSE(shown(u"installLog"_s)) << "a successful install hides its log";
    EXPECT_EQ(find<QLabel>(u"installedText"_s)->text(),
        u"Installed \u00B7 v"_s + engine().engineVersion());
    EXPECT_EQ(find<ElidedLabel>(u"enginePath"_s)->fullText(), enginePath());
    EXPECT_TRUE(install->isEnabled());
    EXPECT_TRUE(start->isEnabled());

    start->click();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return engine().serverState() == ServerState::running; }, kSlow));
    EXPECT_FALSE(shown(u"startServer"_s));
    EXPECT_TRUE(shown(u"restartServer"_s));
    EXPECT_TRUE(shown(u"stopServer"_s));
    EXPECT_FALSE(find<QLineEdit>(u"portField"_s)->isEnabled());
    EXPECT_TRUE(shown(u"liveChip"_s));
    EXPECT_EQ(
        find<QLabel>(u"serverLabel"_s)->text(), u"Running on port "_s + QString::number(port()));
    EXPECT_TRUE(find(u"liveChip"_s)
                    ->findChild<SymbolLabel *>()
                    ->text()
                    .endsWith(u":"_s + QString::number(port())));
    testsupport::saveScreenshot(&pane(), u"settings-local-mlx-running"_s);

    find<QPushButton>(u"stopServer"_s)->click();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return engine().serverState() == ServerState::stopped; }, kSlow));
    EXPECT_TRUE(shown(u"startServer"_s));
    EXPECT_FALSE(shown(u"liveChip"_s));
    EXPECT_TRUE(find<QLineEdit>(u"portField"_s)->isEnabled());
}

TEST_F(MLXSettingsTest, AFailedInstallKeepsItsLogUnderTheWarning)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    placeUv();
    setEnv("FAKE_UV_INSTALL_FAIL", "1");
    find<QPushButton>(u"installEngine"_s)->click();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return engine().engineState().kind == Kind::notInstalled; }));
    EXPECT_TRUE(shown(u"installLog"_s));
    EXPECT_TRUE(shown(u"errorLine"_s));
    EXPECT_EQ(
        find<QLabel>(u"errorText"_s)->text(), u"mlx-lm install failed \u2014 see the log below."_s);
}

TEST_F(MLXSettingsTest, WithoutUvInstallAndDownloadAreOffAndTheCaptionSaysHowToGetIt)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv or the engine is installed system-wide on this machine";
    pane().show();
    EXPECT_FALSE(find<QPushButton>(u"installEngine"_s)->isEnabled());
    EXPECT_TRUE(shown(u"uvCaption"_s));
    const QString caption = find<QLabel>(u"uvCaption"_s)->text();
    EXPECT_EQ(
        caption, u"Requires uv (package manager). Install it in Terminal:  pipx install uv"_s);
    auto *download
        = find<QPushButton>(u"download"_s, libraryRow(u"mlx-community/Qwen3-0.6B-4bit"_s));
    EXPECT_TRUE(download->isVisibleTo(&pane()));
    EXPECT_FALSE(download->isEnabled());
}

TEST_F(MLXSettingsTest, TheHeroNamesThisComputerItsProcessorAndItsMemory)
{
    pane(16 * kGiB + kGiB / 2);
    EXPECT_EQ(find<SymbolLabel>(QString(), find(u"processorChip"_s))->text(),
        MLXPaneRules::processorName());
    EXPECT_EQ(find<SymbolLabel>(QString(), find(u"memoryChip"_s))->text(), u"16 GB memory"_s);
    // Every text and hover help of the pane, the installed model rows' included.
    const QString root
        = MLXLocal::modelFolder(u"mlx-community/Qwen3-0.6B-4bit"_s) + u"/snapshots/a"_s;
    QDir().mkpath(root);
    writeFile(root.mid(home().size() + 1) + u"/config.json"_s, "{}");
    writeFile(root.mid(home().size() + 1) + u"/model.safetensors"_s, QByteArray(10, 'x'));
    engine().refreshInstalled();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return pane().findChild<QWidget *>(u"installedRow_mlx-community/Qwen3-0.6B-4bit"_s)
            != nullptr;
    }));
    QStringList texts;
    for (QWidget *w : pane().findChildren<QWidget *>()) {
        texts << w->toolTip();
        if (auto *label = qobject_cast<QLabel *>(w))
            texts << label->text();
    }
    EXPECT_TRUE(texts.contains(u"Open-weight models running 100% on this computer \u2014 private, "
                               u"offline, free."_s));
    EXPECT_TRUE(texts.contains(u"Show in File Manager"_s));
    for (const QString &text : std::as_const(texts))
        for (const QString &word : {u"Mac"_s, u"Apple"_s, u"Finder"_s, u"unified"_s})
            EXPECT_FALSE(text.contains(word)) << text.toStdString();
}

TEST_F(MLXSettingsTest, PortFieldStoresWholeNumbersAndTheCaptionShowsTheStoredValue)
{
    usePort(0);
    auto *field = find<QLineEdit>(u"portField"_s);
    EXPECT_EQ(field->text(), u"0"_s);
    EXPECT_TRUE(find<QLabel>(u"endpointCaption"_s)
                    ->text()
                    .startsWith(u"OpenAI-compatible endpoint at http://127.0.0.1:0/v1 \u2014"_s));
    EXPECT_EQ(MLXLocal::serverPort(), 10240);

    field->clear();
    QTest::keyClicks(field, u"70000"_s);
    EXPECT_EQ(UserDefaults::standard().value(SettingsKeys::mlxServerPort).toInteger(), 70000)
        << "no range check";
    QTest::keyClicks(field, u"x"_s);
    EXPECT_EQ(UserDefaults::standard().value(SettingsKeys::mlxServerPort).toInteger(), 70000);
    EXPECT_EQ(field->text(), u"70000x"_s) << "the field keeps what is typed";
    EXPECT_TRUE(find<QLabel>(u"endpointCaption"_s)->text().contains(u":70000/v1"_s));
}

TEST_F(MLXSettingsTest, DownloadShowsProgressAndCancelBringsTheButtonBack)
{
    placeUv();
    setEnv("FAKE_HF_STEPS", "50");
    setEnv("FAKE_HF_STEP_MS", "100");
    const QString repo = u"mlx-community/Qwen3-0.6B-4bit"_s;
    QWidget *row = libraryRow(repo);
    find<QPushButton>(u"download"_s, row)->click();
    EXPECT_TRUE(shown(u"downloading"_s, row));
    EXPECT_FALSE(find(u"download"_s, row)->isVisibleTo(&pane()));
    EXPECT_EQ(find<QLabel>(u"percent"_s, row)->text(), u"0 %"_s);
    testsupport::saveScreenshot(&pane(), u"settings-local-mlx-downloading"_s);

    find<QAbstractButton>(u"cancelDownload"_s, row)->click();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return engine().downloads().isEmpty() && childrenIdle(); }));
    EXPECT_TRUE(find(u"download"_s, row)->isVisibleTo(&pane()));
    EXPECT_FALSE(shown(u"downloading"_s, row));

    // A download that completes turns the row to "Installed" and lists the model.
    setEnv("FAKE_HF_STEPS", "2");
    setEnv("FAKE_HF_STEP_MS", "10");
    find<QPushButton>(u"download"_s, row)->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine().isInstalled(repo); }, kSlow));
    EXPECT_TRUE(shown(u"installedMark"_s, row));
    QWidget *installed = find(u"installedRow_"_s + repo);
    EXPECT_TRUE(find<ElidedLabel>(u"installedDetail"_s, installed)
                    ->fullText()
                    .startsWith(repo + u" \u00B7 "_s));
}

TEST_F(MLXSettingsTest, InstalledModelsRevealAndDeleteOnlyAfterConfirmation)
{
    const QString repo = u"mlx-community/Qwen3-0.6B-4bit"_s;
    const QString big = u"mlx-community/Qwen3-32B-4bit"_s; // needs 40 GB
    EXPECT_TRUE(shown(u"noInstalledModels"_s));
    const auto header = [this] {
        for (QLabel *label : pane().findChildren<QLabel *>())
            if (label->text().startsWith(u"Installed Models ("_s))
                return label->text();
        return QString();
    };
    EXPECT_EQ(header(), u"Installed Models (0)"_s);
    for (const QString &r : {repo, big}) {
        const QString root = MLXLocal::modelFolder(r) + u"/snapshots/a"_s;
        QDir().mkpath(root);
        writeFile(root.mid(home().size() + 1) + u"/config.json"_s, "{}");
        writeFile(root.mid(home().size() + 1) + u"/model.safetensors"_s, QByteArray(4500, 'x'));
    }
    engine().refreshInstalled();
    ASSERT_TRUE(testsupport::waitUntil([&] { return header() == u"Installed Models (2)"_s; }));
    QWidget *row = find(u"installedRow_"_s + repo);
    EXPECT_EQ(find<ElidedLabel>(u"installedDetail"_s, row)->fullText(), repo + u" \u00B7 5 KB"_s)
        << "4,502 bytes";

    // A model too big for the machine but installed shows at full strength.
    QWidget *bigRow = libraryRow(big);
    EXPECT_TRUE(shown(u"installedMark"_s, bigRow));
    EXPECT_EQ(static_cast<QGraphicsOpacityEffect *>(bigRow->graphicsEffect())->opacity(), 1.0);
    QWidget *tooBig = libraryRow(u"mlx-community/Llama-3.3-70B-Instruct-4bit"_s);
    EXPECT_TRUE(shown(u"needsMemory"_s, tooBig));
    EXPECT_EQ(find<SymbolLabel>(u"needsMemory"_s, tooBig)->text(), u"Needs 64 GB"_s);
    EXPECT_EQ(static_cast<QGraphicsOpacityEffect *>(tooBig->graphicsEffect())->opacity(), 0.6);
    auto *badge
        = static_cast<EmojiLabel *>(find(u"badge"_s, libraryRow(u"mlx-community/Qwen3-8B-4bit"_s)));
    EXPECT_EQ(badge->text(), u"\U0001F916"_s) << "an empty badge";

    find<QAbstractButton>(u"reveal"_s, row)->click();
    EXPECT_EQ(
        revealed, QStringList {MLXLocal::hubDir() + u"/models--mlx-community--Qwen3-0.6B-4bit"_s});

    find<QAbstractButton>(u"delete"_s, row)->click();
    EXPECT_EQ(pane().confirmDelete(), repo);
    ASSERT_NE(pane().deleteConfirmation(), nullptr);
    pane().deleteConfirmation()->reject();
    EXPECT_EQ(pane().confirmDelete(), QString());
    EXPECT_TRUE(engine().isInstalled(repo));

    find<QAbstractButton>(u"delete"_s, find(u"installedRow_"_s + repo))->click();
    QCoreApplication::processEvents();
    ASSERT_NE(pane().deleteConfirmation(), nullptr);
    pane().deleteConfirmation()->findChild<QPushButton *>(u"confirmDelete"_s)->click();
    EXPECT_EQ(pane().confirmDelete(), QString());
    EXPECT_FALSE(engine().isInstalled(repo));
    EXPECT_EQ(pane().findChild<QWidget *>(u"installedRow_"_s + repo), nullptr);
    EXPECT_TRUE(engine().isInstalled(big));
}

} // namespace
