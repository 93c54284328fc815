#pragma once

#include <QDateTime>
#include <QGraphicsEffect>
#include <QPointer>

class Clock;

//! Keeps what a widget and its children draw as one picture and draws that again over whatever
//! lies beneath: a step of the animated backdrop under a strip of small widgets (the toolbar)
//! becomes one copy instead of every one of them painting. Qt forgets the picture whenever
//! anything inside the widget changes; the widget is then drawn as usual, and kept again once
//! it has stayed unchanged for `kSettle` (a widget that changes at every frame, such as a scroll
//! bar while a reply streams in, would otherwise be drawn twice a frame). Drawn twice within
//! `kSettle` counts as changing too: the backdrop steps less often. While a widget inside has
//! an effect of its own (a faded menu), which Qt cannot draw inside another effect drawn
//! directly, it stands aside and the widget is drawn as usual.
class KeptOverBackdrop : public QGraphicsEffect {
    Q_OBJECT
public:
    static constexpr int kSettle = 500; // milliseconds

    //! Sets itself as `widget`'s effect; the widget owns it.
    explicit KeptOverBackdrop(QWidget *widget);

    //! Where the time since the last change comes from (tests move it).
    void setClock(const Clock *clock) { m_clock = clock; }
    //! Whether the widget's picture is kept now.
    bool isKept() const { return m_holding; }
    //! How many times the widget has been drawn into a kept picture, for tests and benchmarks.
    int keptCount() const { return m_kept; }

protected:
    void draw(QPainter *painter) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool insideHasEffect() const;

    QPointer<QWidget> m_widget;
    const Clock *m_clock;
    QDateTime m_changed; // when a change inside was last seen
    QDateTime m_drawn; // when the widget was last drawn
    bool m_holding = false;
    bool m_watching = false;
    bool m_paintedDirectly = false;
    bool m_standingAside = false; // disabled while a widget inside has an effect of its own
    bool m_leaving = false; // standing aside once this turn of the event loop ends
    bool m_returning = false;
    int m_kept = 0;
};
