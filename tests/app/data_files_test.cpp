// Damaged data files at start, saving every data file, and quitting while a file cannot be
// saved, as the user meets them.

#include "TestSupport.h"

#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "app/SettingsWindow.h"
#include "app/TavrineApp.h"
#include "core/AppPaths.h"
#include "core/DataFileNotices.h"
#include "core/UserDefaults.h"
#include "platform/Sealing.h"
#include "platform/SecureKeyStore.h"
#include "services/AIChatService.h"
#include "services/agents/AgentService.h"
#include "services/artifacts/ArtifactService.h"
#include "services/chat/LiveTurn.h"
#include "services/files/FailingSaves.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/libraries/PromptLibrary.h"
#include "services/mcp/MCPManager.h"
#include "services/memory/MemoryService.h"
#include "services/store/ConversationStore.h"
#include "views/main/ChatPane.h"
#include "views/main/ChatView.h"
#include "views/widgets/IssueLine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::TempEnvTest;

void putFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QList<QMessageBox *> visibleBoxes(const QString &objectName)
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w);
            box && box->isVisible() && box->objectName() == objectName)
            boxes << box;
    }
    return boxes;
}

enum class Damage { garbage, fifo };

struct Loader {
    const char *name;
    QString (*path)();
    //! Reads the file as the program does at start.
    void (*load)();
};

QString dataFile(const char *name)
{
    return AppPaths::dataFile(QString::fromLatin1(name));
}

const Loader kLoaders[] = {
    {"conversations", [] { return dataFile("conversations.json"); },
        [] { ConversationStore store(Clock::system()); }},
    {"folders", [] { return dataFile("folders.json"); },
        [] { ConversationStore store(Clock::system()); }},
    {"prompts", [] { return dataFile("prompts.json"); }, [] { PromptLibrary library; }},
    {"occupations", [] { return dataFile("occupations.json"); }, [] { OccupationLibrary library; }},
    {"agents", [] { return dataFile("agents.json"); }, [] { AgentService agents; }},
    {"mcp_servers", [] { return dataFile("mcp-servers.json"); }, [] { MCPManager servers; }},
    {"settings", [] { return AppPaths::configDir() + u"/settings.json"_s; },
        [] { UserDefaults::standard(); }},
    {"artifacts", [] { return dataFile("artifacts.json"); }, [] { ArtifactService artifacts; }},
    // The sealed files are told at start too, not at their first write.
    {"keys", [] { return dataFile("keys.enc"); },
        [] {
            SecureKeyStore::Options options = SecureKeyStore::defaultOptions();
            options.hostID = [] { return std::optional(QByteArray(16, 'h')); };
            SecureKeyStore keys(options);
        }},
    {"memories", [] { return dataFile("memories.enc"); },
        [] {
            MemoryService::Options options = MemoryService::defaultOptions();
            options.binding.hostID = [] { return std::optional(QByteArray(16, 'h')); };
            MemoryService memory(options);
        }},
};

class DamagedDataFile : public TempEnvTest,
                        public ::testing::WithParamInterface<std::tuple<Loader, Damage>> { };

TEST_P(DamagedDataFile, IsKeptAsideAndReportedOnce)
{
    const auto &[loader, damage] = GetParam();
    DataFileNotices::instance().take();
    const QString path = loader.path();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (damage == Damage::garbage)
        putFile(path, "{ not what it should be");
    else
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    // A loader that waits on the FIFO is let go after a while, so a regression fails the test
    // instead of hanging it.
    std::atomic<bool> loaded = false;
    std::atomic<bool> hung = false;
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !loaded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (loaded || damage != Damage::fifo)
            return;
        hung = true;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    loader.load();
    loaded = true;
    watchdog.join();
    EXPECT_FALSE(hung) << "opening the FIFO blocked";

    const QList<DataFileNotices::Notice> notices = DataFileNotices::instance().take();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].path, path);
    EXPECT_TRUE(notices[0].keptAs.startsWith(path + u".unreadable-"_s))
        << notices[0].keptAs.toStdString();
    struct stat st = {};
    ASSERT_EQ(::lstat(QFile::encodeName(notices[0].keptAs).constData(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), damage == Damage::fifo);

    const QString message = DataFileNotices::message(notices);
    EXPECT_TRUE(message.contains(QFileInfo(path).fileName()
        + u" was damaged and has been kept aside as "_s + QFileInfo(notices[0].keptAs).fileName()))
        << message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(AllDataFiles, DamagedDataFile,
    ::testing::Combine(
        ::testing::ValuesIn(kLoaders), ::testing::Values(Damage::garbage, Damage::fifo)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name)
            + (std::get<1>(info.param) == Damage::fifo ? "_fifo" : "_garbage");
    });

