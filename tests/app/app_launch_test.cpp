#include "TestSupport.h"

#include "app/MainWindow.h"
#include "app/TavrineApp.h"

#include <QFile>
#include <QProcess>

#include <csignal>

namespace {

using testsupport::TempEnvTest;

using MainWindowTest = TempEnvTest;

TEST_F(MainWindowTest, OpensAtItsSpecifiedSize)
{
    TavrineApp app;
    MainWindow &window = *app.mainWindow();
    EXPECT_EQ(window.windowTitle(), u"Tavrine"_s);
    EXPECT_EQ(window.size(), QSize(1320, 860));
    EXPECT_EQ(window.minimumSize(), QSize(980, 620));
    EXPECT_FALSE(testsupport::saveScreenshot(&window, u"main-window-empty"_s).isEmpty());
}

// Starts the real executable; it must still be running after start-up, and end on SIGTERM as
// its Quit does (a normal exit, no crash, no abort).
void startAndStop(QList<QProcess *> processes)
{
    for (QProcess *p : processes) {
        p->setProgram(QStringLiteral(TAVRINE_APP_PATH));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVRINE_STARTUP_MARKER"), QStringLiteral("1"));
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start();
        ASSERT_TRUE(p->waitForStarted());
    }
    // Up and drawn (however long a loaded machine takes), then a moment of running.
    for (QProcess *p : processes) {
        ASSERT_TRUE(testsupport::waitUntil([p] { return p->canReadLine(); }, 60s))
            << "no main window";
        EXPECT_EQ(p->readLine().trimmed(), "tavrine: main window shown");
    }
    testsupport::spin(500ms);
    for (QProcess *p : processes) {
        EXPECT_EQ(p->state(), QProcess::Running) << "exit code " << p->exitCode();
        testsupport::signalChild(*p, SIGTERM);
        EXPECT_TRUE(p->waitForFinished(10000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }
}

using LaunchTest = TempEnvTest;

TEST_F(LaunchTest, TwoInstancesAtOnce)
{
    QProcess first, second;
    startAndStop({&first, &second});
}

TEST_F(LaunchTest, UnwritableDataFolder)
{
    const QString blocker = tempEnv.home() + u"/not-a-folder"_s;
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    tempEnv.env().set("XDG_DATA_HOME", QFile::encodeName(blocker));
    tempEnv.env().set("XDG_CONFIG_HOME", QFile::encodeName(blocker));
    QProcess app;
    startAndStop({&app});
}

} // namespace
