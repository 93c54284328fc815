#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

//! Three dots whose light moves on four times a second (0, 1, 2, 0 …), taken from the wall
//! clock so that every indicator on screen shows the same dot.
class TypingDots : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDotSize = 6;
    static constexpr int kSpacing = 4;

    explicit TypingDots(const QColor &color, QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    //! The lit dot at `secondsSince2001`: the whole part of four times it, modulo 3.
    static int litDot(double secondsSince2001);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_color;
    QTimer *m_timer;
};
