// The real tavrine program under Xvfb, driven through X11 with xdotool, talking to a scripted
// provider through TAVRINE_API_BASE: a message typed and sent, a reply streamed in two rounds
// around a tool call the user approves in the sheet, then the store written at quit; what the
// window shows after a send (the conversation that stays open, the error line); a quit or a
// termination signal while a reply streams, or while the search index is being built.

#include "TestSupport.h"
#include "X11Grab.h"

#include "core/AtomicFile.h"
#include "core/ProcessUtil.h"
#include "core/SettingsKeys.h"
#include "services/AIChatService.h"
#include "services/keys/KeyStore.h"
#include "services/store/StoreFileCoding.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>

#include <csignal>

namespace {

using testsupport::TempEnvTest;

//! Runs xdotool; its standard output, or nothing when it failed.
std::optional<QByteArray> xdotool(const QStringList &arguments)
{
    QProcess p;
    p.start(u"xdotool"_s, arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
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
        app.setProgram(testsupport::appPath());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A busy X server now and then refuses a connection: a program that ended before its
        // window showed is started once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            app.start();
            EXPECT_TRUE(app.waitForStarted());
            // A sanitized build beside a full suite on a loaded machine starts slowly.
            const QStringList windows = shownWindows(u"^Tavrine$"_s, {}, 120s);
            const QString window = windows.value(0);
            if (!window.isEmpty() || app.state() != QProcess::NotRunning)
                return window;
            qWarning("The program ended before its window showed; starting it once more.");
        }
        return {};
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
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return shelltest::drawnAcross(shelltest::grabWindow(window), y); }, 60s))
            << "the input bar was not drawn";
        ASSERT_TRUE(xdotool({u"mousemove"_s, u"--window"_s, window, QString::number(x),
            QString::number(y), u"click"_s, u"1"_s}));
    }

    //! The application's windows other than `main` (a sheet), once one shows.
    QString otherWindow(const QString &main)
    {
        QStringList others = shownWindows(u"."_s, main);
        return others.isEmpty() ? QString() : others.last();
    }

    //! The program's shown windows whose name matches `name`, `except` left out, once there is
    //! one; none when it does not come or the program has ended (a program gone has no id to
    //! search by: 0 would match other programs' windows).
    QStringList shownWindows(const QString &name, const QString &except = {},
        std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        const qint64 pid = app.processId();
        QStringList found;
        testsupport::waitUntil(
            [&] {
                if (app.state() == QProcess::NotRunning)
                    return true;
                const auto all = xdotool({u"search"_s, u"--onlyvisible"_s, u"--pid"_s,
                    QString::number(pid), u"--name"_s, name});
                if (all)
                    for (const QByteArray &id : all->split('\n'))
                        if (!id.isEmpty() && QString::fromLatin1(id) != except)
                            found << QString::fromLatin1(id);
                return !found.isEmpty();
            },
            timeout);
        return found;
    }

    //! The store the program finds when it starts.
    void seed(const QList<ChatConversation> &conversations)
    {
        ASSERT_TRUE(QDir().mkpath(tempEnv.appDataDir()));
        const std::optional<QByteArray> bytes = encodeConversations(conversations);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(
            AtomicFile::write(tempEnv.appDataDir() + u"/conversations.json"_s, *bytes, 0600));
    }

    //! Types `text` into the focused field and sends it with Return.
    void typeAndSend(const QString &text)
    {
        ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"15"_s, text}));
        ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    }

    //! Waits until the store on disk holds a conversation `title` whose messages end with
    //! `last` (cut to 40 characters, as contents() gives them).
    bool waitForStored(const QString &title, const QString &last)
    {
        return testsupport::waitUntil(
            [&] {
                for (const ChatConversation &c : storedConversations())
                    if (c.title == title && !c.messages.isEmpty()
                        && c.messages.last().content.left(40) == last)
                        return true;
                return false;
            },
            60s);
    }

    //! Chat tools on, with these permissions.
    static void enableChatTools(const QJsonObject &permissions)
    {
        UserDefaults::standard().setValue(SettingsKeys::chatToolsEnabled, true);
        UserDefaults::standard().setValue(SettingsKeys::chatToolPermissions, permissions);
    }

    bool waitForExit()
    {
        return testsupport::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 60s);
    }

    QList<ChatConversation> storedConversations() const
    {
        const auto bytes = AtomicFile::read(tempEnv.appDataDir() + u"/conversations.json"_s);
        if (!bytes)
            return {};
        return decodeConversations(*bytes).value_or(QList<ChatConversation> {});
    }

    QProcess app;
};

