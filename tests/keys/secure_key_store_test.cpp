/*
 * Tests the encrypted key file through SecureKeyStore: what is written, how it is read back, and
 * what happens when the file, the salt or the host id cannot be used. A store loads keys.enc when
 * it is constructed and rewrites it on each successful set, so the tests open a second store on
 * the same folder to see what reached the disk. A file that cannot be opened is moved aside, but a
 * damaged salt or a missing host id makes writes fail and leaves the files where they are. Several
 * tests also drain the global DataFileNotices list to see what the user would be told.
 */
#include "FileMode.h"
#include "KeyFixtures.h"

#include "core/AppPaths.h"
#include "core/DataFileNotices.h"
#include "platform/Sealing.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace keyfixtures;

// The helpers are public because the prepare functions of UnopenableCase call them from outside
// the class.
class SecureKeyStoreTest : public testsupport::TempEnvTest {
public:
    QString dir() const { return tempEnv.appDataDir(); }
    QString storePath() const { return dir() + u"/keys.enc"_s; }
    QString saltPath() const { return dir() + u"/key.salt"_s; }

    void copyFixture()
    {
        // File and salt belong together: with any other salt the derived key differs and the file
        // does not open.
        putFile(storePath(), fixtureFile(u"keys.enc"_s));
        putFile(saltPath(), fixtureFile(u"key.salt"_s));
    }

    //! The JSON object sealed in keys.enc, opened independently of the store.
    std::optional<QJsonObject> sealedObject(const QByteArray &host = hostID()) const
    {
        // Gives nothing when either file is missing or the box does not open under the given host
        // id. The salt is read from disk each time, so the result follows whatever salt the store
        // last wrote. Sealed JSON that is not an object would come back as an empty object.
        const auto box = AtomicFile::read(storePath());
        const auto salt = AtomicFile::read(saltPath());
        if (!box || !salt)
            return std::nullopt;
        const auto plain = Sealing::open(*box, Sealing::deriveKey(host, *salt));
        if (!plain)
            return std::nullopt;
        return QJsonDocument::fromJson(*plain).object();
    }
};

TEST_F(SecureKeyStoreTest, CheckedInFileOpens)
{
    copyFixture();
    SecureKeyStore store(storeOptions(dir()));
    EXPECT_EQ(store.key(u"provider-anthropic"_s), anthropicKey());
    EXPECT_EQ(store.key(u"webtool-exa"_s), exaKey());
    EXPECT_EQ(store.key(u"provider-openai"_s), std::nullopt);
}

TEST_F(SecureKeyStoreTest, FixedHostSaltAndNonceGiveTheReferenceBytes)
{
    // The salt is put in place first so that the store loads it. Otherwise it would create a
    // random one and the bytes would differ on each run.
    putFile(saltPath(), salt());
    SecureKeyStore store(storeOptions(dir()));
    // Just the file after the second write is compared. It has to hold both keys, so this also
    // shows that a write keeps the entries saved before it.
    ASSERT_TRUE(store.set(exaKey(), u"webtool-exa"_s));
    ASSERT_TRUE(store.set(anthropicKey(), u"provider-anthropic"_s));
    // A missing file becomes an empty array, so the comparison below reports it and the test does
    // not dereference nothing.
    const QByteArray written = AtomicFile::read(storePath()).value_or(QByteArray());
    EXPECT_EQ(written.toHex(), fixtureFile(u"keys.enc"_s).toHex());
    // nonce ‖ ciphertext as long as the JSON ‖ 16-byte tag
    EXPECT_EQ(written.first(12), nonce());
}

TEST_F(SecureKeyStoreTest, KeysAreStoredTrimmedAndEmptyKeysRemoveTheEntry)
{
    for (const TrimCase &c : kTrimCases) {
        SecureKeyStore store(storeOptions(dir()));
        // An entry saved beforehand gives the blank inputs something to remove and the others
        // something to replace.
        ASSERT_TRUE(store.set(u"old"_s, u"provider-x"_s)) << c.name;
        ASSERT_TRUE(store.set(c.input, u"provider-x"_s)) << c.name;
        EXPECT_EQ(store.key(u"provider-x"_s), c.stored) << c.name;
        // And so it is on disk: a new store reads the same.
        SecureKeyStore reopened(storeOptions(dir()));
        EXPECT_EQ(reopened.key(u"provider-x"_s), c.stored) << c.name;
        const auto object = sealedObject();
        ASSERT_TRUE(object) << c.name;
        // Checks that a removed key is absent from the sealed object, and not kept there with an
        // empty value.
        EXPECT_EQ(object->contains(u"provider-x"_s), c.stored.has_value()) << c.name;
    }
}