using DataFileNoticeWindow = TempEnvTest;

//! Shows the main window and takes the text of the one data-file notice shown over it.
void takeTheOneNotice(TavrineApp &app, QString *text, const QString &screenshot = {})
{
    app.mainWindow()->show();
    ASSERT_TRUE(
        testsupport::waitUntil([] { return !visibleBoxes(u"dataFileNotice"_s).isEmpty(); }));
    testsupport::spin(std::chrono::milliseconds(200));
    const QList<QMessageBox *> boxes = visibleBoxes(u"dataFileNotice"_s);
    ASSERT_EQ(boxes.size(), 1);
    *text = boxes[0]->text();
    if (!screenshot.isEmpty())
        testsupport::saveScreenshot(boxes[0], screenshot);
    boxes[0]->accept();
}

TEST_F(DataFileNoticeWindow, OneMessageNamesEveryFileKeptAside)
{
    DataFileNotices::instance().take();
    putFile(tempEnv.appDataDir() + u"/conversations.json"_s, "[{\"id\":");
    putFile(tempEnv.appDataDir() + u"/prompts.json"_s, "prompts");

    TavrineApp app;
    QString text;
    takeTheOneNotice(app, &text);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains(u"conversations.json was damaged and has been kept aside as "
                              "conversations.json.unreadable-"_s))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u"prompts.json was damaged"_s)) << text.toStdString();
    EXPECT_TRUE(DataFileNotices::instance().pending().isEmpty());
}

// A salt that cannot be used is told at start and left where it is, and so is the memory file
// sealed under it: it may be sound, and opens again once the salt is restored.
TEST_F(DataFileNoticeWindow, AnUnusableSaltIsToldAtStartAndNothingSealedIsMoved)
{
    DataFileNotices::instance().take();
    const QString dir = tempEnv.appDataDir();
    putFile(dir + u"/key.salt"_s, "short");
    const QByteArray sealed(200, 'm');
    putFile(dir + u"/memories.enc"_s, sealed);
    putFile(dir + u"/keys.enc"_s, "torn");

    TavrineApp app;
    QString text;
    takeTheOneNotice(app, &text, u"data_file_notice_salt"_s);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(text.count(u"key.salt in "_s), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(
        u"cannot be used: key.salt holds 5 bytes instead of 32; it was left as it is."_s))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u"keys.enc was damaged and has been kept aside"_s))
        << text.toStdString();
    EXPECT_FALSE(text.contains(u"memories.enc"_s)) << text.toStdString();
    EXPECT_EQ(AtomicFile::read(dir + u"/key.salt"_s), QByteArray("short"));
    EXPECT_EQ(AtomicFile::read(dir + u"/memories.enc"_s), sealed);
}

TEST_F(DataFileNoticeWindow, NothingIsShownWhenEveryFileReads)
{
    DataFileNotices::instance().take();
    TavrineApp app;
    app.mainWindow()->show();
    testsupport::spin(std::chrono::milliseconds(300));
    EXPECT_TRUE(visibleBoxes(u"dataFileNotice"_s).isEmpty());
}

// ---- saving every data file