QByteArray sseEvent(const QByteArray &json)
{
    return "event: x\ndata: " + json + "\n\n";
}

//! One Anthropic round: `text` streamed in pieces, then (when `toolInput` is set) one call of
//! `tool`, and the stop reason.
testsupport::FakeHttpServer::Response anthropicRound(const QStringList &pieces,
    const QByteArray &toolInput = {}, const QString &tool = u"read_file"_s)
{
    testsupport::FakeHttpServer::Response r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.chunks.append(
        {sseEvent(
             R"({"type":"message_start","message":{"usage":{"input_tokens":12,"output_tokens":1}}})"),
            0});
    r.chunks.append(
        {sseEvent(
             R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
            0});
    for (const QString &piece : pieces) {
        const QByteArray delta = QJsonDocument(
            QJsonObject {{u"type"_s, u"content_block_delta"_s}, {u"index"_s, 0},
                {u"delta"_s, QJsonObject {{u"type"_s, u"text_delta"_s}, {u"text"_s, piece}}}})
                                     .toJson(QJsonDocument::Compact);
        r.chunks.append({sseEvent(delta), 150}); // slow enough to be seen streaming
    }
    r.chunks.append({sseEvent(R"({"type":"content_block_stop","index":0})"), 0});
    if (!toolInput.isEmpty()) {
        const QJsonObject use {{u"type"_s, u"tool_use"_s}, {u"id"_s, u"toolu_1"_s},
            {u"name"_s, tool}, {u"input"_s, QJsonObject {}}};
        r.chunks.append({sseEvent(QJsonDocument(QJsonObject {{u"type"_s, u"content_block_start"_s},
                                                    {u"index"_s, 1}, {u"content_block"_s, use}})
                                      .toJson(QJsonDocument::Compact)),
            0});
        const QByteArray partial
            = QJsonDocument(QJsonObject {{u"type"_s, u"content_block_delta"_s}, {u"index"_s, 1},
                                {u"delta"_s,
                                    QJsonObject {{u"type"_s, u"input_json_delta"_s},
                                        {u"partial_json"_s, QString::fromUtf8(toolInput)}}}})
                  .toJson(QJsonDocument::Compact);
        r.chunks.append({sseEvent(partial), 0});
        r.chunks.append({sseEvent(R"({"type":"content_block_stop","index":1})"), 0});
        r.chunks.append(
            {sseEvent(
                 R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":20}})"),
                0});
    } else {
        r.chunks.append(
            {sseEvent(
                 R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})"),
                0});
    }
    r.chunks.append({sseEvent(R"({"type":"message_stop"})"), 0});
    return r;
}

ChatConversation storedChat(const QString &title, double updatedAt, int messages = 2)
{
    ChatConversation c;
    c.title = title;
    c.provider = u"anthropic"_s;
    c.model = AIProviderCatalog::provider(u"anthropic").models.first().id;
    c.createdAt = c.updatedAt = Timestamp {updatedAt};
    for (int i = 0; i < messages; ++i) {
        ClaudeChatMessage m;
        m.role = i % 2 ? u"assistant"_s : u"user"_s;
        m.content = u"%1, message %2: "_s.arg(title).arg(i + 1) + QString(160, u'x');
        m.timestamp = c.updatedAt;
        c.messages.append(m);
    }
    return c;
}

QStringList contents(const ChatConversation &c)
{
    QStringList out;
    for (const ClaudeChatMessage &m : c.messages)
        out << m.content.left(40);
    return out;
}

//! The middle of the sidebar row drawn as selected (its fill differs from the list's empty
//! background near the right edge of the column); nothing when none is.
std::optional<QPoint> selectedSidebarRow(const QImage &window)
{
    constexpr int x = 225;
    const QRgb background = window.pixel(x, window.height() - 120);
    int first = -1;
    for (int y = 100; y < window.height() - 120; ++y) {
        if (window.pixel(x, y) != background) {
            if (first < 0)
                first = y;
        } else if (first >= 0) {
            if (y - first >= 20)
                return QPoint(x - 60, (first + y) / 2);
            first = -1; // a hairline or a glyph, not a row
        }
    }
    return std::nullopt;
}

