// One instance per data folder, on its own: who holds a folder, what a later holder hands over,
// and what is left after a holder went.

#include "TestSupport.h"

#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Role = SingleInstance::Role;

class SingleInstanceTest : public testsupport::TempEnvTest {
protected:
    QString makeFolder(const QString &relative)
    {
        const QString path = tempEnv.home() + u'/' + relative;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    //! Counts the raises `instance` is asked for.
    int *countRaises(SingleInstance &instance)
    {
        auto count = std::make_shared<int>(0);
        m_counts.push_back(count);
        QObject::connect(&instance, &SingleInstance::raiseRequested, [count] { ++*count; });
        return count.get();
    }

private:
    std::vector<std::shared_ptr<int>> m_counts;
};

// A short wait where the answer is known to be "nobody answers".
constexpr std::chrono::milliseconds kShortPatience {300};

TEST_F(SingleInstanceTest, ALaterLaunchOnTheSameFolderHandsARaiseToTheFirst)
{
    const QString folder = makeFolder(u"data/Tavrine"_s);
    const QString deep
        = makeFolder(QString(u"d"_s).repeated(60) + u'/' + QString(u"e"_s).repeated(60));
    ASSERT_TRUE(QFile::link(folder, tempEnv.home() + u"/link"_s));
    struct Case {
        const char *name;
        QString first;
        QString later;
        Role expected;
    };
    const Case cases[] = {
        {"same folder", folder, folder, Role::Handed},
        {"through a link", folder, tempEnv.home() + u"/link"_s, Role::Handed},
        {"another folder", folder, makeFolder(u"other/Tavrine"_s), Role::First},
        // Longer than a socket's name may be: the socket is named after the lock file.
        {"a deep folder", deep, deep, Role::Handed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SingleInstance first(c.first);
        ASSERT_EQ(first.start(), Role::First);
        const int *raises = countRaises(first);
        SingleInstance later(c.later);
        EXPECT_EQ(later.start(), c.expected);
        if (c.expected == Role::Handed) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return *raises == 1; }));
        }
        testsupport::spin(50ms);
        EXPECT_EQ(*raises, c.expected == Role::Handed ? 1 : 0);
    }
}

TEST_F(SingleInstanceTest, TheFolderIsFreeOnceItsHolderIsGoneEvenWhenItsChildLivesOn)
{
    const QString folder = makeFolder(u"Tavrine"_s);
    QProcess child;
    {
        SingleInstance holder(folder);
        ASSERT_EQ(holder.start(), Role::First);
        // A child started meanwhile (a tool, an MCP server) outlives it.
        child.start(u"sleep"_s, {u"30"_s});
        ASSERT_TRUE(child.waitForStarted());
    }
    SingleInstance next(folder);
    EXPECT_EQ(next.start(kShortPatience), Role::First);
    EXPECT_EQ(child.state(), QProcess::Running);
    child.kill();
    child.waitForFinished();
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashDoesNotStopTheNextHolder)
{
    const QString folder = makeFolder(u"Tavrine"_s);
    QString path;
    {
        SingleInstance crashed(folder);
        ASSERT_EQ(crashed.start(), Role::First);
        path = crashed.socketPath();
    }
    ASSERT_FALSE(path.isEmpty());
    // What a killed process leaves: the socket's file, with nobody listening.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), native.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));

    SingleInstance next(folder);
    ASSERT_EQ(next.start(), Role::First);
    const int *raises = countRaises(next);
    SingleInstance later(folder);
    EXPECT_EQ(later.start(), Role::Handed);
    EXPECT_TRUE(testsupport::waitUntil([&] { return *raises == 1; }));
}

TEST_F(SingleInstanceTest, OnlyARaiseIsTakenFromTheSocket)
{
    const QString folder = makeFolder(u"Tavrine"_s);
    SingleInstance first(folder);
    ASSERT_EQ(first.start(), Role::First);
    const int *raises = countRaises(first);
    struct Case {
        const char *name;
        QByteArray sent;
        int raises;
    };
    const Case cases[] = {
        {"raise", "raise\n", 1},
        {"another word", "quit\n", 0},
        {"in capitals", "RAISE\n", 0},
        {"with more on the line", "raise --new-window\n", 0},
        {"not ended by a line break", "raise", 0},
        {"nothing at all", "", 0},
        {"a long line", QByteArray(200, 'r') + "\nraise\n", 0},
        {"endless", QByteArray(4096, 'x'), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = *raises;
        QLocalSocket socket;
        socket.connectToServer(first.socketPath());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(c.sent);
        socket.flush();
        // Whatever it sent, the instance hangs up (a silent peer after a while).
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return socket.state() == QLocalSocket::UnconnectedState; }, 30s));
        testsupport::spin(50ms);
        EXPECT_EQ(*raises - before, c.raises);
    }
    // And it still takes the next launch's request.
    SingleInstance later(folder);
    EXPECT_EQ(later.start(), Role::Handed);
    EXPECT_TRUE(testsupport::waitUntil([&] { return *raises == 2; }));
}

TEST_F(SingleInstanceTest, AnInstanceThatStoppedListeningIsWaitedForNotTalkedTo)
{
    const QString folder = makeFolder(u"Tavrine"_s);
    SingleInstance quitting(folder);
    ASSERT_EQ(quitting.start(), Role::First);
    const int *raises = countRaises(quitting);
    quitting.stopListening();
    SingleInstance later(folder);
    EXPECT_EQ(later.start(kShortPatience), Role::Unreachable);
    testsupport::spin(50ms);
    EXPECT_EQ(*raises, 0);
}

TEST_F(SingleInstanceTest, AFolderThatCannotBeMadeIsNotGuarded)
{
    QFile file(tempEnv.home() + u"/not-a-folder"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SingleInstance instance(file.fileName() + u"/Tavrine"_s);
    EXPECT_EQ(instance.start(kShortPatience), Role::Unguarded);
}

} // namespace
