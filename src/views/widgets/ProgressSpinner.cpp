#include "views/widgets/ProgressSpinner.h"

#include "views/widgets/ViewStyle.h"

#include <QPainter>
#include <QTimer>

namespace {
constexpr int kSpokes = 12;
}

ProgressSpinner::ProgressSpinner(int size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double outer = m_size / 2.0 - 0.5;
    const double inner = outer * 0.45;
    const QColor ink = palette().color(QPalette::WindowText);
    QPen pen(ink, std::max(1.5, m_size / 9.0), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is darkest; those behind it fade out.
        const int age = (m_step - i + kSpokes) % kSpokes;
        pen.setColor(ViewStyle::faded(ink, 0.85 - 0.065 * age));
        painter.setPen(pen);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2));
        painter.rotate(360.0 / kSpokes);
    }
}

void ProgressSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void ProgressSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}
