#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class QProcessEnvironment;

namespace benchsupport {

//! An X server of the main window's size (Xvfb, 1600 × 1000) for the program started by a
//! benchmark, so that it draws through the platform a user's desktop gives it; none when Xvfb
//! cannot be started here.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    //! ":n", or empty.
    QString display() const { return m_display; }

    //! The one of the process, started on first use and stopped with the application.
    static XServer &shared();

    //! Sets the environment of a child to draw on the shared server; without one, offscreen and
    //! without a DISPLAY (through which the offscreen platform would start OpenGL, which the
    //! program on a desktop does not).
    static void use(QProcessEnvironment &env);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_display;
};

} // namespace benchsupport
