// What `send` stores and what a turn sends: first titles, history by context mode, hidden
// context, the memory and artifact links, the local provider and the early failures.

#include "ChatFixture.h"

#include "FakeLocalEngine.h"
#include "services/chat/ChatArtifacts.h"
#include "services/chat/ChatMemory.h"
#include "services/chat/WireEncoding.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace {

using namespace chattest;

const Target kChat = targetFor(Dialect::chat);

class SendTest : public ChatTest {
protected:
    //! The roles and contents of the messages the last request sent, system message left out.
    QStringList sentHistory() const
    {
        QStringList out;
        for (const QJsonValue &m : server.lastRequest().json().value(u"messages"_s).toArray()) {
            const QJsonObject message = m.toObject();
            if (message.value(u"role"_s).toString() != u"system")
                out << message.value(u"role"_s).toString() + u": "_s
                        + message.value(u"content"_s).toString();
        }
        return out;
    }

    QString sentSystem() const
    {
        return server.lastRequest()
            .json()
            .value(u"messages"_s)
            .toArray()[0]
            .toObject()
            .value(u"content"_s)
            .toString();
    }

    //! Exchanges "u1" / "a1" … "uN" / "aN", each answer after a tool message when asked.
    static QList<ClaudeChatMessage> exchanges(int count, bool withTools)
    {
        QList<ClaudeChatMessage> seeded;
        for (int i = 1; i <= count; ++i) {
            ClaudeChatMessage user;
            user.role = u"user"_s;
            user.content = u"u"_s + QString::number(i);
            ClaudeChatMessage tool;
            tool.role = u"tool"_s;
            tool.content = u"{}"_s;
            ClaudeChatMessage answer;
            answer.role = u"assistant"_s;
            answer.content = u"a"_s + QString::number(i);
            seeded << user;
            if (withTools)
                seeded << tool;
            seeded << answer;
        }
        return seeded;
    }
};

class RecordingMemory : public ChatMemory {
public:
    QString block = u"\n## What you remember about the user\n- likes tea"_s;
    QStringList askedFor;
    QList<ChatConversation> extracted;

    QString contextBlock(const QString &text, std::optional<QUuid>, int limit) override
    {
        askedFor << text + u" / "_s + QString::number(limit);
        setLastInjectedCount(1);
        return block;
    }
    void autoExtract(const ChatConversation &conversation) override { extracted << conversation; }
};

class RecordingArtifacts : public ChatArtifacts {
public:
    QStringList captured;
    void capture(const QString &text, const QUuid &, const QString &title) override
    {
        captured << title + u": "_s + text;
    }
};

TEST_F(SendTest, BlankTextsAndSendsDuringATurnAreIgnored)
{
    const QUuid id = conversationFor(kChat);
    stack->service.send(u" \n\t "_s);
    EXPECT_TRUE(stored(id).messages.isEmpty());
    EXPECT_EQ(server.requestCount(), 0);

    server.enqueue(
        FakeHttpServer::Response::sse(replyEvents(Dialect::chat, {u"A"_s})).delayFirst(200));
    stack->service.send(u"first"_s);
    ASSERT_TRUE(stack->live.isStreaming());
    EXPECT_EQ(stack->live.conversationID(), id) << "the live reply says where it goes";
    stack->service.send(u"second"_s);
    ASSERT_TRUE(waitForTurn());
    EXPECT_EQ(contents(id), (QStringList {u"first"_s, u"A"_s}));
    EXPECT_EQ(stack->live.conversationID(), std::nullopt);
}

TEST_F(SendTest, WithNothingSelectedANewConversationWithTheDefaultsAnswers)
{
    giveKey(u"anthropic"_s);
    stack->selection.setID(std::nullopt);
    server.enqueue(reply(Dialect::anthropic, u"Welcome."_s));
    sendAndWait(u"Hello"_s);
    ASSERT_EQ(stack->store.entries().size(), 1);
    const ConversationEntry c = stack->store.entries().first();
    EXPECT_EQ(c.provider, u"anthropic"_s);
    EXPECT_EQ(c.model, AIProviderCatalog::cloud().first().models.first().id);
    EXPECT_EQ(stack->selection.id(), c.id);
    EXPECT_EQ(contents(c.id), (QStringList {u"Hello"_s, u"Welcome."_s}));
}