//! A data file as the app saves it: a change made through its service's own operation, and
//! the names of what the service holds.
struct SavedFile {
    const char *name;
    const char *file;
    void (*change)(TavrineApp &app, const QString &name);
    QStringList (*names)(TavrineApp &app);
    //! Completed writes of the file; none: the store's own tests count its writes.
    quint64 (*writes)(TavrineApp &app) = nullptr;
};

template <typename T, typename Name> QStringList namesOf(const QList<T> &records, Name name)
{
    QStringList out;
    for (const T &record : records)
        out << name(record);
    return out;
}

QString fencedBlock()
{
    QString text = u"```py\n"_s;
    for (int i = 1; i <= 12; ++i)
        text += u"line %1\n"_s.arg(i);
    return text + u"```"_s;
}

const SavedFile kSavedFiles[] = {
    {"conversations", "conversations.json",
        [](TavrineApp &app, const QString &name) {
            ConversationStore &store = *app.store();
            store.renameConversation(store.newConversation().id, name);
        },
        [](TavrineApp &app) {
            return namesOf(
                app.store()->entries(), [](const ConversationEntry &c) { return c.title; });
        }},
    {"memories", "memories.enc",
        [](TavrineApp &app, const QString &name) {
            ASSERT_TRUE(
                app.memory()->add(name, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0));
        },
        [](TavrineApp &app) {
            return namesOf(app.memory()->items(), [](const MemoryItem &m) { return m.text; });
        },
        [](TavrineApp &app) { return app.memory()->saver().writeCount(); }},
    {"artifacts", "artifacts.json",
        [](TavrineApp &app, const QString &name) {
            app.canvas()->capture(fencedBlock(), QUuid::createUuid(), name);
        },
        [](TavrineApp &app) {
            app.canvas()->flush(); // the file is read on a worker
            return namesOf(app.canvas()->artifacts(), [](const Artifact &a) { return a.title; });
        },
        [](TavrineApp &app) { return app.canvas()->saver().writeCount(); }},
    {"agents", "agents.json",
        [](TavrineApp &app, const QString &name) {
            AgentDefinition agent;
            agent.name = name;
            app.agentService()->add(agent);
        },
        [](TavrineApp &app) {
            return namesOf(
                app.agentService()->agents(), [](const AgentDefinition &a) { return a.name; });
        },
        [](TavrineApp &app) { return app.agentService()->saver().writeCount(); }},
    {"prompts", "prompts.json",
        [](TavrineApp &app, const QString &name) {
            PromptTemplate prompt;
            prompt.name = name;
            prompt.content = u"Say something about {topic}."_s;
            app.prompts()->add(prompt);
        },
        [](TavrineApp &app) {
            return namesOf(
                app.prompts()->templates(), [](const PromptTemplate &t) { return t.name; });
        },
        [](TavrineApp &app) { return app.prompts()->saver().writeCount(); }},
    {"occupations", "occupations.json",
        [](TavrineApp &app, const QString &name) {
            app.occupations()->add(name, u"\U0001F916"_s, u"You help."_s);
        },
        [](TavrineApp &app) {
            return namesOf(
                app.occupations()->occupations(), [](const AIOccupation &o) { return o.name; });
        },
        [](TavrineApp &app) { return app.occupations()->saver().writeCount(); }},
    {"mcp_servers", "mcp-servers.json",
        [](TavrineApp &app, const QString &name) {
            MCPServerConfig server;
            server.name = name;
            server.command = u"/nonexistent/mcp-server"_s;
            server.enabled = false;
            app.mcpManager()->add(server);
        },
        [](TavrineApp &app) {
            return namesOf(
                app.mcpManager()->servers(), [](const MCPServerConfig &s) { return s.name; });
        },
        [](TavrineApp &app) { return app.mcpManager()->saver().writeCount(); }},
};

// Distinct enough that memory does not take one for a duplicate of another.
const QStringList kChanges {
    u"apple-orchard"_s, u"blue-whale"_s, u"copper-kettle"_s, u"desert-rose"_s, u"ember-glow"_s};