//! The lines of dark text in the message column (below the toolbar, above the input bar), each
//! as its dark pixels (x, and y from the line's top, in one number). Messages' texts are drawn
//! dark; names, times, the typing dots and the user's bubbles are not.
QList<QSet<qint64>> darkTextLines(const QImage &window)
{
    QList<QSet<qint64>> lines;
    int top = -1;
    for (int y = 80; y < window.height() - 80; ++y) {
        QList<int> dark;
        for (int x = 270; x < window.width() - 80; ++x)
            if (qGray(window.pixel(x, y)) < 96)
                dark.append(x);
        if (dark.isEmpty()) {
            top = -1;
            continue;
        }
        if (top < 0) {
            top = y;
            lines.append(QSet<qint64>());
        }
        for (const int x : dark)
            lines.last().insert(qint64(y - top) << 32 | x);
    }
    return lines;
}

//! Whether the same line of text is drawn twice in the message column, up to the few pixels
//! that smoothing against a different background may tip.
bool aLineIsDrawnTwice(const QImage &window)
{
    const QList<QSet<qint64>> lines = darkTextLines(window);
    for (qsizetype i = 0; i < lines.size(); ++i)
        for (qsizetype j = i + 1; j < lines.size(); ++j) {
            const qsizetype shared = QSet<qint64>(lines[i]).intersect(lines[j]).size();
            const qsizetype apart = lines[i].size() + lines[j].size() - 2 * shared;
            if (apart <= std::max(lines[i].size(), lines[j].size()) / 20)
                return true;
        }
    return false;
}

// The list is sorted by date; a reply moves the open conversation to the top. The list being
// redrawn must not open another conversation: the next message goes where the first went.
TEST_F(EndToEndTest, ASendFromALowerRowKeepsThatConversationOpen)
{
    testsupport::FakeHttpServer server;
    ASSERT_TRUE(KeyStore::setKey(u"sk-ant-e2e"_s, KeyStore::providerKeyID(u"anthropic")));
    UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
    // Stored first, so it opens at start, but drawn second (older than "Top").
    seed({storedChat(u"Middle"_s, 20), storedChat(u"Top"_s, 30), storedChat(u"Bottom"_s, 10)});
    server.enqueue(anthropicRound({u"First "_s, u"answer."_s}));
    server.enqueue(anthropicRound({u"Second "_s, u"answer."_s}));

    const QString window = start(server);
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
    QImage before;
    std::optional<QPoint> row;
    testsupport::waitUntil(
        [&] {
            before = shelltest::grabWindow(window);
            row = before.isNull() ? std::nullopt : selectedSidebarRow(before);
            return row.has_value();
        },
        60s);
    shelltest::keepGrab(before, u"e2e-sidebar-before-send"_s);
    ASSERT_TRUE(row) << "no selected row in the sidebar";
    // Clicked, as a user opens it.
    ASSERT_TRUE(xdotool({u"mousemove"_s, u"--window"_s, window, QString::number(row->x()),
        QString::number(row->y()), u"click"_s, u"1"_s}));

    focusInput(window);
    typeAndSend(u"first question"_s);
    ASSERT_TRUE(server.waitForRequests(1, 60s));
    // The reply is stored once it has ended (the store is written at every change).
    ASSERT_TRUE(waitForStored(u"Middle"_s, u"First answer."_s));
    shelltest::keepGrab(shelltest::grabWindow(window), u"e2e-sidebar-after-send"_s);
    typeAndSend(u"second question"_s);
    ASSERT_TRUE(server.waitForRequests(2, 60s));
    waitForStored(u"Middle"_s, u"Second answer."_s);
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+q"_s}));
    ASSERT_TRUE(waitForExit());

    QHash<QString, QStringList> byTitle;
    for (const ChatConversation &c : storedConversations())
        byTitle.insert(c.title, contents(c));
    EXPECT_EQ(byTitle.value(u"Middle"_s).mid(2),
        (QStringList {
            u"first question"_s, u"First answer."_s, u"second question"_s, u"Second answer."_s}));
    EXPECT_EQ(byTitle.value(u"Top"_s).size(), 2);
    EXPECT_EQ(byTitle.value(u"Bottom"_s).size(), 2);
}