TEST_F(SendTest, TheFirstMessageTitlesAConversationStillCalledNewChat)
{
    // No key: the message is stored and the turn stops at once, which is all a title needs.
    const QString long60 = u"\U0001F1EB\U0001F1F7 "_s + QString(59, u'x');
    const struct {
        const char *name;
        std::optional<QString> renamed; // before the first message
        QString text;
        QString title;
        bool generated;
    } cases[] = {
        {"short text whole", std::nullopt, u"  Plan a trip \n"_s, u"Plan a trip"_s, true},
        {"48 characters, a flag counting as one", std::nullopt, long60, long60.left(4 + 1 + 46),
            true},
        {"renamed first", u"Mine"_s, u"Plan a trip"_s, u"Mine"_s, false},
    };
    for (const auto &c : cases) {
        const QUuid id = stack->newConversation(u"mistral"_s).id;
        if (c.renamed)
            stack->store.renameConversation(id, *c.renamed);
        stack->service.send(c.text);
        EXPECT_EQ(stored(id).title, c.title) << c.name;
        EXPECT_EQ(stored(id).titleWasAutoGenerated, c.generated) << c.name;
        EXPECT_EQ(stack->live.error(), u"No API key configured for Mistral."_s) << c.name;
        EXPECT_FALSE(stack->live.isStreaming());
    }
    // A second message leaves the title alone.
    const QUuid id = stack->store.entries().first().id;
    stack->service.send(u"Another"_s);
    EXPECT_EQ(stored(id).title, u"Mine"_s);
}

TEST_F(SendTest, HistoryFollowsTheContextModeAndLeavesToolMessagesOut)
{
    const QList<ClaudeChatMessage> seeded = exchanges(12, true);
    const QUuid id = storedConversationFor(kChat, seeded);

    const auto tail = [](int count) {
        QStringList all;
        for (int i = 1; i <= 12; ++i)
            all << u"user: u"_s + QString::number(i) << u"assistant: a"_s + QString::number(i);
        all << u"user: now"_s;
        return all.mid(all.size() - count);
    };
    const struct {
        const char *name;
        QJsonValue mode;
        std::optional<QJsonValue> lastN;
        QStringList sent;
    } cases[] = {
        {"full", u"full"_s, std::nullopt, tail(25)},
        {"lastN missing is 10", u"lastN"_s, std::nullopt, tail(10)},
        {"lastN 0 is 10", u"lastN"_s, QJsonValue(0), tail(10)},
        {"lastN 3", u"lastN"_s, QJsonValue(3), tail(3)},
        {"none", u"none"_s, std::nullopt, tail(1)},
        {"unknown mode is full", u"LastN"_s, QJsonValue(3), tail(25)},
    };
    for (const auto &c : cases) {
        setSetting(SettingsKeys::contextMode, c.mode);
        if (c.lastN)
            setSetting(SettingsKeys::contextLastN, *c.lastN);
        else
            UserDefaults::standard().remove(SettingsKeys::contextLastN.name);
        // Each case answers "now" afresh from the same history.
        stack->store.keepMessages(id, seeded.size(), false);
        server.enqueue(reply(Dialect::chat, u"ok"_s));
        sendAndWait(u"now"_s);
        EXPECT_EQ(sentHistory(), c.sent) << c.name;
    }
}

// A long conversation's history is encoded on a worker once it is shown: its next turn encodes
// only the new message before the request leaves, and sends the same history.
TEST_F(SendTest, TheShownConversationsHistoryIsEncodedBeforeItsNextTurn)
{
    const QList<ClaudeChatMessage> seeded = exchanges(20, false);
    QStringList expected;
    for (const ClaudeChatMessage &m : seeded)
        expected << m.role + u": "_s + m.content;
    const QUuid id = storedConversationFor(kChat, seeded);
    // Shown after another conversation, as a click in the sidebar does.
    stack->newConversation(kChat.provider, kChat.model);
    stack->selection.setID(id);
    ASSERT_TRUE(waitUntil([&] {
        const auto kept = stack->service.keptHistory();
        return kept && kept->messages.size() == 40;
    }));

    server.enqueue(reply(Dialect::chat, u"ok"_s));
    sendAndWait(u"now"_s);
    expected << u"user: now"_s;
    EXPECT_EQ(sentHistory(), expected);
    ASSERT_TRUE(stack->service.keptHistory());
    EXPECT_EQ(stack->service.keptHistory()->reused, 40);
}

