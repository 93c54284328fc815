#pragma once

#include "TestEnvironment.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace testsupport {

//! An X server and a small window manager (openbox) of the test's own, for tests that start
//! the real program and drive it through XTest with xdotool as a user would.
class XSession {
public:
    XSession() = default;
    //! Ends the X server and the window manager (end the programs shown on it first).
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    //! The first of Xvfb, openbox and xdotool that is not installed; empty when all are.
    static QString missingProgram();

    //! Starts the X server and openbox on it; a failure is a test failure.
    void start();
    QString display() const { return m_display; }

    //! The test's environment, with the program shown on this display through xcb.
    QProcessEnvironment environment() const;

    //! Runs xdotool on this display; its output, or nothing when it failed.
    std::optional<QByteArray> xdotool(const QStringList &arguments) const;

    //! A visible window of process `pid` whose name matches `pattern`, once there is one
    //! (empty when none came within `timeout`).
    QString findWindow(qint64 pid, const QString &pattern,
        std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    //! The window that has the keyboard, if any.
    QString activeWindow() const;

    QRect geometry(const QString &window) const;
    bool click(const QString &window, QPoint at) const;

private:
    QTemporaryDir m_scratch;
    QString m_display;
    std::vector<std::unique_ptr<QProcess>> m_processes; // the X server first
};

//! A test with an X session of its own. The programs it starts through `program()` end before
//! the session does. Without Xvfb, openbox or xdotool it is skipped (it fails under the full
//! environment of the test script, which installs them).
class XSessionTest : public TempEnvTest {
protected:
    void SetUp() override;
    void TearDown() override;

    //! A process that ends with the test (separate output channels).
    QProcess &program();

    XSession session;
    std::vector<std::unique_ptr<QProcess>> programs;
};

} // namespace testsupport
