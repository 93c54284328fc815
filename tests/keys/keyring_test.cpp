/*
 * Runs KeychainStore and KeyStore against a live Secret Service, covering single items, removal
 * and whole migrations between keyring and key file. SetUp gives each test its own service name,
 * and TearDown deletes the items under it before restoring the old name. Most tests fill one
 * store, switch with KeyStore::migrate, then compare snapshots of both stores taken with keysIn.
 * Where the shared file store could answer from memory, a second SecureKeyStore is opened to see
 * what is on disk. The last test makes sealing fail through the option hook and expects both
 * stores to be as they were.
 */
#include "KeyFixtures.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "platform/KeychainStore.h"
#include "platform/Sealing.h"
#include "services/keys/KeyStore.h"

#include <QCoreApplication>
#include <QUuid>

#include <libsecret/secret.h>

// Round trips through the real Secret Service (gnome-keyring inside the test script's D-Bus
// session). Each test uses a `service` attribute of its own, so nothing here meets the items of
// other test programs running at the same time, or a developer's own keys.

namespace {

using namespace keyfixtures;

// Tests refer to these by index, so the order matters. TearDown cleans up just these ids, so an id
// used in a keyring test has to be listed here.
const QStringList kIDs
    = {u"provider-anthropic"_s, u"provider-openai"_s, u"webtool-exa"_s, u"imagegen-bfl"_s};

class KeyringTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before m_service is given a value, and TearDown, which still runs,
        // uses that to tell that there is nothing to undo.
        if (!testsupport::fullEnvironment())
            GTEST_SKIP() << "needs the keyring of scripts/run-tests.sh";
        m_previousService = KeychainStore::serviceName();
        m_service = u"org.tavrine-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces)
            + u".app"_s;
        KeychainStore::setServiceNameForTesting(m_service);
    }
    void TearDown() override
    {
        if (m_service.isEmpty())
            return;
        // Setting an empty key deletes the item. This has to happen before the service name is put
        // back, or the deletions would go to the items of the previous name. Results are ignored
        // because a failed clean-up says nothing about the test.
        for (const QString &id : kIDs)
            (void)KeychainStore::set(QString(), id);
        KeychainStore::setServiceNameForTesting(m_previousService);
        SecureKeyStore::setSharedOptionsForTesting({});
    }

    static void useBackend(const QString &name)
    {
        UserDefaults::standard().setValue(SettingsKeys::keyStorageBackend, name);
    }

    //! Every key of kIDs in one store.
    static QList<std::optional<QString>> keysIn(bool keychain)
    {
        // One entry per id in the order of kIDs, with nothing where the store has no key, so two
        // snapshots can be compared as whole lists.
        QList<std::optional<QString>> out;
        for (const QString &id : kIDs)
            out.append(keychain ? KeychainStore::get(id) : SecureKeyStore::shared().key(id));
        return out;
    }

    //! The attribute names and values of the items stored under this test's service.
    QList<QMap<QString, QString>> itemAttributes() const
    {
        GHashTable *query = g_hash_table_new(g_str_hash, g_str_equal);
        // The table is made without copy or free functions and only points at these bytes, so they
        // must live until the search has returned.
        const QByteArray service = m_service.toUtf8();
        g_hash_table_insert(
            query, const_cast<char *>("service"), const_cast<char *>(service.constData()));
        GError *error = nullptr;
        // With no schema given, the search matches on the service attribute alone.
        // SECRET_SEARCH_ALL asks for all matches instead of just one, which is what lets a test
        // notice a duplicate item.
        GList *items = secret_service_search_sync(
            nullptr, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(query);
        QList<QMap<QString, QString>> out;
        if (error) {
            // ASSERT macros need a function returning void, so the failure is recorded here and
            // the empty list returned.
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return out;
        }
        for (GList *l = items; l; l = l->next) {
            // The caller owns this table. Its strings are copied into the map before the reference
            // is dropped.
            GHashTable *attrs = secret_item_get_attributes(SECRET_ITEM(l->data));
            QMap<QString, QString> map;
            GHashTableIter it;
            gpointer key = nullptr;
            gpointer value = nullptr;
            g_hash_table_iter_init(&it, attrs);
            while (g_hash_table_iter_next(&it, &key, &value))
                map.insert(QString::fromUtf8(static_cast<const char *>(key)),
                    QString::fromUtf8(static_cast<const char *>(value)));
            g_hash_table_unref(attrs);
            out.append(map);
        }
        // The list and a reference to each item in it belong to the caller, so both are released.
        g_list_free_full(items, g_object_unref);
        return out;
    }

    QString m_service;
    QString m_previousService;
};

