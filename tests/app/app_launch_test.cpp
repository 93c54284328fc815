/*
 * Checks start-up and shutdown, mostly by running the built executable as a child process and
 * watching its output, exit status, files and locks. A test seeds the data folder first, then
 * calls startProgram() and waitForWindow(), which reads the line the program prints once its
 * window is up. The surviving instance is ended by stop(), while a launch that found the folder
 * taken goes through expectHandedOver(). Child processes inherit the temporary environment, so the
 * launches of one test compete for the same data folder.
 */
#include "TestSupport.h"

#include "app/MainWindow.h"
#include "app/TavrineApp.h"

#include "core/AtomicFile.h"
#include "models/JsonRecords.h"
#include "platform/SingleInstance.h"
#include "services/mcp/MCPManager.h"
#include "services/store/StoreFileCoding.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <array>
#include <csignal>
#include <sys/stat.h>

namespace {

using testsupport::TempEnvTest;

using MainWindowTest = TempEnvTest;

// Builds the application inside the test process, unlike the launch tests below.
TEST_F(MainWindowTest, OpensAtItsSpecifiedSize)
{
    TavrineApp app;
    MainWindow &window = *app.mainWindow();
    EXPECT_EQ(window.windowTitle(), u"Tavrine"_s);
    EXPECT_EQ(window.size(), QSize(1320, 860));
    EXPECT_EQ(window.minimumSize(), QSize(980, 620));
    EXPECT_FALSE(testsupport::saveScreenshot(&window, u"main-window-empty"_s).isEmpty());
}

//! The real program in the test's environment, saying when its main window is painted.
QProcessEnvironment programEnvironment()
{
    // Read at the time of the call. As a default argument of startProgram() it is evaluated for
    // each launch, so variables a test has changed beforehand reach the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVRINE_STARTUP_MARKER"), QStringLiteral("1"));
    return env;
}

void startProgram(QProcess &p, const QProcessEnvironment &env = programEnvironment())
{
    p.setProgram(testsupport::appPath());
    p.setProcessEnvironment(env);
    // Standard error goes straight to the test's own, which keeps log messages out of the standard
    // output where the marker line is expected.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start();
    ASSERT_TRUE(p.waitForStarted());
}

//! Up and drawn, however long a loaded machine takes.
bool waitForWindow(QProcess &p)
{
    // The wait also ends when the program exits, so an early failure does not cost the full 120
    // seconds. The second canReadLine() then tells a printed line from an exit without one.
    if (!testsupport::waitUntil(
            [&] { return p.canReadLine() || p.state() == QProcess::NotRunning; }, 120s)
        || !p.canReadLine())
        return false;
    return p.readLine().trimmed() == "tavrine: main window shown";
}

//! Ends the program as a logout does: a normal exit, no crash, no abort.
void stop(QProcess &p)
{
    // Checked before the signal, so that a program that already ended by itself is not taken for
    // one that stopped on request.
    EXPECT_EQ(p.state(), QProcess::Running) << "exit code " << p.exitCode();
    testsupport::signalChild(p, SIGTERM);
    EXPECT_TRUE(p.waitForFinished(60000));
    // QProcess reports a death by signal as CrashExit, so the program has to handle SIGTERM and
    // leave through its normal exit.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

//! A launch that finds the data folder taken: it ends at once, quietly and well.
void expectHandedOver(QProcess &p)
{
    // waitForFinished() returns false for a process that has already ended, so the state is tested
    // first.
    ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(30000))
        << "a later launch stays";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray()) << "a later launch showed a window";
}

// Starts the real executable; it must still be running after start-up, and end on SIGTERM as
// its Quit does.
void startAndStop(QList<QProcess *> processes)
{
    // All are started before any is waited for, so their start-ups overlap.
    for (QProcess *p : processes)
        startProgram(*p);
    for (QProcess *p : processes)
        ASSERT_TRUE(waitForWindow(*p)) << "no main window";
    // Leaves time for a crash just after the window appears; stop() then finds the process no
    // longer running.
    testsupport::spin(500ms);
    for (QProcess *p : processes)
        stop(*p);
}

