#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace testsupport {

//! Counts paint events: those of the objects it is installed on, or, installed on the
//! application with `within` given, those of every widget inside `within`.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *within = nullptr)
        : m_within(within)
    {
    }

    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        if (!m_within
            || (watched->isWidgetType() && m_within->isAncestorOf(static_cast<QWidget *>(watched))))
            ++paints;
        return false;
    }

private:
    QPointer<QWidget> m_within;
};

} // namespace testsupport