// A failed request after Send: the error line must be in sight, not drawn below the end of a
// long conversation.
TEST_F(EndToEndTest, TheErrorLineOfAFailedSendIsInView)
{
    testsupport::FakeHttpServer server;
    ASSERT_TRUE(KeyStore::setKey(u"sk-ant-e2e"_s, KeyStore::providerKeyID(u"anthropic")));
    seed({storedChat(u"Long"_s, 20, 30)});
    server.enqueue(testsupport::FakeHttpServer::Response::json(401,
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"));

    const QString window = start(server);
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
    focusInput(window);
    typeAndSend(u"hello"_s);
    ASSERT_TRUE(server.waitForRequests(1, 60s));

    // The error line's warning sign and text are drawn in the system red; nothing else is.
    const auto redPixels = [](const QImage &shown) {
        const QColor red(0xFF, 0x3B, 0x30);
        int count = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 280; x < shown.width(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                if (std::abs(c.red() - red.red()) < 24 && std::abs(c.green() - red.green()) < 24
                    && std::abs(c.blue() - red.blue()) < 24)
                    ++count;
            }
        return count;
    };
    QImage shown;
    testsupport::waitUntil(
        [&] {
            shown = shelltest::grabWindow(window);
            return redPixels(shown) > 40;
        },
        60s);
    shelltest::keepGrab(shown, u"e2e-error-line"_s);
    EXPECT_GT(redPixels(shown), 40) << "no error line in sight";
}

// A provider's absurd usage count is stored as it came, and the next start still reads the
// store: nothing is set aside, and the conversation is open again.
TEST_F(EndToEndTest, AHugeTokenCountInAReplyIsReadBackAtTheNextStart)
{
    testsupport::FakeHttpServer server;
    ASSERT_TRUE(KeyStore::setKey(u"sk-ant-e2e"_s, KeyStore::providerKeyID(u"anthropic")));
    UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
    testsupport::FakeHttpServer::Response reply = anthropicRound({u"Counted."_s});
    reply.chunks[0] = {sseEvent(R"({"type":"message_start","message":{"usage":)"
                                R"({"input_tokens":1e16,"output_tokens":1}}})"),
        0};
    server.enqueue(reply);
    constexpr qint64 kTokens = 10'000'000'000'000'000;

    QString window = start(server);
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
    focusInput(window);
    typeAndSend(u"How many?"_s);
    ASSERT_TRUE(server.waitForRequests(1, 60s));
    ASSERT_TRUE(waitForStored(u"How many?"_s, u"Counted."_s));
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+q"_s}));
    ASSERT_TRUE(waitForExit());
    ASSERT_EQ(storedConversations().size(), 1);
    EXPECT_EQ(storedConversations()[0].messages.last().inputTokens, kTokens);

    window = start(server);
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear again";
    QImage shown;
    testsupport::waitUntil(
        [&] {
            shown = shelltest::grabWindow(window);
            return !shown.isNull() && selectedSidebarRow(shown).has_value();
        },
        60s);
    shelltest::keepGrab(shown, u"e2e-huge-token-count-after-restart"_s);
    EXPECT_TRUE(selectedSidebarRow(shown).has_value()) << "the conversation is not in the sidebar";
    ASSERT_TRUE(xdotool({u"windowfocus"_s, u"--sync"_s, window}));
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+q"_s}));
    ASSERT_TRUE(waitForExit());

    const QStringList files = QDir(tempEnv.appDataDir()).entryList(QDir::Files);
    EXPECT_TRUE(files.filter(u"unreadable"_s).isEmpty()) << files.join(u", "_s).toStdString();
    const QList<ChatConversation> stored = storedConversations();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].messages.last().inputTokens, kTokens);
}

// However the program is ended while a reply streams (Quit, a logout's SIGTERM, Ctrl+C in a
// terminal, a closed terminal's SIGHUP), it ends the turn as Stop does: the text so far is
// stored, and it exits normally. What an earlier crash left half-written is gone after a start.
struct EndingCase {
    const char *name;
    int signal; // 0: the Quit shortcut
};

class EndingTest : public EndToEndTest, public ::testing::WithParamInterface<EndingCase> { };