TEST_F(SecureKeyStoreTest, RemovingOneKeyKeepsTheOthers)
{
    copyFixture();
    SecureKeyStore store(storeOptions(dir()));
    // The blank text removes one of the two keys in the fixture. The whole file is sealed again
    // for this, so the other key must be carried over.
    ASSERT_TRUE(store.set(u" \n"_s, u"webtool-exa"_s));
    SecureKeyStore reopened(storeOptions(dir()));
    EXPECT_EQ(reopened.key(u"webtool-exa"_s), std::nullopt);
    EXPECT_EQ(reopened.key(u"provider-anthropic"_s), anthropicKey());
}

TEST_F(SecureKeyStoreTest, EveryWriteTakesAFreshRandomNonce)
{
    // Starts from the default options because those of the fixtures use a fixed nonce. Just the
    // folder and the host id are replaced, so that sealedObject can open the result.
    SecureKeyStore::Options options = SecureKeyStore::defaultOptions();
    options.directory = dir();
    options.hostID = [] { return std::optional(hostID()); };
    SecureKeyStore store(options);
    ASSERT_TRUE(store.set(u"a"_s, u"id"_s));
    const QByteArray first = *AtomicFile::read(storePath());
    // The same value under the same id is saved again on purpose. Equal contents give files of
    // equal size, so the differing first 12 bytes come from the nonce and not from the data.
    ASSERT_TRUE(store.set(u"a"_s, u"id"_s));
    const QByteArray second = *AtomicFile::read(storePath());
    EXPECT_EQ(first.size(), second.size());
    EXPECT_NE(first.first(12), second.first(12));
    EXPECT_EQ(sealedObject(), QJsonObject({{u"id"_s, u"a"_s}}));
}

// A keys.enc that exists but cannot be opened: the store starts empty and the file is moved
// aside at once (so the user is told at start) instead of being destroyed by a write.
struct UnopenableCase {
    const char *name;
    // Lays out the folder before any store is constructed. It is given the running test for its
    // paths.
    std::function<void(SecureKeyStoreTest &)> prepare;
};

class UnopenableKeyFile : public SecureKeyStoreTest,
                          public ::testing::WithParamInterface<UnopenableCase> { };

// Seals the text properly under the fixture key, so opening succeeds and a refusal can come only
// from what the text contains.
QByteArray sealedWithFixture(const QByteArray &json)
{
    return *Sealing::seal(json, Sealing::deriveKey(hostID(), salt()), nonce());
}

// The cases fail at different stages. Some files are too short, random or sealed under a different
// key, some open but do not hold an object made up of texts, and one is a folder. The 27 bytes of
// the first case are one short of the 12-byte nonce and 16-byte tag.
const UnopenableCase kUnopenable[] = {
    {"ShorterThanNonceAndTag",
        [](SecureKeyStoreTest &t) { putFile(t.storePath(), QByteArray(27, 'x')); }},
    {"RandomBytes",
        [](SecureKeyStoreTest &t) {
            putFile(t.storePath(), *Sealing::randomBytes(120));
            putFile(t.saltPath(), salt());
        }},
    {"SealedOnAnotherComputer",
        [](SecureKeyStoreTest &t) {
            // The matching salt is present, so the host id is the one thing that differs.
            putFile(t.saltPath(), salt());
            putFile(t.storePath(),
                *Sealing::seal("{}", Sealing::deriveKey(QByteArray(16, 'h'), salt()), nonce()));
        }},
    {"SealedUnderAnotherSalt",
        [](SecureKeyStoreTest &t) {
            putFile(t.storePath(), fixtureFile(u"keys.enc"_s));
            putFile(t.saltPath(), QByteArray(32, 'n'));
        }},
    {"SaltMissing",
        [](SecureKeyStoreTest &t) { putFile(t.storePath(), fixtureFile(u"keys.enc"_s)); }},
    {"SealedJsonArray",
        [](SecureKeyStoreTest &t) {
            putFile(t.saltPath(), salt());
            putFile(t.storePath(), sealedWithFixture("[\"sk\"]"));
        }},
    {"SealedObjectWithANumber",
        [](SecureKeyStoreTest &t) {
            // One entry that is not a text spoils the whole file: provider-a is not taken over
            // either, which the test checks.
            putFile(t.saltPath(), salt());
            putFile(t.storePath(), sealedWithFixture("{\"provider-a\":\"sk\",\"provider-b\":1}"));
        }},
    {"SealedText",
        [](SecureKeyStoreTest &t) {
            putFile(t.saltPath(), salt());
            putFile(t.storePath(), sealedWithFixture("not json"));
        }},
    {"FolderInItsPlace", [](SecureKeyStoreTest &t) { QDir().mkpath(t.storePath()); }},
};

