/*
 * Drives a window with key presses and measures when its answer is on the screen. PaintClock takes
 * the time when made, watches the application's events through a filter, and stops at the end of
 * the first window repaint that painted its widget; wait() runs the event loop meanwhile.
 * PerfStretch turns perf's sampling on and off with its lifetime, and does nothing without a
 * control fifo.
 */
#include "WindowKeys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace benchsupport {

namespace {

qint64 now()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// Sends a command to perf's control fifo and waits for its acknowledgement.
void tellPerf(const char *command)
{
    const QByteArray control = qgetenv("PERF_CTL");
    if (control.isEmpty())
        return;
    const int fd = ::open(control.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, command, strlen(command));
    ::close(fd);
    const QByteArray ack = qgetenv("PERF_ACK");
    if (ack.isEmpty())
        return;
    // Opening and reading a fifo block, so the caller goes on once perf has answered.
    const int in = ::open(ack.constData(), O_RDONLY | O_CLOEXEC);
    char buffer[8];
    [[maybe_unused]] const ssize_t read = ::read(in, buffer, sizeof buffer);
    ::close(in);
}

} // namespace

PerfStretch::PerfStretch()
{
    tellPerf("enable\n");
}

PerfStretch::~PerfStretch()
{
    tellPerf("disable\n");
}

void pressKey(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWindow *window = widget->window()->windowHandle();
    if (window)
        QTest::keyClick(window, key, modifiers);
    else
        QTest::keyClick(widget, key, modifiers);
}

PaintClock::PaintClock(QWidget *widget)
    : m_widget(widget)
    , m_start(now())
{
    qApp->installEventFilter(this);
}

PaintClock::~PaintClock()
{
    qApp->removeEventFilter(this);
}

double PaintClock::wait(int timeoutMs)
{
    QElapsedTimer deadline;
    deadline.start();
    while (m_end == 0 && deadline.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    return m_end == 0 ? -1.0 : double(m_end - m_start) / 1e6;
}

bool PaintClock::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_widget || m_end != 0)
        return false;
    if (event->type() == QEvent::Paint && watched == m_widget)
        m_painted = true;
    // The window's repaint is sent on from here, so that its end (the picture handed to the
    // screen) is seen.
    if (event->type() != QEvent::UpdateRequest || m_inside || watched != m_widget->window())
        return false;
    // sendEvent() passes through this filter again; the flag lets that second pass reach the
    // window instead of recursing. Returning true afterwards keeps the original event from
    // repainting it twice.
    m_inside = true;
    QApplication::sendEvent(watched, event);
    m_inside = false;
    if (m_painted)
        m_end = now();
    return true;
}

} // namespace benchsupport
