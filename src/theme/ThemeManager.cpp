/*
 * Keeps the theme settings in memory, writes each assignment through to UserDefaults and derives
 * colours, scheme and palette from the texts on demand, so there is no cached result to refresh.
 * The text setters go through storeText, which announces a changed text; the accent setters then
 * compare the derived colours and announce a change in those separately. Accent and appearance
 * changes are both forwarded as paletteChanged, which renews the application palette once
 * applyToApplication has been called.
 */
#include "theme/ThemeManager.h"

#include "core/ColorHex.h"
#include "core/SettingsKeys.h"
#include "theme/AccentTheme.h"
#include "theme/ThemePalette.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;

ThemeManager::ThemeManager(QObject *parent)
    : ThemeManager(&DesktopColorScheme::current, parent)
{
}

ThemeManager::ThemeManager(SchemeReader desktopScheme, QObject *parent)
    : QObject(parent)
    , m_desktopScheme(std::move(desktopScheme))
{
    const UserDefaults &defaults = UserDefaults::standard();
    m_themeID = defaults.stringValue(SettingsKeys::themeAccent);
    m_customPrimaryHex = defaults.stringValue(SettingsKeys::themeCustomPrimary);
    m_customSecondaryHex = defaults.stringValue(SettingsKeys::themeCustomSecondary);
    m_appearanceID = defaults.stringValue(SettingsKeys::themeAppearance);
    m_backgroundID = defaults.stringValue(SettingsKeys::themeBackground);
    m_tintedSidebarIcons = defaults.boolValue(SettingsKeys::themeTintedSidebar);

    connect(this, &ThemeManager::accentChanged, this, &ThemeManager::paletteChanged);
    connect(this, &ThemeManager::appearanceIDChanged, this, &ThemeManager::paletteChanged);
}

void ThemeManager::storeText(
    const QString &key, QString &field, const QString &value, void (ThemeManager::*notify)())
{
    // Every assignment is stored, also an unchanged one (the key may have been removed since).
    UserDefaults::standard().setValue(key, value);
    if (field == value)
        return;
    // Set before the signal goes out, so a slot that reads the property back gets the new value.
    field = value;
    Q_EMIT(this->*notify)();
}

void ThemeManager::setThemeID(const QString &value)
{
    // Both colours must be read before storeText changes the text they derive from. Going from one
    // unknown text to another emits themeIDChanged but not accentChanged, as both fall back to
    // aurora.
    const QColor before = accent(), beforeSecondary = accentSecondary();
    storeText(SettingsKeys::themeAccent.name, m_themeID, value, &ThemeManager::themeIDChanged);
    if (accent() != before || accentSecondary() != beforeSecondary)
        Q_EMIT accentChanged();
}

void ThemeManager::setCustomPrimaryHex(const QString &value)
{
    // While themeID is not "custom", a new value is stored and announced but accent() stays the
    // same, so accentChanged is not emitted.
    const QColor before = accent();
    storeText(SettingsKeys::themeCustomPrimary.name, m_customPrimaryHex, value,
        &ThemeManager::customPrimaryHexChanged);
    if (accent() != before)
        Q_EMIT accentChanged();
}

void ThemeManager::setCustomSecondaryHex(const QString &value)
{
    const QColor before = accentSecondary();
    storeText(SettingsKeys::themeCustomSecondary.name, m_customSecondaryHex, value,
        &ThemeManager::customSecondaryHexChanged);
    if (accentSecondary() != before)
        Q_EMIT accentChanged();
}

// A changed text leads to paletteChanged even when the effective scheme stays the same, as from
// "dark" to an unknown text on a dark desktop.
void ThemeManager::setAppearanceID(const QString &value)
{
    storeText(SettingsKeys::themeAppearance.name, m_appearanceID, value,
        &ThemeManager::appearanceIDChanged);
}

void ThemeManager::setBackgroundID(const QString &value)
{
    storeText(SettingsKeys::themeBackground.name, m_backgroundID, value,
        &ThemeManager::backgroundIDChanged);
}

void ThemeManager::setTintedSidebarIcons(bool value)
{
    UserDefaults::standard().setValue(SettingsKeys::themeTintedSidebar, value);
    if (m_tintedSidebarIcons == value)
        return;
    m_tintedSidebarIcons = value;
    Q_EMIT tintedSidebarIconsChanged();
}

QColor ThemeManager::accent() const
{
    if (m_themeID == u"custom"_s)
        return colorFromHex(m_customPrimaryHex);
    const AccentTheme theme = AccentThemes::fromRawValue(m_themeID).value_or(AccentTheme::aurora);
    return colorFromHex(AccentThemes::primaryHex(theme));
}

QColor ThemeManager::accentSecondary() const
{
    if (m_themeID == u"custom"_s)
        return colorFromHex(m_customSecondaryHex);
    const AccentTheme theme = AccentThemes::fromRawValue(m_themeID).value_or(AccentTheme::aurora);
    return colorFromHex(AccentThemes::secondaryHex(theme));
}

std::optional<ColorScheme> ThemeManager::preferredColorScheme() const
{
    if (m_appearanceID == u"light"_s)
        return ColorScheme::light;
    if (m_appearanceID == u"dark"_s)
        return ColorScheme::dark;
    return std::nullopt;
}

ColorScheme ThemeManager::effectiveColorScheme() const
{
    if (auto preferred = preferredColorScheme())
        return *preferred;
    // An empty reader is skipped, since calling an empty std::function throws. A reader that gives
    // no answer leads to light as well.
    if (m_desktopScheme) {
        if (auto desktop = m_desktopScheme())
            return *desktop;
    }
    return ColorScheme::light;
}

QPalette ThemeManager::palette() const
{
    return themePalette(effectiveColorScheme(), accent());
}

void ThemeManager::applyToApplication()
{
    QGuiApplication::setPalette(palette());
    // A further call sets the palette again but must not connect again, or each later change would
    // set it twice.
    if (m_appliesToApplication)
        return;
    m_appliesToApplication = true;
    // With this as the context object the connection ends with the manager, so the lambda cannot
    // run on a destroyed one.
    connect(this, &ThemeManager::paletteChanged, this,
        [this] { QGuiApplication::setPalette(palette()); });
}
