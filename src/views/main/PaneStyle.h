#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

//! Text sizes and label colours of the main window's panes.
namespace PaneStyle {

//! The interface font at `pixels` logical pixels.
QFont font(qreal pixels, QFont::Weight weight = QFont::Normal);
QFont monospaced(qreal pixels, QFont::Weight weight = QFont::Normal);

inline constexpr qreal caption = 10;
inline constexpr qreal callout = 12;
inline constexpr qreal body = 13;
inline constexpr qreal title2 = 17;

bool isDark(const QPalette &palette);
//! The text colour at the strength of secondary and tertiary labels.
QColor secondaryLabel(const QPalette &palette);
QColor tertiaryLabel(const QPalette &palette);
QColor withOpacity(QColor color, qreal opacity);
//! The colour as a style-sheet value, opacity included.
QString css(const QColor &color);

} // namespace PaneStyle
