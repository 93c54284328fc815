// A large conversations.json is coded in pieces on several threads; these cases hold the pieces
// to the rules of the whole-file coding.

#include "TestSupport.h"

#include "models/JsonRecords.h"
#include "services/store/StoreFileCoding.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace {

using testsupport::ManualClock;

// About 12 MB: large enough to be cut into pieces.
const QList<ChatConversation> &largeStore()
{
    static const QList<ChatConversation> list = [] {
        QList<ChatConversation> out(700);
        for (qsizetype i = 0; i < out.size(); ++i) {
            out[i].title = u"Conversation %1 \u00e9\u65e5"_s.arg(i);
            out[i].model = i == out.size() - 1 ? u"last-model"_s : u"m"_s;
            for (int m = 0; m < 12; ++m) {
                ClaudeChatMessage msg;
                msg.role = m % 2 ? u"assistant"_s : u"user"_s;
                msg.content = QString(1200, QChar(u'a' + m % 26)) + u" \"quoted\" \U0001F600\n"_s;
                msg.cost = 0.001 * m;
                out[i].messages.append(msg);
            }
        }
        return out;
    }();
    return list;
}

const QByteArray &largeFile()
{
    static const QByteArray bytes = *encodeConversations(largeStore());
    return bytes;
}

// The same bytes decoded from a file, which a large store reads a window at a time.
std::optional<QList<ChatConversation>> decodeFromFile(const QByteArray &bytes, const Clock &clock)
{
    QTemporaryFile file;
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        ADD_FAILURE() << "cannot write the file";
        return std::nullopt;
    }
    QFile reading(file.fileName());
    if (!reading.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open the file";
        return std::nullopt;
    }
    return decodeConversations(reading, clock);
}

// Changes every `nth` occurrence of `from` into `to`.
QByteArray replaceEvery(QByteArray bytes, int nth, QByteArrayView from, QByteArrayView to)
{
    int seen = 0;
    for (qsizetype at = bytes.indexOf(from); at >= 0; at = bytes.indexOf(from, at + to.size())) {
        if (seen++ % nth == 0)
            bytes.replace(at, from.size(), to.toByteArray());
        else
            at += from.size() - to.size();
    }
    return bytes;
}

struct PieceCase {
    const char *name;
    std::function<QByteArray(QByteArray)> change;
    // Checks the decoded list; none: the file must fail.
    std::function<void(const QList<ChatConversation> &, const ManualClock &)> check;
};

void PrintTo(const PieceCase &c, std::ostream *os)
{
    *os << c.name;
}

