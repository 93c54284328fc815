#include "app/AppIconManager.h"

#include <QApplication>
#include <QFile>

using namespace Qt::StringLiterals;

// Resources of a static library are registered by hand; outside any namespace, as Qt asks.
static void registerAppIcons()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(appicons);
        return true;
    }();
    Q_UNUSED(done);
}

namespace AppIconManager {

QString resourceName(const QString &variant)
{
    return variant == u"default"_s ? u"AppIcon"_s : u"AppIcon-"_s + variant;
}

std::optional<QIcon> icon(const QString &variant)
{
    registerAppIcons();
    // The variant is a free text: one that would leave the folder names no resource.
    const QString name = resourceName(variant);
    if (name.contains(u'/'))
        return std::nullopt;
    const QString path = u":/appicons/"_s + name + u".svg"_s;
    if (!QFile::exists(path))
        return std::nullopt;
    QIcon image(path);
    if (image.pixmap(QSize(64, 64)).isNull())
        return std::nullopt;
    return image;
}

QIcon bundleIcon()
{
    return icon(u"default"_s).value_or(QIcon());
}

void apply(const QString &variant)
{
    QApplication::setWindowIcon(icon(variant).value_or(bundleIcon()));
}

} // namespace AppIconManager
