// The real tavrine program under Xvfb, driven through X11 with xdotool, talking to a scripted
// provider through TAVRINE_API_BASE: a message typed and sent, then the store written at quit.

#include "TestSupport.h"

#include "core/AtomicFile.h"
#include "models/ConversationCoding.h"
#include "services/AIChatService.h"
#include "services/KeyStore.h"

#include <QProcess>

namespace {

using testsupport::TempEnvTest;

//! Runs xdotool; its standard output, or nothing when it failed.
std::optional<QByteArray> xdotool(const QStringList &arguments)
{
    QProcess p;
    p.start(u"xdotool"_s, arguments);
    if (!p.waitForFinished(15000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput().trimmed();
}

class EndToEndTest : public TempEnvTest {
public:
    void SetUp() override
    {
        if (!testsupport::fullEnvironment() || qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the X server of scripts/run-tests.sh";
    }

    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    }

    //! Starts tavrine against `server` and waits for its main window; its X window id.
    QString start(const testsupport::FakeHttpServer &server)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"TAVRINE_API_BASE"_s, QString::fromLatin1(server.base()));
        app.setProcessEnvironment(env);
        app.setProgram(QStringLiteral(TAVRINE_APP_PATH));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start();
        EXPECT_TRUE(app.waitForStarted());
        QString window;
        testsupport::waitUntil(
            [&] {
                const auto found = xdotool({u"search"_s, u"--onlyvisible"_s, u"--pid"_s,
                                            QString::number(app.processId()), u"--name"_s,
                                            u"^Tavrine$"_s});
                if (found && !found->isEmpty())
                    window = QString::fromLatin1(found->split('\n').first());
                return !window.isEmpty();
            },
            20s);
        return window;
    }

    //! Gives the window the keyboard and clicks into the input field at the foot of the pane.
    void focusInput(const QString &window)
    {
        ASSERT_TRUE(xdotool({u"windowfocus"_s, u"--sync"_s, window}));
        const auto geometry = xdotool({u"getwindowgeometry"_s, u"--shell"_s, window});
        ASSERT_TRUE(geometry);
        int width = 0, height = 0;
        for (const QByteArray &line : geometry->split('\n')) {
            if (line.startsWith("WIDTH="))
                width = line.mid(6).toInt();
            if (line.startsWith("HEIGHT="))
                height = line.mid(7).toInt();
        }
        ASSERT_GT(width, 0);
        // The chat pane starts right of the 260-pixel sidebar; the field is in the input bar.
        const int x = 260 + (width - 260) / 2;
        const int y = height - 38;
        ASSERT_TRUE(xdotool({u"mousemove"_s, u"--window"_s, window, QString::number(x),
                             QString::number(y), u"click"_s, u"1"_s}));
    }

    QList<ChatConversation> storedConversations() const
    {
        const auto bytes =
            AtomicFile::read(tempEnv.appDataDir() + u"/conversations.json"_s);
        if (!bytes)
            return {};
        return decodeConversations(*bytes).value_or(QList<ChatConversation>{});
    }

    QProcess app;
};

TEST_F(EndToEndTest, AMessageTypedInTheWindowIsSentAndKeptAfterQuit)
{
    testsupport::FakeHttpServer server;
    ASSERT_TRUE(KeyStore::setKey(u"sk-ant-e2e"_s, KeyStore::providerKeyID(u"anthropic")));

    const QString window = start(server);
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
    testsupport::spin(300ms);
    focusInput(window);
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"15"_s, u"Hello from the test"_s}));
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    testsupport::spin(300ms);

    // Quitting from the menu's shortcut writes what the store still holds.
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+q"_s}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 15s));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);

    const QList<ChatConversation> stored = storedConversations();
    ASSERT_EQ(stored.size(), 1);
    ASSERT_FALSE(stored[0].messages.isEmpty());
    EXPECT_EQ(stored[0].messages[0].role, u"user"_s);
    EXPECT_EQ(stored[0].messages[0].content, u"Hello from the test"_s);
    EXPECT_EQ(stored[0].title, u"Hello from the test"_s);
}

} // namespace
