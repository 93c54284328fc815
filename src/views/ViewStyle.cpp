/*
 * Derives fonts from the application's and the platform's own, and colours from the palette passed
 * in. `isDark` picks the variant for the colour functions, while the label strengths are the
 * window text colour at reduced opacity. Nothing is stored, so callers must ask again after a
 * theme change.
 */
#include "views/ViewStyle.h"

#include "views/markdown/MarkdownFormat.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace ViewStyle {

QFont systemFont(qreal logicalPixels, QFont::Weight weight)
{
    QFont font = MarkdownTheme::fontOfSize(QGuiApplication::font(), logicalPixels);
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(qreal logicalPixels)
{
    return MarkdownTheme::fontOfSize(QFontDatabase::systemFont(QFontDatabase::FixedFont),
                                     logicalPixels);
}

QFont font(TextStyle style)
{
    switch (style) {
    case TextStyle::body:
        return systemFont(13);
    case TextStyle::callout:
        return systemFont(12);
    case TextStyle::caption:
    case TextStyle::caption2:
        return systemFont(10);
    case TextStyle::headline:
        return systemFont(13, QFont::DemiBold);
    case TextStyle::title2:
        return systemFont(17);
    }
    // Reached only by a value without a case above; a new style would silently get the body font
    // here.
    return systemFont(13);
}

QFont font(TextStyle style, QFont::Weight weight)
{
    QFont f = font(style);
    f.setWeight(weight);
    return f;
}

bool isDark(const QPalette &palette)
{
    // Judged by the window background's lightness alone; exactly one half counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QPen hairline(const QColor &color)
{
    QPen pen(color, 1);
    // A cosmetic pen keeps its width under any painter scaling.
    pen.setCosmetic(true);
    return pen;
}

QColor withOpacity(QColor color, qreal opacity)
{
    // Multiplies rather than replaces: a colour at 0.8 with `opacity` 0.5 ends at 0.4.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor label(const QPalette &palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondaryLabel(const QPalette &palette)
{
    return withOpacity(label(palette), isDark(palette) ? 0.55 : 0.5);
}

QColor tertiaryLabel(const QPalette &palette)
{
    return withOpacity(label(palette), isDark(palette) ? 0.25 : 0.26);
}

QColor quaternaryLabel(const QPalette &palette)
{
    return withOpacity(label(palette), 0.1);
}

QColor red(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

QColor pink(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xFF, 0x37, 0x5F) : QColor(0xFF, 0x2D, 0x55);
}

QColor orange(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
}

QColor green(const QPalette &palette)
{
    return isDark(palette) ? QColor(0x32, 0xD7, 0x4B) : QColor(0x28, 0xCD, 0x41);
}

QColor ultraThinMaterial(const QPalette &palette)
{
    return isDark(palette) ? QColor(0x2C, 0x2C, 0x31, 150) : QColor(0xFF, 0xFF, 0xFF, 150);
}

// Stacks translucent rounded rectangles, the largest reaching `blur` beyond the moved rectangle.
// Each layer also covers the inside, so the caller must paint its own fill afterwards, on top.
void paintShadow(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color,
                 qreal blur, QPointF offset)
{
    if (color.alpha() == 0 || blur <= 0)
        return;
    // Layers growing outwards; where n of them overlap the shadow is n times one layer, so the
    // opacity falls off linearly from half the colour's at the edge to nothing at `blur`.
    const int layers = std::max(2, int(std::ceil(blur)));
    QColor layer = color;
    // For an opaque colour and blur 4, four layers of 0.5 / 4 = 0.125 grow by 1, 2, 3 and 4
    // pixels; only the last one reaches the outermost pixel.
    layer.setAlphaF(float(color.alphaF() * 0.5 / layers));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(layer);
    const QRectF moved = rect.translated(offset);
    for (int i = 1; i <= layers; ++i) {
        const qreal grow = blur * i / layers;
        const QRectF r = moved.adjusted(-grow, -grow, grow, grow);
        // The radius grows with the rectangle, which keeps the corners concentric and the fade
        // equally wide around them.
        painter.drawRoundedRect(r, radius + grow, radius + grow);
    }
    painter.restore();
}

} // namespace ViewStyle
