#pragma once

#include <QObject>
#include <QPointer>

#include <Qt>

class QWidget;

namespace benchsupport {

//! Presses and releases `key` in the window of `widget` as the window system delivers a key:
//! through the window's shortcuts to its focused widget, handled before this returns.
void pressKey(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

//! Times from its making until `widget` has been painted and its window's picture handed to the
//! screen (the end of the window's repaint in which `widget` was drawn).
class PaintClock : public QObject {
public:
    explicit PaintClock(QWidget *widget);
    ~PaintClock() override;

    //! Handles events until the widget was painted: the real milliseconds from the making to the
    //! end of that repaint; negative when none came within `timeoutMs`.
    double wait(int timeoutMs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_widget;
    qint64 m_start = 0;
    qint64 m_end = 0;
    bool m_painted = false;
    bool m_inside = false;
};

//! With PERF_CTL naming the control fifo of `perf record --control=fifo:CTL,ACK --delay=-1`
//! (and PERF_ACK its acknowledgement fifo), perf samples only while one of these lives, so a
//! profile shows the measured stretch alone.
class PerfStretch {
public:
    PerfStretch();
    ~PerfStretch();
    PerfStretch(const PerfStretch &) = delete;
    PerfStretch &operator=(const PerfStretch &) = delete;
};

} // namespace benchsupport
