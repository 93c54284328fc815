#pragma once

#include <QString>

#include <optional>

enum class ColorScheme { light, dark };

//! The desktop's light / dark preference, read afresh on every call (the desktop may change it).
namespace DesktopColorScheme {

//! The settings portal's answer, else the GTK and KDE settings files; none when nothing says.
std::optional<ColorScheme> current();

//! org.freedesktop.appearance color-scheme from the desktop settings portal on the session bus:
//! 1 is dark, 2 is light, anything else (or no portal within half a second) none.
std::optional<ColorScheme> fromPortal();

//! GTK_THEME, then gtk-4.0 and gtk-3.0 settings.ini, then kdeglobals under `configHome`
//! (the XDG configuration folder).
std::optional<ColorScheme> fromConfigFiles(const QString &configHome);

} // namespace DesktopColorScheme
