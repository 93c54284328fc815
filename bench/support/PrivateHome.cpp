/*
 * Points the process's home variables at a given folder and remembers it for deletion at the end.
 */
#include "BenchSupport.h"

#include <QDir>
#include <QString>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace benchsupport {

namespace {

QStringList &homes()
{
    static QStringList list;
    return list;
}

} // namespace

void usePrivateHome(const QString &path)
{
    // Earlier paths stay listed when a later call redirects the variables again. Whatever lies in
    // them is deleted, so pass only disposable folders.
    homes().append(path);
    qputenv("HOME", path.toUtf8());
    qputenv("XDG_DATA_HOME", (path + u"/data"_s).toUtf8());
    qputenv("XDG_CONFIG_HOME", (path + u"/config"_s).toUtf8());
    qputenv("XDG_CACHE_HOME", (path + u"/cache"_s).toUtf8());
}

void removePrivateHomes()
{
    for (const QString &path : std::as_const(homes()))
        QDir(path).removeRecursively();
    homes().clear();
}

} // namespace benchsupport
