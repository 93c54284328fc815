#pragma once

#include "TestSupport.h"

#include "core/Clock.h"
#include "core/ProcessUtil.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/local/MLXService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

#include <memory>

namespace localengine {

using namespace Qt::StringLiterals;

inline const QString kNotInstalledText
    = u"Local MLX engine is not installed \u2014 Settings \u2192 Local MLX."_s;

using testsupport::FastSleeper;

//! One start of a stand-in program, as it recorded itself.
struct Started {
    qint64 pid = 0;
    QStringList arguments;
};

//! A private HOME in which the stand-in programs play uv, the engine server, its interpreter
//! and the hub's download command, and an engine created on demand over a FastSleeper.
class EngineTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override
    {
        m_record = tempEnv.home() + u"/started.txt"_s;
        tempEnv.env().set("FAKE_MLX_RECORD", QFile::encodeName(m_record));
        usePort(freePort());
        // The engine's sixty polls must outlast the start of the sanitized stand-in on a
        // machine with every core busy.
        sleeper.setPace(100ms);
    }

    void TearDown() override { m_engine.reset(); }

    QString home() const { return tempEnv.home(); }
    static QString helper() { return testsupport::helperPath(QStringLiteral("fake_mlx")); }

    void setEnv(const char *name, const QByteArray &value) { tempEnv.env().set(name, value); }

    //! Places a link to the stand-in at `path` (relative to HOME) under that program's name.
    void link(const QString &relative, const QString &target = helper())
    {
        const QString path = home() + u'/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(target, path)) << path.toStdString();
    }

    //! Writes a file at `relative` (below HOME) with the given permissions.
    QString writeFile(const QString &relative, const QByteArray &content,
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
    {
        const QString path = home() + u'/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path); // a link to the stand-in must not be written through
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        file.setPermissions(permissions);
        return path;
    }

    void placeUv() { link(u".local/bin/uv"_s); }
    //! The engine as `uv tool install` leaves it.
    void placeEngine()
    {
        link(u".local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s);
        link(u".local/share/uv/tools/mlx-lm/bin/python"_s);
        link(u".local/bin/mlx_lm.server"_s,
            home() + u"/.local/share/uv/tools/mlx-lm/bin/mlx_lm.server"_s);
    }
    //! An executable file that the system cannot start.
    QString placeBroken(const QString &relative)
    {
        return writeFile(relative, "this is not a program\n",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString enginePath() const { return home() + u"/.local/bin/mlx_lm.server"_s; }

    //! True when the machine has uv or the engine in its fixed system places, which the engine
    //! would find whatever HOME says.
    static bool systemProgramsPresent()
    {
        for (const char *path : {"/opt/homebrew/bin/uv", "/usr/local/bin/uv",
                 "/opt/homebrew/bin/mlx_lm.server", "/usr/local/bin/mlx_lm.server"})
            if (QFileInfo::exists(QString::fromLatin1(path)))
                return true;
        return false;
    }

    static int freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }
    void usePort(int port) { UserDefaults::standard().setValue(SettingsKeys::mlxServerPort, port); }
    int port() const { return MLXLocal::serverPort(); }

    MLXService &engine()
    {
        if (!m_engine)
            m_engine = std::make_unique<MLXService>(sleeper);
        return *m_engine;
    }

    //! Destroys the engine, as the end of a test does.
    void dropEngine() { m_engine.reset(); }

    //! The starts of the stand-in under `role` (uv, hf, mlx_lm.server, python, request).
    QList<Started> started(const QString &role) const
    {
        QFile file(m_record);
        QList<Started> out;
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            QStringList fields = QString::fromUtf8(line).split(u' ');
            if (fields.size() < 3 || fields.first() != role)
                continue;
            out.append({fields.at(1).toLongLong(), fields.mid(3)});
        }
        return out;
    }

    QString readLog(const QString &name) const
    {
        QFile file(tempEnv.appDataDir() + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    //! True once no child of the engine runs any more.
    bool childrenIdle()
    {
        const QList<QProcess *> children = engine().findChildren<QProcess *>();
        return std::all_of(children.cbegin(), children.cend(),
            [](const QProcess *p) { return p->state() == QProcess::NotRunning; });
    }

    FastSleeper sleeper;

private:
    QString m_record;
    std::unique_ptr<MLXService> m_engine;
};

inline const char *stateName(MLXService::ServerState state)
{
    switch (state) {
    case MLXService::ServerState::stopped:
        return "stopped";
    case MLXService::ServerState::starting:
        return "starting";
    case MLXService::ServerState::running:
        return "running";
    }
    return "?";
}

} // namespace localengine

inline void PrintTo(MLXService::ServerState state, std::ostream *os)
{
    *os << localengine::stateName(state);
}

inline void PrintTo(const MLXService::EngineState &state, std::ostream *os)
{
    static const char *const kinds[] = {"installed", "checking", "notInstalled", "installing"};
    *os << kinds[state.kind];
    if (!state.path.isEmpty())
        *os << "(" << state.path.toStdString() << ")";
}
