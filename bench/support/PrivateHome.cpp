#include "BenchSupport.h"

#include <QString>

using namespace Qt::StringLiterals;

namespace benchsupport {

void usePrivateHome(const QString &path)
{
    qputenv("HOME", path.toUtf8());
    qputenv("XDG_DATA_HOME", (path + u"/data"_s).toUtf8());
    qputenv("XDG_CONFIG_HOME", (path + u"/config"_s).toUtf8());
    qputenv("XDG_CACHE_HOME", (path + u"/cache"_s).toUtf8());
}

} // namespace benchsupport