const PieceCase kPieceCases[] = {
    {"LargeFileRoundTrips", [](QByteArray b) { return b; },
        [](const QList<ChatConversation> &l, const ManualClock &) {
            EXPECT_EQ(l, largeStore());
            // The joined pieces are one valid document for the Qt reader too.
            EXPECT_EQ(JsonRecords::decode<ChatConversation>(largeFile()), largeStore());
        }},
    {"BadByteNearTheEndFails",
        [](QByteArray b) {
            b[b.size() - 1000] = '\xff';
            return b;
        },
        nullptr},
    {"NulByteNearTheStartFails",
        [](QByteArray b) {
            b[1000] = '\0';
            return b;
        },
        nullptr},
    {"RecordFailingInTheLastPieceFailsTheFile",
        [](QByteArray b) { return b.replace(R"("model":"last-model",)", ""); }, nullptr},
    {"SpaceAroundTheArrayReads", [](QByteArray b) { return " \n\t" + b + "\r\n "; },
        [](const QList<ChatConversation> &l, const ManualClock &) { EXPECT_EQ(l, largeStore()); }},
    {"CommaBeforeTheClosingBracketFails", [](QByteArray b) { return b.insert(b.size() - 1, ','); },
        nullptr},
    {"TextAfterTheArrayFails", [](QByteArray b) { return b + "[]"; }, nullptr},
    {"NotAnArrayFails", [](QByteArray b) { return b.mid(1); }, nullptr},
    {"BrokenStructureInTheMiddleFails",
        [](QByteArray b) {
            const qsizetype at = b.indexOf("}]", b.size() / 2);
            return b.remove(at, 1);
        },
        nullptr},
    // Messages that look like conversations to the cutter: the pieces do not parse, and the
    // whole file is read at once instead.
    {"HandEditedFileThatFoolsTheCutterStillReads",
        [](QByteArray b) { return b.replace(R"(","role":)", R"(","title":"x","role":)"); },
        [](const QList<ChatConversation> &l, const ManualClock &) { EXPECT_EQ(l, largeStore()); }},
    // The fast reader leaves escaped keys to RapidJSON, element by element.
    {"EscapedKeysRead",
        [](QByteArray b) { return replaceEvery(b, 7, R"("liked":)", R"("lik\u0065d":)"); },
        [](const QList<ChatConversation> &l, const ManualClock &) { EXPECT_EQ(l, largeStore()); }},
    // RapidJSON refuses an exponent past the double range: the whole file is read at once.
    {"HugeExponentsRead",
        [](QByteArray b) { return replaceEvery(b, 5, R"("cost":0,)", R"("cost":0e400,)"); },
        [](const QList<ChatConversation> &l, const ManualClock &) { EXPECT_EQ(l, largeStore()); }},
    {"MissingTimestampsReadTheClockInFileOrder",
        [](QByteArray b) {
            return QString::fromUtf8(b)
                .remove(QRegularExpression(uR"("timestamp":[0-9.e+-]+,)"_s))
                .toUtf8();
        },
        [](const QList<ChatConversation> &l, const ManualClock &clock) {
            ASSERT_EQ(l.size(), largeStore().size());
            Timestamp previous {-1e300};
            for (const ChatConversation &c : l) {
                for (const ClaudeChatMessage &m : c.messages) {
                    ASSERT_GT(m.timestamp, previous);
                    previous = m.timestamp;
                }
            }
            EXPECT_LT(previous, clock.peek());
        }},
};

class ConversationPieces : public ::testing::TestWithParam<PieceCase> { };

TEST_P(ConversationPieces, FollowTheWholeFileRules)
{
    const PieceCase &c = GetParam();
    ASSERT_GT(largeFile().size(), 10'000'000);
    const QByteArray bytes = c.change(largeFile());
    ManualClock clock;
    clock.setStepPerRead(1);
    const auto decoded = decodeConversations(bytes, clock);
    ManualClock fileClock;
    fileClock.setStepPerRead(1);
    EXPECT_EQ(decodeFromFile(bytes, fileClock), decoded) << "read from a file, the same";
    if (!c.check) {
        EXPECT_EQ(decoded, std::nullopt);
        return;
    }
    ASSERT_TRUE(decoded.has_value());
    c.check(*decoded, clock);
}

