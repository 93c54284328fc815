/*
 * Builds each named symbol as a filled vector outline and paints it into whatever box the caller
 * gives. A table maps names to maker functions, which join and cut simple shapes in a box of 100 ×
 * 100; the result is scaled down to the unit square, cached per name and weight, and scaled up
 * again to the target box when painted. The geometry helpers take unit coordinates and do the
 * scaling by 100 themselves, so a value must pass through it once only. Table and cache live in
 * function statics; the cache has no lock, so lookups and painting belong on one thread.
 */
#include "views/icons/SymbolDrawings.h"

#include <QHash>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPolygonF>

#include <cmath>
#include <functional>
#include <numbers>

using namespace Qt::StringLiterals;

namespace SymbolDrawings {

namespace {

// Shapes are built in a box of 100 × 100: the boolean operations flatten curves with a fixed
// tolerance in path units, which a unit box would make visibly polygonal.
constexpr qreal kBox = 100;

// Turns unit coordinates into box coordinates: (0.5, 0.27) becomes (50, 27). The y axis grows
// downwards, so a smaller y is higher up. Helpers such as `polyline` and `circle` call this on
// their own arguments; handing them a point already scaled would scale it twice.
QPointF P(qreal x, qreal y)
{
    return {x * kBox, y * kBox};
}

QRectF R(qreal x, qreal y, qreal w, qreal h)
{
    return {x * kBox, y * kBox, w * kBox, h * kBox};
}

// Stroke widths are fractions of the unit square; `stroked` multiplies them by the box size, so
// regular comes out as 8.5 box units.
qreal lineWidth(Weight weight)
{
    switch (weight) {
    case Weight::regular:
        return 0.085;
    case Weight::semibold:
        return 0.1;
    case Weight::bold:
        return 0.115;
    }
    // Reached only by a value outside the enumerators, which is drawn as regular.
    return 0.085;
}

// Takes a line already in box coordinates but a width in unit coordinates. The stroke is centred
// on the line, half the width to each side, and a closed line gives a ring. Simplifying merges the
// overlapping pieces of the outline, so the later unions and cuts work on a path without crossing
// edges.
QPainterPath stroked(const QPainterPath &line, qreal width, Qt::PenCapStyle cap = Qt::RoundCap,
                     Qt::PenJoinStyle join = Qt::RoundJoin)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width * kBox);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(join);
    return stroker.createStroke(line).simplified();
}

// A polygon with its corners rounded by about `round` / 2.
QPainterPath rounded(const QPolygonF &polygon, qreal round)
{
    // The rounding comes from adding a stroke with round joins along the edge, so the shape also
    // grows by half of `round` on every side. The diamond's top corner at 0.07 with a `round` of
    // 0.1 ends at 0.02; leave that margin when placing corners.
    QPainterPath shape;
    shape.addPolygon(QTransform::fromScale(kBox, kBox).map(polygon));
    shape.closeSubpath();
    return shape.united(stroked(shape, round));
}

QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath line;
    bool first = true;
    for (const QPointF &p : points) {
        // The first point has to start the subpath; a `lineTo` on an empty path would draw a line
        // from the origin.
        if (first)
            line.moveTo(P(p.x(), p.y()));
        else
            line.lineTo(P(p.x(), p.y()));
        first = false;
    }
    return line;
}

QPainterPath circle(QPointF centre, qreal radius)
{
    QPainterPath path;
    path.addEllipse(P(centre.x(), centre.y()), radius * kBox, radius * kBox);
    return path;
}

// The rectangle may have negative coordinates, as the tools drawn around the origin in
// `wrenchAndScrewdriver` do.
QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(R(rect.x(), rect.y(), rect.width(), rect.height()), radius * kBox,
                        radius * kBox);
    return path;
}

// A four-pointed sparkle with concave sides.
QPainterPath sparkle(QPointF centre, qreal radius)
{
    const QPointF c = P(centre.x(), centre.y());
    const qreal r = radius * kBox;
    // The control points sit on the diagonals at 0.16 of the radius from the centre. At 0.5 they
    // would lie on the straight line between two tips; anything smaller pulls the sides inwards. A
    // radius of 0.38 gives r = 38 and k = 6.08.
    const qreal k = r * 0.16;
    QPainterPath path;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + k, c.y() - k, c.x() + r, c.y());
    path.quadTo(c.x() + k, c.y() + k, c.x(), c.y() + r);
    path.quadTo(c.x() - k, c.y() + k, c.x() - r, c.y());
    path.quadTo(c.x() - k, c.y() - k, c.x(), c.y() - r);
    path.closeSubpath();
    return path;
}

