// Asking again: which messages each operation cuts, and what the new request sends.

#include "ChatFixture.h"

#include <functional>

namespace {

using namespace chattest;

// Checks what regenerating and editing do to a stored conversation, and what the request that
// follows contains. Conversations are seeded from short specs such as "U1 A1", where each word is
// both the role and the content of a message, so expected lists can be written the same way. After
// an operation the tests compare up to three views: the list in the store, the messages in the
// last request and what a second store reads from disk. The server's request count tells whether a
// turn was started at all.
const Target kChat = targetFor(Dialect::chat);

//! A message list written as "U1 A1 T U2 …": U user, A assistant, T tool; the text is the
//! content.
QList<ClaudeChatMessage> messages(const QString &spec)
{
    QList<ClaudeChatMessage> out;
    // Empty parts are skipped, so an empty spec gives an empty list and not one message without
    // content.
    for (const QString &word : spec.split(u' ', Qt::SkipEmptyParts)) {
        ClaudeChatMessage m;
        // Any word that starts with neither U nor A becomes a tool message, not only T.
        m.role = word.startsWith(u'U') ? u"user"_s
            : word.startsWith(u'A')    ? u"assistant"_s
                                       : u"tool"_s;
        m.content = word;
        // The same fixed time for all messages, so their order comes from the list alone.
        m.timestamp = Timestamp {700'000'000};
        out << m;
    }
    return out;
}

class RegenerateTest : public ChatTest {
protected:
    QUuid seeded(const QString &spec)
    {
        giveKey(kChat.provider);
        ChatConversation c;
        c.title = u"New Chat"_s;
        c.provider = kChat.provider;
        c.model = kChat.model;
        c.messages = messages(spec);
        c.createdAt = clock.timestamp();
        // An old fixed time. A test can tell whether an operation touched the conversation by
        // checking if this value is still there.
        c.updatedAt = Timestamp {700'000'000};
        return showStored(c);
    }

    // Finds a message by its content and returns the first match, so the words of a spec should
    // differ. A content that is not found gives a null id.
    QUuid messageID(const QUuid &conversation, const QString &content) const
    {
        for (const ClaudeChatMessage &m : stored(conversation).messages)
            if (m.content == content)
                return m.id;
        return {};
    }

    //! The contents of the user and assistant messages the last request sent.
    QStringList sent() const
    {
        QStringList out;
        for (const QJsonValue &m : server.lastRequest().json().value(u"messages"_s).toArray()) {
            // The system prompt is not part of a spec and is left out. Content sent as an array of
            // parts, as it is with an image, would come out as an empty string here.
            if (m.toObject().value(u"role"_s).toString() != u"system")
                out << m.toObject().value(u"content"_s).toString();
        }
        return out;
    }

