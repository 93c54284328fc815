#pragma once

#include "theme/ThemeManager.h"
#include "views/widgets/Accent.h"

//! The theme's accent as the shared widgets take it; the palette's highlight without a theme.
inline Accent themeAccent(const ThemeManager *theme)
{
    return theme ? Accent {theme->accent(), theme->accentSecondary()} : Accent {};
}
