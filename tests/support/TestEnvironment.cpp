/*
 * Redirects the process environment for a test and puts it back, and builds paths from locations
 * fixed at compile time. ScopedEnv notes a variable's value before its first change, and its
 * destructor writes those values back. TempEnvironment points HOME and the XDG folders into a
 * temporary directory through such a ScopedEnv, which is destroyed before the directory is
 * removed.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>

#include <signal.h>

namespace testsupport {

ScopedEnv::~ScopedEnv()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.c_str(), *value);
        else
            qunsetenv(name.c_str());
    }
}

void ScopedEnv::remember(const char *name)
{
    // Only the first call for a name saves: after two set() calls the value from before both is
    // restored.
    if (m_saved.count(name))
        return;
    // qgetenv() gives an empty array for unset and empty variables alike, so unset is stored as
    // nullopt.
    m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
}

void ScopedEnv::set(const char *name, const QByteArray &value)
{
    remember(name);
    qputenv(name, value);
}

void ScopedEnv::unset(const char *name)
{
    remember(name);
    qunsetenv(name);
}

TempEnvironment::TempEnvironment()
{
    const QByteArray home = QFile::encodeName(m_dir.path());
    m_env.set("HOME", home);
    m_env.set("XDG_DATA_HOME", home + "/.local/share");
    m_env.set("XDG_CONFIG_HOME", home + "/.config");
    m_env.set("XDG_CACHE_HOME", home + "/.cache");
    m_env.set("XDG_STATE_HOME", home + "/.local/state");
    m_env.unset("TAVRINE_API_BASE");
}

QString fixturePath(const QString &relative)
{
    return QStringLiteral(TAVRINE_FIXTURES_DIR) + QLatin1Char('/') + relative;
}

QString sourcePath(const QString &relative)
{
    return QStringLiteral(TAVRINE_SOURCE_DIR) + QLatin1Char('/') + relative;
}

QString helperPath(const QString &name)
{
    return QStringLiteral(TAVRINE_TEST_BIN_DIR "/helpers/") + name;
}

QString appPath()
{
    return QStringLiteral(TAVRINE_APP_PATH);
}

QString screenshotDir()
{
    return QStringLiteral(TAVRINE_SCREENSHOT_DIR);
}

void signalChild(const QProcess &child, int signal)
{
    if (child.processId() > 1)
        ::kill(pid_t(child.processId()), signal);
}

bool fullEnvironment()
{
    return qEnvironmentVariableIntValue("TAVRINE_TEST_FULL_ENV") == 1;
}

} // namespace testsupport
