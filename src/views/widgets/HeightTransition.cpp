/*
 * Turns a clock running from 0 to 1 into a height between a remembered start and a target passed
 * in at each call, so the target may change midway.
 */
#include "views/widgets/HeightTransition.h"

#include <QEasingCurve>
#include <QVariantAnimation>

#include <cmath>

HeightTransition::HeightTransition(QObject *parent)
    : QObject(parent)
    , m_animation(new QVariantAnimation(this))
{
    m_animation->setDuration(kDurationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, &HeightTransition::stepped);
    connect(m_animation, &QVariantAnimation::finished, this, &HeightTransition::stepped);
}

void HeightTransition::start(int from)
{
    m_from = from;
    // start() does nothing on a running animation, so it is stopped first to begin again at 0.
    m_animation->stop();
    m_animation->start();
}

bool HeightTransition::running() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

int HeightTransition::height(int target) const
{
    if (!running())
        return target;
    const double t = m_animation->currentValue().toDouble();
    // From 100 to 300 at t = 0.25 gives 150.
    return int(std::lround(m_from + (target - m_from) * t));
}
