/*
 * Derives the panes' fonts from the application font or the system's fixed font and their label
 * colours from the caller's palette; no state is kept, so a palette change needs a fresh call.
 */
#include "views/main/PaneStyle.h"

#include <QApplication>
#include <QFontDatabase>

namespace PaneStyle {

QFont font(qreal pixels, QFont::Weight weight)
{
    // The pixel size is a whole number, so 12.5 becomes 13.
    QFont f = QApplication::font();
    f.setPixelSize(qRound(pixels));
    f.setWeight(weight);
    return f;
}

QFont monospaced(qreal pixels, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(qRound(pixels));
    f.setWeight(weight);
    return f;
}

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor withOpacity(QColor color, qreal opacity)
{
    // Multiplies the alpha already there: 0.5 scaled by 0.3 gives 0.15.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QString css(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

QColor secondaryLabel(const QPalette &palette)
{
    return withOpacity(palette.color(QPalette::WindowText), isDark(palette) ? 0.55 : 0.5);
}

QColor tertiaryLabel(const QPalette &palette)
{
    return withOpacity(palette.color(QPalette::WindowText), 0.3);
}

} // namespace PaneStyle
