// A second launch on a data folder that a running instance holds brings that instance's window
// to the front: in process, and as a user sees it on an X server with a window manager.

#include "TestSupport.h"
#include "XSession.h"

#include "app/MainWindow.h"
#include "app/TavrineApp.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <string>

namespace {

using testsupport::waitUntil;

using BringToFrontTest = testsupport::TempEnvTest;

TEST_F(BringToFrontTest, TheMainWindowComesBackAsItWas)
{
    struct Case {
        const char *name;
        void (*putAway)(MainWindow &);
        Qt::WindowStates expected;
    };
    const Case cases[] = {
        {"minimised", [](MainWindow &w) { w.showMinimized(); }, Qt::WindowNoState},
        {"maximised, then minimised",
            [](MainWindow &w) {
                w.showMaximized();
                w.setWindowState(w.windowState() | Qt::WindowMinimized);
            },
            Qt::WindowMaximized},
        {"hidden", [](MainWindow &w) { w.hide(); }, Qt::WindowNoState},
        {"behind another window",
            [](MainWindow &) {
                auto *other = new QWidget;
                other->setAttribute(Qt::WA_DeleteOnClose);
                other->setAttribute(Qt::WA_QuitOnClose, false);
                other->show();
                other->activateWindow();
                QTimer::singleShot(2000, other, &QWidget::close);
            },
            Qt::WindowNoState},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TavrineApp app;
        MainWindow &window = *app.mainWindow();
        window.show();
        ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
        c.putAway(window);
        testsupport::spin(50ms);
        QSignalSpy wired(&app, &TavrineApp::mainWindowWired);
        app.bringToFront();
        EXPECT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.windowState() & ~Qt::WindowActive, c.expected);
        // Shown again after being hidden: wired again, as at every appearance.
        EXPECT_EQ(wired.size(), c.name == std::string_view("hidden") ? 1 : 0);
    }
}

class RaiseOnXTest : public testsupport::XSessionTest {
public:
    //! Starts the program on the test's display with the given data folder's parent.
    QProcess &launch(const QString &dataHome)
    {
        QProcess &p = program();
        QProcessEnvironment env = session.environment();
        env.insert(u"XDG_DATA_HOME"_s, dataHome);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(testsupport::appPath());
        EXPECT_TRUE(p.waitForStarted());
        return p;
    }

    //! The main window of `p` once it shows; empty when it does not, or `p` ended first.
    QString mainWindow(const QProcess &p)
    {
        QString window;
        // A sanitized build beside a full suite on a loaded machine starts in well over a minute.
        waitUntil(
            [&] {
                window = session.findWindow(p.processId(), u"^Tavrine$"_s, 0ms);
                return !window.isEmpty() || p.state() == QProcess::NotRunning;
            },
            120s);
        return window;
    }

    //! How `p` stands, for a failure's message.
    static std::string stateOf(const QProcess &p)
    {
        if (p.state() != QProcess::NotRunning)
            return "still running";
        return "ended with " + std::to_string(p.exitCode())
            + (p.exitStatus() == QProcess::CrashExit ? " (crashed)" : "");
    }

    QTemporaryDir otherUser;
};

TEST_F(RaiseOnXTest, ASecondLaunchBringsTheRunningWindowToTheFront)
{
    QProcess &first = launch(tempEnv.dataHome());
    const QString window = mainWindow(first);
    ASSERT_FALSE(window.isEmpty())
        << "the main window did not appear; the program is " << stateOf(first);
    // Another user's instance on a data folder of its own runs beside it, and covers it.
    QProcess &beside = launch(otherUser.path());
    const QString cover = mainWindow(beside);
    ASSERT_FALSE(cover.isEmpty()) << "an instance on another data folder did not start; it is "
                                  << stateOf(beside);

    struct Case {
        const char *name;
        QStringList putAway; // xdotool's arguments
    };
    const Case cases[] = {
        {"covered", {u"windowactivate"_s, u"--sync"_s, cover}},
        {"minimised", {u"windowminimize"_s, u"--sync"_s, window}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session.xdotool(c.putAway));
        ASSERT_TRUE(waitUntil([&] { return session.activeWindow() != window; }, 60s));

        QProcess &again = launch(tempEnv.dataHome());
        ASSERT_TRUE(again.waitForFinished(60000));
        EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(again.exitCode(), 0);
        EXPECT_TRUE(waitUntil([&] { return session.activeWindow() == window; }, 60s))
            << "the running window did not come to the front";
        EXPECT_EQ(session.findWindow(first.processId(), u"^Tavrine$"_s, 0ms), window);
    }
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(beside.state(), QProcess::Running);
}

} // namespace