TEST_P(EndingTest, TheReplySoFarIsKept)
{
    testsupport::FakeHttpServer server;
    ASSERT_TRUE(KeyStore::setKey(u"sk-ant-e2e"_s, KeyStore::providerKeyID(u"anthropic")));
    UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
    // The earlier answer reads as the reply will: once the reply is shown whole, one line of
    // text is drawn twice.
    ChatConversation ongoing = storedChat(u"Ongoing"_s, 20);
    ongoing.messages[1].content = u"Partial answer"_s;
    seed({ongoing});
    const QString leftover = tempEnv.appDataDir() + u"/.conversations.json.tmp-Ab12Cd"_s;
    QFile half(leftover);
    ASSERT_TRUE(half.open(QIODevice::WriteOnly));
    half.write("[{\"id\":");
    half.close();
    testsupport::FakeHttpServer::Response reply = anthropicRound({u"Partial "_s, u"answer"_s});
    reply.chunks = reply.chunks.mid(0, 4); // start, block, both pieces; then nothing more
    for (auto &chunk : reply.chunks)
        chunk.delayMs = 0;
    server.enqueue(reply.stallAfter());

    const QString window = start(server);
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
    EXPECT_FALSE(QFile::exists(leftover)) << "a crash's leftover stays beside the store";
    focusInput(window);
    ASSERT_FALSE(aLineIsDrawnTwice(shelltest::grabWindow(window)))
        << "a line is drawn twice before the reply: the wait below tells nothing";
    typeAndSend(u"Tell me"_s);
    ASSERT_TRUE(server.waitForRequests(1, 60s));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return aLineIsDrawnTwice(shelltest::grabWindow(window)); }, 60s))
        << "both pieces were not shown";
    if (GetParam().signal == 0)
        ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+q"_s}));
    else
        testsupport::signalChild(app, GetParam().signal);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    const QList<ChatConversation> stored = storedConversations();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(contents(stored[0]).mid(2), (QStringList {u"Tell me"_s, u"Partial answer"_s}));
    const QStringList left = QDir(tempEnv.appDataDir()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.filter(u".tmp-"_s).isEmpty()) << left.join(u", "_s).toStdString();
}

TEST_F(EndToEndTest, ASignalWhileAToolWaitsForApprovalStillQuits)
{
    testsupport::FakeHttpServer server;
    ASSERT_TRUE(KeyStore::setKey(u"sk-ant-e2e"_s, KeyStore::providerKeyID(u"anthropic")));
    UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
    enableChatTools(QJsonObject {{u"read_file"_s, u"ask"_s}});
    UserDefaults::standard().setValue(
        SettingsKeys::agentAllowedFolders, QJsonArray {tempEnv.home()});
    const QByteArray toolInput
        = QJsonDocument(QJsonObject {{u"path"_s, tempEnv.home() + u"/a.txt"_s}})
              .toJson(QJsonDocument::Compact);
    server.enqueue(anthropicRound({u"Let me look."_s}, toolInput));

    const QString window = start(server);
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
    focusInput(window);
    typeAndSend(u"Read a.txt"_s);
    ASSERT_FALSE(otherWindow(window).isEmpty()) << "no approval sheet";
    // The sheet refuses to be closed by hand; a logout must not be refused with it.
    testsupport::signalChild(app, SIGTERM);
    ASSERT_TRUE(waitForExit()) << "the open sheet kept the program running";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);

    const QList<ChatConversation> stored = storedConversations();
    ASSERT_EQ(stored.size(), 1);
    QStringList roles;
    for (const ClaudeChatMessage &m : stored[0].messages)
        roles << m.role;
    EXPECT_EQ(roles, (QStringList {u"user"_s, u"assistant"_s, u"tool"_s}));
}

// A store large enough that its search index is still being folded on a worker when the window
// shows: a signal then ends the program normally, without waiting for the whole fold.
TEST_F(EndToEndTest, ASignalWhileTheSearchIndexIsBuiltStillQuits)
{
    testsupport::FakeHttpServer server;
    QList<ChatConversation> many;
    for (int i = 0; i < 800; ++i)
        many.append(storedChat(u"Chat "_s + QString::number(i), 1000 + i, 40));
    seed(many);

    const QString window = start(server);
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
    testsupport::signalChild(app, SIGTERM);
    ASSERT_TRUE(waitForExit()) << "the fold kept the program running";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(storedConversations().size(), 800);
}

