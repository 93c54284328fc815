/*
 * Checks how the list of memories is sealed into its file and read back, and what happens when the
 * file or its salt is damaged. Changes go through the service and flush() writes them; reopen()
 * starts a new service that has only the folder to go by. Damaged content is put in place while no
 * service runs, since a service loads the file when it starts and can write when it ends. Problems
 * found at start arrive through the shared DataFileNotices, which a test empties with take()
 * before the step it wants to observe.
 */
#include "FileMode.h"
#include "MemoryFixture.h"

#include "core/DataFileNotices.h"
#include "core/JsonUtil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

using namespace memorytest;

TEST_F(MemoryTest, StartsEmptyWithoutMakingASaltThenSavesBothPrivately)
{
    // With a umask of 0 the modes seen below are the ones the code asks for. A umask of 077 would
    // turn 0666 into 0600 and hide a missing mode.
    testsupport::UmaskGuard open(0);
    // This call starts the service, so the two checks after it show that loading alone writes
    // neither file.
    EXPECT_TRUE(memory().items().isEmpty());
    EXPECT_FALSE(QFile::exists(saltPath()));
    EXPECT_FALSE(QFile::exists(memoryPath()));

    memory().add(u"Prefers concise answers"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
    memory().flush();
    EXPECT_EQ(QFile(saltPath()).size(), 32);
    EXPECT_EQ(testsupport::fileMode(saltPath()), 0600u);
    EXPECT_EQ(testsupport::fileMode(memoryPath()), 0600u);
    EXPECT_EQ(testsupport::fileMode(dir()), 0700u);
}

TEST_F(MemoryTest, RoundTripKeepsEveryFieldAndEachSaveIsANewBoxOfTheSameLength)
{
    MemoryItem item;
    item.text = u"Works on the \u00e9t\u00e9 project \U0001F600"_s;
    item.kind = MemoryKind::project;
    item.scopeFolderID = QUuid::createUuid();
    item.source = u"Planning"_s;
    // Quarters and halves are exact in binary, so the times can be compared for equality after the
    // round trip.
    item.createdAt = Timestamp {755'000'000.25};
    item.lastUsedAt = Timestamp {755'000'100.5};
    item.useCount = 3;
    item.confidence = 0.8;
    item.pinned = true;
    // Values that lose something when written with too few digits: 0.1 and a third have no exact
    // binary form, one is tiny and one lies close to the largest float.
    item.embedding = Embedding {0.1f, -1.0f / 3.0f, 1e-8f, 0.0f, 3.4e38f};
    MemoryItem bare;
    bare.text = u"Second"_s;
    bare.createdAt = Timestamp {1.0};
    memory().replaceItemsForTesting({item, bare});
    memory().flush();

    const std::optional<QByteArray> plain = openedFile();
    ASSERT_TRUE(plain);
    const QByteArray box1 = *AtomicFile::read(memoryPath());
    // Sealing adds a fixed 28 bytes to the plain text. That is why the 27-byte file in the next
    // test is too short to hold even an empty box.
    EXPECT_EQ(box1.size(), plain->size() + 28);
    // Absent values are left out, not written as null.
    const QJsonArray array = QJsonDocument::fromJson(*plain).array();
    EXPECT_FALSE(array.at(1).toObject().contains(u"embedding"_s));
    EXPECT_FALSE(array.at(1).toObject().contains(u"scopeFolderID"_s));
    EXPECT_FALSE(array.at(1).toObject().contains(u"lastUsedAt"_s));
    EXPECT_EQ(array.at(0).toObject().value(u"id"_s).toString(), JsonUtil::uuidText(item.id));

    reopen();
    ASSERT_EQ(memory().items().size(), 2);
    EXPECT_EQ(memory().items().at(0), item);
    EXPECT_EQ(memory().items().at(1), bare);

    // Two toggles leave the content as it was but still count as changes, so flush() writes again.
    // Equal plain text then gives a box of equal length but with other bytes.
    memory().togglePin(item.id);
    memory().togglePin(item.id);
    memory().flush();
    const QByteArray box2 = *AtomicFile::read(memoryPath());
    EXPECT_EQ(box2.size(), box1.size());
    EXPECT_NE(box2, box1);
}

// Whatever is wrong with the file, the list loads empty; a file that exists is kept aside at
// once, so the user hears of it at start, and the next save does not move anything more.
TEST_F(MemoryTest, UnreadableFilesLoadEmptyAndAreKeptAsideBeforeTheNextWrite)
{
    // The id and the text are all an entry needs to load, so each case below fails for its own
    // damage alone.
    const QByteArray goodPlain = R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","text":"x"}])";
    struct Case {
        const char *name;
        std::function<void()> prepare;
        bool keptAside;
    };
    const auto withFile = [this, goodPlain](std::function<QByteArray(QByteArray)> change) {
        // The inner function runs long after withFile has returned, so it holds its own copies of
        // the change and the plain text; references to them would dangle.
        return [this, change, goodPlain] {
            writeSealed(goodPlain);
            ASSERT_TRUE(AtomicFile::write(memoryPath(), change(*AtomicFile::read(memoryPath()))));
        };
    };
    const Case cases[] = {
        {"no file", [] {}, false},
        {"last byte changed", withFile([](QByteArray b) {
             // Flipping one bit is sure to change the byte, whatever its value was.
             b[b.size() - 1] = char(b[b.size() - 1] ^ 0x40);
             return b;
         }),
            true},
        {"27 bytes", withFile([](QByteArray b) { return b.first(27); }), true},
        {"empty file", withFile([](QByteArray) { return QByteArray(); }), true},
        {"sealed under another salt",
            [&] {
                writeSealed(goodPlain);
                QByteArray salt = *AtomicFile::read(saltPath());
                // The salt keeps its 32 bytes, so it is still usable but leads to another key.
                salt[0] = char(salt[0] ^ 1);
                ASSERT_TRUE(AtomicFile::write(saltPath(), salt));
            },
            true},
        {"not a JSON array", [&] { writeSealed(R"({"id":"x"})"); }, true},
        {"an object without text",
            [&] {
                // The first entry is fine. One bad entry makes the whole file unreadable; the good
                // ones are not loaded on their own.
                writeSealed(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","text":"ok"},)"
                            R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FE"}])");
            },
            true},
        {"an unknown kind",
            [&] {
                writeSealed(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","text":"a",)"
                            R"("kind":"person"}])");
            },
            true},
        {"a value of the wrong type",
            [&] {
                writeSealed(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","text":"a",)"
                            R"("pinned":"yes"}])");
            },
            true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The service goes before its folder does: ending it writes changes still pending, which
        // would otherwise land in the folder prepared for the next case.
        service.reset();
        QDir(dir()).removeRecursively();
        c.prepare();
        // Drops notices left by an earlier case, so that only those from this start are counted.
        DataFileNotices::instance().take();
        EXPECT_TRUE(reopen().items().isEmpty());
        EXPECT_EQ(setAside().size(), c.keptAside ? 1 : 0) << "kept aside at start";
        const QList<DataFileNotices::Notice> told = DataFileNotices::instance().take();
        EXPECT_EQ(told.size(), c.keptAside ? 1 : 0);
        if (!told.isEmpty()) {
            EXPECT_EQ(told[0].path, memoryPath());
        }
        memory().add(u"A new fact"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
        memory().flush();
        EXPECT_EQ(setAside().size(), c.keptAside ? 1 : 0);
        // Shows that the file written after the damage can be opened again and holds just the new
        // fact.
        EXPECT_EQ(reopen().items().size(), 1);
    }
}

// A salt of the wrong size is never replaced: the file sealed under it stays openable once the
// salt is mended, and nothing is written meanwhile.
TEST_F(MemoryTest, ASaltOfTheWrongSizeIsLeftAloneAndNothingIsSealed)
{
    // One byte too few and one too many. A longer salt is refused as well, not cut to 32.
    for (const int size : {31, 33}) {
        SCOPED_TRACE(size);
        service.reset();
        QDir(dir()).removeRecursively();
        QDir().mkpath(dir());
        const QByteArray salt(size, 's');
        ASSERT_TRUE(AtomicFile::write(saltPath(), salt));
        memory().add(u"A fact"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
        memory().flush();
        EXPECT_EQ(*AtomicFile::read(saltPath()), salt);
        EXPECT_FALSE(QFile::exists(memoryPath()));
    }
}

// With a salt that cannot be used nothing can be sealed: an add is refused in words that say
// so (it would show now and be gone after a restart), a write that fails says why, and the
// memory file sealed under the good salt is neither moved nor touched.
TEST_F(MemoryTest, AnUnusableSaltRefusesTheAddAndKeepsTheFileInPlace)
{
    const struct {
        const char *name;
        std::function<void(const QString &)> spoil;
        QString says;
    } cases[] = {
        {"wrong size",
            [](const QString &path) { ASSERT_TRUE(AtomicFile::write(path, "salt", 0600)); },
            u"key.salt holds 4 bytes instead of 32"_s},
        {"not readable (a folder)",
            [](const QString &path) {
                // A folder in place of the file exists but cannot be read as one, even by root,
                // for whom taking away read permission would change nothing.
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_TRUE(QDir().mkpath(path));
            },
            u"key.salt exists but cannot be read"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        QDir(dir()).removeRecursively();
        memory().add(u"Kept from before"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
        // Ending the service writes the pending fact, so the sealed file can be read right after
        // without a flush().
        service.reset();
        const QByteArray sealed = *AtomicFile::read(memoryPath());
        const QByteArray salt = *AtomicFile::read(saltPath());
        c.spoil(saltPath());

        DataFileNotices::instance().take();
        EXPECT_TRUE(reopen().items().isEmpty());
        const QList<DataFileNotices::Notice> told = DataFileNotices::instance().take();
        ASSERT_EQ(told.size(), 1);
        // The notice names the salt, not the memory file, and keptAs is empty because nothing was
        // moved.
        EXPECT_EQ(told[0].path, saltPath());
        EXPECT_TRUE(told[0].keptAs.isEmpty());
        EXPECT_TRUE(told[0].reason.contains(c.says)) << told[0].reason.toStdString();

        QSignalSpy failures(&memory().saver(), &DataFileSaver::failed);
        EXPECT_FALSE(memory().add(
            u"Added while broken"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0));
        EXPECT_TRUE(memory().items().isEmpty());
        EXPECT_TRUE(memory().lastError().startsWith(
            u"The memory was not added: it could not be encrypted. "_s))
            << memory().lastError().toStdString();
        EXPECT_TRUE(memory().lastError().contains(c.says)) << memory().lastError().toStdString();

        // A change that is not an add reaches the writer, which says what failed.
        memory().eraseAll();
        memory().flush();
        ASSERT_EQ(failures.size(), 1);
        const ServiceError failure = failures[0][0].value<ServiceError>();
        EXPECT_EQ(failure.kind, ServiceError::Kind::io);
        const QString error = failure.text;
        EXPECT_TRUE(error.contains(u"memories.enc: the memories could not be encrypted"_s))
            << error.toStdString();
        EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
        EXPECT_FALSE(error.contains(u"finite"_s)) << error.toStdString();

        EXPECT_TRUE(setAside().isEmpty());
        // Even eraseAll leaves the old file byte for byte as it was, since its replacement could
        // not be sealed.
        EXPECT_EQ(AtomicFile::read(memoryPath()), sealed);

        // Restored, the salt opens the file as it was.
        service.reset();
        // The salt path holds a folder or a file, depending on the case. Each of these two calls
        // removes one kind and does nothing to the other.
        QDir(saltPath()).removeRecursively();
        QFile::remove(saltPath());
        ASSERT_TRUE(AtomicFile::write(saltPath(), salt, 0600));
        EXPECT_EQ(texts(), QStringList {u"Kept from before"_s});
    }
}

TEST_F(MemoryTest, TolerantReadingFillsDefaults)
{
    // Moves the clock on from its starting value, so that a missing creation time is seen to
    // become the time of loading.
    clock.advance(1000);
    // The first entry leaves the optional keys out and the second sets them to null; both must
    // give the same defaults. The first id is in lower case, which is accepted too.
    writeSealed(R"([{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","text":"Only two keys"},)"
                R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FE","text":"Nulls","kind":null,)"
                R"("scopeFolderID":null,"source":null,"createdAt":null,"lastUsedAt":null,)"
                R"("useCount":null,"confidence":null,"pinned":null,"embedding":null}])");
    ASSERT_EQ(memory().items().size(), 2);
    for (const MemoryItem &item : memory().items()) {
        SCOPED_TRACE(item.text.toStdString());
        EXPECT_EQ(item.kind, MemoryKind::memory);
        EXPECT_EQ(item.source, u"manual"_s);
        EXPECT_EQ(item.createdAt, clock.peek());
        EXPECT_EQ(item.useCount, 0);
        EXPECT_EQ(item.confidence, 1.0);
        EXPECT_FALSE(item.pinned);
        EXPECT_FALSE(item.scopeFolderID);
        EXPECT_FALSE(item.lastUsedAt);
        EXPECT_FALSE(item.embedding);
    }
    EXPECT_EQ(memory().items().at(0).id, QUuid(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s));
}

// The key file and the memory file are sealed alike: each opens the other's box.
TEST_F(MemoryTest, TheKeyFileAndTheMemoryFileShareOneSealing)
{
    memory().add(u"A fact"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
    memory().flush();
    // The key is worked out here from the host id and the salt, apart from the service, so a
    // change to the sealing on the service's side alone would fail this test.
    const QByteArray key = Sealing::deriveKey(hostID(), *AtomicFile::read(saltPath()));
    const std::optional<QByteArray> plain = Sealing::open(*AtomicFile::read(memoryPath()), key);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->contains("\"text\":\"A fact\""));
}

} // namespace