class SavingEveryFile : public TempEnvTest {
protected:
    //! Whether `names` holds an entry for each of `changes` (an artifact's title starts with
    //! its conversation's).
    static void expectHeld(const QStringList &names, const QStringList &changes)
    {
        for (const QString &change : changes) {
            EXPECT_TRUE(std::any_of(names.cbegin(), names.cend(),
                [&](const QString &n) { return n.startsWith(change); }))
                << change.toStdString() << " missing from " << names.join(u", "_s).toStdString();
        }
    }

    //! Starts from an empty data folder; false when this machine cannot seal memories.
    bool startEmpty(const SavedFile &kind)
    {
        QDir(tempEnv.appDataDir()).removeRecursively();
        QDir().mkpath(tempEnv.appDataDir());
        return qstrcmp(kind.name, "memories") != 0
            || Sealing::defaultBinding(tempEnv.appDataDir()).hostID().has_value();
    }
};

// A folder where the file goes: every write fails, even for root (mode bits would not stop
// it). Each file kind is told as the store's is: in the windows and in the quit question for as
// long as it fails, never on the chat's error line, which the next turn clears.
TEST_F(SavingEveryFile, AFailedSaveIsToldWhileItFailsAndTheNextChangeWritesEverything)
{
    for (const SavedFile &kind : kSavedFiles) {
        SCOPED_TRACE(kind.name);
        if (!startEmpty(kind))
            continue;
        const QString file = QString::fromLatin1(kind.file);
        const QString path = AppPaths::dataFile(file);
        {
            TavrineApp app;
            kind.change(app, kChanges[0]);
            app.flushSaves();
            ASSERT_TRUE(app.failingSaves().isEmpty());
            const FailingSaves &failing = *app.failingSaveNotice();
            EXPECT_EQ(failing.notice(), QString());
            QFile::remove(path);
            ASSERT_TRUE(QDir().mkpath(path + u"/blocker"_s));

            kind.change(app, kChanges[1]);
            app.flushSaves();
            const QString told = failing.notice();
            EXPECT_TRUE(told.contains(file)) << told.toStdString();
            EXPECT_TRUE(told.contains(u"saved again at the next change"_s)) << told.toStdString();
            EXPECT_FALSE(told.contains(tempEnv.home())) << "no path in the sentence";
            EXPECT_EQ(app.failingSaves(), QStringList {file});
            EXPECT_EQ(app.live()->error(), QString());

            // Still failing: still told.
            kind.change(app, kChanges[2]);
            app.flushSaves();
            EXPECT_EQ(failing.notice(), told);
            EXPECT_EQ(app.failingSaves(), QStringList {file});

            // Writable again: the next change writes everything kept in memory.
            ASSERT_TRUE(QDir(path).removeRecursively());
            kind.change(app, kChanges[3]);
            app.flushSaves();
            EXPECT_TRUE(app.failingSaves().isEmpty());
            EXPECT_EQ(failing.notice(), QString());
        }
        TavrineApp reopened;
        expectHeld(kind.names(reopened), kChanges.mid(0, 4));
    }
}