TEST_F(KeyringTest, KeysRoundTripTrimmedAndEmptyKeysRemoveTheItem)
{
    for (const TrimCase &c : kTrimCases) {
        // Each case starts from an existing item, so a key that trims to nothing has something to
        // remove and any other has something to replace.
        ASSERT_TRUE(KeychainStore::set(u"sk-old"_s, u"provider-openai"_s)) << c.name;
        const KeyResult saved = KeychainStore::set(c.input, u"provider-openai"_s);
        ASSERT_TRUE(saved) << c.name << ": " << saved.error->text.toStdString();
        EXPECT_EQ(KeychainStore::get(u"provider-openai"_s), c.stored) << c.name;
        // Replaced in place: never a second item.
        EXPECT_EQ(itemAttributes().size(), c.stored ? 1 : 0) << c.name;
    }
    // Removing what is not there is no failure.
    EXPECT_TRUE(KeychainStore::set(QString(), u"provider-openai"_s));
}

TEST_F(KeyringTest, ItemIsFoundByServiceAndAccountAlone)
{
    ASSERT_TRUE(KeychainStore::set(u"sk-1"_s, u"webtool-exa"_s));
    const QList<QMap<QString, QString>> items = itemAttributes();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].value(u"service"_s), m_service);
    EXPECT_EQ(items[0].value(u"account"_s), u"webtool-exa"_s);
    // libsecret records the schema name too; nothing else is set.
    QStringList names = items[0].keys();
    // The schema name is taken out before the comparison, which then fails if a further attribute
    // is ever added to the stored items.
    names.removeAll(u"xdg:schema"_s);
    EXPECT_EQ(names, QStringList({u"account"_s, u"service"_s}));

    // An item that another tool stored with the two attributes is read, untrimmed by the
    // keyring layer and trimmed by the key store.
    const QByteArray service = m_service.toUtf8();
    // The schema name differs from the one the application writes, while the two attributes are
    // the same. Finding this item shows that lookups do not depend on the schema name.
    static const SecretSchema generic {"org.example.Other", SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    GError *error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&generic, SECRET_COLLECTION_DEFAULT, "other tool",
        " sk-foreign\n", nullptr, &error, "service", service.constData(), "account", "imagegen-bfl",
        nullptr));
    // Both reads return the same item: the keyring layer keeps the leading space and line feed,
    // and KeyStore strips them.
    EXPECT_EQ(KeychainStore::get(u"imagegen-bfl"_s), u" sk-foreign\n"_s);
    useBackend(u"keychain"_s);
    EXPECT_EQ(KeyStore::key(u"imagegen-bfl"_s), u"sk-foreign"_s);
}

