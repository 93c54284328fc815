#include "KeyFixtures.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "platform/KeychainStore.h"
#include "services/keys/KeyStore.h"

#include <QCoreApplication>
#include <QProcess>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// What the user gets when the keyring back end is chosen and no Secret Service answers. The
// session bus connection is made once per process and then kept, so each case runs in a fresh
// copy of this program with the bus address of the case.

namespace {

using namespace keyfixtures;

constexpr char kModeVariable[] = "TAVRINE_TEST_NO_KEYRING_MODE";

struct NoServiceCase {
    const char *mode;
    const char *reason; // in the error of a refused write
};

const NoServiceCase kCases[] = {
    {"BusAddressPointsNowhere", "not available"},
    {"BusNeverAnswers", "did not answer in time"},
};

class NoSecretService : public ::testing::TestWithParam<NoServiceCase> { };

TEST_P(NoSecretService, ReadsFindNothingAndWritesFailWithoutFallingBackToAFile)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kModeVariable), QString::fromLatin1(GetParam().mode));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(), {u"--gtest_filter=NoSecretServiceChild.*"_s});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test"_s)) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keyring, NoSecretService, ::testing::ValuesIn(kCases),
    [](const auto &info) { return std::string(info.param.mode); });

//! A socket that takes connections and never says a word.
class SilentSocket {
public:
    explicit SilentSocket(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::copy_n(native.constData(), std::min<size_t>(native.size(), sizeof addr.sun_path - 1),
            addr.sun_path);
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
            && ::listen(m_fd, 8) == 0;
    }
    ~SilentSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
};

class NoSecretServiceChild : public testsupport::TempEnvTest { };

TEST_F(NoSecretServiceChild, Run)
{
    const QByteArray mode = qgetenv(kModeVariable);
    if (mode.isEmpty())
        GTEST_SKIP() << "runs as a child of NoSecretService";
    const auto it = std::find_if(std::begin(kCases), std::end(kCases),
        [&](const NoServiceCase &c) { return mode == c.mode; });
    ASSERT_NE(it, std::end(kCases));

    const QString socketPath = tempEnv.home() + u"/bus"_s;
    std::optional<SilentSocket> silent;
    if (mode == "BusNeverAnswers") {
        silent.emplace(socketPath);
        ASSERT_TRUE(silent->ok());
        KeychainStore::setTimeoutsForTesting(
            std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    }
    tempEnv.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(socketPath));

    // A key kept in the file before the user chose the keyring.
    ASSERT_TRUE(KeyStore::setKey(u"sk-file"_s, u"provider-openai"_s));
    const QString keyFile = tempEnv.appDataDir() + u"/keys.enc"_s;
    const QByteArray fileBefore = *AtomicFile::read(keyFile);

    // Switching to the keyring fails and leaves the file in use.
    const Result<QString> moved = KeyStore::migrate(u"keychain"_s, {u"provider-openai"_s});
    ASSERT_FALSE(moved.ok());
    EXPECT_TRUE(moved.error->text.contains(QLatin1String(it->reason)))
        << moved.error->text.toStdString();
    EXPECT_EQ(KeyStore::currentBackend(), u"encrypted"_s);
    EXPECT_EQ(KeyStore::key(u"provider-openai"_s), u"sk-file"_s);

    // With the keyring chosen anyway: nothing is read, writes fail, the file is not touched.
    UserDefaults::standard().setValue(SettingsKeys::keyStorageBackend, u"keychain"_s);
    EXPECT_EQ(KeyStore::key(u"provider-openai"_s), std::nullopt);
    const KeyResult saved = KeyStore::setKey(u"sk-new"_s, u"provider-anthropic"_s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error->kind, ServiceError::Kind::notConfigured);
    EXPECT_TRUE(saved.error->text.contains(u"Secret Service"_s)) << saved.error->text.toStdString();
    EXPECT_TRUE(saved.error->text.contains(QLatin1String(it->reason)))
        << saved.error->text.toStdString();
    EXPECT_EQ(KeyStore::key(u"provider-anthropic"_s), std::nullopt);
    EXPECT_FALSE(KeyStore::setKey(QString(), u"provider-anthropic"_s));
    EXPECT_EQ(AtomicFile::read(keyFile), fileBefore);

    // Switching back cannot read the keyring: it fails rather than empty the file.
    const Result<QString> back = KeyStore::migrate(u"encrypted"_s, {u"provider-openai"_s});
    EXPECT_FALSE(back.ok());
    EXPECT_EQ(KeyStore::currentBackend(), u"keychain"_s);
    EXPECT_EQ(AtomicFile::read(keyFile), fileBefore);
}

} // namespace
