// The real tavrine program under Xvfb, driven through X11 with xdotool, talking to a scripted
// provider through TAVRINE_API_BASE: a message typed and sent, a reply streamed in two rounds
// around a tool call the user approves in the sheet, then the store written at quit.

#include "TestSupport.h"

#include "core/AtomicFile.h"
#include "core/SettingsKeys.h"
#include "models/ConversationCoding.h"
#include "services/AIChatService.h"
#include "services/KeyStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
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

    //! The application's windows other than `main` (a sheet), once one shows.
    QString otherWindow(const QString &main)
    {
        QString found;
        testsupport::waitUntil(
            [&] {
                const auto all = xdotool({u"search"_s, u"--onlyvisible"_s, u"--pid"_s,
                                          QString::number(app.processId()), u"--name"_s, u"."_s});
                if (all)
                    for (const QByteArray &id : all->split('\n'))
                        if (!id.isEmpty() && QString::fromLatin1(id) != main)
                            found = QString::fromLatin1(id);
                return !found.isEmpty();
            },
            15s);
        return found;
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

QByteArray sseEvent(const QByteArray &json)
{
    return "event: x\ndata: " + json + "\n\n";
}

//! One Anthropic round: `text` streamed in pieces, then (when `toolInput` is set) one call of
//! read_file, and the stop reason.
testsupport::FakeHttpServer::Response anthropicRound(const QStringList &pieces,
                                                     const QByteArray &toolInput = {})
{
    testsupport::FakeHttpServer::Response r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.chunks.append({sseEvent(R"({"type":"message_start","message":{"usage":{"input_tokens":12,"output_tokens":1}}})"), 0});
    r.chunks.append({sseEvent(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"), 0});
    for (const QString &piece : pieces) {
        const QByteArray delta = QJsonDocument(QJsonObject{{u"type"_s, u"content_block_delta"_s},
                                                           {u"index"_s, 0},
                                                           {u"delta"_s, QJsonObject{{u"type"_s, u"text_delta"_s},
                                                                                    {u"text"_s, piece}}}})
                                     .toJson(QJsonDocument::Compact);
        r.chunks.append({sseEvent(delta), 150}); // slow enough to be seen streaming
    }
    r.chunks.append({sseEvent(R"({"type":"content_block_stop","index":0})"), 0});
    if (!toolInput.isEmpty()) {
        r.chunks.append({sseEvent(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"read_file","input":{}}})"), 0});
        const QByteArray partial = QJsonDocument(QJsonObject{{u"type"_s, u"content_block_delta"_s},
                                                             {u"index"_s, 1},
                                                             {u"delta"_s, QJsonObject{{u"type"_s, u"input_json_delta"_s},
                                                                                      {u"partial_json"_s, QString::fromUtf8(toolInput)}}}})
                                       .toJson(QJsonDocument::Compact);
        r.chunks.append({sseEvent(partial), 0});
        r.chunks.append({sseEvent(R"({"type":"content_block_stop","index":1})"), 0});
        r.chunks.append({sseEvent(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":20}})"), 0});
    } else {
        r.chunks.append({sseEvent(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})"), 0});
    }
    r.chunks.append({sseEvent(R"({"type":"message_stop"})"), 0});
    return r;
}

TEST_F(EndToEndTest, AMessageStreamsARepliesAroundAnApprovedToolCallAndIsKeptAfterQuit)
{
    testsupport::FakeHttpServer server;
    ASSERT_TRUE(KeyStore::setKey(u"sk-ant-e2e"_s, KeyStore::providerKeyID(u"anthropic")));
    // Chat tools on, reading a file only after asking, inside a granted folder.
    const QString notes = tempEnv.home() + u"/notes.txt"_s;
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("The secret word is tangerine.\n");
    file.close();
    UserDefaults::standard().setValue(SettingsKeys::chatToolsEnabled, true);
    UserDefaults::standard().setValue(SettingsKeys::chatToolPermissions,
                                      QJsonObject{{u"read_file"_s, u"ask"_s}});
    UserDefaults::standard().setValue(SettingsKeys::agentAllowedFolders,
                                      QJsonArray{tempEnv.home()});
    UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
    const QByteArray toolInput =
        QJsonDocument(QJsonObject{{u"path"_s, notes}}).toJson(QJsonDocument::Compact);
    server.enqueue(anthropicRound({u"Let me "_s, u"read "_s, u"your notes."_s}, toolInput));
    server.enqueue(anthropicRound({u"The secret "_s, u"word is "_s, u"tangerine."_s}));

    const QString window = start(server);
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
    testsupport::spin(300ms);
    focusInput(window);
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"15"_s, u"What is in my notes?"_s}));
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));

    // The first round streams, then asks for the tool: the approval sheet appears.
    ASSERT_TRUE(server.waitForRequests(1, 15s));
    EXPECT_EQ(server.requests()[0].path, u"/v1/messages"_s);
    EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-ant-e2e");
    const QString sheet = otherWindow(window);
    ASSERT_FALSE(sheet.isEmpty()) << "no approval sheet";
    ASSERT_TRUE(xdotool({u"windowfocus"_s, u"--sync"_s, sheet}));
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s})); // Allow

    // The tool's result goes back to the model in the second round.
    ASSERT_TRUE(server.waitForRequests(2, 15s));
    EXPECT_TRUE(server.requests()[1].body.contains("tangerine"));
    EXPECT_TRUE(server.requests()[1].body.contains("toolu_1"));
    testsupport::spin(1500ms); // the second round's pieces

    // Quitting from the menu's shortcut writes what the store still holds.
    ASSERT_TRUE(xdotool({u"windowfocus"_s, u"--sync"_s, window}));
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+q"_s}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 15s));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);

    const QList<ChatConversation> stored = storedConversations();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].title, u"What is in my notes?"_s);
    QStringList roles;
    for (const ClaudeChatMessage &m : stored[0].messages)
        roles.append(m.role);
    ASSERT_EQ(roles, (QStringList{u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
    EXPECT_EQ(stored[0].messages[0].content, u"What is in my notes?"_s);
    EXPECT_EQ(stored[0].messages[1].content, u"Let me read your notes."_s);
    const std::optional<ToolCallRecord> call = ToolCallRecord::fromJsonText(stored[0].messages[2].content);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->toolName, u"read_file"_s);
    EXPECT_FALSE(call->isError);
    EXPECT_TRUE(call->result.contains(u"tangerine"_s));
    EXPECT_EQ(stored[0].messages[3].content, u"The secret word is tangerine."_s);
}

} // namespace
