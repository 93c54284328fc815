// The newline-delimited framing: bytes in any split → the JSON objects of complete lines.

#include "TestSupport.h"

#include "services/mcp/MCPLineFramer.h"

#include <QJsonObject>

#include <vector>

namespace {

// Drives the framer from a table: each case gives a list of reads and, for each read, the "n"
// values of the objects that read must deliver. The parameterized test feeds one framer read by
// read, so bytes left over from one read are completed by a later one. A per-case length bound
// covers overflow. Two separate tests cover a long line arriving in small pieces, and the round
// trip from an outgoing frame back through the framer.
struct FramingCase {
    const char *name;
    std::vector<QByteArray> reads;
    //! The "n" member of each object delivered, per read.
    std::vector<std::vector<int>> delivered;
    qsizetype maxLine = MCPLineFramer::kDefaultMaxLineBytes;
    bool overflowed = false;
};

void PrintTo(const FramingCase &c, std::ostream *os)
{
    *os << c.name;
}

// The bound of 11 excludes the line feed: {"n":12345} is exactly 11 bytes and passes, {"n":123456}
// is 12 and fails. An unfinished line counts too: 5 bytes held plus 10 new ones make 15, so it
// overflows without its line feed.
const FramingCase kFramingCases[] = {
    {"one_line_one_read", {"{\"n\":1}\n"}, {{1}}},
    {"split_over_two_reads", {"{\"n\":", "1}\n"}, {{}, {1}}},
    {"two_lines_in_one_read", {"{\"n\":1}\n{\"n\":2}\n"}, {{1, 2}}},
    {"line_feed_arrives_alone", {"{\"n\":1}", "\n"}, {{}, {1}}},
    {"final_line_without_line_feed_waits", {"{\"n\":1}\n{\"n\":2}"}, {{1}}},
    {"rest_of_a_line_completes_it_later", {"{\"n\":1}\n{\"n\"", ":2}\n{\"n\":3}\n"}, {{1}, {2, 3}}},
    {"byte_by_byte", {"{", "\"", "n", "\"", ":", "7", "}", "\n"},
        {{}, {}, {}, {}, {}, {}, {}, {7}}},
    {"utf8_character_split_between_reads", {"{\"n\":4,\"t\":\"\xC3", "\xA9\"}\n"}, {{}, {4}}},
    {"crlf_line_ending", {"{\"n\":5}\r\n"}, {{5}}},
    {"empty_and_blank_lines_skipped", {"\n\n   \n{\"n\":1}\n\n"}, {{1}}},
    {"non_json_line_skipped", {"Starting server...\n{\"n\":2}\n"}, {{2}}},
    {"json_that_is_not_an_object_skipped", {"[1,2]\n42\n\"text\"\n{\"n\":3}\n"}, {{3}}},
    {"truncated_json_skipped", {"{\"n\":1\n{\"n\":2}\n"}, {{2}}},
    {"line_at_the_bound_passes", {"{\"n\":12345}\n"}, {{12345}}, 11},
    {"complete_line_past_the_bound_fails", {"{\"n\":1}\n{\"n\":123456}\n{\"n\":3}\n"}, {{1}}, 11,
        true},
    {"unfinished_line_past_the_bound_fails_before_its_end", {"{\"n\":1}\n{\"n\":", "1234567890"},
        {{1}, {}}, 11, true},
    {"nothing_after_overflow", {"{\"n\":123456789}\n", "{\"n\":2}\n"}, {{}, {}}, 11, true},
};

class FramingTest : public ::testing::TestWithParam<FramingCase> { };

TEST_P(FramingTest, DeliversCompleteObjectLinesOnly)
{
    const FramingCase &c = GetParam();
    MCPLineFramer framer(c.maxLine);
    // The loop indexes both lists with one counter, so a row of unequal lengths must stop here.
    ASSERT_EQ(c.reads.size(), c.delivered.size());
    for (size_t i = 0; i < c.reads.size(); ++i) {
        std::vector<int> got;
        const QList<QJsonObject> objects = framer.feed(c.reads[i]);
        // An object without a numeric "n" would be recorded as 0, so an unexpected delivery still
        // shows up as a mismatch.
        for (const QJsonObject &object : objects)
            got.push_back(object.value(u"n"_s).toInt());
        EXPECT_EQ(got, c.delivered[i]) << "read " << i;
    }
    // Checked once after the last read, so a case fixes whether overflow happened, while its
    // delivered lists show from which read on nothing came out.
    EXPECT_EQ(framer.overflowed(), c.overflowed);
}

INSTANTIATE_TEST_SUITE_P(Framing, FramingTest, ::testing::ValuesIn(kFramingCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FramingTest, LongLineInManySmallReadsKeepsOnlyItsTail)
{
    MCPLineFramer framer;
    const QByteArray text(200000, 'a');
    const QByteArray line = "{\"n\":9,\"t\":\"" + text + "\"}\n";
    QList<QJsonObject> got;
    // The line is 200015 bytes, so it takes 201 reads, the last of 15 bytes; min() keeps that
    // slice inside the array.
    for (qsizetype i = 0; i < line.size(); i += 1000)
        got += framer.feed(
            QByteArrayView(line).sliced(i, std::min<qsizetype>(1000, line.size() - i)));
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].value(u"t"_s).toString().size(), text.size());
    EXPECT_EQ(framer.pendingBytes(), 0);
}

TEST(FramingTest, FrameIsCompactJsonEndedByOneLineFeed)
{
    // A line feed inside a text must travel escaped, or it would cut the message in two.
    const QByteArray bytes = MCPLineFramer::frame(
        QJsonObject {{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, 1}, {u"method"_s, u"a\nb"_s}});
    EXPECT_TRUE(bytes.endsWith('\n'));
    EXPECT_EQ(bytes.count('\n'), 1) << bytes.constData();
    // This can stand for compactness because none of the keys and values above contains a space.
    EXPECT_FALSE(bytes.contains(' ')) << bytes.constData();
    MCPLineFramer framer;
    const QList<QJsonObject> back = framer.feed(bytes);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].value(u"method"_s).toString(), u"a\nb"_s);
}

} // namespace
