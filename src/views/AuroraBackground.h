#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

class Clock;

//! Three slowly drifting blurred circles in two colours, redrawn at most 12 times a second while
//! shown. Takes no clicks: everything above it receives the pointer.
class AuroraBackground : public QWidget {
    Q_OBJECT
public:
    AuroraBackground(const QColor &primary, const QColor &secondary, QWidget *parent = nullptr);

    void setColors(const QColor &primary, const QColor &secondary);
    QColor primary() const { return m_primary; }
    QColor secondary() const { return m_secondary; }
    //! Where the frames' time comes from (tests pin it).
    void setClock(const Clock *clock) { m_clock = clock; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_primary;
    QColor m_secondary;
    const Clock *m_clock;
    QTimer m_frames;
};
