/*
 * Builds fonts and colours afresh at each call. A font is the application font with a pixel size
 * and a weight put on it; the graded colours are the palette's text colour at a lower alpha, so
 * they suit light and dark palettes alike.
 */
#include "views/widgets/SidebarStyle.h"

#include <QApplication>

namespace SidebarStyle {

QFont font(TextStyle style, QFont::Weight weight)
{
    int pixels = 13;
    switch (style) {
    case TextStyle::title3:
        pixels = 17;
        break;
    case TextStyle::headline:
        pixels = 14;
        // A headline is at least bold: Normal is raised to Bold, while a heavier weight such as
        // Black is kept.
        weight = qMax(weight, QFont::Bold);
        break;
    case TextStyle::callout:
        pixels = 13;
        break;
    case TextStyle::caption:
        pixels = 11;
        break;
    case TextStyle::caption2:
        pixels = 11;
        break;
    }
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

namespace {

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

QColor secondary(const QPalette &palette)
{
    return withAlpha(palette.color(QPalette::Text), 0.6);
}

QColor tertiary(const QPalette &palette)
{
    return withAlpha(palette.color(QPalette::Text), 0.38);
}

QColor quaternaryFill(const QPalette &palette)
{
    return withAlpha(palette.color(QPalette::Text), 0.09);
}

QColor yellow()
{
    return QColor(0xFF, 0xCC, 0x00);
}

} // namespace SidebarStyle
