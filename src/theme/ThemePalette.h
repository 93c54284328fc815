#pragma once

#include "platform/DesktopColorScheme.h"

#include <QColor>
#include <QPalette>

//! Our own light and dark palettes for the Fusion style, with the accent as the selection and
//! link colour (Qt 6.4 has no accent role and cannot switch the scheme by itself).
QPalette themePalette(ColorScheme scheme, const QColor &accent);

//! White on `background` unless it would be faint there (contrast below 3:1), else black.
QColor readableTextOn(const QColor &background);