// Conversations shown one after the other within one turn of the event loop (quick clicks in the
// sidebar, or the start): the history kept is the last one's, whichever encoding ends first.
TEST_F(SendTest, TheLastShownConversationsHistoryIsKept)
{
    const QUuid small = storedConversationFor(kChat, exchanges(1, false));
    QList<ClaudeChatMessage> seeded = exchanges(300, false);
    QStringList expected;
    for (ClaudeChatMessage &m : seeded) {
        m.content.prepend(u"long "_s);
        expected << m.role + u": "_s + m.content;
    }
    const QUuid longer = storedConversationFor(kChat, seeded);

    stack->selection.setID(small);
    stack->selection.setID(longer);
    QThreadPool::globalInstance()->waitForDone();
    testsupport::spin(std::chrono::milliseconds(200));
    const auto kept = stack->service.keptHistory();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->messages.size(), 600);

    server.enqueue(reply(Dialect::chat, u"ok"_s));
    sendAndWait(u"now"_s);
    expected << u"user: now"_s;
    EXPECT_EQ(sentHistory(), expected);
    EXPECT_EQ(stack->service.keptHistory()->reused, 600);
}

// Keeps every thread of the global pool busy while it lives, so that no work started meanwhile
// runs before it goes.
class HeldPool {
public:
    HeldPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i)
            QThreadPool::globalInstance()->start([release = m_release] { release->acquire(); });
    }
    ~HeldPool() { m_release->release(m_threads); }
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;

private:
    const int m_threads;
    // Shared with the holders, which may start only after this has gone.
    const std::shared_ptr<QSemaphore> m_release = std::make_shared<QSemaphore>();
};

