/*
 * Paints two backdrops with the caller's painter. For the moving one, auroraPhase turns a time
 * into a number, paintAurora places three circles by sines and cosines of that number, and each
 * circle goes through paintBlurredCircle, which imitates a blur with one gradient. The still one
 * is a single gradient fill. No state is kept between calls, so phase, area and colours alone
 * decide what is painted.
 */
#include "theme/Backdrops.h"

#include "core/Timestamp.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace Backdrops {

double auroraPhase(const QDateTime &time)
{
    return Timestamp::fromDateTime(time).seconds / 14.0;
}

namespace {

// A filled circle of radius `radius` after a Gaussian blur, drawn as a radial gradient whose
// opacity follows the blurred edge (1 − the normal distribution across it).
void paintBlurredCircle(
    QPainter &painter, QPointF centre, double radius, double blur, QColor colour, double opacity)
{
    // At least 1, since a blur of 0 would make the coverage below divide by zero.
    const double sigma = std::max(1.0, blur / 2.0);
    // Three sigmas past the edge the coverage is down to about 0.001, so the ellipse ends without
    // a visible rim.
    const double outer = radius + 3.0 * sigma;
    QRadialGradient gradient(centre, outer);
    constexpr int steps = 24;
    for (int i = 0; i <= steps; ++i) {
        const double d = outer * i / steps;
        const double coverage = 0.5 * std::erfc((d - radius) / (sigma * std::sqrt(2.0)));
        QColor c = colour;
        c.setAlphaF(float(std::clamp(opacity * coverage, 0.0, 1.0)));
        gradient.setColorAt(double(i) / steps, c);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, outer, outer);
}

} // namespace

void paintAurora(
    QPainter &painter, const QRectF &area, const QColor &primary, const QColor &secondary, double t)
{
    const double w = area.width(), h = area.height();
    struct Circle {
        QColor colour;
        double opacity, widthFactor, blur, x, y;
    };
    const Circle circles[] = {
        {primary, 0.16, 0.6, 90, w * (0.25 + 0.12 * std::sin(t)),
            h * (0.2 + 0.1 * std::cos(0.8 * t))},
        {secondary, 0.13, 0.55, 100, w * (0.8 - 0.1 * std::cos(0.7 * t)),
            h * (0.35 + 0.12 * std::sin(0.9 * t))},
        {primary, 0.09, 0.7, 110, w * (0.5 + 0.15 * std::sin(0.5 * t + 2)),
            h * (0.85 - 0.08 * std::cos(0.6 * t))},
    };
    painter.save();
    // Circles can reach past the area: at 1000 by 800 and t = 0 the first has radius 300 and fades
    // out at 435, but its centre is only 250 from the left edge.
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Circle &c : circles) {
        // The circle's box is widthFactor × W wide and as high as the container.
        const double diameter = std::min(c.widthFactor * w, h);
        paintBlurredCircle(painter, area.topLeft() + QPointF(c.x, c.y), diameter / 2.0, c.blur,
            c.colour, c.opacity);
    }
    painter.restore();
}

void paintTinted(
    QPainter &painter, const QRectF &area, const QColor &primary, const QColor &secondary)
{
    QLinearGradient gradient(area.topLeft(), area.bottomRight());
    QColor from = primary, to = secondary;
    from.setAlphaF(0.07f);
    to.setAlphaF(0.07f);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(area, gradient);
}

} // namespace Backdrops