    //! What a fresh store reads from the files.
    QStringList onDisk(const QUuid &id)
    {
        // Written out first, because the second store reads only the files and would miss changes
        // still waiting in the first one.
        stack->store.flush();
        ConversationStore reread(clock);
        // A conversation that is not on disk reads as an empty list, the same as one whose
        // messages are all gone.
        const ChatConversation c = reread.conversation(id).value_or(ChatConversation {});
        QStringList out;
        for (const ClaudeChatMessage &m : c.messages)
            out << m.content;
        return out;
    }
};

struct CutCase {
    const char *name;
    QString before;
    QString target; //!< the message acted on (regenerate from, edit); empty for the last answer
    QString after; //!< the list right after the operation, before any answer
    bool answers; //!< a turn starts and answers the last user message
    bool stored; //!< the cut list is written
};

// The answers at the end are taken off, and the turn starts only if a user message is then last.
// "U1 A1 A2" loses both answers and leaves U1. "U1 T A1" would leave T at the end, and "A1 A2"
// would leave nothing, so both lists stay whole and no request is sent.
TEST_F(RegenerateTest, RegenerateLastAnswerCutsOnlyWhenAUserMessageIsLeft)
{
    const CutCase cases[] = {
        {"one answer", u"U1 A1"_s, {}, u"U1"_s, true, true},
        {"two answers", u"U1 A1 A2"_s, {}, u"U1"_s, true, true},
        {"unanswered user message", u"U1 A1 U2"_s, {}, u"U1 A1 U2"_s, true, true},
        {"ends with a tool message", u"U1 A1 T"_s, {}, u"U1 A1 T"_s, false, false},
        {"only answers", u"A1 A2"_s, {}, u"A1 A2"_s, false, false},
        {"tool then answer", u"U1 T A1"_s, {}, u"U1 T A1"_s, false, false},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = seeded(c.before);
        const qsizetype requests = server.requestCount();
        // The answer is held back 100 ms so that the cut list can be compared before the new
        // answer is added to it.
        if (c.answers)
            server.enqueue(FakeHttpServer::Response::sse(replyEvents(Dialect::chat, {u"New"_s}))
                               .delayFirst(100));
        stack->service.regenerateLastAnswer();
        EXPECT_EQ(contents(id), c.after.split(u' ', Qt::SkipEmptyParts));
        // When nothing may be cut, the file must still hold the full list, not just the copy in
        // memory.
        if (!c.stored) {
            EXPECT_EQ(onDisk(id), c.before.split(u' '));
        }
        // Also runs for the rows that start no turn, where it has to succeed as well.
        ASSERT_TRUE(waitForTurn());
        EXPECT_EQ(server.requestCount() - requests, c.answers ? 1 : 0);
        if (c.answers) {
            EXPECT_EQ(sent(), c.after.split(u' ').filter(QRegularExpression(u"^[UA]"_s)));
            EXPECT_EQ(contents(id).last(), u"New"_s);
        }
    }
}

// The cut starts at the chosen message and goes on backwards until a user message is last. From U2
// in "U1 A1 U2 A2" the rest is "U1 A1", then A1 goes too and U1 is asked again. Unlike
// regenerating the last answer, a cut that leaves nothing is still carried out: the list ends
// empty, on disk too, and no turn starts.
TEST_F(RegenerateTest, RegenerateFromAMessageCutsBackToTheUserMessageBeforeIt)
{
    const CutCase cases[] = {
        // U2 and A2 go, and A1 too: the list must end with a user message.
        {"from the second question", u"U1 A1 U2 A2"_s, u"U2"_s, u"U1"_s, true, true},
        {"from the first answer", u"U1 A1 U2 A2"_s, u"A1"_s, u"U1"_s, true, true},
        {"from the last answer, with its turn's steps", u"U1 A0 T A1"_s, u"A1"_s, u"U1"_s, true,
            true},
        {"from the first message", u"U1 A1"_s, u"U1"_s, QString(), false, true},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = seeded(c.before);
        const qsizetype requests = server.requestCount();
        if (c.answers)
            server.enqueue(reply(Dialect::chat, u"New"_s));
        stack->service.regenerate(id, messageID(id, c.target));
        ASSERT_TRUE(waitForTurn());
        QStringList expected = c.after.split(u' ', Qt::SkipEmptyParts);
        if (c.answers)
            expected << u"New"_s;
        EXPECT_EQ(contents(id), expected);
        EXPECT_EQ(server.requestCount() - requests, c.answers ? 1 : 0);
        EXPECT_EQ(onDisk(id), expected);
        if (c.answers) {
            EXPECT_EQ(sent(), c.after.split(u' '));
        }
        // True on both sides only for the row that ends empty: the cut alone keeps the seeded
        // time, while a turn moves it on.
        EXPECT_EQ(stored(id).updatedAt == Timestamp {700'000'000}, expected.isEmpty());
    }
}

// Only a user message can be edited, and only to text that is not blank. The new text is trimmed,
// so "  Edited \n" is stored and sent as "Edited". In the refused cases the messages after the
// target stay as well.
TEST_F(RegenerateTest, EditAndResendReplacesTheTextAndDropsWhatFollows)
{
    const struct {
        const char *name;
        QString target;
        QString newText;
        QStringList after; // before the answer
        bool answers;
    } cases[] = {
        {"first question", u"U1"_s, u"  Edited \n"_s, {u"Edited"_s}, true},
        {"last question", u"U2"_s, u"Edited"_s, {u"U1"_s, u"A1"_s, u"Edited"_s}, true},
        {"an answer cannot be edited", u"A1"_s, u"Edited"_s, {u"U1"_s, u"A1"_s, u"U2"_s, u"A2"_s},
            false},
        {"blank text changes nothing", u"U1"_s, u" \n"_s, {u"U1"_s, u"A1"_s, u"U2"_s, u"A2"_s},
            false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = seeded(u"U1 A1 U2 A2"_s);
        // Looked up before the edit, because messageID searches by content and the old content is
        // gone afterwards.
        const QUuid target = messageID(id, c.target);
        const qsizetype requests = server.requestCount();
        if (c.answers)
            server.enqueue(reply(Dialect::chat, u"Answer"_s));
        stack->service.editAndResend(id, target, c.newText);
        ASSERT_TRUE(waitForTurn());
        QStringList expected = c.after;
        if (c.answers)
            expected << u"Answer"_s;
        EXPECT_EQ(contents(id), expected);
        EXPECT_EQ(server.requestCount() - requests, c.answers ? 1 : 0);
        if (c.answers) {
            EXPECT_EQ(sent(), c.after);
            EXPECT_EQ(messageID(id, c.after.last()), target) << "the edited message keeps its id";
        }
    }
}

TEST_F(RegenerateTest, EditedMessagesKeepTheirImagesButNotTheHiddenContext)
{
    const QUuid id = conversationFor(kChat);
    const QString image = tempEnv.home() + u"/dot.png"_s;
    QImage dot(2, 2, QImage::Format_RGB32);
    dot.fill(Qt::red);
    ASSERT_TRUE(dot.save(image, "PNG"));
    server.enqueue(reply(Dialect::chat, u"A red dot."_s));
    stack->service.send(u"What is this?"_s, u"DOCUMENT TEXT"_s, {u"doc.txt"_s}, {image});
    ASSERT_TRUE(waitForTurn());
    // Shows that the hidden document text does go out with the first question, so that its absence
    // after the edit means something.
    ASSERT_TRUE(server.lastRequest().body.contains("DOCUMENT TEXT"));

    server.enqueue(reply(Dialect::chat, u"Still a dot."_s));
    stack->service.editAndResend(id, stored(id).messages.first().id, u"And now?"_s);
    ASSERT_TRUE(waitForTurn());
    const QJsonObject user
        = server.lastRequest().json().value(u"messages"_s).toArray().last().toObject();
    const QJsonArray parts = user.value(u"content"_s).toArray();
    // Exactly the image and the new text, in that order. A third part would mean that something
    // else of the first message was sent again.
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].toObject().value(u"type"_s), u"image_url"_s);
    EXPECT_EQ(parts[1].toObject().value(u"text"_s), u"And now?"_s);
    EXPECT_FALSE(server.lastRequest().body.contains("DOCUMENT TEXT"));
    // The name of the attached document stays on the message although its text is no longer sent.
    EXPECT_EQ(stored(id).messages.first().attachmentNames, QStringList {u"doc.txt"_s});
}