QPainterPath hexagon(QPointF centre, qreal radius)
{
    const QPointF c = P(centre.x(), centre.y());
    const qreal r = radius * kBox;
    QPolygonF polygon;
    for (int i = 0; i < 6; ++i) {
        // Starting at 30° puts corners at the top and bottom and flat sides at the left and right,
        // at about 0.866 of the radius from the centre. The hexagon grid relies on this to have
        // its cells face each other side to side.
        const qreal a = std::numbers::pi / 3 * i + std::numbers::pi / 6;
        polygon << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    }
    QPainterPath path;
    path.addPolygon(polygon);
    path.closeSubpath();
    return path;
}

QPainterPath chevron(bool up, Weight weight)
{
    const qreal w = lineWidth(weight) * 1.25;
    return up ? stroked(polyline({{0.14, 0.68}, {0.5, 0.32}, {0.86, 0.68}}), w)
              : stroked(polyline({{0.14, 0.32}, {0.5, 0.68}, {0.86, 0.32}}), w);
}

// Wrench from the lower left to an open jaw at the upper right, screwdriver from its tip at the
// upper left to a handle at the lower right.
QPainterPath wrenchAndScrewdriver()
{
    QPainterPath shapes;
    QTransform along;
    // The calls apply to points in reverse order: a shape drawn around the origin is first
    // rotated, then moved to the middle of the box. Swapping them would swing it around the box's
    // corner instead.
    along.translate(kBox / 2, kBox / 2);
    along.rotate(-45);
    // Wrench along the x axis of the rotated frame: shaft, then the jaw at +x.
    QPainterPath wrench = roundedRect(QRectF(-0.44, -0.065, 0.62, 0.13), 0.065);
    // The head spans x from 0.10 to 0.44 and so overlaps the shaft, which ends at 0.18.
    QPainterPath head = circle(QPointF(0.27, 0), 0.17);
    QPainterPath notch;
    // The notch runs to 0.57, past the head's edge at 0.44, which leaves the jaw open at its end
    // instead of making a slot inside the head.
    notch.addRect(R(0.27, -0.065, 0.3, 0.13));
    wrench = wrench.united(head).subtracted(notch);
    shapes = along.map(wrench);

    QTransform across;
    across.translate(kBox / 2, kBox / 2);
    across.rotate(45);
    QPainterPath driver = roundedRect(QRectF(-0.46, -0.04, 0.5, 0.08), 0.03);
    // The handle begins at 0.08 while the blade ends at 0.04, so a slit of 0.04 parts them.
    driver = driver.united(roundedRect(QRectF(0.08, -0.095, 0.38, 0.19), 0.08));
    shapes = shapes.united(across.map(driver));
    return shapes.simplified();
}

QPainterPath document(bool withLines)
{
    QPolygonF page;
    page << QPointF(0.2, 0.05) << QPointF(0.56, 0.05) << QPointF(0.8, 0.29)
         << QPointF(0.8, 0.95) << QPointF(0.2, 0.95);
    QPainterPath shape = rounded(page, 0.06);
    // The folded corner shows as a crease.
    shape = shape.subtracted(stroked(polyline({{0.56, 0.02}, {0.56, 0.29}, {0.83, 0.29}}), 0.05));
    if (withLines) {
        // With a stroke of 0.055 at a pitch of 0.13, strips of 0.075 remain between the lines.
        for (qreal y : {0.5, 0.63, 0.76})
            shape = shape.subtracted(stroked(polyline({{0.33, y}, {0.67, y}}), 0.055));
    }
    return shape;
}

// Traces a figure eight as 72 straight steps of 5°. At t = 0 the point is (0.92, 0.5), at 90° it
// passes the centre, and at 180° it reaches (0.08, 0.5). The loop includes the last step so that
// the line comes back to its start, where the round caps cover the seam.
QPainterPath lemniscate(qreal width)
{
    QPainterPath line;
    const int steps = 72;
    for (int i = 0; i <= steps; ++i) {
        const qreal t = 2 * std::numbers::pi * i / steps;
        const qreal d = 1 + std::sin(t) * std::sin(t);
        const QPointF p = P(0.5 + 0.42 * std::cos(t) / d, 0.5 + 0.5 * std::sin(t) * std::cos(t) / d);
        if (i == 0)
            line.moveTo(p);
        else
            line.lineTo(p);
    }
    return stroked(line, width);
}

using Maker = std::function<QPainterPath(Weight)>;