// Where the user looks: over the conversation and over the key setup alike, and above every
// pane of the settings window; a turn's error line coming and going leaves it.
TEST_F(SavingEveryFile, AFailingSaveIsToldInBothWindowsUntilTheFileSavesAgain)
{
    const SavedFile &conversations = kSavedFiles[0];
    const QString path = AppPaths::dataFile(QString::fromLatin1(conversations.file));
    TavrineApp app;
    ChatPane *pane = app.mainWindow()->chatView()->chatPane();
    SettingsWindow *settings = app.settingsWindow();
    EXPECT_TRUE(pane->saveFailureLine()->isHidden());
    EXPECT_TRUE(settings->saveFailureLine()->isHidden());
    ASSERT_TRUE(pane->showsKeySetup());

    ASSERT_TRUE(QDir().mkpath(path + u"/blocker"_s));
    conversations.change(app, kChanges[0]);
    app.flushSaves();
    for (IssueLine *line : {pane->saveFailureLine(), settings->saveFailureLine()}) {
        EXPECT_FALSE(line->isHidden());
        EXPECT_TRUE(line->text().contains(u"conversations.json"_s)) << line->text().toStdString();
    }
    app.live()->setError(u"A turn failed."_s);
    app.live()->setError(QString());
    (void)app.chat()->saveAPIKey(u"sk-test"_s, u"anthropic"_s);
    ASSERT_FALSE(pane->showsKeySetup());
    EXPECT_FALSE(pane->saveFailureLine()->isHidden());

    ASSERT_TRUE(QDir(path).removeRecursively());
    conversations.change(app, kChanges[1]);
    app.flushSaves();
    EXPECT_TRUE(pane->saveFailureLine()->isHidden());
    EXPECT_TRUE(settings->saveFailureLine()->isHidden());
}

// Nobody saves by hand: the changes of one event-loop turn are one write, on a worker once the
// turn is over; a change still pending when the app goes is written then.
TEST_F(SavingEveryFile, ABurstOfChangesIsOneWriteAndNothingPendingIsLost)
{
    for (const SavedFile &kind : kSavedFiles) {
        SCOPED_TRACE(kind.name);
        if (!kind.writes || !startEmpty(kind))
            continue;
        {
            TavrineApp app;
            kind.change(app, kChanges[0]);
            app.flushSaves();
            const quint64 before = kind.writes(app);
            for (const QString &change : kChanges.mid(1, 3))
                kind.change(app, change);
            EXPECT_EQ(kind.writes(app), before) << "nothing is written while the turn goes on";
            ASSERT_TRUE(testsupport::waitUntil([&] { return kind.writes(app) > before; }));
            QTest::qWait(50); // a second write would have been queued behind the first
            EXPECT_EQ(kind.writes(app), before + 1);

            kind.change(app, kChanges[4]); // not flushed: written as the app goes
        }
        TavrineApp reopened;
        expectHeld(kind.names(reopened), kChanges);
    }
}

// ---- quitting while the store cannot be saved

class QuitQuestions : public TempEnvTest {
protected:
    void SetUp() override
    {
        app = std::make_unique<TavrineApp>();
        app->mainWindow()->show();
    }

    void TearDown() override { app.reset(); }

    //! A folder where the data file goes: every write of it fails, even for root.
    void block(const QString &file) const
    {
        const QString path = tempEnv.appDataDir() + u'/' + file;
        QFile::remove(path);
        ASSERT_TRUE(QDir().mkpath(path + u"/blocker"_s));
    }

    //! Runs the event loop until the program quits; `answer` picks the button of each quit
    //! question (by its role) and is told how many were asked so far.
    int runUntilQuit(const std::function<void()> &start,
        const std::function<QMessageBox::ButtonRole(int asked)> &answer)
    {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QMessageBox *box : visibleBoxes(u"quitConfirmation"_s)) {
                questions << box->text();
                const QMessageBox::ButtonRole role = answer(int(questions.size()));
                for (QAbstractButton *button : box->buttons()) {
                    if (box->buttonRole(button) == role) {
                        buttonTexts << button->text();
                        button->click();
                        break;
                    }
                }
            }
        });
        poll.start(20);
        QTimer::singleShot(0, start);
        // Turns a hang into a failure. Its own timer: one left pending would end a later
        // test's event loop.
        QTimer hang;
        hang.setSingleShot(true);
        QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        hang.start(60000);
        return QApplication::exec();
    }

    std::unique_ptr<TavrineApp> app;
    QStringList questions;
    QStringList buttonTexts;
};

