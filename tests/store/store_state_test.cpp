#include "FileMode.h"
#include "StoreFixture.h"

#include <QTest>

namespace {

using namespace storetest;

// ---- notifications

// Counts what a view would hear.
struct Heard {
    explicit Heard(AIChatService &s)
    {
        QObject::connect(&s, &AIChatService::conversationChanged, &s,
            [this](const QUuid &id) { changed.append(id); });
        QObject::connect(&s, &AIChatService::conversationsReset, &s, [this] { ++resets; });
        QObject::connect(&s, &AIChatService::conversationsChanged, &s, [this] { ++coarse; });
        QObject::connect(&s, &AIChatService::foldersChanged, &s, [this] { ++folders; });
        QObject::connect(
            &s, &AIChatService::selectedConversationIDChanged, &s, [this] { ++selection; });
    }
    QList<QUuid> changed;
    int resets = 0;
    int coarse = 0;
    int folders = 0;
    int selection = 0;
};

struct NotifyCase {
    const char *name;
    std::function<void(AIChatService &, const QUuid &first, const QUuid &second)> operation;
    // What is heard; the conversation ids are given by index into the store (0 = first).
    QList<int> changed;
    int resets;
    int folders;
    int selection;
};

const NotifyCase kNotifyCases[] = {
    {"OneFieldNamesOneConversation",
        [](AIChatService &s, const QUuid &, const QUuid &second) { s.toggleFavourite(second); },
        {1}, 0, 0, 0},
    {"ANoOpChangeIsSilentButStillWrites",
        [](AIChatService &s, const QUuid &first, const QUuid &) { s.updateModel(u"m"_s, first); },
        {}, 0, 0, 0},
    {"NewConversationResetsTheListAndSelects",
        [](AIChatService &s, const QUuid &, const QUuid &) { s.newConversation(); }, {}, 1, 0, 1},
    {"DeletingAnUnselectedResetsOnly",
        [](AIChatService &s, const QUuid &, const QUuid &second) { s.deleteConversation(second); },
        {}, 1, 0, 0},
    {"DeletingAnUnknownIdIsSilent",
        [](AIChatService &s, const QUuid &, const QUuid &) {
            s.deleteConversation(QUuid::createUuid());
        },
        {}, 0, 0, 0},
    {"MessageChangeNamesItsConversation",
        [](AIChatService &s, const QUuid &first, const QUuid &) {
            s.toggleLike(s.conversations().first().messages.first().id, first);
        },
        {0}, 0, 0, 0},
    {"DirectChangeThroughUpdateConversation",
        [](AIChatService &s, const QUuid &, const QUuid &second) {
            s.store().updateConversation(
                second, [](ChatConversation &c) { c.memoryEnabled = false; });
            s.store().updateConversation(
                second, [](ChatConversation &c) { c.memoryEnabled = false; });
        },
        {1}, 0, 0, 0},
    {"DeletingAFolderNamesTheConversationsItMoves",
        [](AIChatService &s, const QUuid &, const QUuid &) {
            s.deleteFolder(s.folders().first().id);
        },
        {1}, 0, 1, 0},
};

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
    list[0].model = u"m"_s;
    list[0].messages.append(message(u"user"_s, u"hi"_s));
    list[1].folderID = f.id;
    seed(list, {f});
    auto store = open();
    Heard heard(*store);
    c.operation(*store, list[0].id, list[1].id);
    QList<QUuid> expected;
    for (int i : c.changed)
        expected.append(list[i].id);
    EXPECT_EQ(heard.changed, expected);
    EXPECT_EQ(heard.resets, c.resets);
    EXPECT_EQ(heard.coarse, int(expected.size()) + c.resets);
    EXPECT_EQ(heard.folders, c.folders);
    EXPECT_EQ(heard.selection, c.selection);
}