// The table is filled on the first call and constant afterwards. A maker that leaves its `Weight`
// unnamed returns the same shape for every weight; the others derive their strokes from
// `lineWidth`. A new symbol needs only an entry here, returned in box coordinates.
const QHash<QString, Maker> &makers()
{
    static const QHash<QString, Maker> table = [] {
        QHash<QString, Maker> t;
        t.insert(u"sparkles"_s, [](Weight) {
            return sparkle({0.4, 0.6}, 0.38).united(sparkle({0.79, 0.21}, 0.19)).united(
                sparkle({0.16, 0.15}, 0.11));
        });
        t.insert(u"circle.hexagongrid.fill"_s, [](Weight) {
            QPainterPath shape = circle({0.5, 0.5}, 0.48);
            shape = shape.subtracted(hexagon({0.5, 0.5}, 0.095));
            // Six cells around the middle one, each 0.25 from it and from its neighbours. Their
            // flat sides are about 0.082 from their centres, so bars of roughly 0.085 remain
            // between the holes.
            for (int i = 0; i < 6; ++i) {
                const qreal a = std::numbers::pi / 3 * i;
                shape = shape.subtracted(
                    hexagon({0.5 + 0.25 * std::cos(a), 0.5 + 0.25 * std::sin(a)}, 0.095));
            }
            return shape;
        });
        t.insert(u"diamond.fill"_s, [](Weight) {
            return rounded(QPolygonF({{0.5, 0.07}, {0.93, 0.5}, {0.5, 0.93}, {0.07, 0.5}}), 0.1);
        });
        t.insert(u"bolt.fill"_s, [](Weight) {
            return rounded(QPolygonF({{0.62, 0.02},
                                      {0.17, 0.58},
                                      {0.47, 0.58},
                                      {0.38, 0.98},
                                      {0.83, 0.42},
                                      {0.53, 0.42}}),
                           0.05);
        });
        t.insert(u"water.waves"_s, [](Weight weight) {
            QPainterPath waves;
            for (qreal y : {0.24, 0.5, 0.76}) {
                QPainterPath line;
                for (int i = 0; i <= 40; ++i) {
                    const qreal x = 0.06 + 0.88 * i / 40;
                    // The sine runs through 4π over the width of 0.88, which makes two full waves
                    // of 20 segments each. At i = 5, x is 0.17 and the sine is 1, so the top line
                    // is at 0.31, its lowest point.
                    const QPointF p = P(x, y + 0.07 * std::sin((x - 0.06) / 0.88 * 4 * std::numbers::pi));
                    if (i == 0)
                        line.moveTo(p);
                    else
                        line.lineTo(p);
                }
                waves = waves.united(stroked(line, lineWidth(weight)));
            }
            return waves;
        });
        t.insert(u"wind"_s, [](Weight weight) {
            const qreal w = lineWidth(weight);
            QPainterPath top;
            top.moveTo(P(0.05, 0.34));
            top.lineTo(P(0.6, 0.34));
            // The arc has to start where the line ended, or `arcTo` would add a joining line.
            // Angles run counterclockwise from the right, so 270 is the bottom of the circle
            // around (0.6, 0.22), which is (0.6, 0.34). The gust then curls up and back over
            // itself.
            top.arcTo(R(0.48, 0.1, 0.24, 0.24), 270, 250);
            QPainterPath middle;
            middle.moveTo(P(0.05, 0.54));
            middle.lineTo(P(0.78, 0.54));
            middle.arcTo(R(0.64, 0.26, 0.28, 0.28), 270, 250);
            QPainterPath bottom;
            bottom.moveTo(P(0.05, 0.74));
            bottom.lineTo(P(0.54, 0.74));
            // The mirrored case: it starts at the top of its circle, and the negative sweep curls
            // it downwards.
            bottom.arcTo(R(0.42, 0.74, 0.24, 0.24), 90, -250);
            return stroked(top, w).united(stroked(middle, w)).united(stroked(bottom, w));
        });
        t.insert(u"moon.stars.fill"_s, [](Weight) {
            // The second circle bites into the upper right of the first, leaving a crescent with
            // room for the two sparkles there.
            QPainterPath moon = circle({0.42, 0.58}, 0.38).subtracted(circle({0.66, 0.4}, 0.32));
            return moon.united(sparkle({0.78, 0.15}, 0.13)).united(sparkle({0.9, 0.5}, 0.08));
        });
        t.insert(u"infinity"_s, [](Weight weight) { return lemniscate(lineWidth(weight) * 1.1); });
        t.insert(u"magnifyingglass.circle.fill"_s, [](Weight) {
            QPainterPath glass = stroked(circle({0.45, 0.45}, 0.15), 0.075);
            glass = glass.united(stroked(polyline({{0.56, 0.56}, {0.7, 0.7}}), 0.09));
            // The glass is cut out of the disc, so the background shows through it.
            return circle({0.5, 0.5}, 0.48).subtracted(glass);
        });
        t.insert(u"cpu.fill"_s, [](Weight) {
            QPainterPath chip = roundedRect(QRectF(0.2, 0.2, 0.6, 0.6), 0.09);
            chip = chip.subtracted(stroked(roundedRect(QRectF(0.34, 0.34, 0.32, 0.32), 0.04), 0.05));
            for (qreal p : {0.32, 0.5, 0.68}) {
                // Each pin reaches 0.02 into the body, whose edges are at 0.2 and 0.8, so that the
                // union joins them without a seam.
                chip = chip.united(roundedRect(QRectF(p - 0.03, 0.06, 0.06, 0.16), 0.03));
                chip = chip.united(roundedRect(QRectF(p - 0.03, 0.78, 0.06, 0.16), 0.03));
                chip = chip.united(roundedRect(QRectF(0.06, p - 0.03, 0.16, 0.06), 0.03));
                chip = chip.united(roundedRect(QRectF(0.78, p - 0.03, 0.16, 0.06), 0.03));
            }
            return chip;
        });
        t.insert(u"server.rack"_s, [](Weight weight) {
            QPainterPath rack;
            for (qreal y : {0.08, 0.38, 0.68}) {
                const QRectF unit(0.08, y, 0.84, 0.24);
                // Units are 0.06 apart and each stroke reaches at least 0.034 past its edge, so
                // the frames of neighbouring units join at every weight.
                rack = rack.united(stroked(roundedRect(unit, 0.06), lineWidth(weight) * 0.8));
                rack = rack.united(circle({0.23, y + 0.12}, 0.045));
                rack = rack.united(circle({0.36, y + 0.12}, 0.045));
            }
            return rack;
        });
        t.insert(u"flame.fill"_s, [](Weight) {
            QPainterPath flame;
            flame.moveTo(P(0.5, 0.02));
            flame.cubicTo(P(0.62, 0.24), P(0.88, 0.38), P(0.86, 0.66));
            flame.cubicTo(P(0.84, 0.88), P(0.68, 0.98), P(0.5, 0.98));
            flame.cubicTo(P(0.3, 0.98), P(0.14, 0.86), P(0.14, 0.64));
            flame.cubicTo(P(0.14, 0.46), P(0.27, 0.35), P(0.32, 0.22));
            flame.cubicTo(P(0.4, 0.32), P(0.41, 0.41), P(0.45, 0.46));
            flame.cubicTo(P(0.52, 0.32), P(0.53, 0.16), P(0.5, 0.02));
            flame.closeSubpath();
            return flame;
        });
        t.insert(u"wrench.and.screwdriver.fill"_s, [](Weight) { return wrenchAndScrewdriver(); });
        t.insert(u"wrench.and.screwdriver"_s, [](Weight weight) {
            // The two tools are already merged into one outline, so no inner edges appear where
            // they cross.
            return stroked(wrenchAndScrewdriver(), lineWidth(weight) * 0.7);
        });
        t.insert(u"chevron.up"_s, [](Weight weight) { return chevron(true, weight); });
        t.insert(u"chevron.down"_s, [](Weight weight) { return chevron(false, weight); });
        t.insert(u"heart.fill"_s, [](Weight) {
            QPainterPath heart;
            heart.moveTo(P(0.5, 0.9));
            heart.cubicTo(P(0.12, 0.64), P(0.02, 0.44), P(0.06, 0.3));
            heart.cubicTo(P(0.12, 0.08), P(0.42, 0.04), P(0.5, 0.27));
            // The right half mirrors the left around x = 0.5 with the points in reverse order;
            // 0.12 on one side pairs with 0.88 on the other. Change both halves together.
            heart.cubicTo(P(0.58, 0.04), P(0.88, 0.08), P(0.94, 0.3));
            heart.cubicTo(P(0.98, 0.44), P(0.88, 0.64), P(0.5, 0.9));
            heart.closeSubpath();
            return heart;
        });
        t.insert(u"doc.fill"_s, [](Weight) { return document(false); });
        t.insert(u"doc.text.fill"_s, [](Weight) { return document(true); });
        t.insert(u"mic.slash.fill"_s, [](Weight weight) {
            const qreal w = lineWidth(weight);
            QPainterPath mic = roundedRect(QRectF(0.35, 0.04, 0.3, 0.52), 0.15);
            QPainterPath stand;
            stand.moveTo(P(0.22, 0.42));
            stand.cubicTo(P(0.22, 0.62), P(0.35, 0.72), P(0.5, 0.72));
            stand.cubicTo(P(0.65, 0.72), P(0.78, 0.62), P(0.78, 0.42));
            mic = mic.united(stroked(stand, w));
            mic = mic.united(stroked(polyline({{0.5, 0.72}, {0.5, 0.9}}), w));
            mic = mic.united(stroked(polyline({{0.36, 0.92}, {0.64, 0.92}}), w));
            const QPainterPath slash = polyline({{0.12, 0.08}, {0.88, 0.92}});
            // Must come after all parts of the microphone are joined, so that the band cuts
            // through each of them, and before the slash itself is added. The band is 2.6 widths
            // and the slash 1, which leaves a clear gap of 0.8 widths on either side.
            mic = mic.subtracted(stroked(slash, w * 2.6));
            return mic.united(stroked(slash, w));
        });
        t.insert(u"exclamationmark.triangle.fill"_s, [](Weight) {
            QPainterPath triangle = rounded(QPolygonF({{0.5, 0.08}, {0.95, 0.88}, {0.05, 0.88}}), 0.1);
            triangle = triangle.subtracted(stroked(polyline({{0.5, 0.36}, {0.5, 0.6}}), 0.1));
            // The bar's round cap ends at 0.65 and the dot begins at 0.695, so the two holes stay
            // apart.
            return triangle.subtracted(circle({0.5, 0.75}, 0.055));
        });
        t.insert(u"lightbulb.fill"_s, [](Weight) {
            QPainterPath bulb = circle({0.5, 0.37}, 0.31);
            // The neck starts inside the glass, whose lowest point is 0.68, so the two fuse; the
            // two bars of the base stay detached below it.
            bulb = bulb.united(rounded(QPolygonF({{0.3, 0.55}, {0.7, 0.55}, {0.64, 0.72}, {0.36, 0.72}}), 0.04));
            bulb = bulb.united(roundedRect(QRectF(0.35, 0.76, 0.3, 0.07), 0.035));
            bulb = bulb.united(roundedRect(QRectF(0.38, 0.86, 0.24, 0.08), 0.04));
            return bulb;
        });
        t.insert(u"chevron.left.forwardslash.chevron.right"_s, [](Weight weight) {
            const qreal w = lineWidth(weight);
            return stroked(polyline({{0.27, 0.3}, {0.06, 0.5}, {0.27, 0.7}}), w)
                .united(stroked(polyline({{0.58, 0.18}, {0.42, 0.82}}), w))
                .united(stroked(polyline({{0.73, 0.3}, {0.94, 0.5}, {0.73, 0.7}}), w));
        });
        t.insert(u"envelope.fill"_s, [](Weight) {
            QPainterPath envelope = roundedRect(QRectF(0.04, 0.18, 0.92, 0.64), 0.09);
            // The cut stops short of the envelope's sides, so the flap stays attached to the body
            // there.
            return envelope.subtracted(
                stroked(polyline({{0.1, 0.26}, {0.5, 0.56}, {0.9, 0.26}}), 0.06));
        });
        return t;
    }();
    return table;
}

} // namespace

