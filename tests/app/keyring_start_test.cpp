// The real program, started on an X server of the test's own with keys kept in a Secret Service
// keyring that owns its bus name but never answers: its window is mapped at once, as with the
// key file, rather than after the keyring's deadline for every key it reads at start.

#include "../shell/FakeKeyring.h"
#include "TestSupport.h"
#include "XSession.h"

#include "core/SettingsKeys.h"
#include "services/keys/KeyStore.h"

#include <QElapsedTimer>
#include <QProcess>

namespace {

using namespace std::chrono_literals;

class KeyringStartTest : public testsupport::XSessionTest {
protected:
    //! Starts the program in `env` and waits for its main window; how long that took, or
    //! nothing when it never came.
    std::optional<qint64> mapTime(const QProcessEnvironment &env)
    {
        QProcess &app = program();
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        app.start(testsupport::appPath());
        EXPECT_TRUE(app.waitForStarted());
        const QString window = session.findWindow(app.processId(), u"^Tavrine$"_s, 180s);
        const qint64 took = clock.elapsed();
        app.kill();
        app.waitForFinished(10000);
        if (window.isEmpty())
            return std::nullopt;
        return took;
    }
};

TEST_F(KeyringStartTest, TheWindowComesAtOnceWhenTheKeyringNeverAnswers)
{
    // The same start with the key file, on this machine as loaded as it is now.
    const std::optional<qint64> withFile = mapTime(session.environment());
    ASSERT_TRUE(withFile) << "the main window did not appear";

    shelltest::FakeKeyring keyring;
    keyring.start(tempEnv, {u"--silent"_s});
    ASSERT_FALSE(HasFatalFailure());
    UserDefaults::standard().setValue(SettingsKeys::keyStorageBackend, u"keychain"_s);
    QProcessEnvironment env = session.environment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromLatin1(keyring.address()));
    const std::optional<qint64> withKeyring = mapTime(env);
    ASSERT_TRUE(withKeyring) << "the main window did not appear";
    // Each key read at start would wait seconds for a silent keyring: fifteen of them, well
    // over a minute. A loaded machine may slow a start down, never by that much twice over.
    EXPECT_LT(*withKeyring, 2 * *withFile + 2000)
        << "with the key file: " << *withFile << " ms, with the keyring: " << *withKeyring << " ms";
}

} // namespace
