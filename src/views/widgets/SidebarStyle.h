#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

//! The text styles and semantic colours the sidebar and its sheets draw with.
namespace SidebarStyle {

enum class TextStyle { title3, headline, callout, caption, caption2 };

//! The application font at the style's size, in `weight`.
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);

//! The text colour at the secondary, tertiary and quaternary levels of emphasis.
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);
QColor quaternaryFill(const QPalette &palette);
QColor yellow();

} // namespace SidebarStyle