TEST_P(UnopenableKeyFile, StartsEmptyAndIsMovedAsideBeforeTheFirstWrite)
{
    GetParam().prepare(*this);
    // Type and content are noted before the store is constructed, because constructing it already
    // moves the entry away.
    const bool wasFolder = QFileInfo(storePath()).isDir();
    const QByteArray before = AtomicFile::read(storePath()).value_or(QByteArray());

    // Empties the list, so the single notice expected below must come from this store.
    DataFileNotices::instance().take();
    SecureKeyStore store(storeOptions(dir()));
    EXPECT_EQ(store.key(u"provider-anthropic"_s), std::nullopt);
    EXPECT_EQ(store.key(u"provider-a"_s), std::nullopt);
    // Listed before anything is saved, which proves that the move does not wait for the first
    // write.
    const QStringList aside = entriesStartingWith(dir(), u"keys.enc.unreadable-"_s);
    const QList<DataFileNotices::Notice> told = DataFileNotices::instance().take();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].path, storePath());

    const KeyResult saved = store.set(u"sk-new"_s, u"provider-new"_s);
    ASSERT_TRUE(saved) << saved.error->text.toStdString();
    // The write must not move anything else aside, so the list is the same as before it.
    EXPECT_EQ(entriesStartingWith(dir(), u"keys.enc.unreadable-"_s), aside);
    ASSERT_EQ(aside.size(), 1);
    const QString asidePath = dir() + u'/' + aside.first();
    if (wasFolder) {
        EXPECT_TRUE(QFileInfo(asidePath).isDir());
    } else {
        EXPECT_EQ(AtomicFile::read(asidePath), before);
    }

    SecureKeyStore reopened(storeOptions(dir()));
    EXPECT_EQ(reopened.key(u"provider-new"_s), u"sk-new"_s);
    // Later writes replace the new file in place.
    ASSERT_TRUE(reopened.set(u"sk-2"_s, u"provider-2"_s));
    // A second entry here would mean that the store could not open the file it had just written
    // itself.
    EXPECT_EQ(entriesStartingWith(dir(), u"keys.enc.unreadable-"_s).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(KeyFile, UnopenableKeyFile, ::testing::ValuesIn(kUnopenable),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SecureKeyStoreTest, WithoutHostIdNothingIsSealedAndTheFailureIsReported)
{
    // A fresh folder: no salt is made and no file is written.
    {
        // Nothing as the second argument stands for a computer without a machine id.
        SecureKeyStore store(storeOptions(dir(), std::nullopt));
        const KeyResult saved = store.set(u"sk-1"_s, u"provider-openai"_s);
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error->text.contains(u"machine id"_s)) << saved.error->text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(storePath()));
        // Creating a salt would be pointless while no key can be derived, so the attempt must stop
        // before that.
        EXPECT_FALSE(QFileInfo::exists(saltPath()));
        // The key still serves this run.
        EXPECT_EQ(store.key(u"provider-openai"_s), u"sk-1"_s);
    }
    // An existing file is neither opened with a made-up key nor moved or replaced.
    copyFixture();
    SecureKeyStore store(storeOptions(dir(), std::nullopt));
    // The file may be perfectly good, and without a host id there is no way to tell. The store
    // therefore starts without its keys, and refuses to write so that they are not replaced by a
    // file lacking them.
    EXPECT_EQ(store.key(u"provider-anthropic"_s), std::nullopt);
    EXPECT_FALSE(store.set(u"sk-2"_s, u"provider-openai"_s));
    EXPECT_EQ(AtomicFile::read(storePath()), fixtureFile(u"keys.enc"_s));
    EXPECT_TRUE(entriesStartingWith(dir(), u"keys.enc.unreadable"_s).isEmpty());
    // Once the host id is back, the untouched file opens with its old keys.
    SecureKeyStore later(storeOptions(dir()));
    EXPECT_EQ(later.key(u"provider-anthropic"_s), anthropicKey());
}