class LaunchTest : public TempEnvTest {
protected:
    QString dataFile(const QString &name) const { return tempEnv.appDataDir() + u'/' + name; }

    //! An MCP server the program starts at launch: a shell running `script`, then sleeping.
    void seedServer(const QString &script)
    {
        MCPServerConfig server;
        server.name = u"probe"_s;
        server.command = u"/bin/sh"_s;
        // exec replaces the shell with sleep under the same process id, so an id the script wrote
        // with $$ stays that of the running server.
        server.arguments = {u"-c"_s, script + u"; exec sleep 60"_s};
        ASSERT_TRUE(QDir().mkpath(tempEnv.appDataDir()));
        ASSERT_TRUE(AtomicFile::write(
            dataFile(MCPManager::kFileName), *JsonRecords::encode(QList {server}), 0600));
    }

    // The size grows as the product of the three arguments: 100, 100 and 2000 give 20 million
    // characters of message text.
    void seedStore(int conversations, int messages, int length)
    {
        QList<ChatConversation> list;
        for (int i = 0; i < conversations; ++i) {
            ChatConversation c;
            c.title = u"Conversation %1"_s.arg(i);
            for (int m = 0; m < messages; ++m) {
                ClaudeChatMessage message;
                message.role = m % 2 ? u"assistant"_s : u"user"_s;
                // Each message repeats one letter, from a to z, starting again at a for message
                // 26.
                message.content = QString(length, QChar(u'a' + m % 26));
                c.messages.append(message);
            }
            list.append(c);
        }
        ASSERT_TRUE(QDir().mkpath(tempEnv.appDataDir()));
        ASSERT_TRUE(
            AtomicFile::write(dataFile(u"conversations.json"_s), *encodeConversations(list)));
    }

    //! Every file of the data and settings folders, with its size, time and contents.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> files;
        for (const QString &root : {tempEnv.appDataDir(), tempEnv.configHome()}) {
            // Hidden files are included because the leftover temporary file in the second-launch
            // test begins with a dot.
            QDirIterator it(
                root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QFile file(path);
                const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : "?";
                // The time is kept beside the hash so that a rewrite with identical contents still
                // counts as a change.
                files.insert(path,
                    QByteArray::number(it.fileInfo().lastModified().toMSecsSinceEpoch()) + ' '
                        + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            }
        }
        return files;
    }

    //! Whether `process` holds the lock of the data folder (read from the kernel's list).
    bool holdsTheFolder(const QProcess &process) const
    {
        // The kernel's list gives inodes and not paths, so the lock file's inode is looked up
        // first. With no lock file yet, nobody holds the folder.
        struct stat st = {};
        const QByteArray lock
            = QFile::encodeName(dataFile(QLatin1StringView(SingleInstance::kLockName)));
        if (::stat(lock.constData(), &st) != 0)
            return false;
        QFile locks(u"/proc/locks"_s);
        if (!locks.open(QIODevice::ReadOnly))
            return false;
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"
        for (const QByteArray &line : locks.readAll().split('\n')) {
            // simplified() collapses the padding, so fields have fixed positions. In the line
            // above f[1] is FLOCK, f[4] the process id 4242, and part 2 of f[5] the inode 1234.
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() >= 6 && f[1] == "FLOCK" && f[4].toLongLong() == process.processId()
                && f[5].split(':').value(2).toULongLong() == quint64(st.st_ino))
                return true;
        }
        return false;
    }
};

TEST_F(LaunchTest, LaunchesAtTheSameMomentLeaveOneInstance)
{
    std::array<QProcess, 3> launches;
    for (QProcess &p : launches)
        startProgram(p);
    const auto running = [&] {
        return std::count_if(launches.begin(), launches.end(),
            [](const QProcess &p) { return p.state() != QProcess::NotRunning; });
    };
    // Waiting for at most one, then asserting exactly one, makes the test fail promptly if all
    // three have ended.
    ASSERT_TRUE(testsupport::waitUntil([&] { return running() <= 1; }, 60s));
    ASSERT_EQ(running(), 1);
    for (QProcess &p : launches) {
        // Which launch wins is not fixed, so each is judged by its state.
        if (p.state() == QProcess::NotRunning) {
            expectHandedOver(p);
        } else {
            ASSERT_TRUE(waitForWindow(p)) << "the one instance showed no window";
            testsupport::spin(300ms);
            stop(p);
        }
    }
}

