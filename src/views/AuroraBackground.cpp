#include "views/AuroraBackground.h"

#include "core/Clock.h"
#include "theme/Backdrops.h"

#include <QPainter>

AuroraBackground::AuroraBackground(const QColor &primary, const QColor &secondary, QWidget *parent)
    : QWidget(parent)
    , m_primary(primary)
    , m_secondary(secondary)
    , m_clock(&Clock::system())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_frames.setInterval(1000 / Backdrops::auroraFramesPerSecond);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void AuroraBackground::setColors(const QColor &primary, const QColor &secondary)
{
    m_primary = primary;
    m_secondary = secondary;
    update();
}

void AuroraBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Backdrops::paintAurora(painter, rect(), m_primary, m_secondary, Backdrops::auroraPhase(m_clock->now()));
}

void AuroraBackground::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_frames.start();
}

void AuroraBackground::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_frames.stop();
}
