// A large conversations.json is coded in pieces on several threads; these cases hold the pieces
// to the rules of the whole-file coding.

#include "TestSupport.h"

#include "models/ConversationCoding.h"
#include "models/JsonRecords.h"

#include <QRegularExpression>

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
    {"MissingTimestampsReadTheClockInFileOrder",
     [](QByteArray b) {
         return QString::fromUtf8(b)
             .remove(QRegularExpression(uR"("timestamp":[0-9.e+-]+,)"_s))
             .toUtf8();
     },
     [](const QList<ChatConversation> &l, const ManualClock &clock) {
         ASSERT_EQ(l.size(), largeStore().size());
         Timestamp previous{-1e300};
         for (const ChatConversation &c : l) {
             for (const ClaudeChatMessage &m : c.messages) {
                 ASSERT_GT(m.timestamp, previous);
                 previous = m.timestamp;
             }
         }
         EXPECT_LT(previous, clock.peek());
     }},
};

class ConversationPieces : public ::testing::TestWithParam<PieceCase> {
};

TEST_P(ConversationPieces, FollowTheWholeFileRules)
{
    const PieceCase &c = GetParam();
    ASSERT_GT(largeFile().size(), 10'000'000);
    const QByteArray bytes = c.change(largeFile());
    ManualClock clock;
    clock.setStepPerRead(1);
    const auto decoded = decodeConversations(bytes, clock);
    if (!c.check) {
        EXPECT_EQ(decoded, std::nullopt);
        return;
    }
    ASSERT_TRUE(decoded.has_value());
    c.check(*decoded, clock);
}

INSTANTIATE_TEST_SUITE_P(LargeFiles, ConversationPieces, ::testing::ValuesIn(kPieceCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ConversationPieces, NonFiniteNumberInAnyPieceFailsTheEncoding)
{
    QList<ChatConversation> list = largeStore();
    list[list.size() / 2].messages[3].cost = std::numeric_limits<double>::infinity();
    EXPECT_EQ(encodeConversations(list), std::nullopt);
}

} // namespace
