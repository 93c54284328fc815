/*
 * Checks how KeyStore picks between the encrypted key file and the keyring from one setting, and
 * how it passes reads, writes and migrations on to the chosen store. Tests write through KeyStore,
 * then read back through SecureKeyStore or the raw bytes of keys.enc, to show where a key really
 * went. The cases stay on the key file, so they need no running keyring. State shared between
 * steps is the backend setting, the shared store and its option hook, which is cleared after each
 * test.
 */
#include "KeyFixtures.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "models/AIProviderCatalog.h"
#include "services/keys/KeyStore.h"

namespace {

using namespace keyfixtures;

class KeyStoreTest : public testsupport::TempEnvTest {
protected:
    // The hook is process-wide, so a host id override left in place would make file writes fail in
    // later tests too.
    void TearDown() override { SecureKeyStore::setSharedOptionsForTesting({}); }

    static void setBackend(const QJsonValue &value)
    {
        UserDefaults::standard().setValue(SettingsKeys::keyStorageBackend, value);
    }
};

TEST_F(KeyStoreTest, OnlyExactlyKeychainLeavesTheKeyFile)
{
    const struct {
        const char *name;
        std::optional<QJsonValue> stored; // nothing: the setting is missing
    } fileCases[] = {
        {"missing", std::nullopt},
        {"encrypted", QJsonValue(u"encrypted"_s)},
        {"capitalised", QJsonValue(u"Keychain"_s)},
        {"empty", QJsonValue(u""_s)},
        {"trailing space", QJsonValue(u"keychain "_s)},
        {"not a text", QJsonValue(true)},
    };
    int n = 0;
    for (const auto &c : fileCases) {
        // A missing setting has to be removed, not set to some null value, to exercise the
        // default.
        if (c.stored)
            setBackend(*c.stored);
        else
            UserDefaults::standard().remove(SettingsKeys::keyStorageBackend.name);
        EXPECT_FALSE(KeyStore::selectsKeychain(KeyStore::currentBackend())) << c.name;
        // A new id for each case (provider-case0, provider-case1 and so on) keeps a key saved by
        // an earlier case from satisfying the reads below.
        const QString id = u"provider-case"_s + QString::number(n++);
        ASSERT_TRUE(KeyStore::setKey(u"  sk-file \n"_s, id)) << c.name;
        // Reading the file store directly proves where the key went. KeyStore::key alone would
        // also pass if both reads and writes had gone to the keyring.
        EXPECT_EQ(SecureKeyStore::shared().key(id), u"sk-file"_s) << c.name;
        EXPECT_EQ(KeyStore::key(id), u"sk-file"_s) << c.name;
    }
    setBackend(u"keychain"_s);
    EXPECT_TRUE(KeyStore::selectsKeychain(KeyStore::currentBackend()));
}

TEST_F(KeyStoreTest, EmptyKeyRemovesItThroughTheChosenStore)
{
    ASSERT_TRUE(KeyStore::setKey(u"sk-1"_s, KeyStore::providerKeyID(u"openai")));
    // Trimming leaves nothing of this text, so it counts as an empty key and removes the one saved
    // above.
    ASSERT_TRUE(KeyStore::setKey(u" \n "_s, KeyStore::providerKeyID(u"openai")));
    EXPECT_EQ(KeyStore::key(u"provider-openai"_s), std::nullopt);
    EXPECT_EQ(SecureKeyStore::shared().key(u"provider-openai"_s), std::nullopt);
}

TEST_F(KeyStoreTest, FileStoreWithoutHostIdReportsTheFailedWrite)
{
    // Without a host id no sealing key can be derived, so the write must fail and leave no file
    // behind.
    SecureKeyStore::setSharedOptionsForTesting(
        [](SecureKeyStore::Options &o) { o.hostID = [] { return std::optional<QByteArray>(); }; });
    const KeyResult saved = KeyStore::setKey(u"sk"_s, u"provider-openai"_s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error->kind, ServiceError::Kind::notConfigured);
    EXPECT_TRUE(saved.error->text.contains(u"machine id"_s)) << saved.error->text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tempEnv.appDataDir() + u"/keys.enc"_s));
}

TEST_F(KeyStoreTest, EveryKeyIdInSwitchOrder)
{
    const QList<AIProviderSpec> providers = AIProviderCatalog::allProviders();
    const QStringList ids = KeyStore::allKeyIDs(providers);
    // The five extra ids are the three web tools and two image generators listed below. Adding one
    // to the catalogue of keys means changing this count as well.
    ASSERT_EQ(ids.size(), providers.size() + 5);
    EXPECT_EQ(ids.first(), u"provider-anthropic"_s);
    EXPECT_EQ(ids[providers.size() - 1], u"provider-mlx"_s);
    EXPECT_EQ(ids.sliced(providers.size()),
        QStringList({u"webtool-serpapi"_s, u"webtool-exa"_s, u"webtool-firecrawl"_s,
            u"imagegen-bfl"_s, u"imagegen-stability"_s}));
    for (qsizetype i = 0; i < providers.size(); ++i)
        EXPECT_EQ(ids[i], u"provider-"_s + providers[i].id);
}

TEST_F(KeyStoreTest, MigratingToTheStoreInUseChangesNothingNotEvenTheSetting)
{
    ASSERT_TRUE(KeyStore::setKey(u"sk-1"_s, u"provider-openai"_s));
    // The raw bytes are compared because a rewrite of the same keys would normally take a new
    // nonce and so show up here.
    const QByteArray before = *AtomicFile::read(tempEnv.appDataDir() + u"/keys.enc"_s);
    const Result<QString> moved = KeyStore::migrate(u"encrypted"_s, {u"provider-openai"_s});
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved.value(), QString());
    EXPECT_FALSE(UserDefaults::standard().contains(SettingsKeys::keyStorageBackend.name));
    EXPECT_EQ(AtomicFile::read(tempEnv.appDataDir() + u"/keys.enc"_s), before);
    EXPECT_EQ(KeyStore::key(u"provider-openai"_s), u"sk-1"_s);
}

TEST_F(KeyStoreTest, MigratingBetweenNamesOfTheKeyFileOnlyRenamesTheSetting)
{
    // The capitalised name selects the key file, so source and target of the migration below are
    // the same store under two names.
    setBackend(u"Keychain"_s);
    ASSERT_TRUE(KeyStore::setKey(u"sk-1"_s, u"provider-openai"_s));
    // Moving the keys "out of" and "into" the same file would delete them.
    EXPECT_TRUE(KeyStore::migrate(u"encrypted"_s, {u"provider-openai"_s}).ok());
    EXPECT_EQ(KeyStore::currentBackend(), u"encrypted"_s);
    EXPECT_EQ(KeyStore::key(u"provider-openai"_s), u"sk-1"_s);
}

} // namespace
