#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPen>
#include <QRectF>

class QPainter;

//! The text styles and semantic colours that the views name (caption, secondary label, system
//! red …), derived from the widget's palette so that they follow the light and dark themes.
namespace ViewStyle {

//! The platform's text styles, in logical pixels: body 13, callout 12, caption and caption-2 10,
//! headline 13 semibold, title-2 17.
enum class TextStyle { body, callout, caption, caption2, headline, title2 };

QFont font(TextStyle style);
//! `font(style)` at another weight.
QFont font(TextStyle style, QFont::Weight weight);
//! The system font at `logicalPixels`.
QFont systemFont(qreal logicalPixels, QFont::Weight weight = QFont::Normal);
//! The fixed-pitch font at `logicalPixels`.
QFont monospacedFont(qreal logicalPixels);

bool isDark(const QPalette &palette);

//! The label hierarchy: the palette's text colour at full, secondary, tertiary and quaternary
//! strength.
QColor label(const QPalette &palette);
QColor secondaryLabel(const QPalette &palette);
QColor tertiaryLabel(const QPalette &palette);
QColor quaternaryLabel(const QPalette &palette);

//! The system colours in their light or dark variant.
QColor red(const QPalette &palette);
QColor pink(const QPalette &palette);
QColor orange(const QPalette &palette);
QColor green(const QPalette &palette);

//! The fill of a translucent card over the chat backdrop.
QColor ultraThinMaterial(const QPalette &palette);

//! A one-pixel line in `color` that is cheap to draw around large shapes (cosmetic).
QPen hairline(const QColor &color);

//! `color` with its opacity multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);

//! A soft shadow of the rounded rectangle `rect` (corner `radius`) in `color`, moved by
//! `offset` and fading out over `blur` pixels; the rectangle itself is left for the caller to
//! fill. Cheap enough for every row of a list (no offscreen blur).
void paintShadow(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color,
                 qreal blur, QPointF offset);

} // namespace ViewStyle
