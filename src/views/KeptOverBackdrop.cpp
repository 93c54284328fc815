#include "views/KeptOverBackdrop.h"

#include "core/Clock.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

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
    if (watched == m_widget && event->type() == QEvent::Paint && m_watching)
        m_paintedDirectly = true;
    return false;
}

void KeptOverBackdrop::draw(QPainter *painter)
{
    if (m_holding) {
        // The kept picture while Qt still holds it; the widget itself once anything inside
        // changed (Qt then dropped the picture).
        m_paintedDirectly = false;
        m_watching = true;
        drawSource(painter);
        m_watching = false;
        if (m_paintedDirectly) {
            m_holding = false;
            m_changed = m_clock->now();
        }
        return;
    }
    if (m_changed.isValid() && m_changed.msecsTo(m_clock->now()) < kSettle) {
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
