/*
 * Works out whether the desktop prefers dark or light by asking several sources in turn; an empty
 * optional means that a source has no opinion and the next one is tried. The settings portal on
 * D-Bus comes first, then an environment variable, then the GTK and KDE settings files. Nothing is
 * cached, so a call may block on the portal and then read several files.
 */
#include "platform/DesktopColorScheme.h"

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace DesktopColorScheme {

namespace {

// An empty name gives no answer, so the search goes on, while a name without "dark" counts as
// light: "Adwaita-dark" is dark, "Adwaita" is light.
std::optional<ColorScheme> byName(const QString &themeName)
{
    if (themeName.isEmpty())
        return std::nullopt;
    return themeName.contains(u"dark"_s, Qt::CaseInsensitive) ? ColorScheme::dark
                                                              : ColorScheme::light;
}

std::optional<ColorScheme> fromGtkSettings(const QString &path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QSettings ini(path, QSettings::IniFormat);
    const QString preferDark
        = ini.value(u"Settings/gtk-application-prefer-dark-theme"_s).toString().trimmed().toLower();
    // Only a set flag decides here. A flag of 0 or a missing one does not mean light, since the
    // theme name may still be a dark one.
    if (preferDark == u"1"_s || preferDark == u"true"_s)
        return ColorScheme::dark;
    return byName(ini.value(u"Settings/gtk-theme-name"_s).toString());
}

std::optional<ColorScheme> fromKdeGlobals(const QString &path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QSettings ini(path, QSettings::IniFormat);
    // QSettings reads the [General] section as keys without a group.
    if (auto named = byName(ini.value(u"ColorScheme"_s).toString()))
        return named;
    // Without a scheme name, the window colour tells.
    const QStringList rgb = ini.value(u"Colors:Window/BackgroundNormal"_s).toStringList();
    if (rgb.size() >= 3) {
        const QColor window(rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt());
        // Lightness is the mean of the largest and smallest channel over 255: 49,54,59 gives
        // 54/255, about 0.21, so dark.
        return window.lightnessF() < 0.5 ? ColorScheme::dark : ColorScheme::light;
    }
    return std::nullopt;
}

} // namespace

std::optional<ColorScheme> fromPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.portal.Desktop"_s,
        u"/org/freedesktop/portal/desktop"_s, u"org.freedesktop.portal.Settings"_s, u"Read"_s);
    call << u"org.freedesktop.appearance"_s << u"color-scheme"_s;
    // Holds up the calling thread for at most 500 ms; a timeout comes back as an error message,
    // which the type check below turns into no answer.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // The value comes wrapped in one or two variants depending on the portal's version.
    QVariant value = reply.arguments().constFirst();
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (scheme == 1)
        return ColorScheme::dark;
    if (scheme == 2)
        return ColorScheme::light;
    return std::nullopt;
}

std::optional<ColorScheme> fromConfigFiles(const QString &configHome)
{
    const QString gtkTheme = qEnvironmentVariable("GTK_THEME");
    // A theme named here settles the matter, and the files are not read.
    if (!gtkTheme.isEmpty())
        return byName(gtkTheme);
    for (const QString &file : {u"/gtk-4.0/settings.ini"_s, u"/gtk-3.0/settings.ini"_s}) {
        if (auto scheme = fromGtkSettings(configHome + file))
            return scheme;
    }
    return fromKdeGlobals(configHome + u"/kdeglobals"_s);
}

std::optional<ColorScheme> current()
{
    if (auto scheme = fromPortal())
        return scheme;
    return fromConfigFiles(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

} // namespace DesktopColorScheme
