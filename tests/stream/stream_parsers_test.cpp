/*
 * Feeds server-sent-event lines to three provider parsers behind one interface and checks what
 * each leaves behind. The table-driven test reads a recorded transcript through the line reader,
 * feeds the lines to a parser, calls finish(), and then compares two outputs: the shared
 * StreamTurnState (shown text, token counters, error, sources) and the returned round result
 * (plain text and tool calls). A parser works on the state it was built with, so the counters and
 * the append hook must be set before the first line is fed. Two further tests feed handwritten
 * lines straight to a parser, one for the timing of text updates and one for malformed input. The
 * last test checks how a tool call's argument text becomes a JSON object.
 */
#include "TestSupport.h"

#include "core/SseLineReader.h"
#include "services/chat/AnthropicStreamParser.h"
#include "services/chat/ChatCompletionsStreamParser.h"
#include "services/chat/ResponsesStreamParser.h"

#include <QFile>
#include <QRegularExpression>

#include <memory>

namespace {

// Lets a table row name its parser as plain data, since a parser can't be built until the test has
// made a state for it. A new value needs its own case in makeParser.
enum class Dialect { Anthropic, ChatCompletions, Responses };

// The state is passed on by reference and read back by the tests afterwards, so it must outlive
// the returned parser.
std::unique_ptr<SseEventParser> makeParser(Dialect dialect, StreamTurnState &state)
{
    // With no default label, a compiler that checks enum switches can point out a dialect that was
    // added but not handled here.
    switch (dialect) {
    case Dialect::Anthropic:
        return std::make_unique<AnthropicStreamParser>(state);
    case Dialect::ChatCompletions:
        return std::make_unique<ChatCompletionsStreamParser>(state);
    case Dialect::Responses:
        return std::make_unique<ResponsesStreamParser>(state);
    }
    // Reached only for a value outside the enumerators. The tests dereference the result without a
    // check, so a dialect missing above would end in a null dereference rather than a failed
    // expectation.
    return nullptr;
}

// Marks a call id the parser must generate: an upper-case UUID text, distinct per call.
const QString kGeneratedId = u"<generated>"_s;
// Anchored at both ends and case-sensitive, so lower-case hex, braces or extra text around the id
// fail the match. The UUID's version digits are not checked.
const QRegularExpression kUuidText(
    u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);

// Every round starts from counters an earlier round of the turn already filled, so that adding
// and replacing differ.
constexpr qint64 kIn = 1000;
// Differs from kIn so that a parser which swapped the two counters would be noticed.
constexpr qint64 kOut = 2000;
// The expected count wherever adding would pass the 64-bit range: the counter stays at the largest
// value instead of wrapping to a negative one.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Ends with an open quote marker, so the first reasoning text lands on a quoted line. A line break
// within reasoning is expected as "\n> ", and a blank line closes the quote before the answer:
// reasoning "hm" followed by content "Hi" gives this heading, then "hm\n\nHi".
const QString kThinking = u"> \U0001F9E0 **Thinking\u2026**\n> "_s;
// Expected in streamingText only. The round's text stays without it, as in the row that shows "The
// answer is long" plus this note but returns just "The answer is long".
const QString kTruncated = u"\n\n*[Response truncated \u2014 max tokens reached]*"_s;
// Expected as the error message of the turn, while text that arrived before the refusal is kept.
const QString kRefusal = u"The model declined this request (safety refusal)."_s;

// One transcript and all that should remain after it. Fields left out of a row fall back to
// "nothing happened": no text, no calls, untouched counters, no error. The rows use designated
// initializers, which must follow the declaration order, so moving a field here means reordering
// the rows.
struct StreamCase {
    const char *name;
    Dialect dialect;
    const char *transcript; // in tests/fixtures/stream
    // A count taken from a row is used as the loop bound without further checks, so it must not
    // exceed the number of lines the reader yields for that transcript.
    int feedLines = -1; // lines fed before the caller stops (a cancelled turn); -1: all
    // What the user sees during the turn, including quoted reasoning and the truncation note.
    QString streamingText;
    // What finish() returns for the round: the answer without reasoning or notes. For the
    // Responses dialect it is expected to be empty even when streamingText is not.
    QString text;
    // Compared position by position, so the order counts. An id of kGeneratedId stands for any
    // well-formed generated id.
    QList<ToolCall> toolCalls = {};
    // The final counter, not the amount added. Anthropic and chat rows write kIn + 25 for a round
    // of 25 tokens, giving 1025, whereas Responses rows write a bare 30 because there the reported
    // count replaces the earlier one.
    qint64 inputTokens = kIn;
    qint64 outputTokens = kOut;
    // Only the message; the test wraps it with ServiceError::api before comparing. Left unset, the
    // row requires that no error was recorded.
    std::optional<QString> lastError = std::nullopt;
    // No Anthropic row sets this: in that dialect the parser is expected to go on accepting lines
    // to the end of the transcript.
    bool endsItself = false; // the parser saw its dialect's end of stream
    QStringList sources = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// StreamCase. Without it, a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each name becomes part of a test name, so it must be unique and consist of letters, digits and
// underscores. Some transcripts serve two rows, once in full and once cut by feedLines. Fed whole,
// anthropic_tools.sse gives four calls; stopped after 8 lines it gives two, one of them with the
// unfinished arguments {"path": kept as they stand. The strings used here must be defined above
// the table, because they are initialized in order of definition.
const StreamCase kCases[] = {
    // Anthropic Messages.
    {.name = "anthropic_text_among_event_lines_crlf",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_text.sse",
        .streamingText = u"Hello, caf\u00e9 \U0001F600"_s,
        .text = u"Hello, caf\u00e9 \U0001F600"_s,
        .inputTokens = kIn + 25,
        .outputTokens = kOut + 12},
    {.name = "anthropic_tool_blocks_out_of_order",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_tools.sse",
        .streamingText = u"Let me check."_s,
        .text = u"Let me check."_s,
        .toolCalls = {{u"toolu_A"_s, u"web_search"_s, u"{\"query\":\"caf\u00e9 prices\"}"_s},
            {kGeneratedId, u"list_files"_s, u"{}"_s},
            {u"toolu_C"_s, u"read_file"_s, u"{\"path\":\"/tmp/a.txt\"}"_s},
            {kGeneratedId, QString(), u"{}"_s}},
        .inputTokens = kIn + 40,
        .outputTokens = kOut + 30},
    {.name = "anthropic_cancelled_mid_tools",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_tools.sse",
        .feedLines = 8,
        .streamingText = u"Let me check."_s,
        .text = u"Let me check."_s,
        .toolCalls = {{u"toolu_A"_s, u"web_search"_s, u"{}"_s},
            {u"toolu_C"_s, u"read_file"_s, u"{\"path\":"_s}},
        .inputTokens = kIn + 40},
    {.name = "anthropic_restarted_block_replaced",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_tool_restart.sse",
        .toolCalls = {{u"toolu_new"_s, u"new_tool"_s, u"{\"new\":2}"_s}}},
    {.name = "anthropic_max_tokens_note",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_max_tokens.sse",
        .streamingText = u"The answer is long"_s + kTruncated,
        .text = u"The answer is long"_s,
        .inputTokens = kIn + 10,
        .outputTokens = kOut + 100},
    {.name = "anthropic_cancelled_before_max_tokens",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_max_tokens.sse",
        .feedLines = 3,
        .streamingText = u"The answer is long"_s,
        .text = u"The answer is long"_s,
        .inputTokens = kIn + 10},
    {.name = "anthropic_refusal",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_refusal.sse",
        .streamingText = u"I can't help"_s,
        .text = u"I can't help"_s,
        .inputTokens = kIn + 8,
        .outputTokens = kOut + 3,
        .lastError = kRefusal},
    {.name = "anthropic_later_stop_reason_wins",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_stop_reason_replaced.sse",
        .streamingText = u"x"_s,
        .text = u"x"_s,
        .outputTokens = kOut + 12},
    {.name = "anthropic_null_stop_reason_keeps_earlier",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_stop_reason_null.sse",
        .streamingText = u"x"_s + kTruncated,
        .text = u"x"_s,
        .outputTokens = kOut + 13},
    {.name = "anthropic_error_event_reading_goes_on",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_error_event.sse",
        .streamingText = u"Partial answer"_s,
        .text = u"Partial answer"_s,
        .toolCalls = {{u"toolu_1"_s, u"web_search"_s, u"{\"q\":1}"_s}},
        .inputTokens = kIn + 5,
        .lastError = u"Overloaded"_s},
    {.name = "anthropic_wrong_types_count_as_missing",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_wrong_types.sse",
        .streamingText = u"ok"_s + kTruncated,
        .text = u"ok"_s,
        .inputTokens = kIn + 4,
        .outputTokens = kOut + 2},
    {.name = "anthropic_final_input_count_replaces_the_rounds_start",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_server_tool_usage.sse",
        .streamingText = u"Found it."_s,
        .text = u"Found it."_s,
        .inputTokens = kIn + 3100,
        .outputTokens = kOut + 43},
    {.name = "anthropic_huge_usage_saturates",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_huge_usage.sse",
        .inputTokens = kMax,
        .outputTokens = kOut + 3},
    // Counts no provider means: a negative one is none, one past 64 bits the largest.
    {.name = "anthropic_absurd_usage_stays_in_range",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_absurd_usage.sse",
        .inputTokens = kIn + 10'000'000'000'000'000,
        .outputTokens = kMax},
    {.name = "anthropic_cut_mid_line",
        .dialect = Dialect::Anthropic,
        .transcript = "anthropic_cut_mid_line.sse",
        .streamingText = u"Hello"_s,
        .text = u"Hello"_s,
        .inputTokens = kIn + 6},

    // Chat completions.
    {.name = "chat_reasoning_then_content_then_done",
        .dialect = Dialect::ChatCompletions,
        .transcript = "chat_reasoning.sse",
        .streamingText = kThinking + u"A\n> B\n\nC and D"_s,
        .text = u"C and D"_s,
        .inputTokens = kIn + 11,
        .outputTokens = kOut + 7,
        .endsItself = true},
    {.name = "chat_reasoning_chunks_crlf",
        .dialect = Dialect::ChatCompletions,
        .transcript = "chat_reasoning_chunks.sse",
        .streamingText
        = kThinking + u"Let me\n> thinkso.\n\nAnswer"_s + kThinking + u"Again\n\n!"_s,
        .text = u"Answer!"_s,
        .endsItself = true},
    {.name = "chat_tool_calls_from_pieces",
        .dialect = Dialect::ChatCompletions,
        .transcript = "chat_tool_calls.sse",
        .streamingText = u"Checking."_s,
        .text = u"Checking."_s,
        .toolCalls = {{u"call_A"_s, u"get_weather"_s, u"{\"city\":\"Paris\"}"_s},
            {kGeneratedId, u"list_files"_s, u"{\"path\":\"/tmp\"}"_s},
            {u"call_C"_s, u"now"_s, u"{}"_s}},
        .endsItself = true},
    // Running totals repeated in every chunk: the round's last count of each kind holds.
    {.name = "chat_repeated_usage_last_count_holds",
        .dialect = Dialect::ChatCompletions,
        .transcript = "chat_usage_twice.sse",
        .streamingText = u"Hi!"_s,
        .text = u"Hi!"_s,
        .inputTokens = kIn + 5,
        .outputTokens = kOut + 2,
        .endsItself = true},
    {.name = "chat_error_object_reading_goes_on_usage_counts",
        .dialect = Dialect::ChatCompletions,
        .transcript = "chat_error_object.sse",
        .streamingText = u"Hi there, friend"_s,
        .text = u"Hi there, friend"_s,
        .inputTokens = kIn + 100,
        .lastError = u"Rate limit reached"_s},
    {.name = "chat_refusal_is_the_answer",
        .dialect = Dialect::ChatCompletions,
        .transcript = "chat_refusal.sse",
        .streamingText = kThinking + u"hm\n\nI can't help with that."_s,
        .text = u"I can't help with that."_s,
        .endsItself = true},
    {.name = "chat_only_exact_done_ends",
        .dialect = Dialect::ChatCompletions,
        .transcript = "chat_done_variants.sse",
        .streamingText = u"one two"_s,
        .text = u"one two"_s,
        .endsItself = true},
    {.name = "chat_citations_to_sources",
        .dialect = Dialect::ChatCompletions,
        .transcript = "chat_citations.sse",
        .streamingText = u"See these."_s,
        .text = u"See these."_s,
        .endsItself = true,
        .sources = {u"https://a.example/1"_s, u"https://b.example/2"_s, u"https://e.example/0"_s,
            u"https://e.example/1"_s, u"https://e.example/2"_s, u"https://e.example/3"_s,
            u"https://e.example/4"_s, u"https://e.example/5"_s, u"https://e.example/6"_s,
            u"https://e.example/7"_s, u"https://e.example/8"_s, u"https://e.example/9"_s}},
    {.name = "chat_odd_choices_skipped",
        .dialect = Dialect::ChatCompletions,
        .transcript = "chat_odd_choices.sse",
        .streamingText = u"kept."_s,
        .text = u"kept."_s},
    {.name = "chat_absurd_usage_stays_in_range",
        .dialect = Dialect::ChatCompletions,
        .transcript = "chat_absurd_usage.sse",
        .streamingText = u"ok"_s,
        .text = u"ok"_s,
        .inputTokens = kIn,
        .outputTokens = kMax,
        .endsItself = true},
    {.name = "chat_cut_mid_line_crlf",
        .dialect = Dialect::ChatCompletions,
        .transcript = "chat_cut_mid_line.sse",
        .streamingText = u"Partial"_s,
        .text = u"Partial"_s},

    // Responses: the answer lives only in streamingText; the round result stays empty.
    {.name = "responses_text_then_completed_crlf",
        .dialect = Dialect::Responses,
        .transcript = "responses_text.sse",
        .streamingText = u"Hello \u20ac"_s,
        .inputTokens = 30,
        .outputTokens = 9,
        .endsItself = true},
    {.name = "responses_completed_without_usage",
        .dialect = Dialect::Responses,
        .transcript = "responses_completed_without_usage.sse",
        .streamingText = u"Hi"_s,
        .endsItself = true},
    {.name = "responses_completed_partial_usage",
        .dialect = Dialect::Responses,
        .transcript = "responses_completed_partial_usage.sse",
        .streamingText = u"Hi"_s,
        .outputTokens = 4,
        .endsItself = true},
    {.name = "responses_failed_nested_message",
        .dialect = Dialect::Responses,
        .transcript = "responses_failed.sse",
        .streamingText = u"Half"_s,
        .lastError = u"The server had an error"_s,
        .endsItself = true},
    {.name = "responses_error_top_level_message",
        .dialect = Dialect::Responses,
        .transcript = "responses_error_event.sse",
        .streamingText = u"Half"_s,
        .lastError = u"Rate limit reached"_s,
        .endsItself = true},
    {.name = "responses_error_nested_message",
        .dialect = Dialect::Responses,
        .transcript = "responses_error_nested.sse",
        .streamingText = u"Half"_s,
        .lastError = u"Incorrect API key provided"_s,
        .endsItself = true},
    {.name = "responses_failed_error_object_before_top_level",
        .dialect = Dialect::Responses,
        .transcript = "responses_failed_error_object.sse",
        .lastError = u"The model is overloaded"_s,
        .endsItself = true},
    {.name = "responses_failed_without_message",
        .dialect = Dialect::Responses,
        .transcript = "responses_failed_without_message.sse",
        .lastError = u"Request failed."_s,
        .endsItself = true},
    {.name = "responses_absurd_usage_stays_in_range",
        .dialect = Dialect::Responses,
        .transcript = "responses_absurd_usage.sse",
        .inputTokens = kMax,
        .outputTokens = 0,
        .endsItself = true},
    {.name = "responses_cut_mid_line",
        .dialect = Dialect::Responses,
        .transcript = "responses_cut_mid_line.sse",
        .streamingText = u"Half"_s},
};

// The body as the caller reads it: through the line reader in small chunks that split lines,
// CRLF pairs and UTF-8 sequences, with the unterminated tail flushed at the end.
QStringList transcriptLines(const char *name)
{
    QFile file(testsupport::fixturePath(QStringLiteral("stream/")) + QString::fromUtf8(name));
    // Text mode is left off because it would turn CRLF into LF before the line reader could see
    // it. A file that can't be opened gives an empty list, which the calling test reports as a
    // failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    SseLineReader reader;
    QStringList lines;
    // Steps through the file 7 bytes at a time, and std::min shortens the last slice, which
    // sliced() requires to lie within the data. A file of 16 bytes is fed as 7, 7 and 2.
    for (qsizetype i = 0; i < bytes.size(); i += 7)
        reader.feed(QByteArrayView(bytes).sliced(i, std::min<qsizetype>(7, bytes.size() - i)),
            [&](const QString &line) { lines.append(line); });
    // A transcript that stops without a line break still has text waiting in the reader. Without
    // this step the last line of such a file would never reach the parser.
    if (auto last = reader.finish())
        lines.append(*last);
    return lines;
}

// Adds nothing to the base class; it gives the parameterized test and its instantiation a common
// suite name.
class StreamTranscript : public ::testing::TestWithParam<StreamCase> { };

// Runs one table row from file to finish(), then compares the state, the round result and the tool
// calls. The state is compared after finish() because the end rules may still add to it.
TEST_P(StreamTranscript, GivesTextToolCallsTokensAndError)
{
    const StreamCase &c = GetParam();
    const QStringList lines = transcriptLines(c.transcript);
    // Has to stop the test here: with an empty list, a row with its own feedLines would index past
    // the end.
    ASSERT_FALSE(lines.isEmpty()) << c.transcript;

    StreamTurnState state;
    // Set before any line is fed, so the expected totals tell a dialect that adds to the counters
    // from one that replaces them.
    state.streamInputTokens = kIn;
    state.streamOutputTokens = kOut;
    QString published;
    // Collects the pieces handed to the hook, so that their sum can be compared with the stored
    // text later. Being in place before the first line, it misses none.
    state.textAppended = [&](QStringView piece) { published += piece; };
    auto parser = makeParser(c.dialect, state);

    // Lines after the end of stream are fed all the same: the parser must ignore them.
    const qsizetype count = c.feedLines < 0 ? lines.size() : c.feedLines;
    for (qsizetype i = 0; i < count; ++i) {
        const bool more = parser->feed(lines[i]);
        // The return value and isStopped() must agree after each line, which includes lines after
        // the end of the stream: there feed() must keep returning false.
        EXPECT_EQ(more, !parser->isStopped());
    }
    // Called for cancelled rows as well, since a turn stopped halfway still has to hand over its
    // text and the calls begun so far.
    const StreamRoundResult result = parser->finish();

    EXPECT_EQ(state.streamingText, c.streamingText);
    // Compares with the actual text instead of the expected one, so a failure here points to the
    // hook and not to wrong parsing.
    EXPECT_EQ(published, state.streamingText) << "every append goes through the hook";
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(state.streamInputTokens, c.inputTokens);
    EXPECT_EQ(state.streamOutputTokens, c.outputTokens);
    // Both sides are optionals, so an unexpected error fails just as a missing one does.
    EXPECT_EQ(
        state.error, c.lastError ? std::optional(ServiceError::api(*c.lastError)) : std::nullopt);
    EXPECT_EQ(parser->isStopped(), c.endsItself);
    EXPECT_EQ(state.streamSources, c.sources);

    // An assertion and not an expectation, because the loop below indexes the result by the
    // expected number of calls.
    ASSERT_EQ(result.toolCalls.size(), c.toolCalls.size());
    QStringList ids;
    for (qsizetype i = 0; i < c.toolCalls.size(); ++i) {
        const ToolCall &got = result.toolCalls[i];
        const ToolCall &want = c.toolCalls[i];
        // A generated id can't be known in advance, so only its form is checked; an id the
        // provider sent must come through unchanged.
        if (want.id == kGeneratedId)
            EXPECT_TRUE(kUuidText.match(got.id).hasMatch()) << got.id.toStdString();
        else
            EXPECT_EQ(got.id, want.id);
        // Covers provider ids and generated ones together, within this one round.
        EXPECT_FALSE(ids.contains(got.id)) << "call ids are distinct";
        ids.append(got.id);
        EXPECT_EQ(got.name, want.name);
        // Compared as text, so spacing and key order matter. A call without arguments is expected
        // as "{}", not as an empty string.
        EXPECT_EQ(got.argumentsJSON, want.argumentsJSON);
    }

    // The end rules ran once: finishing again changes nothing.
    const QString before = state.streamingText;
    EXPECT_EQ(parser->finish(), result);
    // A second finish() that appended the truncation note again would show up here.
    EXPECT_EQ(state.streamingText, before);
}

// The lambda replaces GoogleTest's numeric suffixes with the row names, so a single transcript can
// be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(StreamParsers, StreamTranscript, ::testing::ValuesIn(kCases),
    [](const auto &info) { return std::string(info.param.name); });

// The caller's view redraws between two lines: each text piece must be in streamingText as soon
// as its line is handled, not gathered up until the end.
TEST(StreamParsers, TextIsPublishedAsEachLineIsHandled)
{
    // textAfter is the whole text so far, not the piece the line added. After "Hel" and "lo" it is
    // "Hello".
    struct Line {
        QString line;
        QString textAfter;
    };
    // The Anthropic lines include an "event:" line between two deltas, which must leave the text
    // at "Hel". The chat lines check that the reasoning heading appears with the first reasoning
    // piece and that the quote is closed as soon as content arrives.
    const struct {
        Dialect dialect;
        QList<Line> lines;
    } cases[] = {
        {Dialect::Anthropic,
            {{uR"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})"_s,
                 u"Hel"_s},
                {u"event: content_block_delta"_s, u"Hel"_s},
                {uR"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})"_s,
                    u"Hello"_s}}},
        {Dialect::ChatCompletions,
            {{uR"(data: {"choices":[{"delta":{"reasoning":"hm"}}]})"_s, kThinking + u"hm"_s},
                {uR"(data: {"choices":[{"delta":{"content":"Hi"}}]})"_s,
                    kThinking + u"hm\n\nHi"_s}}},
        {Dialect::Responses,
            {{uR"(data: {"type":"response.output_text.delta","delta":"Hel"})"_s, u"Hel"_s},
                {uR"(data: {"type":"response.output_text.delta","delta":"lo"})"_s, u"Hello"_s}}},
    };
    for (const auto &c : cases) {
        StreamTurnState state;
        int appends = 0;
        // Counts calls without fixing their number, since one line may cause several appends, such
        // as a heading and the text after it.
        state.textAppended = [&](QStringView) { ++appends; };
        auto parser = makeParser(c.dialect, state);
        for (const Line &line : c.lines) {
            // finish() is never called in this test, so text held back for it would make the
            // comparison below fail.
            parser->feed(line.line);
            EXPECT_EQ(state.streamingText, line.textAfter) << line.line.toStdString();
        }
        EXPECT_GT(appends, 0);
    }
}

// Lines a broken or hostile server may send: skipped or handled whole, never a crash.
TEST(StreamParsers, OversizedAndHostileLines)
{
    // Takes 50,000 UTF-16 units but 100,000 bytes in UTF-8, so a length measured in the wrong unit
    // would show as cut or damaged text.
    const QString longText(50000, u'\u00e9');
    // An empty streamingText means the line must add no text. Nesting left open gives nothing, but
    // deep nesting that is closed properly must not cost the content beside it. A NUL and junk
    // after a complete object void the whole line, rather than ending it early. An escaped
    // surrogate pair becomes one character, a lone low surrogate becomes U+FFFD between "a" and
    // "b", and a high surrogate on its own adds nothing at this point.
    const struct {
        const char *name;
        QString line;
        QString streamingText;
    } cases[] = {
        {"deeply_nested_lists", u"data: "_s + QString(200000, u'['), QString()},
        {"deeply_nested_objects_closed",
            u"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}],\"deep\":"_s
                + QString(20000, u'[') + QString(20000, u']') + u"}"_s,
            u"x"_s},
        {"long_event", u"data: {\"choices\":[{\"delta\":{\"content\":\""_s + longText + u"\"}}]}"_s,
            longText},
        {"nul_after_object",
            u"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}"_s + QChar(u'\0') + u"junk"_s,
            QString()},
        {"escaped_pair", uR"(data: {"choices":[{"delta":{"content":"\ud83d\ude00"}}]})"_s,
            u"\U0001F600"_s},
        {"escaped_lone_low_surrogate", uR"(data: {"choices":[{"delta":{"content":"a\udc00b"}}]})"_s,
            u"a\ufffdb"_s},
        {"escaped_high_surrogate_alone", uR"(data: {"choices":[{"delta":{"content":"\ud83d"}}]})"_s,
            QString()},
    };
    for (const auto &c : cases) {
        StreamTurnState state;
        ChatCompletionsStreamParser parser(state);
        // A line that can't be used must not end the stream, so feed() has to ask for more in each
        // case. State and parser are new for each line, so nothing left over from one case can
        // affect the next.
        EXPECT_TRUE(parser.feed(c.line)) << c.name;
        EXPECT_EQ(state.streamingText, c.streamingText) << c.name;
    }
}

// Text that is not exactly one JSON object gives an empty object, so a caller can't tell broken
// arguments from a plain "{}" by this result alone.
TEST(ToolCall, ArgumentsParseOnlyAJsonObject)
{
    // Nothing is salvaged from bad text: the truncated object does not yield its "path" key, and
    // two joined objects do not yield the first one.
    const struct {
        const char *name;
        QString json;
        QJsonObject arguments;
    } cases[] = {
        {"empty_object", u"{}"_s, {}},
        {"object", uR"({"path":"/tmp/caf\u00e9","depth":2,"opts":{"all":true}})"_s,
            {{u"path"_s, u"/tmp/caf\u00e9"_s}, {u"depth"_s, 2},
                {u"opts"_s, QJsonObject {{u"all"_s, true}}}}},
        {"array", u"[1,2]"_s, {}},
        {"truncated", uR"({"path":"/tm)"_s, {}},
        {"empty_text", QString(), {}},
        {"two_objects_joined", uR"({"a":1}{"b":2})"_s, {}},
        {"scalar", u"42"_s, {}},
    };
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    for (const auto &c : cases)
        EXPECT_EQ((ToolCall {u"id"_s, u"tool"_s, c.json}.arguments()), c.arguments) << c.name;
}

} // namespace