TEST_F(KeyringTest, SwitchingToTheKeyringMovesEveryKeyAndBack)
{
    // No backend has been chosen yet, so these go to the key file. The fourth id stays without a
    // key, which checks that a migration accepts gaps.
    ASSERT_TRUE(KeyStore::setKey(u"sk-ant"_s, kIDs[0]));
    ASSERT_TRUE(KeyStore::setKey(u"sk-oai"_s, kIDs[1]));
    ASSERT_TRUE(KeyStore::setKey(u"exa-1"_s, kIDs[2]));
    const QList<std::optional<QString>> keys = keysIn(false);

    const Result<QString> there = KeyStore::migrate(u"keychain"_s, kIDs);
    ASSERT_TRUE(there.ok()) << there.error->text.toStdString();
    EXPECT_EQ(there.value(), QString());
    EXPECT_EQ(KeyStore::currentBackend(), u"keychain"_s);
    EXPECT_EQ(keysIn(true), keys);
    // A list built from a size holds that many empty optionals, so this expects no key for each of
    // the four ids.
    EXPECT_EQ(keysIn(false), QList<std::optional<QString>>(kIDs.size()));
    // The copies left the file itself, not only the cache.
    SecureKeyStore reopened(SecureKeyStore::defaultOptions());
    for (const QString &id : kIDs)
        EXPECT_EQ(reopened.key(id), std::nullopt) << id.toStdString();
    EXPECT_EQ(KeyStore::key(kIDs[1]), u"sk-oai"_s);

    const Result<QString> back = KeyStore::migrate(u"encrypted"_s, kIDs);
    ASSERT_TRUE(back.ok()) << back.error->text.toStdString();
    EXPECT_EQ(KeyStore::currentBackend(), u"encrypted"_s);
    EXPECT_EQ(keysIn(false), keys);
    EXPECT_EQ(keysIn(true), QList<std::optional<QString>>(kIDs.size()));
}

TEST_F(KeyringTest, KeyRemovedOrChangedInTheKeyringStaysSoAfterSwitchingBack)
{
    ASSERT_TRUE(KeyStore::setKey(u"sk-ant"_s, kIDs[0]));
    ASSERT_TRUE(KeyStore::setKey(u"sk-oai"_s, kIDs[1]));
    // After this switch the keyring is the store in use, so the next two calls remove and change
    // keys there. Switching back must carry over that state and not revive the values first saved
    // in the file.
    ASSERT_TRUE(KeyStore::migrate(u"keychain"_s, kIDs).ok());
    ASSERT_TRUE(KeyStore::setKey(QString(), kIDs[0]));
    ASSERT_TRUE(KeyStore::setKey(u"sk-oai-2"_s, kIDs[1]));
    ASSERT_TRUE(KeyStore::migrate(u"encrypted"_s, kIDs).ok());
    EXPECT_EQ(KeyStore::key(kIDs[0]), std::nullopt);
    EXPECT_EQ(KeyStore::key(kIDs[1]), u"sk-oai-2"_s);
}

TEST_F(KeyringTest, RemovingAKeyRemovesItFromBothStores)
{
    // A copy in the store not in use, as an interrupted switch could leave it.
    ASSERT_TRUE(KeychainStore::set(u"sk-stale"_s, kIDs[1]));
    // The file is in use here, so this leaves sk-stale in the keyring and sk-file in the file. The
    // blank key that follows must clear both, or a later switch could bring the old key back.
    ASSERT_TRUE(KeyStore::setKey(u"sk-file"_s, kIDs[1]));
    ASSERT_TRUE(KeyStore::setKey(u"\n"_s, kIDs[1]));
    EXPECT_EQ(KeychainStore::get(kIDs[1]), std::nullopt);
    EXPECT_EQ(SecureKeyStore::shared().key(kIDs[1]), std::nullopt);

    // The same check the other way round: the leftover is in the file while the keyring is in use.
    ASSERT_TRUE(SecureKeyStore::shared().set(u"sk-stale"_s, kIDs[2]));
    useBackend(u"keychain"_s);
    ASSERT_TRUE(KeyStore::setKey(u"exa-1"_s, kIDs[2]));
    ASSERT_TRUE(KeyStore::setKey(QString(), kIDs[2]));
    EXPECT_EQ(SecureKeyStore::shared().key(kIDs[2]), std::nullopt);
    // A freshly opened store reads the file itself, which shows that the removal was written and
    // not just made in memory.
    SecureKeyStore reopened(SecureKeyStore::defaultOptions());
    EXPECT_EQ(reopened.key(kIDs[2]), std::nullopt);
}