// What a command started goes with the program when it is told to end, even what ignores
// SIGTERM: a command still under way, and a job that a finished command left behind. No
// process of the command's group is left once the program has exited.
TEST_F(EndToEndTest, ACommandsProcessesEndWithTheProgram)
{
    const struct {
        const char *name;
        QString command; // %1: where it writes its group
        bool finishes;
    } cases[] = {
        {"under way", u"trap '' TERM; echo $$ > '%1'; sleep 1000"_s, false},
        {"job left behind", u"(trap '' TERM; sleep 1000) >/dev/null 2>&1 & echo $$ > '%1'"_s, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::FakeHttpServer server;
        ASSERT_TRUE(KeyStore::setKey(u"sk-ant-e2e"_s, KeyStore::providerKeyID(u"anthropic")));
        UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
        enableChatTools(QJsonObject {{u"run_shell"_s, u"auto"_s}});
        const QString groupFile = tempEnv.home() + u"/group"_s;
        QFile::remove(groupFile);
        const QJsonObject arguments {{u"command"_s, c.command.arg(groupFile)}};
        server.enqueue(anthropicRound({u"Running it."_s},
            QJsonDocument(arguments).toJson(QJsonDocument::Compact), u"run_shell"_s));
        server.enqueue(anthropicRound({u"Done."_s}));

        const QString window = start(server);
        ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
        focusInput(window);
        typeAndSend(u"Run it"_s);
        qint64 group = 0;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                QFile file(groupFile);
                group = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
                return group > 1;
            },
            60s))
            << "the command did not start";
        if (c.finishes) {
            ASSERT_TRUE(server.waitForRequests(2, 60s)) << "the command did not finish";
        }
        ASSERT_TRUE(ProcessUtil::groupAlive(group));
        testsupport::signalChild(app, SIGTERM);
        ASSERT_TRUE(waitForExit());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_FALSE(ProcessUtil::groupAlive(group)) << "the command outlived the program";
        if (ProcessUtil::groupAlive(group))
            ::kill(-pid_t(group), SIGKILL);
    }
}

const EndingCase kEndingCases[] = {
    {"quitShortcut", 0},
    {"sigterm", SIGTERM},
    {"sigint", SIGINT},
    {"sighup", SIGHUP},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, EndingTest, ::testing::ValuesIn(kEndingCases),
    [](const auto &info) { return std::string(info.param.name); });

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
    enableChatTools(QJsonObject {{u"read_file"_s, u"ask"_s}});
    UserDefaults::standard().setValue(
        SettingsKeys::agentAllowedFolders, QJsonArray {tempEnv.home()});
    UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
    const QByteArray toolInput
        = QJsonDocument(QJsonObject {{u"path"_s, notes}}).toJson(QJsonDocument::Compact);
    server.enqueue(anthropicRound({u"Let me "_s, u"read "_s, u"your notes."_s}, toolInput));
    server.enqueue(anthropicRound({u"The secret "_s, u"word is "_s, u"tangerine."_s}));

    const QString window = start(server);
    ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
    focusInput(window);
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"15"_s, u"What is in my notes?"_s}));
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));

    // The first round streams, then asks for the tool: the approval sheet appears.
    ASSERT_TRUE(server.waitForRequests(1, 60s));
    EXPECT_EQ(server.requests()[0].path, u"/v1/messages"_s);
    EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-ant-e2e");
    const QString sheet = otherWindow(window);
    ASSERT_FALSE(sheet.isEmpty()) << "no approval sheet";
    ASSERT_TRUE(xdotool({u"windowfocus"_s, u"--sync"_s, sheet}));
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s})); // Allow

    // The tool's result goes back to the model in the second round.
    ASSERT_TRUE(server.waitForRequests(2, 60s));
    EXPECT_TRUE(server.requests()[1].body.contains("tangerine"));
    EXPECT_TRUE(server.requests()[1].body.contains("toolu_1"));
    // The second round's pieces, then the stored answer.
    ASSERT_TRUE(waitForStored(u"What is in my notes?"_s, u"The secret word is tangerine."_s));

    // Quitting from the menu's shortcut writes what the store still holds.
    ASSERT_TRUE(xdotool({u"windowfocus"_s, u"--sync"_s, window}));
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+q"_s}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);

    const QList<ChatConversation> stored = storedConversations();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].title, u"What is in my notes?"_s);
    QStringList roles;
    for (const ClaudeChatMessage &m : stored[0].messages)
        roles.append(m.role);
    ASSERT_EQ(roles, (QStringList {u"user"_s, u"assistant"_s, u"tool"_s, u"assistant"_s}));
    EXPECT_EQ(stored[0].messages[0].content, u"What is in my notes?"_s);
    EXPECT_EQ(stored[0].messages[1].content, u"Let me read your notes."_s);
    const std::optional<ToolCallRecord> call
        = ToolCallRecord::fromJsonText(stored[0].messages[2].content);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->toolName, u"read_file"_s);
    EXPECT_FALSE(call->isError);
    EXPECT_TRUE(call->result.contains(u"tangerine"_s));
    EXPECT_EQ(stored[0].messages[3].content, u"The secret word is tangerine."_s);
}

} // namespace