TEST_F(LaunchTest, ASecondLaunchTouchesNoFileAndStartsNoServer)
{
    const QString started = tempEnv.home() + u"/started"_s;
    // The script appends, so a second server start would leave a second "up" line for the final
    // check to find.
    seedServer(u"echo up >> '%1'"_s.arg(started));
    seedStore(2, 2, 10);
    QProcess first;
    startProgram(first);
    ASSERT_TRUE(waitForWindow(first));
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo(started).size() > 0; }, 20s));
    // Lets the first instance finish its start-up writes, which would otherwise show as changes in
    // the snapshot.
    testsupport::spin(500ms);
    // What an interrupted save leaves: a start would clear it away.
    ASSERT_TRUE(AtomicFile::write(dataFile(u".conversations.json.tmp-AbCdEf"_s), "partial"));
    const QMap<QString, QByteArray> before = snapshot();

    QProcess second;
    startProgram(second);
    expectHandedOver(second);
    EXPECT_EQ(snapshot(), before);
    QFile log(started);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), "up\n") << "the later launch started the MCP servers";
    stop(first);
}

TEST_F(LaunchTest, ALaunchWhileTheFirstStillStartsLeavesItToFinish)
{
    // Long enough to load that the first is caught before its window is up.
    seedStore(100, 100, 2000);
    QProcess first;
    startProgram(first);
    // The lock is taken before the window is up, and this gap is what the test needs. The next
    // assertion confirms that the marker has not been printed yet.
    ASSERT_TRUE(testsupport::waitUntil([&] { return holdsTheFolder(first); }, 60s));
    ASSERT_FALSE(first.canReadLine()) << "the first was up already: the store loads too fast";

    QProcess second;
    startProgram(second);
    expectHandedOver(second);
    // Being approached by the second launch must not stop the first from finishing its start.
    ASSERT_TRUE(waitForWindow(first));
    testsupport::spin(300ms);
    stop(first);
}

TEST_F(LaunchTest, ALaunchAfterAKilledInstanceStarts)
{
    // A server the killed instance started lives on, and must not keep the folder.
    const QString pidFile = tempEnv.home() + u"/orphan"_s;
    seedServer(u"echo $$ > '%1'"_s.arg(pidFile));
    QProcess killed;
    startProgram(killed);
    ASSERT_TRUE(waitForWindow(killed));
    pid_t orphan = 0;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QFile f(pidFile);
            orphan = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
            // The file may exist before the id is in it, which reads as 0. Values of 0 and 1 must
            // never reach the kill below: negated, they would address the test's own process group
            // or every process it may signal.
            return orphan > 1;
        },
        20s));
    // Armed as soon as the id is known, so a failed ASSERT further down still ends the server. The
    // negative id signals the whole process group.
    const auto cleanUp = qScopeGuard([orphan] { ::kill(-orphan, SIGKILL); });
    // SIGKILL cannot be handled, so the instance gets no chance to tidy up its lock or socket.
    testsupport::signalChild(killed, SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(10000));
    // Signal 0 sends nothing and only asks whether the process exists.
    ASSERT_EQ(::kill(orphan, 0), 0) << "the server did not outlive the instance";

    QProcess next;
    startProgram(next);
    ASSERT_TRUE(waitForWindow(next)) << "a dead instance's lock or socket kept the next one out";
    testsupport::spin(500ms);
    stop(next);
}

TEST_F(LaunchTest, UnwritableDataFolder)
{
    // A regular file where a folder is expected makes creating anything beneath it fail, even for
    // root, whom permission bits would not stop.
    const QString blocker = tempEnv.home() + u"/not-a-folder"_s;
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    tempEnv.env().set("XDG_DATA_HOME", QFile::encodeName(blocker));
    tempEnv.env().set("XDG_CONFIG_HOME", QFile::encodeName(blocker));
    QProcess app;
    // Without a usable data or settings folder the program must still show its window and quit
    // normally.
    startAndStop({&app});
}

} // namespace