TEST_F(KeyringTest, SwitchLeavesTheTargetHoldingExactlyTheKeysInUse)
{
    // The file holds no key for this id, so the leftover in the target must be deleted by the
    // switch. Otherwise it would come into use as soon as the keyring did.
    ASSERT_TRUE(KeychainStore::set(u"sk-stale"_s, kIDs[3]));
    ASSERT_TRUE(KeyStore::setKey(u"sk-ant"_s, kIDs[0]));
    ASSERT_TRUE(KeyStore::migrate(u"keychain"_s, kIDs).ok());
    EXPECT_EQ(KeyStore::key(kIDs[0]), u"sk-ant"_s);
    EXPECT_EQ(KeyStore::key(kIDs[3]), std::nullopt);
}

TEST_F(KeyringTest, FailedSwitchKeepsTheOldStoreInUseAndChangesNothing)
{
    useBackend(u"keychain"_s);
    for (qsizetype i = 0; i < kIDs.size(); ++i)
        ASSERT_TRUE(KeyStore::setKey(u"key-"_s + QString::number(i), kIDs[i]));
    // Taken before the failing switches, so that both can be checked against the same state.
    const QList<std::optional<QString>> inKeyring = keysIn(true);

    // No host id: not a single key can be sealed.
    SecureKeyStore::setSharedOptionsForTesting(
        [](SecureKeyStore::Options &o) { o.hostID = [] { return std::optional<QByteArray>(); }; });
    Result<QString> moved = KeyStore::migrate(u"encrypted"_s, kIDs);
    ASSERT_FALSE(moved.ok());
    EXPECT_TRUE(moved.error->text.contains(u"machine id"_s)) << moved.error->text.toStdString();
    EXPECT_EQ(KeyStore::currentBackend(), u"keychain"_s);
    EXPECT_EQ(keysIn(true), inKeyring);
    EXPECT_FALSE(QFileInfo::exists(tempEnv.appDataDir() + u"/keys.enc"_s));

    // The third write fails: the file is put back as it was before the switch.
    SecureKeyStore::setSharedOptionsForTesting({});
    // An older value under one id gives the rollback something to restore. With an empty file,
    // undoing the switch by deleting the copied keys would pass as well.
    ASSERT_TRUE(SecureKeyStore::shared().set(u"old-openai"_s, kIDs[1]));
    // The counter is shared because the hook and the nonce function are copied as they are passed
    // along, and all copies must count together. It starts after old-openai was saved, so that
    // write is not counted.
    auto writes = std::make_shared<int>(0);
    SecureKeyStore::setSharedOptionsForTesting([writes](SecureKeyStore::Options &o) {
        o.nonce = [writes]() -> std::optional<QByteArray> {
            // Writes 1 and 2 succeed and write 3 gets no nonce. The test is for exactly 3, so
            // writes from 4 on succeed again and the rollback can save the old contents.
            if (++*writes == 3)
                return std::nullopt;
            return Sealing::randomBytes(Sealing::kNonceSize);
        };
    });
    // Makes sure that the old value is readable under the hooked options before the switch starts.
    ASSERT_EQ(SecureKeyStore::shared().key(kIDs[1]), u"old-openai"_s);
    moved = KeyStore::migrate(u"encrypted"_s, kIDs);
    ASSERT_FALSE(moved.ok());
    EXPECT_TRUE(moved.error->text.contains(u"random generator"_s))
        << moved.error->text.toStdString();
    EXPECT_EQ(KeyStore::currentBackend(), u"keychain"_s);
    EXPECT_EQ(keysIn(true), inKeyring);
    SecureKeyStore reopened(SecureKeyStore::defaultOptions());
    QList<std::optional<QString>> inFile;
    for (const QString &id : kIDs)
        inFile.append(reopened.key(id));
    // Just the old value under the second id may remain. Keys copied before the failure must be
    // gone, and sk values from the keyring must not have replaced it.
    EXPECT_EQ(inFile,
        QList<std::optional<QString>>({std::nullopt, u"old-openai"_s, std::nullopt, std::nullopt}));
}

} // namespace
