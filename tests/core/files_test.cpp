/*
 * Checks where the application keeps its folders, how it replaces files without exposing or losing
 * data, and how its settings store saves through such files. The cases work on a real file system
 * under the fixture's environment, and results are judged from disk: permission bits, folder
 * listings and bytes read back. Environment variables, the umask, the write hook and the file size
 * limit are shared state, so a case sets them up first and puts them back through scopes or an
 * explicit reset. The settings cases build a second store on the same path to prove that values
 * came from the file.
 */
#include "FileMode.h"
#include "TestSupport.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempEnvTest;

// Keeps the permission bits plus set-id and sticky bits. The failure value 0xFFFF lies above the
// largest possible result, 07777, so a missing path cannot match an expected mode.
unsigned modeOf(const QString &path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xFFFF;
    return st.st_mode & 07777;
}

// The umask belongs to the whole process, so the destructor must put the old one back, even when
// an ASSERT leaves the test early.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~UmaskGuard() { ::umask(m_old); }

private:
    mode_t m_old;
};

using AppPathsTest = TempEnvTest;

TEST_F(AppPathsTest, DataFolderFollowsXdgAndIsPrivate)
{
    // With a mask of 0 the system strips nothing from a requested mode, so 0700 below must come
    // from the code under test. Under a mask of 077 a folder requested with 0777 would also end up
    // as 0700 and hide a mistake.
    UmaskGuard permissive(0);
    const QString dir = AppPaths::dataDir();
    EXPECT_EQ(dir, tempEnv.appDataDir());
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(AppPaths::dataFile(u"conversations.json"_s), dir + u"/conversations.json"_s);

    // Without XDG_DATA_HOME the folder sits under HOME.
    tempEnv.env().unset("XDG_DATA_HOME");
    EXPECT_EQ(AppPaths::dataDir(), tempEnv.home() + u"/.local/share/Tavrine"_s);
    // A relative XDG path is ignored, as the XDG rules say.
    tempEnv.env().set("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(AppPaths::dataDir(false), tempEnv.home() + u"/.local/share/Tavrine"_s);
}

TEST_F(AppPathsTest, FoldersThatExistOpenAreMadePrivate)
{
    UmaskGuard permissive(0);
    const QString data = tempEnv.appDataDir();
    const QString config = AppPaths::configDir(false);
    for (const QString &dir : {data, config}) {
        ASSERT_TRUE(QDir().mkpath(dir));
        // chmod is not subject to the umask, so both folders surely start as 0755 and the later
        // 0700 shows a real change.
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    }
    // The returned paths are of no interest here; the calls are made for their effect on the modes
    // of folders that already exist.
    AppPaths::dataDir();
    AppPaths::configDir();
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(config), 0700u);
}

TEST_F(AppPathsTest, UnwritableDataFolderStillGivesItsPath)
{
    // A regular file in the place of the parent folder makes creation fail for every user, root
    // included, which removing write permission would not do.
    const QString blocker = tempEnv.home() + u"/file"_s;
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    tempEnv.env().set("XDG_DATA_HOME", QFile::encodeName(blocker));
    EXPECT_EQ(AppPaths::dataDir(), blocker + u"/Tavrine"_s);
    EXPECT_FALSE(QFileInfo(blocker + u"/Tavrine"_s).isDir());
    EXPECT_FALSE(AtomicFile::write(AppPaths::dataFile(u"x.json"_s), "[]"));
}

using AtomicFileTest = TempEnvTest;

