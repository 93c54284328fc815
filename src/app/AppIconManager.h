#pragma once

#include <QIcon>
#include <QString>

#include <optional>

//! The window icon variants. Each variant is one image among the application's resources,
//! named "AppIcon" for exactly "default" and "AppIcon-" + the variant for any other text.
namespace AppIconManager {

//! The resource name of `variant` (case-sensitive: "Default" gives "AppIcon-Default").
QString resourceName(const QString &variant);
//! The image of `variant`; nothing when the resource is missing or unreadable.
std::optional<QIcon> icon(const QString &variant);
//! The application's own icon, shown when no variant applies.
QIcon bundleIcon();
//! Sets the application's window icon to the variant's image, or back to its own icon.
void apply(const QString &variant);

} // namespace AppIconManager
