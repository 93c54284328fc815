// The conversation store on its own, as the chat engine and the agent run use it: the message
// operations a turn makes, what each tells its listeners, and what a fresh store reads back.

#include "StoreFixture.h"

#include "services/store/ConversationStore.h"

namespace {

using namespace storetest;

// Fixed ids let the case table name its conversations; kGone is never seeded and stands for a
// deleted one.
const QUuid kTalk = uuid(u"AAAAAAAA-0000-4000-8000-000000000001");
const QUuid kUntitled = uuid(u"BBBBBBBB-0000-4000-8000-000000000002");
const QUuid kNamed = uuid(u"CCCCCCCC-0000-4000-8000-000000000003");
const QUuid kGone = uuid(u"DEADBEEF-0000-4000-8000-000000000000");
// Seeded conversations carry this date, so an updatedAt still equal to it shows that an operation
// did not touch the conversation.
const Timestamp kSeedTime {600'000'000};
const Timestamp kMessageTime {700'000'000};

// Forty-seven letters, then a family emoji of five code points: a title of 48 characters keeps
// it whole.
const QString kLongFirstMessage
    = QString(47, u'a') + u"\U0001F468\u200D\U0001F469\u200D\U0001F467 and more"_s;
// The family is one character to a reader but eight UTF-16 units: 47 + 8 = 55 units make 48
// characters. A cut at 48 units would split the first surrogate pair.
const QString kLongTitle = QString(47, u'a') + u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;

// A conversation with two messages, an untitled empty one and an empty one the user named.
QList<ChatConversation> seeded()
{
    // Sets both dates and the model explicitly, so nothing in a seeded record depends on when the
    // test runs.
    auto conversation = [](QUuid id, const QString &title) {
        ChatConversation c;
        c.id = id;
        c.title = title;
        c.provider = u"openai"_s;
        c.model = u"gpt-5"_s;
        c.createdAt = kSeedTime;
        c.updatedAt = kSeedTime;
        return c;
    };
    ChatConversation talk = conversation(kTalk, u"Talk"_s);
    talk.messages = {message(u"user"_s, u"one"_s), message(u"assistant"_s, u"two"_s)};
    // "New Chat" is the title that counts as untitled under whenUntitled; "Plans" does not, though
    // both conversations are empty.
    return {talk, conversation(kUntitled, u"New Chat"_s), conversation(kNamed, u"Plans"_s)};
}

ClaudeChatMessage said(const QString &role, const QString &text)
{
    ClaudeChatMessage m = message(role, text);
    m.timestamp = kMessageTime;
    return m;
}

// Flattens messages to "role: text", which leaves out their ids and dates; dates are checked
// separately.
QStringList contents(const ChatConversation &c)
{
    QStringList out;
    for (const ClaudeChatMessage &m : c.messages)
        out << m.role + u": "_s + m.content;
    return out;
}

class ConversationStoreTest : public StoreTest { };

TEST_F(ConversationStoreTest, MessageOperationsChangeOneConversationAndReadBack)
{
    using Rule = ConversationStore::FirstTitle;
    // One operation on a freshly seeded store, and the state expected of conversation `id` once a
    // second store has read the files.
    struct Case {
        const char *name;
        QUuid id;
        std::function<bool(ConversationStore &)> operation;
        // What the operation returns. Lambdas around calls without a result return true
        // themselves, so this tells something only for the append operations.
        bool found;
        QStringList messages; // of `id` afterwards
        QString title;
        bool titleGenerated;
        std::optional<Timestamp> updatedAt; // none: the store's clock when the operation ran
        bool changes; // a conversationChanged for `id`
    };
    const QStringList talk {u"user: one"_s, u"assistant: two"_s};
    const Case cases[] = {
        {"a reply appended and touched dates the conversation by it", kTalk,
            [](ConversationStore &s) {
                return s.appendMessage(kTalk, said(u"assistant"_s, u"three"_s), true);
            },
            true, talk + QStringList {u"assistant: three"_s}, u"Talk"_s, false, std::nullopt, true},
        {"a tool message appended untouched keeps the date", kTalk,
            [](ConversationStore &s) {
                return s.appendMessage(kTalk, said(u"tool"_s, u"{}"_s), false);
            },
            true, talk + QStringList {u"tool: {}"_s}, u"Talk"_s, false, kSeedTime, true},
        {"a reply to a conversation deleted meanwhile goes nowhere", kTalk,
            [](ConversationStore &s) {
                // The message goes to kGone while the case looks at kTalk: the reply must not land
                // in another conversation either.
                return s.appendMessage(kGone, said(u"assistant"_s, u"lost"_s), true);
            },
            false, talk, u"Talk"_s, false, kSeedTime, false},
        {"the first message titles an untitled conversation, 48 characters", kUntitled,
            [&](ConversationStore &s) {
                return s.appendUserMessage(
                    kUntitled, said(u"user"_s, kLongFirstMessage), Rule::whenUntitled);
            },
            true, {u"user: "_s + kLongFirstMessage}, kLongTitle, true, std::nullopt, true},
        {"the first message keeps a title the user chose", kNamed,
            [](ConversationStore &s) {
                return s.appendUserMessage(kNamed, said(u"user"_s, u"Hi"_s), Rule::whenUntitled);
            },
            true, {u"user: Hi"_s}, u"Plans"_s, false, std::nullopt, true},
        {"the first message titles a named conversation when the rule says always", kNamed,
            [](ConversationStore &s) {
                return s.appendUserMessage(kNamed, said(u"user"_s, u"Hi"_s), Rule::always);
            },
            true, {u"user: Hi"_s}, u"Hi"_s, true, std::nullopt, true},
        {"a later message never titles", kTalk,
            [](ConversationStore &s) {
                return s.appendUserMessage(kTalk, said(u"user"_s, u"again"_s), Rule::always);
            },
            true, talk + QStringList {u"user: again"_s}, u"Talk"_s, false, std::nullopt, true},
        {"regenerating keeps the first messages and moves the date", kTalk,
            [](ConversationStore &s) {
                // The count is of messages kept from the start: 1 of 2 leaves "one", and the flag
                // asks for a new date.
                s.keepMessages(kTalk, 1, true);
                return true;
            },
            true, {u"user: one"_s}, u"Talk"_s, false, std::nullopt, true},
        {"keeping more messages than there are changes nothing", kTalk,
            [](ConversationStore &s) {
                // Five is more than the two there are, so nothing is cut and no signal may follow.
                s.keepMessages(kTalk, 5, false);
                return true;
            },
            true, talk, u"Talk"_s, false, kSeedTime, false},
        {"an edited message drops what followed it", kTalk,
            [](ConversationStore &s) {
                // The index is that of the edited message, which stays; index 0 of two leaves one
                // message.
                s.editMessageAndCut(kTalk, 0, u"uno"_s);
                return true;
            },
            true, {u"user: uno"_s}, u"Talk"_s, false, std::nullopt, true},
        {"a title the model gave is kept as given", kTalk,
            [](ConversationStore &s) {
                // The spaces around the title must survive, and unlike a message, a title leaves
                // updatedAt alone.
                s.setGeneratedTitle(kTalk, u"  Two things "_s);
                return true;
            },
            true, talk, u"  Two things "_s, true, kSeedTime, true},
        {"an edit past the end changes nothing", kTalk,
            [](ConversationStore &s) {
                // Two messages have indexes 0 and 1, so 2 is the first index out of range.
                s.editMessageAndCut(kTalk, 2, u"uno"_s);
                return true;
            },
            true, talk, u"Talk"_s, false, kSeedTime, false},
    };
    // Built once and reused, so what is read back is compared with the very records that were
    // seeded.
    const QList<ChatConversation> before = seeded();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because the one before has changed the files.
        seed(before, {});
        clock.advance(60);
        // Taken before the store exists. The operation does not move the clock, so whatever the
        // store dates must carry exactly this value.
        const Timestamp now = clock.peek();
        {
            // The inner block destroys this store before the next one reads the files, so only
            // what reached the disk can pass the checks below.
            ConversationStore store(clock);
            QSignalSpy changed(&store, &ConversationStore::conversationChanged);
            QSignalSpy reset(&store, &ConversationStore::conversationsReset);
            EXPECT_EQ(c.operation(store), c.found);
            EXPECT_EQ(changed.count(), c.changes ? 1 : 0);
            if (c.changes) {
                EXPECT_EQ(changed.first().first().value<QUuid>(), c.id);
            }
            EXPECT_EQ(reset.count(), 0) << "the list itself stays";
            // Puts the change on disk at once, without waiting for an event loop.
            store.flush();
            // The unchanged conversations copied, the changed one encoded: as a whole encoding.
            EXPECT_EQ(readDataFile(u"conversations.json"_s),
                *encodeConversations(testsupport::wholeConversations(store)));
            EXPECT_TRUE(testsupport::keptBytesReadBack(store));
        }

        ConversationStore reread(clock);
        ASSERT_EQ(reread.entries().size(), 3);
        // The two conversations the case does not name must come back equal in every compared
        // field; the named one is checked field by field.
        for (const ChatConversation &seededOne : before) {
            const ChatConversation after = reread.conversation(seededOne.id).value();
            if (seededOne.id != c.id) {
                EXPECT_EQ(after, seededOne) << "only the one conversation changes";
                continue;
            }
            EXPECT_EQ(contents(after), c.messages);
            EXPECT_EQ(after.title, c.title);
            EXPECT_EQ(after.titleWasAutoGenerated, c.titleGenerated);
            // Without an expected date in the case, the store's own time is expected.
            EXPECT_EQ(after.updatedAt, c.updatedAt.value_or(now));
            EXPECT_EQ(after.createdAt, kSeedTime);
            // What the store appends it dates itself, whatever date the message came with.
            if (after.messages.size() > seededOne.messages.size()) {
                EXPECT_EQ(after.messages.last().timestamp, now);
            }
        }
    }
}

} // namespace