class QuitWhileSavesFail : public QuitQuestions {
protected:
    void SetUp() override
    {
        QuitQuestions::SetUp();
        block(u"conversations.json"_s);
        bool failed = false;
        const QMetaObject::Connection watch
            = QObject::connect(app->store(), &ConversationStore::saved, app.get(),
                [&](const QString &, bool ok) { failed = failed || !ok; });
        app->store()->newConversation();
        app->store()->flush();
        QObject::disconnect(watch);
        ASSERT_TRUE(failed);
    }
};

TEST_F(QuitWhileSavesFail, QuitAsksAndCancelKeepsTheAppOpen)
{
    bool openAfterCancel = false;
    const int code = runUntilQuit([this] { app->mainWindow()->commands()->quit()->trigger(); },
        [&](int asked) {
            if (asked > 1)
                return QMessageBox::DestructiveRole;
            // Once the question is gone: still running, then quit
            // again and accept.
            QTimer::singleShot(300, [&] {
                openAfterCancel = app->mainWindow()->isVisible();
                app->mainWindow()->commands()->quit()->trigger();
            });
            return QMessageBox::RejectRole;
        });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(questions.size(), 2);
    EXPECT_TRUE(openAfterCancel);
    EXPECT_TRUE(questions[0].contains(u"will be lost"_s)) << questions[0].toStdString();
    EXPECT_TRUE(questions[0].contains(u"conversations.json"_s)) << questions[0].toStdString();
    ASSERT_EQ(buttonTexts.size(), 2);
    EXPECT_EQ(buttonTexts[1], u"Quit Anyway"_s);
}

TEST_F(QuitWhileSavesFail, ATerminationSignalQuitsWithoutAsking)
{
    const int code = runUntilQuit(
        [this] { app->quitApplication(); }, [](int) { return QMessageBox::DestructiveRole; });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(questions.isEmpty());
}

// Each file is named while it fails, by its own sentence, and goes at its first good save:
// folders.json fails, then conversations.json as well, then folders.json saves again.
TEST_F(QuitQuestions, TheNoticeAndTheQuestionNameEveryFileStillFailing)
{
    ConversationStore &store = *app->store();
    const FailingSaves &failing = *app->failingSaveNotice();
    ChatPane *pane = app->mainWindow()->chatView()->chatPane();
    SettingsWindow *settings = app->settingsWindow();
    const QString conversations = u"conversations.json"_s;
    const QString folders = u"folders.json"_s;
    const auto expectTold = [&](const QStringList &files) {
        EXPECT_EQ(app->failingSaves(), files);
        for (const QString &told : {failing.notice(), pane->saveFailureLine()->text(),
                 settings->saveFailureLine()->text()})
            for (const QString &file : {conversations, folders})
                EXPECT_EQ(told.contains(file), files.contains(file))
                    << file.toStdString() << " in: " << told.toStdString();
    };

    block(folders);
    ASSERT_TRUE(store.addFolder(u"Work"_s, std::nullopt));
    store.flush();
    expectTold({folders});

    block(conversations);
    store.newConversation();
    store.flush();
    expectTold({conversations, folders});

    ASSERT_TRUE(QDir(tempEnv.appDataDir() + u'/' + folders).removeRecursively());
    ASSERT_TRUE(store.addFolder(u"Home"_s, std::nullopt));
    store.flush();
    expectTold({conversations});

    const int code = runUntilQuit([this] { app->mainWindow()->commands()->quit()->trigger(); },
        [](int) { return QMessageBox::DestructiveRole; });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(conversations)) << questions[0].toStdString();
    EXPECT_FALSE(questions[0].contains(folders)) << questions[0].toStdString();
}

TEST_F(QuitWhileSavesFail, AfterASuccessfulSaveQuitDoesNotAsk)
{
    QDir(tempEnv.appDataDir() + u"/conversations.json"_s).removeRecursively();
    app->store()->newConversation();
    app->store()->flush();
    const int code = runUntilQuit([this] { app->mainWindow()->commands()->quit()->trigger(); },
        [](int) { return QMessageBox::RejectRole; });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(questions.isEmpty());
}

} // namespace
