#pragma once

// A session bus of a test's own, where nothing is started on demand, with the stand-in Secret
// Service on it (tests/helpers/fake_secret_service.cpp). The keyring library connects to the bus
// once per process and keeps it, so a test that uses this runs in a fresh copy of its program.

#include "TestSupport.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace shelltest {

class FakeKeyring {
public:
    ~FakeKeyring()
    {
        for (QProcess *process : {&m_service, &m_bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    //! Starts the bus in `env`'s home and the stand-in with `arguments`, and points the session
    //! bus address of this process there.
    void start(testsupport::TempEnvironment &env, const QStringList &arguments)
    {
        const QString config = env.home() + QStringLiteral("/bus.conf");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "<busconfig><type>session</type><listen>unix:dir=" + QFile::encodeName(env.home())
            + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
              "<allow own=\"*\"/></policy></busconfig>");
        file.close();
        m_bus.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_bus.canReadLine(); }, 30s))
            << m_bus.errorString().toStdString();
        m_address = m_bus.readLine().trimmed();
        ASSERT_FALSE(m_address.isEmpty());
        env.env().set("DBUS_SESSION_BUS_ADDRESS", m_address);

        m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_service.start(testsupport::helperPath(QStringLiteral("fake_secret_service")), arguments);
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_service.canReadLine(); }, 30s))
            << m_service.errorString().toStdString();
        ASSERT_EQ(m_service.readLine().trimmed(), "ready");
    }

    QByteArray address() const { return m_address; }

private:
    QProcess m_bus;
    QProcess m_service;
    QByteArray m_address;
};

//! Runs this program again with only the tests `filter` names and `variable` set to `mode`, and
//! expects them to pass.
inline void runChild(const char *variable, const char *mode, const QString &filter)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), QString::fromLatin1(mode));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 300s));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ]"))
        && !output.contains(QStringLiteral("[  FAILED  ]")))
        << output.toStdString();
}

} // namespace shelltest
