/*
 * Paints a row of three dots and highlights one chosen from the system clock. The repeating timer
 * only asks for repaints and holds no animation state; it runs from show to hide, so a hidden
 * indicator causes no wakeups.
 */
#include "views/widgets/TypingDots.h"

#include "core/Clock.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

TypingDots::TypingDots(const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
    , m_timer(new QTimer(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void TypingDots::setColor(const QColor &color)
{
    m_color = color;
    update();
}

int TypingDots::litDot(double secondsSince2001)
{
    // At 10.6 s, 42.4 is floored to 42, and 42 mod 3 lights dot 0. fmod keeps the sign of its
    // argument, so adding 3 before the integer remainder turns -0.25 s (-1) into dot 2.
    return int(std::fmod(std::floor(secondsSince2001 * 4), 3.0) + 3) % 3;
}

QSize TypingDots::sizeHint() const
{
    return {3 * kDotSize + 2 * kSpacing, kDotSize};
}

void TypingDots::paintEvent(QPaintEvent *)
{
    const Timestamp now = Clock::system().timestamp();
    const int lit = litDot(now.seconds);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal top = (height() - kDotSize) / 2.0;
    for (int i = 0; i < 3; ++i) {
        QColor fill = m_color;
        fill.setAlphaF(float(m_color.alphaF() * (i == lit ? 0.9 : 0.3)));
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(i * (kDotSize + kSpacing), top, kDotSize, kDotSize));
    }
}

void TypingDots::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void TypingDots::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}