TEST_F(AtomicFileTest, PrivateFilesArePrivateFromTheirFirstByte)
{
    UmaskGuard permissive(0);
    const QString path = tempEnv.home() + u"/keys.enc"_s;
    QString seenTemp;
    unsigned seenMode = 0;
    // Starting at -1 tells a hook that never ran from one that saw an empty file, whose size is 0.
    qint64 seenSize = -1;
    // The hook runs once the temporary file exists but holds no data, the moment at which too wide
    // a mode would already let others open it.
    AtomicFile::setBeforeFirstWriteHook([&](const QString &temp) {
        seenTemp = temp;
        seenMode = modeOf(temp);
        seenSize = QFileInfo(temp).size();
    });
    const auto result = AtomicFile::write(path, "secret bytes", 0600);
    // The hook holds references to locals of this test, so it is cleared before the ASSERT below
    // can return and leave them dangling.
    AtomicFile::setBeforeFirstWriteHook({});
    ASSERT_TRUE(result) << result.error->text.toStdString();
    EXPECT_EQ(seenMode, 0600u);
    EXPECT_EQ(seenSize, 0);
    // The temporary file has to sit beside its target, because a rename is atomic only within one
    // file system.
    EXPECT_EQ(QFileInfo(seenTemp).absolutePath(), tempEnv.home());
    EXPECT_FALSE(QFileInfo::exists(seenTemp));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(AtomicFile::read(path), QByteArray("secret bytes"));

    // Replacing keeps no stray temporary files and takes the new mode.
    ASSERT_TRUE(AtomicFile::write(path, "other", 0644));
    EXPECT_EQ(modeOf(path), 0644u);
    // Temporary names start with a dot, so without QDir::Hidden a stray one would escape this
    // count.
    EXPECT_EQ(QDir(tempEnv.home()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(AtomicFileTest, ReadTellsMissingFromUnreadable)
{
    // Starts as the opposite of the expected answer, so the check passes only if read() writes the
    // flag. The second call has to turn it back to true in the same way.
    bool exists = true;
    EXPECT_FALSE(AtomicFile::read(tempEnv.home() + u"/none"_s, &exists));
    EXPECT_FALSE(exists);
    // A folder where a file is expected exists but cannot be read as one.
    QDir(tempEnv.home()).mkdir(u"dir"_s);
    EXPECT_FALSE(AtomicFile::read(tempEnv.home() + u"/dir"_s, &exists));
    EXPECT_TRUE(exists);
}

TEST_F(AtomicFileTest, MoveAsideNeverOverwrites)
{
    const QString path = tempEnv.home() + u"/conversations.json"_s;
    // One fixed time for both rounds forces a name clash: the first file gets 20260102-030405 and
    // the second the same stamp with -1 added.
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5));
    for (const char *content : {"first bad", "second bad"}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        EXPECT_FALSE(AtomicFile::moveAside(path, when).isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(AtomicFile::read(path + u".unreadable-20260102-030405"_s), QByteArray("first bad"));
    EXPECT_EQ(
        AtomicFile::read(path + u".unreadable-20260102-030405-1"_s), QByteArray("second bad"));
    // Both files have been moved by now, so nothing is left at the path and the empty result
    // reports that no move took place.
    EXPECT_TRUE(AtomicFile::moveAside(path, when).isEmpty());
}

TEST_F(AtomicFileTest, LeftoversOfInterruptedWritesGoOthersStay)
{
    const QString dir = tempEnv.home() + u"/store"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    const auto make = [&](const QString &name) {
        QFile f(dir + u'/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[{\"id\"");
    };
    make(u".conversations.json.tmp-a1B2c3"_s); // a crash's leftover
    make(u".settings.json.tmp-ZZZZZZ"_s); // another one
    make(u"conversations.json"_s); // the store itself
    make(u".notes.tmp-short"_s); // not a name of ours
    make(u"notes.json.tmp-a1B2c3"_s); // not hidden: not ours either
    make(u".folders.json.tmp-Q9w8E7"_s); // being written right now
    const QByteArray busy = QFile::encodeName(dir + u"/.folders.json.tmp-Q9w8E7"_s);
    // An flock lock belongs to the open file description, so this descriptor conflicts with one
    // opened elsewhere in the same process and can play the busy writer. LOCK_EX works on a
    // read-only descriptor too.
    const int fd = ::open(busy.constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The link's name fits the leftover pattern, yet it must stay: a matching name is not enough,
    // the entry must be a regular file.
    ASSERT_EQ(
        ::symlink("/etc/hostname", QFile::encodeName(dir + u"/.x.json.tmp-abcdef"_s).constData()),
        0);

    // The two are the unlocked .conversations.json and .settings.json leftovers. The descriptor
    // must stay open until this call returns, since closing it drops the lock.
    EXPECT_EQ(AtomicFile::removeLeftovers(dir), 2);
    ::close(fd);
    // QDir::System also lists links whose target does not exist, so the symlink shows up even on a
    // machine without /etc/hostname.
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.sort();
    EXPECT_EQ(left,
        (QStringList {u".folders.json.tmp-Q9w8E7"_s, u".notes.tmp-short"_s, u".x.json.tmp-abcdef"_s,
            u"conversations.json"_s, u"notes.json.tmp-a1B2c3"_s}));
    // A folder that does not exist counts as nothing to remove, not as an error.
    EXPECT_EQ(AtomicFile::removeLeftovers(dir + u"/missing"_s), 0);
}

// A streamed write that does not complete leaves the old file and nothing else; the error names
// a write failure, and is a textless cancel when the producer itself gave up.
TEST_F(AtomicFileTest, StreamedWriteThatStopsKeepsTheOldFile)
{
    const QString path = tempEnv.home() + u"/conversations.json"_s;
    ASSERT_TRUE(AtomicFile::write(path, "old content"));
    // 64 pieces of 256 KiB make 16 MiB, while the limited case allows 3 MiB, the size of 12
    // pieces, so the write must break off well before the loop ends.
    const QByteArray piece(256 * 1024, 'x');
    struct Case {
        const char *name;
        bool producerGivesUp;
        rlim_t sizeLimit; // 0: none
    };
    for (const Case &c : {Case {"producer gives up", true, 0},
             Case {"disk fills up midway", false, 3 * 1024 * 1024}}) {
        SCOPED_TRACE(c.name);
        std::optional<testsupport::FileSizeLimit> limit;
        if (c.sizeLimit)
            limit.emplace(c.sizeLimit);
        int refused = 0;
        const AtomicFile::Result result
            = AtomicFile::writeStreamed(path, [&](const AtomicFile::Sink &sink) {
                  for (int i = 0; i < 64;
                       ++i) { // 16 MB, past the size limit and a few disk hand-overs
                      if (!sink(piece)) {
                          // The producer stops at the first refusal, which is why the count is
                          // exactly 1 in the limited case.
                          ++refused;
                          return false;
                      }
                  }
                  return !c.producerGivesUp;
              });
        // Lifted before any check, so that only the streamed write runs under the limit and the
        // reads and reports below do not.
        limit.reset();
        ASSERT_FALSE(result.ok());
        // The producer returns false in both cases, so writeStreamed() must look at whether its
        // sink failed: a refused piece gives an io error, a false without one gives a cancel.
        if (c.producerGivesUp) {
            EXPECT_EQ(result.error->kind, ServiceError::Kind::cancelled);
            EXPECT_EQ(result.error->text, QString());
            EXPECT_EQ(refused, 0);
        } else {
            EXPECT_EQ(result.error->kind, ServiceError::Kind::io);
            EXPECT_TRUE(result.error->text.contains(u"conversations.json"_s))
                << result.error->text.toStdString();
            EXPECT_FALSE(result.error->text.contains(tempEnv.home())) << "no path in the sentence";
            EXPECT_EQ(refused, 1);
        }
        EXPECT_EQ(AtomicFile::read(path), QByteArray("old content"));
        EXPECT_EQ(QDir(tempEnv.home()).entryList(QDir::Files | QDir::Hidden),
            QStringList {u"conversations.json"_s});
    }

    // Pieces go out in order and make the whole file.
    const AtomicFile::Result result
        = AtomicFile::writeStreamed(path, [&](const AtomicFile::Sink &sink) {
              // The chain stops at the first refused piece. The empty view must be accepted and
              // add nothing, leaving 3 + 262144 + 1 = 262148 bytes.
              return sink("[1,") && sink(piece) && sink(QByteArrayView()) && sink("]");
          });
    ASSERT_TRUE(result.ok()) << result.error->text.toStdString();
    EXPECT_EQ(AtomicFile::read(path), "[1," + piece + "]");
    // No mode was passed, so this pins 0600 as what a streamed write gives by default.
    EXPECT_EQ(testsupport::fileMode(path), 0600u);
}

using UserDefaultsTest = TempEnvTest;

TEST_F(UserDefaultsTest, TypesSurviveARestart)
{
    const QString file = tempEnv.home() + u"/settings.json"_s;
    {
        // The inner scope ends this store before the next one opens the file, so the values below
        // cannot come from its memory.
        UserDefaults defaults(file);
        defaults.setValue(u"boolKey"_s, true);
        // The text "true" sits beside the Boolean true to catch a store that turns one into the
        // other on the way through the file.
        defaults.setValue(u"textKey"_s, u"true"_s);
        defaults.setValue(u"number"_s, 0.7);
        defaults.setValue(u"map"_s, QJsonObject {{u"read_file"_s, u"auto"_s}});
    }
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.value(u"boolKey"_s), QJsonValue(true));
    EXPECT_EQ(reloaded.value(u"textKey"_s), QJsonValue(u"true"_s));
    EXPECT_TRUE(reloaded.value(u"boolKey"_s).isBool());
    EXPECT_TRUE(reloaded.value(u"textKey"_s).isString());
    EXPECT_DOUBLE_EQ(reloaded.value(u"number"_s).toDouble(), 0.7);
    EXPECT_EQ(reloaded.value(u"map"_s).toObject().value(u"read_file"_s), QJsonValue(u"auto"_s));
    EXPECT_EQ(modeOf(file), 0600u);

    // A stored value of another type than the key's reads as the key's default.
    const SettingKey flag {u"textKey"_s, false};
    EXPECT_FALSE(reloaded.boolValue(flag));
    const SettingKey missing {u"absent"_s, 42};
    EXPECT_EQ(reloaded.intValue(missing), 42);
}

TEST_F(UserDefaultsTest, ChangesAreSignalledOnlyWhenRealAndPrefixesRemove)
{
    UserDefaults defaults(tempEnv.home() + u"/settings.json"_s);
    QSignalSpy spy(&defaults, &UserDefaults::changed);
    defaults.setValue(u"displayFontSize"_s, 14);
    defaults.setValue(u"displayFontSize"_s, 14);
    defaults.setValue(u"displayCompact"_s, false);
    defaults.setValue(u"keyStorageBackend"_s, u"keychain"_s);
    defaults.setValue(u"mlxServerPort"_s, 10240);
    // Five calls give four signals, because the second 14 changes nothing. Setting false on an
    // absent key does count as a change.
    EXPECT_EQ(spy.count(), 4);
    spy.clear();
    // The second list holds exceptions: keyStorageBackend starts with "key" but stays. The two
    // display keys go, with one signal for each.
    defaults.removeWithPrefixes({u"display"_s, u"key"_s}, {u"keyStorageBackend"_s});
    EXPECT_EQ(spy.count(), 2);
    QStringList keys = defaults.keys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({u"keyStorageBackend"_s, u"mlxServerPort"_s}));
    defaults.remove(u"absent"_s);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(UserDefaultsTest, UnreadableFileIsMovedAsideNotOverwritten)
{
    const QString file = tempEnv.home() + u"/settings.json"_s;
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    f.close();
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.keys().isEmpty());
    // This first save after the failed load is the step that could destroy the bad file, so the
    // copy is looked for afterwards.
    defaults.setValue(u"appLanguage"_s, u"fr"_s);
    const QStringList aside = QDir(tempEnv.home()).entryList({u"settings.json.unreadable-*"_s});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(AtomicFile::read(tempEnv.home() + u'/' + aside.first()), QByteArray("{ not json"));
    // A new store reads the file afresh, proving that the value was saved under the normal name.
    EXPECT_EQ(UserDefaults(file).value(u"appLanguage"_s), QJsonValue(u"fr"_s));
}

TEST_F(UserDefaultsTest, StandardStoreFollowsTheEnvironment)
{
    UserDefaults::standard().setValue(u"appLanguage"_s, u"fr"_s);
    EXPECT_TRUE(QFileInfo::exists(tempEnv.configHome() + u"/Tavrine/settings.json"_s));
    {
        // A nested environment switches the settings location, and the shared store must not show
        // values from the outer one. Its end at the closing brace brings the outer one back, which
        // the last check relies on.
        testsupport::TempEnvironment other;
        EXPECT_FALSE(UserDefaults::standard().contains(u"appLanguage"_s));
    }
    EXPECT_EQ(UserDefaults::standard().stringValue(SettingsKeys::appLanguage), u"fr"_s);
}

} // namespace