// Each turn of a long conversation sends its history as it stands then, whatever changed
// since the turn before sent it: a deleted message, an edited one, another provider.
TEST_F(RegenerateTest, EveryTurnSendsTheHistoryAsItStandsThen)
{
    const QUuid id = seeded(u"U1 A1 U2 A2"_s);
    const Target anthropic = targetFor(Dialect::anthropic);
    giveKey(anthropic.provider);
    // Makes the service look up again which providers have a key, so that the last row can send to
    // the second one.
    stack->service.refreshKeyStatus();
    // The rows build on each other. Once A1 is deleted and the second turn has ended, the list is
    // U1 U2 A2 U3 R3 U4 R4, so index 6 in the third row is R4, the last message. The last row
    // expects the other provider to get the whole history, including answers it did not write.
    const struct {
        const char *name;
        std::function<void()> change;
        Dialect dialect;
        QStringList sent;
    } turns[] {
        {"first", [] {}, Dialect::chat, {u"U1"_s, u"A1"_s, u"U2"_s, u"A2"_s, u"U3"_s}},
        {"a message deleted", [&] { stack->store.deleteMessage(id, messageID(id, u"A1"_s)); },
            Dialect::chat, {u"U1"_s, u"U2"_s, u"A2"_s, u"U3"_s, u"R3"_s, u"U4"_s}},
        {"a message changed", // the last: nothing follows it to cut
            [&] { stack->store.editMessageAndCut(id, 6, u"R4, changed"_s); }, Dialect::chat,
            {u"U1"_s, u"U2"_s, u"A2"_s, u"U3"_s, u"R3"_s, u"U4"_s, u"R4, changed"_s, u"U5"_s}},
        {"another provider",
            [&] {
                stack->store.setProvider(id, anthropic.provider);
                stack->store.setModel(id, anthropic.model);
            },
            Dialect::anthropic,
            {u"U1"_s, u"U2"_s, u"A2"_s, u"U3"_s, u"R3"_s, u"U4"_s, u"R4, changed"_s, u"U5"_s,
                u"R5"_s, u"U6"_s}},
    };
    // The seed ends at number 2, so the first new question is U3. The reply is queued with the
    // same number before send counts up, which pairs U3 with R3.
    int n = 3;
    for (const auto &turn : turns) {
        SCOPED_TRACE(turn.name);
        turn.change();
        server.enqueue(reply(turn.dialect, u"R"_s + QString::number(n)));
        stack->service.send(u"U"_s + QString::number(n++));
        ASSERT_TRUE(waitForTurn());
        EXPECT_EQ(server.lastRequest().path, targetFor(turn.dialect).path);
        EXPECT_EQ(sent(), turn.sent);
    }
}

TEST_F(RegenerateTest, NothingHappensWhileAReplyStreams)
{
    const QUuid id = seeded(u"U1 A1"_s);
    // The reply is held back 200 ms, so the turn is still running while the three operations below
    // are tried.
    server.enqueue(
        FakeHttpServer::Response::sse(replyEvents(Dialect::chat, {u"B"_s})).delayFirst(200));
    stack->service.send(u"U2"_s);
    ASSERT_TRUE(stack->live.isStreaming());
    stack->service.regenerateLastAnswer();
    stack->service.regenerate(id, messageID(id, u"A1"_s));
    stack->service.editAndResend(id, messageID(id, u"U1"_s), u"x"_s);
    // U2 is already in the list since send adds it at once. Nothing else may have changed: no
    // message cut, and U1 not edited.
    EXPECT_EQ(contents(id), (QStringList {u"U1"_s, u"A1"_s, u"U2"_s}));
    ASSERT_TRUE(waitForTurn());
    EXPECT_EQ(contents(id), (QStringList {u"U1"_s, u"A1"_s, u"U2"_s, u"B"_s}));
    // A refused operation must not be kept for later either: after the turn has ended, its own
    // request is still the only one.
    EXPECT_EQ(server.requestCount(), 1);
}

} // namespace