// Text dense with characters of two to four bytes, so that windows end inside characters: it
// reads whole, and a broken character anywhere fails the file.
TEST(ConversationPieces, CharactersCutByWindowsAreCheckedWhole)
{
    QList<ChatConversation> list(40);
    for (qsizetype i = 0; i < list.size(); ++i) {
        for (int m = 0; m < 4; ++m) {
            ClaudeChatMessage msg;
            msg.role = u"user"_s;
            msg.content = u"\u00e9\u65e5\U0001F600"_s.repeated(20'000 + int(i) * 37 + m);
            list[i].messages.append(msg);
        }
    }
    const QByteArray bytes = *encodeConversations(list);
    ASSERT_GT(bytes.size(), 10'000'000);
    EXPECT_EQ(decodeConversations(bytes), list);
    EXPECT_EQ(decodeFromFile(bytes, Clock::system()), list);

    // A continuation byte made a lead, at places spread over the file.
    for (qsizetype at = bytes.size() / 97; at < bytes.size(); at += bytes.size() / 7) {
        QByteArray broken = bytes;
        qsizetype k = at;
        while ((uchar(broken[k]) & 0xC0) != 0x80)
            ++k;
        broken[k] = '\xC3';
        SCOPED_TRACE(k);
        EXPECT_EQ(decodeConversations(broken), std::nullopt);
        EXPECT_EQ(decodeFromFile(broken, Clock::system()), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(LargeFiles, ConversationPieces, ::testing::ValuesIn(kPieceCases),
    [](const auto &info) { return std::string(info.param.name); });

// Records whose texts and numbers are hard on a coder, each alone in a conversation.
struct TrickyCase {
    const char *name;
    std::function<void(ChatConversation &, ClaudeChatMessage &)> make;
};

const TrickyCase kTrickyCases[] = {
    {"SurrogatePairs",
        [](ChatConversation &c, ClaudeChatMessage &m) {
            c.title = u"\U0001F600\U0001F680 \U00010348"_s;
            m.content = u"\U0001F600"_s.repeated(5000) + u"\U0010FFFF"_s;
        }},
    {"EscapesAndControlCharacters",
        [](ChatConversation &, ClaudeChatMessage &m) {
            m.content = u"\"quoted\" back\\slash / tab\t nl\n cr\r \b \f "_s + QChar(0x01)
                + QChar(0x1F) + QChar(0) + u" end"_s;
            m.role = u"\\u0041"_s;
        }},
    {"EmptyTextsAndLists",
        [](ChatConversation &c, ClaudeChatMessage &m) {
            c.title = QString();
            c.model = QString();
            m.content = QString();
            m.attachmentNames = {QString()};
            m.sources = {};
        }},
    {"NoMessages", [](ChatConversation &c, ClaudeChatMessage &) { c.messages.clear(); }},
    {"ExtremeNumbersAndAllOptionalFields",
        [](ChatConversation &c, ClaudeChatMessage &m) {
            c.folderID = QUuid::createUuid();
            c.occupationID = QUuid::createUuid();
            c.agentID = QUuid::createUuid();
            c.customTemperature = 1e-300;
            m.cost = 1.7976931348623157e308;
            m.inputTokens = 8'999'999'999'999'999;
            m.outputTokens = -42;
            m.timestamp = Timestamp {-0.5};
        }},
    // Larger than the windows and stretches the coder works in.
    {"HugeText",
        [](ChatConversation &, ClaudeChatMessage &m) {
            m.content = u"caf\u00e9 \u65e5\u672c \"x\" "_s.repeated(300'000);
        }},
    {"HugeListOfTexts",
        [](ChatConversation &, ClaudeChatMessage &m) {
            for (int i = 0; i < 60'000; ++i)
                m.imagePaths.append(u"/images/\u00e9%1.png"_s.arg(i));
        }},
};

// The large store with every tricky record placed at the start, in the middle and at the end,
// between conversations of varied sizes, so that pieces, windows and stretches end at all kinds
// of places.
const QList<ChatConversation> &trickyStore()
{
    static const QList<ChatConversation> list = [] {
        QList<ChatConversation> out = largeStore();
        for (qsizetype i = 0; i < out.size(); i += 7)
            out[i].messages[i % 12].content.append(QString(int(i * 37 % 5000), u'z'));
        for (const qsizetype at : {qsizetype(0), out.size() / 2, out.size()}) {
            for (const TrickyCase &c : kTrickyCases) {
                ChatConversation conversation;
                ClaudeChatMessage m;
                m.role = u"assistant"_s;
                conversation.messages = {m};
                c.make(conversation, conversation.messages.first());
                out.insert(at, conversation);
            }
        }
        return out;
    }();
    return list;
}

TEST(ConversationPieces, TrickyRecordsRoundTripThroughEveryCoding)
{
    const QList<ChatConversation> &list = trickyStore();
    const std::optional<QByteArray> bytes = encodeConversations(list);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_GT(bytes->size(), 20'000'000);

    // Streamed, the same bytes in several pieces.
    QByteArray streamed;
    int pieces = 0;
    ASSERT_TRUE(encodeConversations(list, [&](QByteArrayView piece) {
        streamed.append(piece);
        ++pieces;
        return true;
    }));
    EXPECT_GT(pieces, 4);
    EXPECT_TRUE(streamed == *bytes);

    for (const auto &decoded :
        {decodeConversations(*bytes), decodeFromFile(*bytes, Clock::system())}) {
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->size(), list.size());
        for (qsizetype i = 0; i < list.size(); ++i)
            ASSERT_EQ(decoded->at(i), list.at(i)) << "conversation " << i;
    }
    EXPECT_EQ(JsonRecords::decode<ChatConversation>(*bytes), list);

    // Each alone, below the size that is cut into pieces.
    for (const TrickyCase &c : kTrickyCases) {
        SCOPED_TRACE(c.name);
        const QList<ChatConversation> one = list.mid(0, 1 + qsizetype(&c - kTrickyCases));
        EXPECT_EQ(decodeConversations(*encodeConversations(one)), one);
    }
}

// Packed bytes read back as they stand; bytes that would not shrink stay as they are, and
// bytes set anew are held as given.
TEST(ConversationPieces, PackedBytesReadBackAsTheyStand)
{
    const QByteArray record = largeFile().mid(1, 40'000);
    ConversationBytes bytes(record);
    bytes.pack();
    EXPECT_TRUE(bytes.held().packed);
    EXPECT_LT(bytes.held().data.size(), record.size() / 2);
    EXPECT_EQ(bytes.held().size, record.size());
    EXPECT_TRUE(bytes.bytes() == record);
    bytes.pack(); // once packed, packing again changes nothing
    EXPECT_TRUE(bytes.bytes() == record);

    bytes.setBytes("{\"id\":1}");
    EXPECT_FALSE(bytes.held().packed);
    bytes.pack();
    EXPECT_FALSE(bytes.held().packed) << "too short to shrink";
    EXPECT_EQ(bytes.bytes(), "{\"id\":1}");

    ConversationBytes none;
    none.pack();
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(none.bytes().isEmpty());
}

// A save writes a conversation's kept bytes as they stand, between the ones it encodes, and
// keeps what it encoded; the written file is the same as a whole encode of what the bytes hold.
TEST(ConversationPieces, KeptBytesAreWrittenAsTheyStandBetweenEncodedConversations)
{
    const QList<ChatConversation> &list = largeStore();
    const auto objectOf = [](const ChatConversation &c) {
        const QByteArray array = *encodeConversations({c});
        return array.mid(1, array.size() - 2);
    };
    // What the kept bytes hold differs from the record, so a file that took the record
    // instead shows it; some are long enough to be written alone, some are gathered.
    QList<ChatConversation> held = list;
    ConversationBytesList kept;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i % 3 == 1)
            held[i].title += u" as kept"_s;
        if (i % 3 == 2)
            held[i].messages += held[i].messages;
        kept.append(std::make_shared<ConversationBytes>(i % 3 ? objectOf(held[i]) : QByteArray()));
        // Held compressed, as a closed conversation's are: written unpacked.
        if (i % 6 == 2) {
            kept.back()->pack();
            ASSERT_TRUE(kept.back()->held().packed);
        }
    }
    QByteArray streamed;
    int pieces = 0;
    ASSERT_TRUE(encodeConversations(list, kept, [&](QByteArrayView piece) {
        streamed.append(piece);
        ++pieces;
        return true;
    }));
    EXPECT_GT(pieces, 4);
    EXPECT_TRUE(streamed == *encodeConversations(held));
    for (qsizetype i = 0; i < list.size(); i += 3)
        ASSERT_EQ(kept[i]->bytes(), objectOf(list[i])) << "conversation " << i;

    // A refused piece ends the save there.
    pieces = 0;
    EXPECT_FALSE(encodeConversations(list, kept, [&](QByteArrayView) { return ++pieces < 3; }));
    EXPECT_EQ(pieces, 3);
}

TEST(ConversationPieces, StreamedEncodingStopsAtTheFirstFailure)
{
    QList<ChatConversation> list = largeStore();
    int pieces = 0;
    EXPECT_FALSE(encodeConversations(list, [&](QByteArrayView) { return ++pieces < 2; }));
    EXPECT_EQ(pieces, 2) << "nothing is handed out after a refused piece";

    list[list.size() - 1].messages[3].cost = std::numeric_limits<double>::infinity();
    EXPECT_EQ(encodeConversations(list), std::nullopt);
    pieces = 0;
    EXPECT_FALSE(encodeConversations(list, [&](QByteArrayView) { return ++pieces > 0; }));

    list[list.size() - 1].messages[3].cost = 0;
    list[list.size() / 2].messages[3].cost = std::numeric_limits<double>::infinity();
    EXPECT_EQ(encodeConversations(list), std::nullopt);
    EXPECT_FALSE(encodeConversations(list, [](QByteArrayView) { return true; }));
}

} // namespace