INSTANTIATE_TEST_SUITE_P(Store, StoreNotifications, ::testing::ValuesIn(kNotifyCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StoreTest, TurnStateSettersEmitOnlyOnChange)
{
    auto store = open();
    QSignalSpy text(store.get(), &AIChatService::streamingTextChanged);
    QSignalSpy streaming(store.get(), &AIChatService::isStreamingChanged);
    QSignalSpy error(store.get(), &AIChatService::lastErrorChanged);
    QSignalSpy selection(store.get(), &AIChatService::selectedConversationIDChanged);
    for (int i = 0; i < 2; ++i) {
        store->setStreamingText(u"Hel"_s);
        store->setIsStreaming(true);
        store->setLastError(u"Boom"_s);
        store->setSelectedConversationID(std::nullopt);
    }
    EXPECT_EQ(text.count(), 1);
    EXPECT_EQ(streaming.count(), 1);
    EXPECT_EQ(error.count(), 1);
    EXPECT_EQ(selection.count(), 0);
    store->flush();
    EXPECT_EQ(store->writeCount(), 0u) << "turn state is never stored";
}

// ---- stop

TEST_F(StoreTest, StopAnswersTheApprovalThenCancelsTheTurn)
{
    auto store = open();
    QStringList events;
    CancelToken turn;
    turn.onCancel(store.get(), [&] { events << u"turn cancelled"_s; });
    store->live().begin(QUuid::createUuid(), turn, nullptr);
    store->setIsStreaming(true);
    store->setStreamingText(u"partial"_s);
    store->setPendingApproval(PendingToolApproval(u"run_shell"_s, u"{}"_s,
        [&](bool allow) { events << (allow ? u"allowed"_s : u"declined"_s); }));
    QObject::connect(store.get(), &AIChatService::pendingApprovalChanged, store.get(),
        [&] { events << u"approval cleared"_s; });

    store->stopStreaming();
    EXPECT_EQ(events, (QStringList {u"declined"_s, u"approval cleared"_s, u"turn cancelled"_s}));
    EXPECT_EQ(store->pendingApproval().has_value(), false);
    EXPECT_TRUE(turn.isCancelled());
    // The turn ends itself: its state stays until then.
    EXPECT_TRUE(store->isBusy());
    EXPECT_TRUE(store->isStreaming());
    EXPECT_EQ(store->streamingText(), u"partial"_s);
    store->stopStreaming();
    store->live().end();
    EXPECT_FALSE(store->isBusy());
    store->flush();
    EXPECT_EQ(store->writeCount(), 0u);
}

TEST_F(StoreTest, StopWithNothingRunningChangesNothing)
{
    auto store = open();
    QSignalSpy approval(store.get(), &AIChatService::pendingApprovalChanged);
    store->stopStreaming();
    EXPECT_EQ(approval.count(), 0); // already none: no change to announce
    store->flush();
    EXPECT_EQ(store->writeCount(), 0u);
}

// ---- saving

// Nobody saves by hand: the changes of one event-loop turn are one snapshot, written once the
// turn is over.
TEST_F(StoreTest, ABurstOfChangesInOneTurnIsOneWrite)
{
    seed(QList<ChatConversation>(5), {});
    auto store = open();
    QSignalSpy saved(store.get(), &AIChatService::saved);
    const QList<ChatConversation> start = store->conversations();
    const ChatConversation made = store->newConversation();
    for (int i = 0; i < 40; ++i)
        store->renameConversation(start[i % 5].id, u"Title %1"_s.arg(i));
    store->toggleFavourite(made.id);
    const std::optional<ChatFolder> folder = store->addFolder(u"Work"_s, std::nullopt);
    ASSERT_TRUE(folder);
    store->move(made.id, folder->id);
    store->deleteConversation(start[4].id);
    EXPECT_EQ(store->writeCount(), 0u) << "nothing is written while the turn goes on";

    ASSERT_TRUE(testsupport::waitUntil([&] { return saved.count() == 2; }));
    QTest::qWait(50); // a second save would have been queued behind the first
    EXPECT_EQ(store->writeCount(), 2u) << "one write of each file";
    const auto [conversations, folders] = onDisk();
    EXPECT_EQ(conversations, store->conversations());
    EXPECT_EQ(folders, store->folders());
    EXPECT_EQ(conversations.first().folderID, folder->id);
}

TEST_F(StoreTest, AChangeThenFlushIsOnDisk)
{
    auto store = open();
    const ChatConversation made = store->newConversation();
    store->renameConversation(made.id, u"Kept"_s);
    store->flush(); // no event-loop turn in between
    const auto [conversations, folders] = onDisk();
    ASSERT_EQ(conversations.size(), 1);
    EXPECT_EQ(conversations.first().title, u"Kept"_s);
    EXPECT_EQ(store->writeCount(), 2u);
}

TEST_F(StoreTest, BurstsOfChangesCoalesceAndTheLastStateIsOnDisk)
{
    seed(QList<ChatConversation>(50), {});
    auto store = open();
    const QList<ChatConversation> start = store->conversations();
    for (int i = 0; i < 300; ++i)
        store->renameConversation(start[i % 50].id, u"Title %1"_s.arg(i));
    store->flush();
    // The first write runs while the other 299 snapshots replace each other: one more write.
    EXPECT_LE(store->writeCount(), 4u);
    EXPECT_GE(store->writeCount(), 2u);
    const auto [conversations, folders] = onDisk();
    EXPECT_EQ(conversations, store->conversations());
    EXPECT_EQ(conversations[49].title, u"Title 299"_s);
}

TEST_F(StoreTest, WritesFinishOnTheirOwnAndAtDestruction)
{
    ChatConversation made;
    {
        auto store = open();
        QSignalSpy saved(store.get(), &AIChatService::saved);
        made = store->newConversation();
        // Written in the background while the event loop runs.
        ASSERT_TRUE(testsupport::waitUntil([&] { return saved.count() == 2; }));
        EXPECT_EQ(saved.at(0).at(1).toBool(), true);
        store->toggleFavourite(made.id);
        // Not flushed: destruction waits for the write.
    }
    const auto [conversations, folders] = onDisk();
    ASSERT_EQ(conversations.size(), 1);
    EXPECT_TRUE(conversations.first().favourite);
}

// The data folder replaced by a file: every write fails (mode bits would not stop root).
TEST_F(StoreTest, FailedWriteIsReportedOnceAndRetriedAtTheNextChange)
{
    auto store = open();
    const QString dir = tempEnv.appDataDir();
    ASSERT_TRUE(QDir(dir).removeRecursively());
    {
        QFile blocker(dir);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QSignalSpy saved(store.get(), &AIChatService::saved);

    const ChatConversation first = store->newConversation();
    store->flush();
    const QString error = store->lastError();
    // Both files fail; the one that failed first is named.
    EXPECT_TRUE(error.contains(u"conversations.json"_s) || error.contains(u"folders.json"_s))
        << error.toStdString();
    EXPECT_FALSE(error.contains(tempEnv.home())) << "no path in the sentence";
    EXPECT_EQ(saved.count(), 2);
    EXPECT_FALSE(saved.at(0).at(1).toBool());
    EXPECT_EQ(store->conversations().size(), 1) << "the change stays in memory";

    // Still failing: not reported again.
    store->setLastError(QString());
    store->renameConversation(first.id, u"Second change"_s);
    store->flush();
    EXPECT_EQ(store->lastError(), QString());

    // The folder is back: the next change writes everything kept in memory.
    ASSERT_TRUE(QFile::remove(dir));
    ASSERT_TRUE(QDir().mkpath(dir));
    store->toggleFavourite(first.id);
    store->flush();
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
    store->toggleFavourite(first.id);
    store->flush();
    EXPECT_FALSE(store->lastError().isEmpty());
    ASSERT_TRUE(QFile::remove(dir));
}

// A large store is written while it is encoded; a save that fails on the way (the disk fills
// up) leaves the last complete file and is reported, and the next change saves everything.
TEST_F(StoreTest, SaveFailingMidwayKeepsTheOldFileAndIsReported)
{
    QList<ChatConversation> list(300);
    for (ChatConversation &c : list) {
        for (int m = 0; m < 10; ++m)
            c.messages.append(message(u"user"_s, QString(4000, QChar(u'a' + m)) + u" \u00e9"_s));
    }
    seed(list, {});
    const QByteArray good = readDataFile(u"conversations.json"_s);
    ASSERT_GT(good.size(), 12'000'000);
    auto store = open();
    ASSERT_EQ(store->conversations().size(), 300);
    {
        const testsupport::FileSizeLimit limit(rlim_t(good.size() / 2));
        store->toggleFavourite(list[7].id);
        store->flush();
    }
    EXPECT_TRUE(store->lastError().contains(u"conversations.json"_s))
        << store->lastError().toStdString();
    EXPECT_TRUE(readDataFile(u"conversations.json"_s) == good) << "the last good file stays";
    EXPECT_EQ(QDir(tempEnv.appDataDir()).entryList({u".*.tmp-*"_s}, QDir::Files | QDir::Hidden),
        QStringList())
        << "no temporary file is left";

    store->renameConversation(list[8].id, u"Renamed"_s);
    store->flush();
    const auto [conversations, folders] = onDisk();
    ASSERT_EQ(conversations.size(), 300);
    EXPECT_TRUE(conversations[7].favourite);
    EXPECT_EQ(conversations[8].title, u"Renamed"_s);
}

TEST_F(StoreTest, NonFiniteNumberSetDirectlyIsReportedNotWrittenAsGarbage)
{
    auto store = open();
    const ChatConversation c = store->newConversation();
    store->flush();
    const QByteArray good = readDataFile(u"conversations.json"_s);
    store->store().updateConversation(c.id,
        [](ChatConversation &x) { x.customTemperature = std::numeric_limits<double>::infinity(); });
    store->flush();
    EXPECT_TRUE(store->lastError().contains(u"conversations.json"_s));
    EXPECT_EQ(readDataFile(u"conversations.json"_s), good) << "the last good file stays";
}

} // namespace
