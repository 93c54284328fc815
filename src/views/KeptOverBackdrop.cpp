#include "views/KeptOverBackdrop.h"

#include "core/Clock.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

KeptOverBackdrop::KeptOverBackdrop(QWidget *widget)
    : QGraphicsEffect(widget)
    , m_widget(widget)
    , m_clock(&Clock::system())
{
    widget->installEventFilter(this);
    widget->setGraphicsEffect(this);
}

bool KeptOverBackdrop::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_widget || event->type() != QEvent::Paint)
        return false;
    if (m_watching)
        m_paintedDirectly = true;
    if (m_standingAside && !m_returning && !insideHasEffect()) {
        m_returning = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_returning = false;
                if (m_standingAside && !insideHasEffect()) {
                    m_standingAside = false;
                    setEnabled(true);
                }
            },
            Qt::QueuedConnection);
    }
    return false;
}

bool KeptOverBackdrop::insideHasEffect() const
{
    if (!m_widget)
        return false;
    const QList<QWidget *> inside = m_widget->findChildren<QWidget *>();
    return std::any_of(inside.begin(), inside.end(), [](const QWidget *widget) {
        return widget->graphicsEffect() && widget->graphicsEffect()->isEnabled();
    });
}

void KeptOverBackdrop::draw(QPainter *painter)
{
    const QDateTime now = m_clock->now();
    if (insideHasEffect()) {
        // Drawn as usual, a widget inside with an effect of its own (a faded menu) finds the
        // window's surface taken by this effect's painter and draws nothing. Drawn whole once
        // through a picture, the widget is then left to Qt until that effect goes.
        m_holding = false;
        m_changed = now;
        QPoint offset;
        const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
        painter->drawPixmap(offset, picture);
        m_standingAside = true;
        if (!m_leaving) {
            m_leaving = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_leaving = false;
                    if (m_standingAside)
                        setEnabled(false);
                },
                Qt::QueuedConnection);
        }
        return;
    }
    // Drawn again soon after the last time: something inside is changing (a spinner turning,
    // a scroll bar following a reply), as a backdrop steps far less often. Keeping a picture
    // now would be thrown away at the next change.
    const bool drawnLately = m_drawn.isValid() && m_drawn.msecsTo(now) < kSettle;
    m_drawn = now;
    if (m_holding) {
        // The kept picture while Qt still holds it; the widget itself once anything inside
        // changed (Qt then dropped the picture).
        m_paintedDirectly = false;
        m_watching = true;
        drawSource(painter);
        m_watching = false;
        if (m_paintedDirectly) {
            m_holding = false;
            m_changed = now;
        }
        return;
    }
    if (drawnLately)
        m_changed = now;
    if (m_changed.isValid() && m_changed.msecsTo(now) < kSettle) {
        drawSource(painter);
        return;
    }
    // In the widget's own coordinates: the picture follows the widget when it moves.
    QPoint offset;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
    if (picture.isNull()) {
        drawSource(painter);
        return;
    }
    ++m_kept;
    m_holding = true;
    painter->drawPixmap(offset, picture);
}
