#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

class QProcess;

namespace testsupport {

//! Sets environment variables for its lifetime and restores the previous values afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const char *name, const QByteArray &value) { set(name, value); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

    void set(const char *name, const QByteArray &value);
    void unset(const char *name);

private:
    void remember(const char *name);
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

//! A private HOME with its own XDG data, config, cache and state folders, so that each test
//! starts from an empty application-support folder and empty settings.
class TempEnvironment {
public:
    TempEnvironment();

    QString home() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/.local/share"); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/.config"); }
    //! The application-support folder of the application under this environment.
    QString appDataDir() const { return dataHome() + QStringLiteral("/Tavrine"); }
    ScopedEnv &env() { return m_env; }

private:
    QTemporaryDir m_dir;
    ScopedEnv m_env;
};

//! A test fixture running each test inside its own TempEnvironment.
class TempEnvTest : public ::testing::Test {
protected:
    TempEnvironment tempEnv;
};

//! Where checked-in test data lives (tests/fixtures).
QString fixturePath(const QString &relative);
//! A file of the checkout, e.g. "src/views".
QString sourcePath(const QString &relative);
//! One of the small programs the tests start as children (tests/helpers).
QString helperPath(const QString &name);
//! The program itself, as a user starts it.
QString appPath();
//! Where screenshot programs leave their pictures.
QString screenshotDir();

//! True when the test script set up the full environment (Xvfb, PulseAudio, the keyring, the
//! MCP peers). Tests that need those fail instead of skipping when it is set.
bool fullEnvironment();

//! Sends `signal` to the running child only. A child that has already ended reports process id
//! 0, and kill(0, …) would signal the test's own process group (ctest and make with it).
void signalChild(const QProcess &child, int signal);

} // namespace testsupport