bool has(QStringView name)
{
    return makers().contains(name.toString());
}

QPainterPath path(QStringView name, Weight weight)
{
    // Built once per name and weight: the boolean operations are too slow for every paint.
    static QHash<QString, QPainterPath> cache;
    // The weight goes in as its number: "wind" in semibold is "wind/1".
    const QString key = name.toString() + u'/' + QString::number(int(weight));
    const auto known = cache.constFind(key);
    if (known != cache.constEnd())
        return *known;
    const auto maker = makers().constFind(name.toString());
    // The maker's shape is brought back to the unit square, (50, 27) to (0.5, 0.27). A name
    // without a maker gets an empty path, which is cached like any other.
    const QPainterPath shape = maker != makers().constEnd()
        ? QTransform::fromScale(1 / kBox, 1 / kBox).map((*maker)(weight))
        : QPainterPath();
    cache.insert(key, shape);
    return shape;
}

void paint(QPainter &painter, QStringView name, const QRectF &box, const QColor &color,
           Weight weight)
{
    const qreal side = std::min(box.width(), box.height());
    if (side <= 0)
        return;
    // Centres the square in the box: a box of 40 × 20 at the origin has a side of 20, so the
    // drawing starts at (10, 0).
    const QPointF origin = box.center() - QPointF(side / 2, side / 2);
    QTransform transform;
    transform.translate(origin.x(), origin.y());
    transform.scale(side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen would add its own width around the fill and make the symbol heavier than its weight.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(transform.map(path(name, weight)));
    painter.restore();
}

} // namespace SymbolDrawings