TEST_F(SecureKeyStoreTest, DamagedSaltIsKeptAndNothingSealedIsWrittenOverIt)
{
    // Lengths of 31 and 33 bytes lie on either side of the accepted 32, and the folder stands for
    // a salt that exists but cannot be read.
    const struct {
        const char *name;
        bool folder;
        QByteArray salt;
    } cases[] = {
        {"short salt", false, salt().first(31)},
        {"long salt", false, salt() + "!"},
        {"unreadable salt", true, {}},
    };
    for (const auto &c : cases) {
        // Each case starts from an empty place, since the file or folder left by the previous one
        // would be in the way.
        QDir(dir()).removeRecursively();
        putFile(storePath(), fixtureFile(u"keys.enc"_s));
        if (c.folder)
            QDir().mkpath(saltPath());
        else
            putFile(saltPath(), c.salt);

        DataFileNotices::instance().take();
        SecureKeyStore store(storeOptions(dir()));
        EXPECT_EQ(store.key(u"provider-anthropic"_s), std::nullopt) << c.name;
        // Told at start, left where it is.
        const QList<DataFileNotices::Notice> told = DataFileNotices::instance().take();
        ASSERT_EQ(told.size(), 1) << c.name;
        EXPECT_EQ(told[0].path, saltPath()) << c.name;
        // Nothing in keptAs means that the salt was not moved aside, unlike a key file that cannot
        // be opened.
        EXPECT_TRUE(told[0].keptAs.isEmpty()) << c.name;
        const KeyResult saved = store.set(u"sk"_s, u"provider-openai"_s);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_TRUE(saved.error->text.contains(u"key.salt"_s))
            << c.name << saved.error->text.toStdString();
        // Writing under a new salt would replace keys that can still be recovered if the right
        // salt is put back, so the sealed file must be byte for byte the same.
        EXPECT_EQ(AtomicFile::read(storePath()), fixtureFile(u"keys.enc"_s)) << c.name;
        EXPECT_TRUE(entriesStartingWith(dir(), u"keys.enc.unreadable"_s).isEmpty()) << c.name;
        if (c.folder) {
            EXPECT_TRUE(QFileInfo(saltPath()).isDir()) << c.name;
        } else {
            EXPECT_EQ(AtomicFile::read(saltPath()), c.salt) << c.name;
        }
    }
}

TEST_F(SecureKeyStoreTest, SaltDeletedWhileRunningIsReplacedAtTheNextSaveAndNothingIsLost)
{
    copyFixture();
    // The store has to be constructed before the salt is deleted, as it then holds the fixture
    // keys in memory. In the opposite order this would be the SaltMissing case, where the file is
    // moved aside.
    SecureKeyStore store(storeOptions(dir()));
    ASSERT_TRUE(QFile::remove(saltPath()));
    ASSERT_TRUE(store.set(u"sk-openai"_s, u"provider-openai"_s));
    // The next save makes a new salt and seals all keys under it, not just the added one. That is
    // why both old keys can still be read below.
    EXPECT_NE(AtomicFile::read(saltPath()), salt());
    SecureKeyStore reopened(storeOptions(dir()));
    EXPECT_EQ(reopened.key(u"provider-anthropic"_s), anthropicKey());
    EXPECT_EQ(reopened.key(u"webtool-exa"_s), exaKey());
    EXPECT_EQ(reopened.key(u"provider-openai"_s), u"sk-openai"_s);
}

TEST_F(SecureKeyStoreTest, KeyFileAndSaltArePrivateFromTheirFirstByte)
{
    testsupport::UmaskGuard permissive(0);
    QStringList written;
    QList<unsigned> modes;
    // Called once for each file, while its temporary file is still empty. Name and mode are
    // appended together, so both lists follow the order of writing.
    AtomicFile::setBeforeFirstWriteHook([&](const QString &temp) {
        written.append(QFileInfo(temp).fileName());
        modes.append(testsupport::fileMode(temp));
    });
    SecureKeyStore store(storeOptions(dir()));
    const KeyResult saved = store.set(u"sk"_s, u"provider-openai"_s);
    // Removed before the assertions, as the hook refers to the two local lists and an early return
    // would leave it pointing at them.
    AtomicFile::setBeforeFirstWriteHook({});
    ASSERT_TRUE(saved) << saved.error->text.toStdString();
    ASSERT_EQ(written.size(), 2);
    // The salt comes first because the key that seals keys.enc is derived from it. The temporary
    // names start with a dot and the name of the final file.
    EXPECT_TRUE(written[0].startsWith(u".key.salt"_s)) << written[0].toStdString();
    EXPECT_TRUE(written[1].startsWith(u".keys.enc"_s)) << written[1].toStdString();
    EXPECT_EQ(modes, QList<unsigned>({0600u, 0600u}));
    EXPECT_EQ(testsupport::fileMode(storePath()), 0600u);
    EXPECT_EQ(testsupport::fileMode(saltPath()), 0600u);
    // The folder is created by the store as well, and must be closed to others even though the
    // umask removes nothing.
    EXPECT_EQ(testsupport::fileMode(dir()), 0700u);
}

TEST_F(SecureKeyStoreTest, SharedStoreLivesInTheApplicationSupportFolder)
{
    SecureKeyStore &shared = SecureKeyStore::shared();
    EXPECT_EQ(shared.storePath(), AppPaths::dataFile(u"keys.enc"_s));
    EXPECT_EQ(shared.saltPath(), AppPaths::dataFile(u"key.salt"_s));
    // Comparing addresses shows that repeated calls give the same object, so its callers share one
    // set of keys in memory.
    EXPECT_EQ(&SecureKeyStore::shared(), &shared);
}

} // namespace
