/*
 * Turns a symbol name into a filled path in a 24-unit box and paints it in one colour at the size
 * asked for. Each request goes through a shared cache to `build`, which assembles the shape from
 * lines and outlines turned into fillable areas. An empty path stands for a name without a
 * drawing: `has` reports it and `paint` answers it with the placeholder. Icons and buttons both
 * draw through `paint`, so they show the same shapes. The cache has no lock, so calls must not run
 * concurrently.
 */
#include "views/SymbolIcon.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Every drawing is a filled path in a 24 × 24 box.
constexpr double kBox = 24.0;

// Returns the area a round pen of `width` would cover, so a line drawing can be filled, joined
// with other shapes or cut out of them. Winding fill keeps places where the outline overlaps
// itself solid; the odd-even rule would leave holes there.
QPainterPath stroked(const QPainterPath &path, double width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath out = stroker.createStroke(path);
    out.setFillRule(Qt::WindingFill);
    return out;
}

QPainterPath line(QPointF from, QPointF to)
{
    QPainterPath path(from);
    path.lineTo(to);
    return path;
}

// Needs at least one point, as the first is read for the start. The path stays open unless the
// last point repeats the first.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path(*points.begin());
    for (auto it = points.begin() + 1; it != points.end(); ++it)
        path.lineTo(*it);
    return path;
}

// Collects the parts without computing a geometric union: they remain separate outlines in one
// path, and the winding rule decides what is filled where they overlap.
QPainterPath united(std::initializer_list<QPainterPath> parts)
{
    QPainterPath out;
    out.setFillRule(Qt::WindingFill);
    for (const QPainterPath &part : parts)
        out.addPath(part);
    return out;
}

// Bare centre lines that still need `stroked`. An inset of 8.2 runs the diagonals from 8.2 to 24 -
// 8.2 = 15.8.
QPainterPath xmark(double inset)
{
    QPainterPath cross = line({inset, inset}, {kBox - inset, kBox - inset});
    cross.addPath(line({kBox - inset, inset}, {inset, kBox - inset}));
    return cross;
}

QPainterPath brace(bool left)
{
    // Drawn as the left brace; the right one is its mirror image.
    const auto x = [left](double v) { return left ? v : kBox - v; };
    QPainterPath path({x(9.5), 3.5});
    path.cubicTo({x(6.8), 3.5}, {x(7.2), 6}, {x(7.2), 8.6});
    // Ends in the tip at half height: x = 4.5 for the left brace, 24 - 4.5 = 19.5 for the right.
    path.cubicTo({x(7.2), 10.6}, {x(6.6), 12}, {x(4.5), 12});
    path.cubicTo({x(6.6), 12}, {x(7.2), 13.4}, {x(7.2), 15.4});
    path.cubicTo({x(7.2), 18}, {x(6.8), 20.5}, {x(9.5), 20.5});
    return path;
}