// With the shown conversation's history kept, a short message is encoded where the turn starts:
// the request needs no worker. A long paste goes to one. Both send the same history.
TEST_F(SendTest, AShortMessageAfterAKeptHistoryIsEncodedAtOnce)
{
    giveKey(kChat.provider);
    stack->service.refreshKeyStatus();
    QList<ClaudeChatMessage> seeded = exchanges(200, false);
    seeded[3].content = u"Caf\u00e9 \"quoted\" \\ back\nslash \U0001F600 </context>"_s;
    seeded[8].content = u"{\"history-x\":true}"_s;
    const struct {
        const char *name;
        QString text;
        bool atOnce;
    } cases[] = {
        {"a short message", u"now \"tell\"\nme"_s, true},
        {"a long paste", QString(70000, u'p'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = storedConversationFor(kChat, seeded);
        QStringList expected;
        for (const ClaudeChatMessage &m : seeded)
            expected << m.role + u": "_s + m.content;
        // Shown after another conversation, as a click in the sidebar does.
        stack->newConversation(kChat.provider, kChat.model);
        stack->selection.setID(id);
        ASSERT_TRUE(waitUntil([&] {
            const auto kept = stack->service.keptHistory();
            return kept && kept->messages.size() == 400;
        }));

        server.enqueue(reply(Dialect::chat, u"ok"_s));
        {
            // Workers held until the check: one that finished before the turn went on to
            // wait for it would look like no worker at all.
            const HeldPool held;
            stack->service.send(c.text);
            const auto kept = stack->service.keptHistory();
            EXPECT_EQ(kept && kept->messages.size() == 401, c.atOnce);
        }
        ASSERT_TRUE(waitForTurn());
        expected << u"user: "_s + c.text;
        EXPECT_EQ(sentHistory(), expected);
        EXPECT_EQ(stack->service.keptHistory()->reused, 400);
    }
}

TEST_F(SendTest, HiddenContextWrapsTheLastMessageOnTheWireOnly)
{
    const QUuid id = conversationFor(kChat);
    const struct {
        const char *name;
        std::optional<QString> hidden;
        QString sent;
    } cases[] = {
        {"with context", u"R1 http://r.example"_s,
            u"<context>\nR1 http://r.example\n</context>\n\nUsing the context above (cite sources "
            u"with "
            u"their URLs when relevant), answer:\nQ"_s},
        {"empty context", u""_s, u"Q"_s},
        {"no context", std::nullopt, u"Q"_s},
    };
    for (const auto &c : cases) {
        stack->store.resetConversation(id);
        server.enqueue(reply(Dialect::chat, u"ok"_s));
        stack->service.send(u"Q"_s, c.hidden);
        ASSERT_TRUE(waitForTurn());
        EXPECT_EQ(sentHistory(), QStringList {u"user: "_s + c.sent}) << c.name;
        EXPECT_EQ(contents(id).first(), u"Q"_s) << c.name;
    }
}

TEST_F(SendTest, MemoryBlockFollowsThePromptAndThenTheToolHint)
{
    RecordingMemory memory;
    RecordingArtifacts artifacts;
    stack->memory = &memory;
    stack->artifacts = &artifacts;
    stack->link();
    enableTools({{u"list_directory"_s, u"auto"_s}});
    const QUuid id = conversationFor(kChat);
    server.enqueue(reply(Dialect::chat, u"Tea it is."_s));
    sendAndWait(u"What do I drink?"_s);

    EXPECT_EQ(memory.askedFor, QStringList {u"What do I drink? / 6"_s});
    const QString system = sentSystem();
    const qsizetype block = system.indexOf(memory.block);
    ASSERT_GT(block, 0);
    EXPECT_TRUE(system.mid(block + memory.block.size())
                    .startsWith(u"\n\nYou may call the provided tools"_s));
    ASSERT_EQ(memory.extracted.size(), 1);
    EXPECT_EQ(memory.extracted[0].messages.last().content, u"Tea it is."_s);
    EXPECT_EQ(artifacts.captured, QStringList {stored(id).title + u": Tea it is."_s});
}

TEST_F(SendTest, MemoryOffInjectsNothingAndExtractsNothing)
{
    RecordingMemory memory;
    memory.setLastInjectedCount(4);
    stack->memory = &memory;
    stack->link();
    const QUuid id = conversationFor(kChat);
    stack->store.toggleMemory(id); // on by default
    server.enqueue(reply(Dialect::chat, u"ok"_s));
    sendAndWait(u"Hi"_s);
    EXPECT_TRUE(memory.askedFor.isEmpty());
    EXPECT_EQ(memory.lastInjectedCount(), 0);
    EXPECT_TRUE(memory.extracted.isEmpty());
    EXPECT_FALSE(sentSystem().contains(u"remember"_s));
}

TEST_F(SendTest, LocalProviderStartsTheServerFirst)
{
    testsupport::FakeLocalEngine engine;
    setSetting(SettingsKeys::mlxServerPort, int(server.port()));
    const struct {
        const char *name;
        QString model;
        bool running;
        QString engineError;
        QString lastError;
        int requests;
    } cases[] = {
        {"no model", QString(), true, QString(),
            u"No local MLX model installed yet \u2014 open Settings \u2192 Local MLX to download one."_s,
            0},
        {"engine fails with its reason", u"mlx-community/Tiny"_s, false, u"Engine broke."_s,
            u"Engine broke."_s, 0},
        {"engine fails silently", u"mlx-community/Tiny"_s, false, QString(),
            u"Local MLX server is not available."_s, 0},
        {"engine runs", u"mlx-community/Tiny"_s, true, QString(), QString(), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        engine.setError({});
        engine.script(c.running, c.engineError);
        const QUuid id = stack->newConversation(u"mlx"_s, c.model).id;
        const qsizetype before = server.requestCount();
        if (c.requests)
            server.enqueue(reply(Dialect::chat, u"local answer"_s));
        sendAndWait(u"Hi"_s);
        EXPECT_EQ(stack->live.error(), c.lastError);
        EXPECT_EQ(server.requestCount() - before, c.requests);
        if (c.requests) {
            const FakeHttpServer::Request request = server.lastRequest();
            EXPECT_EQ(request.header("authorization"), "Bearer local");
            EXPECT_EQ(request.json().value(u"max_tokens"_s).toInt(), 16000);
            EXPECT_EQ(stored(id).messages.last().content, u"local answer"_s);
            EXPECT_EQ(stored(id).messages.last().cost, 0);
        } else {
            EXPECT_EQ(roles(id), QStringList {u"user"_s});
        }
    }
}

// The local server's placeholder key is no secret: its word stays in the server's own lines.
TEST_F(SendTest, LocalServerErrorLinesKeepTheirWords)
{
    testsupport::FakeLocalEngine engine;
    engine.script(true);
    setSetting(SettingsKeys::mlxServerPort, int(server.port()));
    const QString message = u"Model not found in the local cache; load it locally first."_s;
    const QByteArray error = compact({{u"error"_s, QJsonObject {{u"message"_s, message}}}});
    const struct {
        const char *name;
        FakeHttpServer::Response response;
        QString line;
    } cases[] = {
        {"failing status", FakeHttpServer::Response::json(404, error),
            u"MLX Local error 404: "_s + message},
        {"error event in the stream", FakeHttpServer::Response::sse({error}), message},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stack->newConversation(u"mlx"_s, u"mlx-community/Tiny"_s);
        server.enqueue(c.response);
        sendAndWait(u"Hi"_s);
        EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer local");
        EXPECT_EQ(stack->live.error(), c.line);
    }
}

TEST_F(SendTest, DeletingTheConversationDuringATurnStoresNothing)
{
    const QUuid id = conversationFor(kChat);
    QByteArray head = "data: " + replyEvents(Dialect::chat, {u"Part"_s}).first() + "\n\n";
    server.enqueue(FakeHttpServer::Response::sseRaw(head).stallAfter());
    stack->service.send(u"Hi"_s);
    ASSERT_TRUE(waitUntil([&] { return stack->live.text() == u"Part"_s; }));
    stack->store.deleteConversation(id);
    stack->service.stopStreaming();
    ASSERT_TRUE(waitForTurn());
    EXPECT_FALSE(stack->store.conversation(id).has_value());
    EXPECT_TRUE(stack->store.entries().isEmpty());
    EXPECT_EQ(stack->live.text(), QString());
}

TEST_F(SendTest, AServiceDestroyedDuringATurnEndsItQuietly)
{
    enableTools({{u"list_directory"_s, u"ask"_s}});
    conversationFor(kChat);
    for (const bool atApproval : {false, true}) {
        SCOPED_TRACE(atApproval ? "waiting for approval" : "streaming");
        if (!stack)
            stack = std::make_unique<testsupport::ChatStack>(clock);
        const QByteArray first = "data: "
            + replyEvents(
                Dialect::chat, {u"Part"_s}, {{u"c"_s, u"list_directory"_s, listArguments()}})
                  .join("\n\ndata: ")
            + "\n\n";
        QByteArray head = "data: " + replyEvents(Dialect::chat, {u"Part"_s}).first() + "\n\n";
        server.enqueue(atApproval ? FakeHttpServer::Response::sseRaw(first)
                                  : FakeHttpServer::Response::sseRaw(head).stallAfter());
        stack->service.send(u"Hi"_s);
        ASSERT_TRUE(waitUntil([&] {
            return atApproval ? stack->live.pendingApproval().has_value()
                              : stack->live.text() == u"Part"_s;
        }));
        stack.reset();
        testsupport::spin(std::chrono::milliseconds(100));
    }
}

TEST_F(SendTest, AnEndpointThatIsNoURLEndsTheTurnQuietly)
{
    // The local entry's endpoint is built from the port; a port out of range makes no URL.
    testsupport::FakeLocalEngine engine;
    engine.script(true);
    setSetting(SettingsKeys::mlxServerPort, 99999999);
    const QUuid id = stack->newConversation(u"mlx"_s, u"some-model"_s).id;
    sendAndWait(u"Hi"_s);
    EXPECT_EQ(roles(id), QStringList {u"user"_s});
    EXPECT_EQ(stack->live.error(), QString());
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
