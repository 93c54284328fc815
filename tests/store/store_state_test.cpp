/*
 * Checks the store inside a whole ChatStack: which signals a change sends, which file it is
 * written to and when, what stays decoded in memory, and what a failed write leaves behind. A test
 * usually seeds files, opens a stack over them, attaches its spies, makes changes and then flushes
 * or lets the event loop run. The files are then read back and compared with the store's own
 * records, often byte for byte with a fresh encoding. Spies come after open(), so loading is not
 * counted, and flush() comes before the files are read, since changes are otherwise written later.
 */
#include "FileMode.h"
#include "StoreFixture.h"

#include "models/SearchText.h"

#include <QTest>
#include <QThreadPool>

#include <sys/stat.h>

namespace {

using namespace storetest;

// ---- notifications

// Counts what a view would hear.
struct Heard {
    // The lambdas hold `this` while the store and the selection are their context objects, so
    // destroying a Heard does not disconnect them. It must not be copied or moved, and nothing may
    // be emitted once it is gone.
    explicit Heard(testsupport::ChatStack &s)
    {
        QObject::connect(&s.store, &ConversationStore::conversationChanged, &s.store,
            [this](const QUuid &id) { changed.append(id); });
        QObject::connect(
            &s.store, &ConversationStore::conversationsReset, &s.store, [this] { ++resets; });
        // The signal without details, expected once beside each conversationChanged and once
        // beside each conversationsReset.
        QObject::connect(
            &s.store, &ConversationStore::conversationsChanged, &s.store, [this] { ++coarse; });
        QObject::connect(
            &s.store, &ConversationStore::foldersChanged, &s.store, [this] { ++folders; });
        QObject::connect(
            &s.selection, &ConversationSelection::changed, &s.selection, [this] { ++selection; });
    }
    // Kept in the order heard and with repeats, so a change announced twice fails the comparison.
    QList<QUuid> changed;
    int resets = 0;
    int coarse = 0;
    int folders = 0;
    int selection = 0;
};

// Each operation runs on two seeded conversations: the first has model "m" and one message, the
// second sits in the only folder.
struct NotifyCase {
    const char *name;
    std::function<void(testsupport::ChatStack &, const QUuid &first, const QUuid &second)>
        operation;
    // What is heard; the conversation ids are given by index into the store (0 = first).
    QList<int> changed;
    // These three are exact counts, so an extra signal fails a case just as a missing one does.
    int resets;
    int folders;
    int selection;
};

const NotifyCase kNotifyCases[] = {
    {"OneFieldNamesOneConversation",
        [](testsupport::ChatStack &s, const QUuid &, const QUuid &second) {
            // Expects the id alone: a changed field must not make a view rebuild its list.
            s.store.toggleFavourite(second);
        },
        {1}, 0, 0, 0},
    {"ANoOpChangeIsSilentButStillWrites",
        [](testsupport::ChatStack &s, const QUuid &first, const QUuid &) {
            // The first conversation was seeded with model "m", so this sets the value it already
            // has.
            s.store.setModel(first, u"m"_s);
        },
        {}, 0, 0, 0},
    {"NewConversationResetsTheListAndSelects",
        [](testsupport::ChatStack &s, const QUuid &, const QUuid &) { s.newConversation(); }, {}, 1,
        0, 1},
    {"DeletingAnUnselectedResetsOnly",
        [](testsupport::ChatStack &s, const QUuid &, const QUuid &second) {
            // The second conversation is not the selected one, so the list resets while the
            // selection stays silent.
            s.store.deleteConversation(second);
        },
        {}, 1, 0, 0},
    {"DeletingAnUnknownIdIsSilent",
        [](testsupport::ChatStack &s, const QUuid &, const QUuid &) {
            // A new random id matches no conversation in the store.
            s.store.deleteConversation(QUuid::createUuid());
        },
        {}, 0, 0, 0},
    {"MessageChangeNamesItsConversation",
        [](testsupport::ChatStack &s, const QUuid &first, const QUuid &) {
            // The change is inside a message, yet listeners are told the id of the conversation
            // holding it.
            s.store.toggleLike(first, s.store.conversation(first)->messages.first().id);
        },
        {0}, 0, 0, 0},
    {"TheSameChangeAgainIsSilent",
        [](testsupport::ChatStack &s, const QUuid &, const QUuid &second) {
            // Two equal calls, one expected id: the second finds 0.5 already set.
            s.store.setTemperature(second, 0.5);
            s.store.setTemperature(second, 0.5);
        },
        {1}, 0, 0, 0},
    {"DeletingAFolderNamesTheConversationsItMoves",
        [](testsupport::ChatStack &s, const QUuid &, const QUuid &) {
            // The second conversation loses its folder, so its id is announced as well as the
            // change of the folder list.
            s.store.deleteFolder(s.store.folders().first().id);
        },
        {1}, 0, 1, 0},
};

// GoogleTest finds this through the parameter's namespace and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const NotifyCase &c, std::ostream *os)
{
    *os << c.name;
}

class StoreNotifications : public StoreTest, public ::testing::WithParamInterface<NotifyCase> { };

TEST_P(StoreNotifications, EmitOnlyWhatReallyChanged)
{
    const NotifyCase &c = GetParam();
    ChatFolder f;
    f.name = u"F"_s;
    QList<ChatConversation> list(2);
    // The cases rely on this shape: the no-op needs model "m", the like needs a message, and the
    // folder's deletion needs a conversation inside.
    list[0].model = u"m"_s;
    list[0].messages.append(message(u"user"_s, u"hi"_s));
    list[1].folderID = f.id;
    seed(list, {f});
    auto stack = open();
    // Attached once the store has loaded, so only the operation is counted.
    Heard heard(*stack);
    c.operation(*stack, list[0].id, list[1].id);
    // Turns the indexes of the case into ids: {1} becomes the id of list[1], and {} means that no
    // conversation is named.
    QList<QUuid> expected;
    for (int i : c.changed)
        expected.append(list[i].id);
    EXPECT_EQ(heard.changed, expected);
    EXPECT_EQ(heard.resets, c.resets);
    // Deleting a conversation gives 0 ids + 1 reset = 1, and toggling a favourite gives 1 + 0 = 1.
    EXPECT_EQ(heard.coarse, int(expected.size()) + c.resets);
    EXPECT_EQ(heard.folders, c.folders);
    EXPECT_EQ(heard.selection, c.selection);
    stack->store.flush();
    // Whatever was announced, the file must equal a fresh encoding of the records in memory, byte
    // for byte.
    EXPECT_EQ(readDataFile(u"conversations.json"_s),
        *encodeConversations(testsupport::wholeConversations(stack->store)));
    EXPECT_TRUE(testsupport::keptBytesReadBack(stack->store));
}

// Case names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Store, StoreNotifications, ::testing::ValuesIn(kNotifyCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StoreTest, TurnStateSettersEmitOnlyOnChange)
{
    // Nothing is seeded, so the store is empty and no conversation is selected.
    auto stack = open();
    QSignalSpy saved(&stack->store, &ConversationStore::saved);
    QSignalSpy text(&stack->live, &LiveTurn::textChanged);
    QSignalSpy streaming(&stack->live, &LiveTurn::streamingChanged);
    QSignalSpy error(&stack->live, &LiveTurn::errorChanged);
    QSignalSpy selection(&stack->selection, &ConversationSelection::changed);
    // The second pass sets the same values again, so a setter that announces without comparing
    // would count 2.
    for (int i = 0; i < 2; ++i) {
        stack->live.setText(u"Hel"_s);
        stack->live.setStreaming(true);
        stack->live.setError(u"Boom"_s);
        // The selection is already empty, so even the first pass must stay silent.
        stack->selection.setID(std::nullopt);
    }
    EXPECT_EQ(text.count(), 1);
    EXPECT_EQ(streaming.count(), 1);
    EXPECT_EQ(error.count(), 1);
    EXPECT_EQ(selection.count(), 0);
    // Without the flush a write still waiting would go unseen, and the count of 0 would prove
    // little.
    stack->store.flush();
    EXPECT_EQ(saved.count(), 0) << "turn state is never stored";
}

// ---- stop

TEST_F(StoreTest, StopAnswersTheApprovalThenCancelsTheTurn)
{
    auto stack = open();
    QSignalSpy saved(&stack->store, &ConversationStore::saved);
    QStringList events;
    CancelToken turn;
    // The token, the approval's answer and the signal all write into one list, which makes their
    // order testable.
    turn.onCancel(&stack->live, [&] { events << u"turn cancelled"_s; });
    // From here the turn is busy, and it holds the token that stopStreaming has to cancel.
    stack->live.begin(QUuid::createUuid(), turn, nullptr);
    stack->live.setStreaming(true);
    stack->live.setText(u"partial"_s);
    // The callback notes the answer it is given; a stop has to answer false, as a tool must not
    // run after it.
    stack->live.setPendingApproval(PendingToolApproval(u"run_shell"_s, u"{}"_s,
        [&](bool allow) { events << (allow ? u"allowed"_s : u"declined"_s); }));
    // Connected after the approval was set, so setting it is not in the list and only the clearing
    // is.
    QObject::connect(&stack->live, &LiveTurn::pendingApprovalChanged, &stack->live,
        [&] { events << u"approval cleared"_s; });

    stack->service.stopStreaming();
    // The approval is answered first, then cleared, and only then is the turn cancelled.
    EXPECT_EQ(events, (QStringList {u"declined"_s, u"approval cleared"_s, u"turn cancelled"_s}));
    EXPECT_EQ(stack->live.pendingApproval().has_value(), false);
    EXPECT_TRUE(turn.isCancelled());
    // The turn ends itself: its state stays until then.
    EXPECT_TRUE(stack->live.isBusy());
    EXPECT_TRUE(stack->live.isStreaming());
    EXPECT_EQ(stack->live.text(), u"partial"_s);
    // A second stop meets a cancelled turn with no approval left; the turn remains until end() is
    // called.
    stack->service.stopStreaming();
    stack->live.end();
    EXPECT_FALSE(stack->live.isBusy());
    stack->store.flush();
    EXPECT_EQ(saved.count(), 0);
}

TEST_F(StoreTest, StopWithNothingRunningChangesNothing)
{
    auto stack = open();
    QSignalSpy saved(&stack->store, &ConversationStore::saved);
    QSignalSpy approval(&stack->live, &LiveTurn::pendingApprovalChanged);
    stack->service.stopStreaming();
    EXPECT_EQ(approval.count(), 0); // already none: no change to announce
    stack->store.flush();
    EXPECT_EQ(saved.count(), 0);
}

// ---- saving

// Nobody saves by hand: the changes of one event-loop turn are one snapshot, written once the
// turn is over.
TEST_F(StoreTest, ABurstOfChangesInOneTurnIsOneWrite)
{
    seed(QList<ChatConversation>(5), {});
    auto stack = open();
    QSignalSpy saved(&stack->store, &ConversationStore::saved);
    // Taken before the changes for its ids; the titles in it are out of date after the loop.
    const QList<ChatConversation> start = testsupport::wholeConversations(stack->store);
    const ChatConversation made = stack->newConversation();
    // Forty renames over five conversations: each is renamed eight times, and start[4] ends as
    // "Title 39" before it is deleted.
    for (int i = 0; i < 40; ++i)
        stack->store.renameConversation(start[i % 5].id, u"Title %1"_s.arg(i));
    stack->store.toggleFavourite(made.id);
    // The folder has to exist before the move, which needs its id.
    const std::optional<ChatFolder> folder = stack->store.addFolder(u"Work"_s, std::nullopt);
    ASSERT_TRUE(folder);
    stack->store.move(made.id, folder->id);
    stack->store.deleteConversation(start[4].id);
    EXPECT_EQ(saved.count(), 0) << "nothing is written while the turn goes on";

    // Two signals are awaited, one for each file, as the burst changed both conversations and
    // folders.
    ASSERT_TRUE(testsupport::waitUntil([&] { return saved.count() == 2; }));
    QTest::qWait(50); // a second save would have been queued behind the first
    EXPECT_EQ(testsupport::writesOf(saved, u"conversations.json"_s), 1);
    EXPECT_EQ(testsupport::writesOf(saved, u"folders.json"_s), 1);
    const auto [conversations, folders] = onDisk();
    EXPECT_EQ(conversations, testsupport::wholeConversations(stack->store));
    EXPECT_EQ(folders, stack->store.folders());
    // The new conversation stands at the front of the list, and its move into the folder was part
    // of the same write.
    EXPECT_EQ(conversations.first().folderID, folder->id);
}

// Each change is saved in the file that holds it: a reply never rewrites the folder tree, nor a
// new folder the conversations. Rewritten is replaced: another file stands under the name.
struct SavedFileCase {
    const char *name;
    std::function<void(ConversationStore &, const QUuid &conversation, const QUuid &folder)> change;
    // A conversation's record holds its folder's id, so moving it is a change of
    // conversations.json alone.
    bool conversationsWritten;
    // Deleting the folder sets only this one here, because the seeded conversation is not inside
    // it.
    bool foldersWritten;
};

const SavedFileCase kSavedFileCases[] = {
    {"MessageAppended",
        [](ConversationStore &s, const QUuid &c, const QUuid &) {
            s.appendMessage(c, message(u"assistant"_s, u"more"_s), true);
        },
        true, false},
    {"MessageLiked",
        [](ConversationStore &s, const QUuid &c, const QUuid &) {
            s.toggleLike(c, s.conversation(c)->messages.first().id);
        },
        true, false},
    {"ConversationMovedIntoAFolder",
        [](ConversationStore &s, const QUuid &c, const QUuid &f) { s.move(c, f); }, true, false},
    {"FolderAdded",
        [](ConversationStore &s, const QUuid &, const QUuid &f) { s.addFolder(u"Sub"_s, f); },
        false, true},
    {"FolderRenamed",
        [](ConversationStore &s, const QUuid &, const QUuid &f) { s.renameFolder(f, u"Work"_s); },
        false, true},
    {"EmptyFolderDeleted",
        [](ConversationStore &s, const QUuid &, const QUuid &f) { s.deleteFolder(f); }, false,
        true},
};

// Gives failure messages the case's name, as for NotifyCase.
void PrintTo(const SavedFileCase &c, std::ostream *os)
{
    *os << c.name;
}

class SavedFiles : public StoreTest, public ::testing::WithParamInterface<SavedFileCase> {
protected:
    //! Which file stands under the name now: a rewrite puts another in its place.
    ino_t fileID(const QString &name) const
    {
        // The keyword `struct` is needed, since a function of the same name hides the type.
        struct stat st { };
        // Gives 0 when the file is not there; the test rules that out first, or two missing files
        // would pass as unchanged.
        return ::stat(QFile::encodeName(dataFile(name)).constData(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST_P(SavedFiles, EachChangeRewritesOnlyItsOwnFile)
{
    const SavedFileCase &c = GetParam();
    ChatConversation conversation;
    conversation.messages.append(message(u"user"_s, u"hi"_s));
    ChatFolder folder;
    folder.name = u"Projects"_s;
    // Both files must exist beforehand, so that each has an identity to compare with.
    seed({conversation}, {folder});
    auto stack = open();
    QSignalSpy saved(&stack->store, &ConversationStore::saved);
    const ino_t conversationsFile = fileID(u"conversations.json"_s);
    const ino_t foldersFile = fileID(u"folders.json"_s);
    ASSERT_NE(conversationsFile, ino_t(0));
    ASSERT_NE(foldersFile, ino_t(0));

    // The folder is passed even to cases that only touch messages; they ignore it.
    c.change(stack->store, conversation.id, folder.id);
    stack->store.flush();
    EXPECT_EQ(
        testsupport::writesOf(saved, u"conversations.json"_s), c.conversationsWritten ? 1 : 0);
    EXPECT_EQ(testsupport::writesOf(saved, u"folders.json"_s), c.foldersWritten ? 1 : 0);
    // Checked besides the signals: a file rewritten without a report, or reported without being
    // replaced, fails here even if its bytes are the same.
    EXPECT_EQ(fileID(u"conversations.json"_s) != conversationsFile, c.conversationsWritten);
    EXPECT_EQ(fileID(u"folders.json"_s) != foldersFile, c.foldersWritten);
    const auto [conversations, folders] = onDisk();
    // Whichever file was left alone must still agree with memory, so a change may not be missing
    // from both.
    EXPECT_EQ(conversations, testsupport::wholeConversations(stack->store));
    EXPECT_EQ(folders, stack->store.folders());
}

INSTANTIATE_TEST_SUITE_P(Store, SavedFiles, ::testing::ValuesIn(kSavedFileCases),
    [](const auto &info) { return std::string(info.param.name); });

// A change of both files is on disk in conversations.json before folders.json is written: each
// time folders.json lands, no conversation on disk names a folder it lacks. Also when the change
// waits behind a write already running, and at flush.
struct BothFilesCase {
    const char *name;
    std::function<void(ConversationStore &, const QUuid &conversation, const QUuid &folder)> change;
};

const BothFilesCase kBothFilesCases[] = {
    {"FolderDeleted",
        [](ConversationStore &s, const QUuid &, const QUuid &f) { s.deleteFolder(f); }},
    {"FolderDeletedWhileAWriteRuns",
        [](ConversationStore &s, const QUuid &c, const QUuid &f) {
            // Gives the store something to write, so that the deletion below comes while that
            // write may still be running.
            s.renameConversation(c, u"Before the delete"_s);
            QCoreApplication::processEvents(); // that write starts
            s.deleteFolder(f);
        }},
    {"FolderDeletedThenFlushed",
        [](ConversationStore &s, const QUuid &, const QUuid &f) {
            // The deletion and the flush share one turn, so the flush itself has to keep the order
            // of the files.
            s.deleteFolder(f);
            s.flush();
        }},
    {"NewFolderAndAMoveIntoIt",
        [](ConversationStore &s, const QUuid &c, const QUuid &) {
            // The folder must be added first, since the move needs its id. Between the two writes
            // the conversation on disk names a folder not there yet, which a load would bring to
            // the top level; once folders.json lands they agree.
            s.move(c, s.addFolder(u"New"_s, std::nullopt)->id);
        }},
};

void PrintTo(const BothFilesCase &c, std::ostream *os)
{
    *os << c.name;
}

class BothFiles : public StoreTest, public ::testing::WithParamInterface<BothFilesCase> { };

TEST_P(BothFiles, ConversationsAreOnDiskFirst)
{
    // Large enough that its file takes a while to write.
    ChatFolder doomed;
    doomed.name = u"Doomed"_s;
    // 120 conversations of 12 messages with 2000 letters each come to 2,880,000 letters.
    QList<ChatConversation> seeded(120);
    for (qsizetype n = 0; n < seeded.size(); ++n) {
        for (int m = 0; m < 12; ++m)
            seeded[n].messages.append(message(u"user"_s, QString(2000, QChar(u'a' + m))));
        // Every second conversation, 60 in all, sits in the doomed folder, so deleting it changes
        // many records at once.
        if (n % 2)
            seeded[n].folderID = doomed.id;
    }
    seed(seeded, {doomed});
    auto stack = open();
    QStringList strays;
    int folderWrites = 0;
    // Looks at the disk as soon as a write of folders.json is reported, which is when a wrong
    // order of the two files would show.
    QObject::connect(
        &stack->store, &ConversationStore::saved, &stack->store, [&](const QString &file, bool ok) {
            // Reports for conversations.json and failed writes say nothing about the order and are
            // passed over.
            if (file != u"folders.json"_s || !ok)
                return;
            ++folderWrites;
            const auto [conversations, folders] = onDisk();
            // Collects each conversation on disk whose folder is missing from the folders on disk.
            for (const ChatConversation &c : conversations)
                if (c.folderID && std::ranges::none_of(folders, [&](const ChatFolder &f) {
                        return f.id == *c.folderID;
                    }))
                    strays << c.title;
        });

    GetParam().change(stack->store, seeded[0].id, doomed.id);
    // Each write is told as it ends.
    ASSERT_TRUE(testsupport::waitUntil([&] { return folderWrites > 0; }));
    // Ends whatever is still waiting, so a second write of folders.json would be counted below.
    stack->store.flush();
    EXPECT_EQ(folderWrites, 1);
    EXPECT_EQ(strays, QStringList()) << "in a folder folders.json no longer holds";
    const auto [conversations, folders] = onDisk();
    EXPECT_EQ(conversations, testsupport::wholeConversations(stack->store));
    EXPECT_EQ(folders, stack->store.folders());
}

INSTANTIATE_TEST_SUITE_P(Store, BothFiles, ::testing::ValuesIn(kBothFilesCases),
    [](const auto &info) { return std::string(info.param.name); });

// What a crash between the two files can leave: a conversation in a folder folders.json does not
// hold. It loads at the top level and is saved there; one in a folder that is there stays.
TEST_F(StoreTest, AConversationInAFolderThatIsNotThereLoadsAtTheTopLevel)
{
    ChatFolder kept;
    kept.name = u"Kept"_s;
    QList<ChatConversation> seeded(3);
    // A random id that matches no folder in folders.json.
    seeded[0].folderID = QUuid::createUuid();
    // The favourite mark and the message show that only the folder is dropped from the record.
    seeded[0].favourite = true;
    seeded[0].messages.append(message(u"user"_s, u"hello"_s));
    seeded[1].folderID = kept.id;
    // Differs from the seeded records in the lost folder alone.
    QList<ChatConversation> expected = seeded;
    expected[0].folderID.reset();
    // The order matters: the second round also clears expected[1], which the first round still
    // needs in its folder.
    for (const bool foldersFile : {true, false}) {
        SCOPED_TRACE(foldersFile ? "folders.json lacks the folder" : "no folders.json");
        // Seeded in each round, because the store of the round before has saved the corrected
        // records.
        seed(seeded, {kept});
        if (!foldersFile) {
            ASSERT_TRUE(QFile::remove(dataFile(u"folders.json"_s)));
            // With no folders.json even the kept folder is unknown, so its conversation moves to
            // the top level too.
            expected[1].folderID.reset();
        }
        {
            // Nothing is changed or flushed in this block, so the corrected records reach the disk
            // through the store's own save, finished at the latest when it is destroyed.
            auto stack = open();
            EXPECT_EQ(testsupport::wholeConversations(stack->store), expected);
            EXPECT_EQ(stack->selection.id(), seeded[0].id);
        }
        EXPECT_EQ(onDisk().first, expected);
        // A lost folder is repaired on load and does not make the file count as unreadable.
        EXPECT_TRUE(setAsideFiles().isEmpty());
    }
}

TEST_F(StoreTest, AChangeThenFlushIsOnDisk)
{
    auto stack = open();
    QSignalSpy saved(&stack->store, &ConversationStore::saved);
    // The creation and the rename fall in one turn, so they are expected as a single write.
    const ChatConversation made = stack->newConversation();
    stack->store.renameConversation(made.id, u"Kept"_s);
    stack->store.flush(); // no event-loop turn in between
    const auto [conversations, folders] = onDisk();
    ASSERT_EQ(conversations.size(), 1);
    EXPECT_EQ(conversations.first().title, u"Kept"_s);
    EXPECT_EQ(testsupport::writesOf(saved, u"conversations.json"_s), 1);
    EXPECT_EQ(saved.count(), 1) << "no folder changed";
}

TEST_F(StoreTest, BurstsOfChangesCoalesceAndTheLastStateIsOnDisk)
{
    seed(QList<ChatConversation>(50), {});
    auto stack = open();
    QSignalSpy saved(&stack->store, &ConversationStore::saved);
    const QList<ChatConversation> start = testsupport::wholeConversations(stack->store);
    // Each of the 50 conversations is renamed six times; the last rename, i = 299, falls on index
    // 299 % 50 = 49.
    for (int i = 0; i < 300; ++i)
        stack->store.renameConversation(start[i % 50].id, u"Title %1"_s.arg(i));
    stack->store.flush();
    // The first write runs while the other 299 snapshots replace each other: one more write.
    EXPECT_LE(testsupport::writesOf(saved, u"conversations.json"_s), 2);
    // With the upper bound this allows one or two writes, depending on whether one had started
    // before the last change.
    EXPECT_GE(testsupport::writesOf(saved, u"conversations.json"_s), 1);
    EXPECT_EQ(testsupport::writesOf(saved, u"folders.json"_s), 0);
    const auto [conversations, folders] = onDisk();
    EXPECT_EQ(conversations, testsupport::wholeConversations(stack->store));
    EXPECT_EQ(conversations[49].title, u"Title 299"_s);
}

// A conversation that did not change is copied into the next file as the bytes it was read
// from; one whose bytes would not read back as its record (a message the clock dated) is
// encoded, so its date holds from then on.
TEST_F(StoreTest, ASaveCopiesTheConversationsThatDidNotChange)
{
    // Encodes a list of one and takes off the brackets around it: "[{}]" has 4 bytes, and 2 bytes
    // from index 1 give "{}".
    const auto encoded = [](const ChatConversation &c) {
        const QByteArray array = *encodeConversations({c});
        return array.sliced(1, array.size() - 2);
    };
    QList<ChatConversation> seeded(3);
    for (ChatConversation &c : seeded)
        c.messages = {message(u"user"_s, u"hello"_s), message(u"assistant"_s, u"hi"_s)};
    const QByteArray first = encoded(seeded[0]);
    const QByteArray third = encoded(seeded[2]);
    // A space after each colon leaves the JSON readable but unlike the encoder's own bytes, so
    // finding it in the next file proves a copy.
    const QByteArray spaced = QByteArray(encoded(seeded[1])).replace(":", ": ");
    // Drops the date from both messages, so the clock has to date them when they are read.
    const QByteArray undated
        = QByteArray(encoded(seeded[1])).replace(R"("timestamp":700000000,)", "");
    // If the encoder wrote the field in another way, the replacement would find nothing and the
    // second case would test nothing.
    ASSERT_NE(undated, encoded(seeded[1]));
    const struct {
        const char *name;
        QByteArray second;
        bool copied;
    } cases[] = {
        {"written otherwise than our encoder writes", spaced, true},
        {"a message without its date", undated, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Put together by hand, since seeding through the encoder would lose the unusual spelling
        // in the middle.
        writeDataFile(u"conversations.json"_s, "[" + first + "," + c.second + "," + third + "]");
        {
            auto stack = open();
            ASSERT_EQ(testsupport::wholeConversations(stack->store).size(), 3);
            // Some change is needed for a save to happen; it falls on the first conversation,
            // leaving the second and third to be copied.
            stack->store.toggleFavourite(seeded[0].id);
            stack->store.flush();
            const QByteArray written = readDataFile(u"conversations.json"_s);
            EXPECT_EQ(written.contains(c.second), c.copied);
            EXPECT_FALSE(written.contains(first)) << "the changed one is encoded again";
            EXPECT_TRUE(written.contains(third));
            // Only then can the whole file equal a fresh encoding; a copied record keeps its extra
            // spaces and would differ.
            if (!c.copied) {
                EXPECT_EQ(
                    written, *encodeConversations(testsupport::wholeConversations(stack->store)));
            }
            EXPECT_TRUE(testsupport::keptBytesReadBack(stack->store));
            // Had the date been left out again, a later reading would take the new time and differ
            // from the record in memory.
            clock.advance(60);
            EXPECT_TRUE(onDisk().first == testsupport::wholeConversations(stack->store))
                << "dates hold";
        }
    }
}

// Changes that land while a save runs are written by the next one: the bytes a save produced
// are kept only for records that did not change meanwhile.
TEST_F(StoreTest, AConversationChangedWhileASaveRunsIsWrittenAtTheNext)
{
    // 60 conversations of 20 messages with 2000 letters each, 2,400,000 letters, so that a save
    // has a chance to overlap the next change.
    QList<ChatConversation> seeded(60);
    for (ChatConversation &c : seeded)
        for (int i = 0; i < 20; ++i)
            c.messages.append(message(u"user"_s, QString(2000, QChar(u'a' + i))));
    seed(seeded, {});
    auto stack = open();
    QSignalSpy saved(&stack->store, &ConversationStore::saved);
    for (int round = 0; round < 30; ++round) {
        // Only the first seven conversations change, again and again; the other 53 should be
        // carried over as they are.
        const QUuid id = seeded[round % 7].id;
        stack->store.appendMessage(id, message(u"assistant"_s, u"round %1"_s.arg(round)), true);
        // Waits of 0, 1 and 2 ms in turn let the rename below fall at different moments of the
        // save that holds the new message.
        QTest::qWait(round % 3); // the save starts at the end of the turn and runs on a worker
        stack->store.renameConversation(id, u"Round %1"_s.arg(round));
    }
    stack->store.flush();
    const auto conversationSaves
        = std::count_if(saved.cbegin(), saved.cend(), [](const QList<QVariant> &args) {
              return args.at(0).toString() == u"conversations.json"_s;
          });
    // At least two saves are needed, or bytes kept from one would never be used by the next.
    EXPECT_GE(conversationSaves, 2);
    // Bytes kept for a record renamed during its save would put the old title in this file.
    EXPECT_EQ(readDataFile(u"conversations.json"_s),
        *encodeConversations(testsupport::wholeConversations(stack->store)));
    EXPECT_TRUE(testsupport::keptBytesReadBack(stack->store));
    EXPECT_TRUE(onDisk().first == testsupport::wholeConversations(stack->store));
}

// A large store stands in memory about once: a conversation not read lately keeps only the
// bytes it was stored as, and gives its messages back whole when read or changed.
TEST_F(StoreTest, ClosedConversationsHoldOnlyTheirBytesAndGiveTheirMessagesBack)
{
    // Ten conversations with three messages each, every message costing 0.25 with 10 tokens in and
    // 20 out; the last conversation alone has a letter beyond ASCII.
    QList<ChatConversation> seeded(10);
    for (qsizetype n = 0; n < seeded.size(); ++n)
        for (int i = 0; i < 3; ++i)
            seeded[n].messages.append(message(u"user"_s,
                (n == 9 ? u"caf\u00e9 %1 %2 "_s : u"text %1 %2 "_s).arg(n).arg(i)
                    + u"said again and again, "_s.repeated(8),
                0.25, 10, 20));
    seed(seeded, {});
    auto stack = open();
    ConversationStore &store = stack->store;
    const ConversationStoreProbe probe(store);
    // The closed ones' bytes are packed on a worker, once the event loop runs.
    QCoreApplication::processEvents();
    // The order matters: processEvents() hands the work to the pool, and the wait then lets it
    // finish before anything is looked at.
    QThreadPool::globalInstance()->waitForDone();
    // Lists the indexes whose stored bytes are packed, in rising order.
    const auto packed = [&] {
        QList<qsizetype> out;
        for (qsizetype n = 0; n < store.entries().size(); ++n)
            if (probe.isPacked(n))
                out.append(n);
        return out;
    };
    EXPECT_EQ(packed(), (QList<qsizetype> {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    EXPECT_LE(testsupport::openCount(store), 1)
        << "nothing but the shown conversation is decoded at load";
    for (qsizetype n = 0; n < seeded.size(); ++n) {
        // Index 0 is left out, because it may be the shown conversation and thus decoded.
        if (n > 0) {
            EXPECT_FALSE(probe.isOpen(n));
            EXPECT_TRUE(probe.record(n).messages.isEmpty());
        }
        // The sums must be there although the messages are not decoded, so totals need no reading
        // of closed conversations.
        EXPECT_EQ(store.entries().at(n).sums, ConversationSums::of(seeded.at(n).messages));
        // Folded as it was read, so the sidebar need not read it again; a text beyond ASCII is
        // left to the sidebar's worker.
        const std::optional<PackedBytes> text = store.entries().at(n).searchText;
        // Compared unpacked with a text made from the seeded title and messages; the last
        // conversation must have none.
        EXPECT_EQ(text ? std::optional(text->unpacked()) : std::nullopt,
            n == 9 ? std::nullopt
                   : std::optional(SearchText::of(seeded.at(n).title, seeded.at(n).messages)));
        // The test of n comes first, as the last conversation has no text to dereference.
        EXPECT_TRUE(n == 9 || text->packed) << "held packed";
    }
    // 10 conversations × 3 messages × 0.25 = 7.5, and likewise 30 × 10 = 300 tokens in and 30 × 20
    // = 600 out.
    EXPECT_DOUBLE_EQ(store.totalUsageCost(), 7.5);
    EXPECT_EQ(store.totalTokens(), (ConversationStore::TokenTotals {300, 600}));

    for (const ChatConversation &c : std::as_const(seeded))
        EXPECT_EQ(store.conversation(c.id), c);
    // Read in the order 0 to 9, so 4 to 9 stay decoded and the earlier ones are closed again.
    EXPECT_EQ(testsupport::openCount(store), 6) << "only the conversations read last stay decoded";
    // The changes that follow are meant to meet a closed conversation; were this one open, they
    // would prove less.
    ASSERT_TRUE(probe.record(0).messages.isEmpty());

    // Changed while closed, and closed again after the save: nothing of it is lost.
    store.renameConversation(seeded[0].id, u"Renamed"_s);
    store.move(seeded[1].id, QUuid::createUuid());
    store.appendMessage(seeded[2].id, message(u"assistant"_s, u"later"_s), false);
    store.flush();
    // Seven conversations are read, more than the six that stay decoded, which closes the three
    // just changed.
    for (qsizetype n = 3; n < seeded.size(); ++n)
        store.conversation(seeded[n].id);
    EXPECT_TRUE(probe.record(0).messages.isEmpty());
    EXPECT_FALSE(store.entries().at(0).searchText.has_value())
        << "a changed conversation's text is not kept";
    EXPECT_TRUE(testsupport::keptBytesReadBack(store));
    // The same checks run on the records in memory and on those in the file, so a loss on either
    // side shows.
    for (const QList<ChatConversation> &records :
        {testsupport::wholeConversations(store), onDisk().first}) {
        ASSERT_EQ(records.size(), 10);
        EXPECT_EQ(records[0].title, u"Renamed"_s);
        EXPECT_EQ(records[0].messages, seeded[0].messages);
        EXPECT_EQ(records[1].messages, seeded[1].messages);
        // Three seeded messages and the one appended while the conversation was closed.
        ASSERT_EQ(records[2].messages.size(), 4);
        EXPECT_EQ(records[2].messages.last().content, u"later"_s);
    }
    EXPECT_EQ(store.conversation(seeded[2].id)->messages.size(), 4);

    // Those closed after the save are packed too, and a save writes them out whole.
    QThreadPool::globalInstance()->waitForDone();
    // The renamed conversation was encoded anew by the save, and those new bytes have to be packed
    // as well.
    EXPECT_TRUE(packed().contains(0));
    // Changes another conversation, so the packed ones must go into the file from their packed
    // bytes.
    store.toggleFavourite(seeded[9].id);
    store.flush();
    EXPECT_EQ(onDisk().first, testsupport::wholeConversations(store));
}

TEST_F(StoreTest, WritesFinishOnTheirOwnAndAtDestruction)
{
    ChatConversation made;
    {
        auto stack = open();
        QSignalSpy saved(&stack->store, &ConversationStore::saved);
        made = stack->newConversation();
        // Written in the background while the event loop runs.
        ASSERT_TRUE(testsupport::waitUntil([&] { return saved.count() == 1; }));
        // The second argument of saved() tells whether the write succeeded.
        EXPECT_EQ(saved.at(0).at(1).toBool(), true);
        // Leaves a change unsaved when the block ends, so the store's destruction has to write it.
        stack->store.toggleFavourite(made.id);
        // Not flushed: destruction waits for the write.
    }
    const auto [conversations, folders] = onDisk();
    ASSERT_EQ(conversations.size(), 1);
    EXPECT_TRUE(conversations.first().favourite);
}

// The data folder replaced by a file: every write fails (mode bits would not stop root).
TEST_F(StoreTest, FailedWriteIsReportedOnceAndRetriedAtTheNextChange)
{
    auto stack = open();
    const QString dir = tempEnv.appDataDir();
    ASSERT_TRUE(QDir(dir).removeRecursively());
    {
        // A plain file under the folder's name makes every path below it fail to open, for root as
        // well.
        QFile blocker(dir);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QSignalSpy saved(&stack->store, &ConversationStore::saved);

    const ChatConversation first = stack->newConversation();
    stack->store.flush();
    // The store's failure reaches the user through the error of the live turn, which must name the
    // file but not where it lies.
    const QString error = stack->live.error();
    EXPECT_TRUE(error.contains(u"conversations.json"_s)) << error.toStdString();
    EXPECT_FALSE(error.contains(tempEnv.home())) << "no path in the sentence";
    EXPECT_EQ(saved.count(), 1) << "no folder changed";
    // The write is still announced, with false as its result.
    EXPECT_FALSE(saved.at(0).at(1).toBool());
    EXPECT_EQ(testsupport::wholeConversations(stack->store).size(), 1)
        << "the change stays in memory";

    // Still failing: not reported again.
    stack->live.setError(QString());
    stack->store.renameConversation(first.id, u"Second change"_s);
    stack->store.flush();
    // The error was cleared by hand before this second failure, so an empty text shows that it was
    // not set again.
    EXPECT_EQ(stack->live.error(), QString());

    // The folder is back: the next change writes everything kept in memory.
    ASSERT_TRUE(QFile::remove(dir));
    ASSERT_TRUE(QDir().mkpath(dir));
    // Only the favourite changes here, yet the title from the failed save must reach the disk too.
    stack->store.toggleFavourite(first.id);
    stack->store.flush();
    EXPECT_TRUE(saved.last().at(1).toBool());
    const auto [conversations, folders] = onDisk();
    ASSERT_EQ(conversations.size(), 1);
    EXPECT_EQ(conversations.first().title, u"Second change"_s);
    EXPECT_TRUE(conversations.first().favourite);

    // A later failure is reported again.
    ASSERT_TRUE(QDir(dir).removeRecursively());
    {
        QFile blocker(dir);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    stack->store.toggleFavourite(first.id);
    stack->store.flush();
    // The successful save in between ended the silence, so a new failure counts as the first
    // again.
    EXPECT_FALSE(stack->live.error().isEmpty());
    ASSERT_TRUE(QFile::remove(dir));
}

// A large store is written while it is encoded; a save that fails on the way (the disk fills
// up) leaves the last complete file and is reported, and the next change saves everything.
TEST_F(StoreTest, SaveFailingMidwayKeepsTheOldFileAndIsReported)
{
    // 300 conversations × 10 messages × 4000 letters are 12,000,000 bytes before any JSON around
    // them.
    QList<ChatConversation> list(300);
    for (ChatConversation &c : list) {
        for (int m = 0; m < 10; ++m)
            c.messages.append(message(u"user"_s, QString(4000, QChar(u'a' + m)) + u" \u00e9"_s));
    }
    seed(list, {});
    const QByteArray good = readDataFile(u"conversations.json"_s);
    ASSERT_GT(good.size(), 12'000'000);
    auto stack = open();
    ASSERT_EQ(testsupport::wholeConversations(stack->store).size(), 300);
    {
        // Half the size of the good file lets the write begin and then fail partway. The block
        // ends the limit before the next save, which has to succeed.
        const testsupport::FileSizeLimit limit(rlim_t(good.size() / 2));
        stack->store.toggleFavourite(list[7].id);
        stack->store.flush();
    }
    EXPECT_TRUE(stack->live.error().contains(u"conversations.json"_s))
        << stack->live.error().toStdString();
    // Compared as a bool, so a failure does not print two texts of twelve million bytes.
    EXPECT_TRUE(readDataFile(u"conversations.json"_s) == good) << "the last good file stays";
    // The temporary names begin with a dot, so without QDir::Hidden the list would be empty
    // whatever was left.
    EXPECT_EQ(QDir(tempEnv.appDataDir()).entryList({u".*.tmp-*"_s}, QDir::Files | QDir::Hidden),
        QStringList())
        << "no temporary file is left";

    stack->store.renameConversation(list[8].id, u"Renamed"_s);
    stack->store.flush();
    const auto [conversations, folders] = onDisk();
    ASSERT_EQ(conversations.size(), 300);
    // This change belonged to the failed save and was not made again; it must have been kept in
    // memory.
    EXPECT_TRUE(conversations[7].favourite);
    EXPECT_EQ(conversations[8].title, u"Renamed"_s);
}

// setTemperature refuses such a number; a message's cost is taken as the reply gave it.
TEST_F(StoreTest, NonFiniteNumberInARecordIsReportedNotWrittenAsGarbage)
{
    auto stack = open();
    const ChatConversation c = stack->newConversation();
    // Makes a good file first, so there is something that the failing save could spoil.
    stack->store.flush();
    const QByteArray good = readDataFile(u"conversations.json"_s);
    // JSON has no way to write infinity, so the record cannot be encoded and the whole save has to
    // fail.
    stack->store.appendMessage(c.id,
        message(u"assistant"_s, u"priceless"_s, std::numeric_limits<double>::infinity()), false);
    stack->store.flush();
    EXPECT_TRUE(stack->live.error().contains(u"conversations.json"_s));
    EXPECT_EQ(readDataFile(u"conversations.json"_s), good) << "the last good file stays";
}

} // namespace
