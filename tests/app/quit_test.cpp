// What quitting leaves running: an engine install goes on to its end after the application has
// quit (half an install would leave a broken engine behind).

#include "TestSupport.h"

#include "core/ProcessUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

namespace {

using testsupport::TempEnvTest;

class QuitTest : public TempEnvTest {
protected:
    void TearDown() override
    {
        // Whatever a failed check left running.
        if (m_install > 1)
            ::kill(-pid_t(m_install), SIGKILL);
    }

    QString home() const { return tempEnv.home(); }

    //! The fields of the record line of `role`, if the stand-in wrote one.
    std::optional<QStringList> recorded(const QString &role) const
    {
        QFile file(home() + u"/started.txt"_s);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QStringList fields = QString::fromUtf8(line).split(u' ');
            if (fields.first() == role)
                return fields;
        }
        return std::nullopt;
    }

    qint64 m_install = 0;
};

TEST_F(QuitTest, AnEngineInstallGoesOnAfterTheApplicationQuit)
{
    for (const char *path : {"/opt/homebrew/bin/uv", "/usr/local/bin/uv"})
        if (QFileInfo::exists(QString::fromLatin1(path)))
            GTEST_SKIP() << "uv is installed system-wide on this machine";
    ASSERT_TRUE(QDir().mkpath(home() + u"/.local/bin"_s));
    ASSERT_TRUE(QFile::link(
        testsupport::helperPath(QStringLiteral("fake_mlx")), home() + u"/.local/bin/uv"_s));
    const QString hold = home() + u"/hold-install"_s;
    QFile(hold).open(QIODevice::WriteOnly);
    tempEnv.env().set("FAKE_MLX_RECORD", QFile::encodeName(home() + u"/started.txt"_s));
    tempEnv.env().set("FAKE_UV_HOLD", QFile::encodeName(hold));

    QProcess app;
    app.setProgram(testsupport::helperPath(QStringLiteral("quit_during_install")));
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start();
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.canReadLine(); }, 120s));
    ASSERT_EQ(app.readLine().trimmed(), "installing");
    // The install's stand-in is a script started by a sanitized program: slow beside a suite.
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorded(u"uv"_s).has_value(); }, 120s));
    m_install = recorded(u"uv"_s)->value(1).toLongLong();
    ASSERT_GT(m_install, 1);

    // Quit as a logout or Ctrl+C does; the application ends normally.
    testsupport::signalChild(app, SIGTERM);
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    EXPECT_TRUE(ProcessUtil::groupAlive(m_install)) << "the install was ended at quit";
    QFile::remove(hold);
    EXPECT_TRUE(testsupport::waitUntil([&] { return recorded(u"uv-done"_s).has_value(); }, 120s))
        << "the install did not run to its end";
    EXPECT_TRUE(QFileInfo(home() + u"/.local/bin/mlx_lm.server"_s).isExecutable());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(m_install); }, 120s));
}

} // namespace
