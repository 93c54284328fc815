/*
 * Runs a private X display with Xvfb and openbox and drives windows on it through xdotool. start()
 * brings up the X server first and stores the display number it reports; environment() then hands
 * that display to openbox, to xdotool and to the programs a test launches, so start() must succeed
 * before the other calls mean anything. The fixture starts the session in SetUp and kills the
 * test's programs in TearDown, before the session member's destructor ends openbox and then Xvfb.
 */
#include "XSession.h"

#include "Await.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace testsupport {

XSession::~XSession()
{
    // The window manager before the X server.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        QProcess *p = it->get();
        if (p->state() != QProcess::NotRunning) {
            // kill() only sends the signal; the wait is what makes the order hold, as the next
            // process is touched after this one has gone.
            p->kill();
            p->waitForFinished();
        }
    }
}

QString XSession::missingProgram()
{
    for (const QString &program : {u"Xvfb"_s, u"openbox"_s, u"xdotool"_s})
        if (QStandardPaths::findExecutable(program).isEmpty())
            return program;
    return {};
}

void XSession::start()
{
    // The vector owns each process through a pointer, so this reference stays valid when openbox
    // is added below and the storage moves.
    auto &xvfb = *m_processes.emplace_back(std::make_unique<QProcess>());
    // No key repeat: on a loaded machine xdotool can be held up between a press and its release
    // long enough for the server to repeat the key.
    xvfb.start(u"Xvfb"_s,
        {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x1024x24"_s, u"-nolisten"_s, u"tcp"_s,
            u"-ardelay"_s, u"30000"_s});
    // Xvfb writes its display number to stdout as a line, so waiting for a whole line avoids
    // reading half a number. An Xvfb that exits or can't start ends the wait early and fails on
    // the empty number below.
    ASSERT_TRUE(
        waitUntil([&] { return xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning; }, 60s));
    const QByteArray number = xvfb.readLine().trimmed();
    ASSERT_FALSE(number.isEmpty()) << "Xvfb gave no display";
    m_display = u":"_s + QString::fromLatin1(number);

    // Openbox's own configuration binds Alt+Space to its window menu: this one binds no key.
    const QString config = m_scratch.filePath(u"rc.xml"_s);
    QFile rc(config);
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    rc.write("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
             "<focus><focusNew>yes</focusNew></focus><keyboard/></openbox_config>\n");
    // Closing flushes the buffered text, so openbox finds the whole configuration when it reads
    // the file.
    rc.close();
    const QString ready = m_scratch.filePath(u"wm-ready"_s);
    auto &wm = *m_processes.emplace_back(std::make_unique<QProcess>());
    wm.setProcessEnvironment(environment());
    // Openbox runs the startup command once it is up, so the touched file is the sign that windows
    // will be managed.
    wm.start(u"openbox"_s, {u"--config-file"_s, config, u"--startup"_s, u"touch "_s + ready});
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(ready); }, 60s)) << "openbox did not start";
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, m_display);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    return env;
}

std::optional<QByteArray> XSession::xdotool(const QStringList &arguments) const
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(u"xdotool"_s, arguments);
    // Covers a failed start, a timeout, a crash and a nonzero exit alike. Success without output
    // is an empty array instead, which click() relies on.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput().trimmed();
}

QString XSession::findWindow(
    qint64 pid, const QString &pattern, std::chrono::milliseconds timeout) const
{
    QString window;
    waitUntil(
        [&] {
            // With --all a window must match both the pid and the name; by default xdotool accepts
            // either.
            const auto found = xdotool({u"search"_s, u"--all"_s, u"--onlyvisible"_s, u"--pid"_s,
                QString::number(pid), u"--name"_s, pattern});
            // Several matches come one per line: "123\n456" gives "123".
            if (found && !found->isEmpty())
                window = QString::fromLatin1(found->split('\n').first());
            return !window.isEmpty();
        },
        timeout);
    return window;
}

QString XSession::activeWindow() const
{
    return QString::fromLatin1(xdotool({u"getactivewindow"_s}).value_or(QByteArray()));
}

QRect XSession::geometry(const QString &window) const
{
    // Stays a null rectangle when xdotool fails. moveLeft and moveTop keep the size, so the order
    // of the lines doesn't matter: X=10 and WIDTH=300 give left 10, right 309.
    QRect out;
    const auto shell = xdotool({u"getwindowgeometry"_s, u"--shell"_s, window});
    for (const QByteArray &line : shell.value_or(QByteArray()).split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() != 2)
            continue;
        if (pair[0] == "X")
            out.moveLeft(pair[1].toInt());
        else if (pair[0] == "Y")
            out.moveTop(pair[1].toInt());
        else if (pair[0] == "WIDTH")
            out.setWidth(pair[1].toInt());
        else if (pair[0] == "HEIGHT")
            out.setHeight(pair[1].toInt());
    }
    return out;
}

bool XSession::click(const QString &window, QPoint at) const
{
    // One xdotool run does both steps: it moves the pointer to `at`, relative to the window, then
    // presses button 1 on whatever lies there.
    return xdotool({u"mousemove"_s, u"--window"_s, window, QString::number(at.x()),
                       QString::number(at.y()), u"click"_s, u"1"_s})
        .has_value();
}

void XSessionTest::SetUp()
{
    if (const QString missing = XSession::missingProgram(); !missing.isEmpty()) {
        if (fullEnvironment())
            FAIL() << missing.toStdString() << " is missing: scripts/install-deps.sh installs it";
        GTEST_SKIP() << "needs " << missing.toStdString();
    }
    session.start();
}

void XSessionTest::TearDown()
{
    // The last started first.
    for (auto it = programs.rbegin(); it != programs.rend(); ++it) {
        QProcess *p = it->get();
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished();
        }
    }
}

QProcess &XSessionTest::program()
{
    // Not started yet: the caller gives it session.environment() first, or it would inherit the
    // test's own display.
    auto &p = *programs.emplace_back(std::make_unique<QProcess>());
    p.setProcessChannelMode(QProcess::SeparateChannels);
    return p;
}

} // namespace testsupport
