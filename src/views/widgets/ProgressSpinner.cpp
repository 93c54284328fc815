/*
 * Animates a ring of spokes by showing one of twelve prepared pictures at a time. While the widget
 * is visible a timer moves the step on every 80 ms, so a full turn takes 960 ms; hiding stops the
 * timer and keeps the step. Painting fetches the picture of the current step, which is drawn at
 * its first use and then kept until the ink or pixel ratio changes.
 */
#include "views/widgets/ProgressSpinner.h"

#include "views/widgets/ViewStyle.h"

#include <QPainter>
#include <QTimer>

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

void ProgressSpinner::paintSpokes(QPainter &painter, int size, int step, const QColor &ink)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(size / 2.0, size / 2.0);
    const double outer = size / 2.0 - 0.5;
    const double inner = outer * 0.45;
    QPen pen(ink, std::max(1.5, size / 9.0), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is darkest; those behind it fade out.
        const int age = (step - i + kSpokes) % kSpokes;
        // `age` counts the spokes back from the lit one, and adding kSpokes keeps it from going
        // negative. At step 2, spoke 2 has age 0 and strength 0.85, while spoke 3 has age 11 and
        // strength 0.135.
        pen.setColor(ViewStyle::faded(ink, 0.85 - 0.065 * age));
        painter.setPen(pen);
        // The outer end is drawn in by half the pen width, so that the round cap stops at the
        // outer radius.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2));
        painter.rotate(360.0 / kSpokes);
    }
    painter.restore();
}

QImage ProgressSpinner::picture(int step)
{
    const QColor ink = palette().color(QPalette::WindowText);
    const qreal ratio = devicePixelRatioF();
    // The pictures depend on both values, so all are dropped together.
    if (ink != m_ink || ratio != m_ratio) {
        m_pictures = {};
        m_ink = ink;
        m_ratio = ratio;
    }
    // `step` must be from 0 to 11; at() throws for anything else.
    QImage &picture = m_pictures.at(step);
    if (picture.isNull()) {
        picture = QImage(
            QSizeF(QSizeF(m_size, m_size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        // Set before painting, so that paintSpokes can use logical units: size 16 at ratio 1.5 is
        // an image of 24×24 pixels.
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        paintSpokes(painter, m_size, step, ink);
    }
    return picture;
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    const QImage image = picture(m_step);
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), image);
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