QPainterPath build(const QString &name)
{
    if (name == u"plus")
        return stroked(united({line({12, 4.5}, {12, 19.5}), line({4.5, 12}, {19.5, 12})}), 2.4);
    if (name == u"xmark.circle.fill") {
        QPainterPath disc;
        disc.addEllipse(QPointF(12, 12), 10.5, 10.5);
        // The cross is cut out of the disc, not painted on it, so whatever lies behind the symbol
        // shows through.
        return disc.subtracted(stroked(xmark(8.2), 2.3));
    }
    if (name == u"magnifyingglass") {
        QPainterPath ring;
        ring.addEllipse(QPointF(10.2, 10.2), 6.6, 6.6);
        // The handle starts about 7.1 from the ring's centre, inside the ring's outer edge at 6.6
        // + 1.15 = 7.75, so no gap opens between them.
        return united({stroked(ring, 2.3), stroked(line({15.2, 15.2}, {20.8, 20.8}), 2.8)});
    }
    if (name == u"tray") {
        QPainterPath box;
        box.addRoundedRect(QRectF(3, 5, 18, 15), 3.5, 3.5);
        return united({stroked(box, 1.8),
                       stroked(polyline({{3, 13.5}, {8, 13.5}, {9.6, 16.4}, {14.4, 16.4},
                                         {16, 13.5}, {21, 13.5}}),
                               1.8)});
    }
    if (name == u"arrow.down.doc") {
        // One pen run: back at (14, 2.5) the outline is complete, and the last two points add the
        // folded corner.
        const QPainterPath page = polyline({{14, 2.5}, {6.5, 2.5}, {5.5, 3.5}, {5.5, 20.5},
                                            {6.5, 21.5}, {17.5, 21.5}, {18.5, 20.5},
                                            {18.5, 7}, {14, 2.5}, {14, 7}, {18.5, 7}});
        return united({stroked(page, 1.6), stroked(line({12, 9.5}, {12, 17.5}), 1.8),
                       stroked(polyline({{9, 14.6}, {12, 17.6}, {15, 14.6}}), 1.8)});
    }
    if (name == u"text.book.closed.fill") {
        QPainterPath cover;
        cover.addRoundedRect(QRectF(4.5, 2, 15, 20), 2.6, 2.6);
        const QPainterPath cuts = united({stroked(line({8, 3}, {8, 21}), 1.0),
                                          stroked(line({11, 7.5}, {16.5, 7.5}), 1.6),
                                          stroked(line({11, 11}, {16.5, 11}), 1.6)});
        return cover.subtracted(cuts);
    }
    if (name == u"curlybraces")
        return stroked(united({brace(true), brace(false)}), 2.1);
    return {};
}

// Builds each name once. Unknown names are cached too, as empty paths. The reference points into
// the hash and a later insertion may move its entries, so use it before asking for another name.
const QPainterPath &pathFor(const QString &name)
{
    static QHash<QString, QPainterPath> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.insert(name, build(name));
    return *it;
}

// Works in box units and relies on `paint` having scaled the painter; the 13-pixel font therefore
// grows with the symbol. `paint` also restores the pen, brush and font changed here.
void paintMissing(QPainter &painter, const QColor &color)
{
    QPen pen(color, 1.5, Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(3, 3, 18, 18), 3, 3);
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, kBox, kBox), Qt::AlignCenter, u"?"_s);
}

} // namespace

namespace SymbolIcon {

bool has(const QString &name)
{
    return !pathFor(name).isEmpty();
}

void paint(QPainter &painter, const QRectF &box, const QString &name, const QColor &color)
{
    const double side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the square: a 48 × 24 box at the origin has side 24 and moves the drawing 24 - 12 =
    // 12 to the right and 0 down.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / kBox, side / kBox);
    const QPainterPath &path = pathFor(name);
    if (path.isEmpty())
        paintMissing(painter, color);
    else
        painter.fillPath(path, color);
    painter.restore();
}

QIcon icon(const QString &name, const QColor &color)
{
    QIcon out;
    // Each size is drawn from the path itself, so small icons are not scaled down from a larger
    // bitmap.
    for (const int size : {12, 16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        // A new pixmap's contents are undefined until filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(painter, QRectF(0, 0, size, size), name, color);
        painter.end();
        out.addPixmap(pixmap);
    }
    return out;
}

} // namespace SymbolIcon

SymbolButton::SymbolButton(QString name, int size, SymbolColor color, QWidget *parent)
    : QAbstractButton(parent)
    , m_name(std::move(name))
    , m_size(size)
    , m_color(std::move(color))
{
    setFixedSize(size, size);
    setCursor(Qt::ArrowCursor);
}

// Has no parent yet: the caller must put it into a widget or layout that takes ownership.
SymbolButton *SymbolButton::decoration(QString name, int size, SymbolColor color)
{
    auto *symbol = new SymbolButton(std::move(name), size, std::move(color));
    symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    symbol->setFocusPolicy(Qt::NoFocus);
    return symbol;
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor color = m_color(palette());
    // The pressed look scales the colour's own opacity, so 0.5 becomes 0.3.
    if (isDown())
        color.setAlphaF(color.alphaF() * 0.6f);
    SymbolIcon::paint(painter, rect(), m_name, color);
}
