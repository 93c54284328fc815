#pragma once

#include <QList>
#include <QString>

#include <optional>

//! The fixed accent palettes, stored by their raw value (the case name in lower case).
enum class AccentTheme {
    aurora,
    ocean,
    skyline,
    emerald,
    mint,
    sunset,
    ember,
    rose,
    indigo,
    graphite,
    custom
};

//! Light / dark choice, stored by raw value.
enum class AppearanceMode { system, light, dark };

//! Backdrop of the chat pane, stored by raw value.
enum class BackgroundStyle { standard, tinted, aurora };

namespace AccentThemes {

//! Every palette in table order.
const QList<AccentTheme> &allCases();
QString rawValue(AccentTheme theme);
QString displayName(AccentTheme theme);
QString primaryHex(AccentTheme theme);
QString secondaryHex(AccentTheme theme);
//! The palette of a raw value; none for any other text (raw values are exact and lower case).
std::optional<AccentTheme> fromRawValue(const QString &raw);

} // namespace AccentThemes

namespace AppearanceModes {
const QList<AppearanceMode> &allCases();
QString rawValue(AppearanceMode mode);
std::optional<AppearanceMode> fromRawValue(const QString &raw);
} // namespace AppearanceModes

namespace BackgroundStyles {
const QList<BackgroundStyle> &allCases();
QString rawValue(BackgroundStyle style);
std::optional<BackgroundStyle> fromRawValue(const QString &raw);
} // namespace BackgroundStyles
