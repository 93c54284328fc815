/*
 * Starts a virtual X server as a child process and points other programs at it. The constructor
 * polls a file in a temporary folder until the server has written its display number there, for up
 * to a minute or until the process ends. use() starts the shared server on first need and falls
 * back to offscreen drawing when the display is empty.
 */
#include "XServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace benchsupport {

XServer::XServer()
{
    const QString file = m_dir.path() + u"/display"_s;
    m_process.setProgram(u"/bin/sh"_s);
    // The file name arrives as $0, so the shell needs no quoting of it. exec replaces the shell,
    // so terminate() reaches the server itself.
    m_process.setArguments(
        {u"-c"_s, u"exec Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>\"$0\""_s, file});
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000 && m_process.state() != QProcess::NotRunning) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray n = f.readAll().trimmed();
            if (!n.isEmpty()) {
                m_display = u":"_s + QString::fromLatin1(n);
                break;
            }
        }
        m_process.waitForFinished(50);
    }
}

XServer::~XServer()
{
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished();
}

XServer &XServer::shared()
{
    // Stopped while the application still lives (its process object needs it): a server left
    // running would outlive the program.
    static XServer *server = [] {
        qAddPostRoutine([] { delete server; });
        return new XServer;
    }();
    return *server;
}

void XServer::use(QProcessEnvironment &env)
{
    const QString display = shared().display();
    if (!display.isEmpty()) {
        env.insert(u"DISPLAY"_s, display);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    } else {
        env.remove(u"DISPLAY"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    }
}

} // namespace benchsupport
