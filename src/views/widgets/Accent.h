#pragma once

#include <QColor>
#include <QPalette>

//! The theme's two accent colours as the shared widgets draw with them. Widgets are handed this
//! value and never see the theme; an invalid colour stands for the palette's highlight.
struct Accent {
    QColor primary;
    QColor secondary;

    QColor primaryOn(const QPalette &palette) const
    {
        return primary.isValid() ? primary : palette.color(QPalette::Highlight);
    }
    QColor secondaryOn(const QPalette &palette) const
    {
        return secondary.isValid() ? secondary : palette.color(QPalette::Highlight);
    }
    bool operator==(const Accent &) const = default;
};
