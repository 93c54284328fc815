#include "core/AppPaths.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace AppPaths {

QString homeDir()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return QString::fromLocal8Bit(pw->pw_dir);
    return QDir::homePath();
}

static QString xdgBase(const char *variable, const QString &fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return homeDir() + u'/' + fallbackUnderHome;
}

bool ensureDir(const QString &path, unsigned mode)
{
    QFileInfo info(path);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (parent != path && !QFileInfo(parent).isDir())
        ensureDir(parent, 0700);
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), mode) != 0 && errno != EEXIST)
        return false;
    // mkdir honours the umask; the folder must end up exactly as asked.
    ::chmod(native.constData(), mode);
    return QFileInfo(path).isDir();
}

// A folder that was there before (made by hand, or by an older version with the umask's
// modes) is closed to others as well, so the files inside are not readable through it.
static void ensurePrivateDir(const QString &path)
{
    if (!ensureDir(path, 0700))
        return;
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & 07777) != 0700
        && st.st_uid == ::geteuid())
        ::chmod(native.constData(), 0700);
}

QString dataDir(bool create)
{
    const QString dir = xdgBase("XDG_DATA_HOME", u".local/share"_s) + u"/Tavrine"_s;
    if (create)
        ensurePrivateDir(dir);
    return dir;
}

QString dataFile(const QString &name)
{
    return dataDir() + u'/' + name;
}

QString configDir(bool create)
{
    const QString dir = xdgBase("XDG_CONFIG_HOME", u".config"_s) + u"/Tavrine"_s;
    if (create)
        ensurePrivateDir(dir);
    return dir;
}

} // namespace AppPaths
