// Each reply parser on a ~20 MB stream of small text deltas, against a bare QJsonDocument parse
// of the same event payloads in the same run.

#include "BenchSupport.h"

#include "services/chat/AnthropicStreamParser.h"
#include "services/chat/ChatCompletionsStreamParser.h"
#include "services/chat/ResponsesStreamParser.h"

#include <QJsonDocument>
#include <QList>
#include <QString>

namespace {

using namespace Qt::StringLiterals;

// The same events in two forms, so a parser and the bare JSON parse work on equal content. The
// byte count is the UTF-8 size on the wire, not the memory the UTF-16 lines take.
struct Transcript {
    QList<QString> lines; // as the line reader hands them to a parser
    QList<QByteArray> payloads; // the JSON of each data line
    qint64 bytes = 0;
};

constexpr qint64 kTargetBytes = 20 * 1024 * 1024;

// Text pieces of a few words with some non-ASCII, as models stream them.
QString piece(int i)
{
    static const QString words[] = {u" the"_s, u" caf\u00e9"_s, u" model"_s, u" r\u00e9ponse"_s,
        u" \u20ac"_s, u" stream"_s, u"ing"_s, u"."_s};
    // The index counts in base 8, low digit first, so 64 pairs come before a repeat: i = 10 gives
    // words[2] + words[1], " model café".
    return words[i % 8] + words[(i / 8) % 8];
}

// Makes events until the target is reached; the last may pass it. An empty preamble means the
// event has no line before its data. The event maker is a plain function pointer, so only lambdas
// without captures fit.
Transcript build(QString (*event)(const QString &text), QStringView preamble)
{
    Transcript t;
    for (int i = 0; t.bytes < kTargetBytes; ++i) {
        const QString json = event(piece(i));
        if (!preamble.isEmpty()) {
            t.lines.append(preamble.toString());
            t.bytes += preamble.toUtf8().size() + 1;
        }
        t.lines.append(u"data: "_s + json);
        t.lines.append(QString());
        t.payloads.append(json.toUtf8());
        // Adds 6 for "data: " and 2 for the newlines ending the data line and the blank line: a
        // 100-byte payload counts as 108.
        t.bytes += t.payloads.last().size() + 6 + 2;
    }
    return t;
}

// Backslashes are doubled before quotes are escaped; the other way round, the backslashes added
// for the quotes would be doubled too. Control characters pass through unchanged, so the text must
// hold none.
QString jsonText(const QString &text)
{
    QString out = text;
    out.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s);
    return u'"' + out + u'"';
}

const Transcript &anthropic()
{
    // Built on the first call, while the benchmark's arguments are evaluated and so before its
    // timing loop. The parser and its baseline then share it.
    static const Transcript t = build(
        [](const QString &text) {
            return uR"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)"_s
                + jsonText(text) + u"}}"_s;
        },
        u"event: content_block_delta");
    return t;
}

const Transcript &chatCompletions()
{
    static const Transcript t = build(
        [](const QString &text) {
            return uR"({"id":"chatcmpl-9a8b7c","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o","choices":[{"index":0,"delta":{"content":)"_s
                + jsonText(text) + uR"(},"finish_reason":null}]})"_s;
        },
        {});
    return t;
}

const Transcript &responses()
{
    static const Transcript t = build(
        [](const QString &text) {
            return uR"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":)"_s
                + jsonText(text) + u"}"_s;
        },
        u"event: response.output_text.delta");
    return t;
}

// The counter is a rate over all iterations, inverted into seconds per event: 1,000 events over 10
// iterations in 0.02 s give 2 µs.
void report(benchmark::State &state, const Transcript &t)
{
    state.SetBytesProcessed(state.iterations() * t.bytes);
    state.counters["per_event"] = benchmark::Counter(double(t.payloads.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The turn and the parser are made anew in each iteration, so no text carries over from the last
// one. The turn is declared first because the parser is built on it and must be destroyed before
// it.
template <typename Parser> void runParser(benchmark::State &state, const Transcript &t)
{
    for (auto _ : state) {
        StreamTurnState turn;
        Parser parser(turn);
        for (const QString &line : t.lines)
            parser.feed(line);
        const StreamRoundResult result = parser.finish();
        benchmark::DoNotOptimize(result.text.size());
        benchmark::DoNotOptimize(turn.streamingText.size());
    }
    report(state, t);
}

// The payloads are UTF-8 already, so no text conversion is timed here. Counting the objects gives
// each parse a result that is used.
void runBareParse(benchmark::State &state, const Transcript &t)
{
    for (auto _ : state) {
        qsizetype objects = 0;
        for (const QByteArray &payload : t.payloads)
            objects += QJsonDocument::fromJson(payload).isObject();
        benchmark::DoNotOptimize(objects);
    }
    report(state, t);
}

void AnthropicParser(benchmark::State &s)
{
    runParser<AnthropicStreamParser>(s, anthropic());
}
void AnthropicBareJson(benchmark::State &s)
{
    runBareParse(s, anthropic());
}
void ChatCompletionsParser(benchmark::State &s)
{
    runParser<ChatCompletionsStreamParser>(s, chatCompletions());
}
void ChatCompletionsBareJson(benchmark::State &s)
{
    runBareParse(s, chatCompletions());
}
void ResponsesParser(benchmark::State &s)
{
    runParser<ResponsesStreamParser>(s, responses());
}
void ResponsesBareJson(benchmark::State &s)
{
    runBareParse(s, responses());
}

// No iteration count is fixed, so the run names carry no suffix and the ratios below can use the
// bare function names. Renaming a function means changing its string there.
BENCHMARK(AnthropicParser)->Unit(benchmark::kMillisecond);
BENCHMARK(AnthropicBareJson)->Unit(benchmark::kMillisecond);
BENCHMARK(ChatCompletionsParser)->Unit(benchmark::kMillisecond);
BENCHMARK(ChatCompletionsBareJson)->Unit(benchmark::kMillisecond);
BENCHMARK(ResponsesParser)->Unit(benchmark::kMillisecond);
BENCHMARK(ResponsesBareJson)->Unit(benchmark::kMillisecond);

// Printed as bare-parse time / parser time: 1.00 means the parser costs no more than parsing
// the JSON alone; the target (at most 1.5x the bare parse) is met from 0.67 up.
constexpr double kTarget = 1.0 / 1.5;
// A parser taking 30 ms where the bare parse takes 20 ms gives 20 / 30, which is exactly kTarget.
TAVRINE_BENCH_RATIO("Anthropic: bare JSON time / parser time (>=0.67)", "AnthropicParser",
    "AnthropicBareJson", kTarget);
TAVRINE_BENCH_RATIO("Chat completions: bare JSON time / parser time (>=0.67)",
    "ChatCompletionsParser", "ChatCompletionsBareJson", kTarget);
TAVRINE_BENCH_RATIO("Responses: bare JSON time / parser time (>=0.67)", "ResponsesParser",
    "ResponsesBareJson", kTarget);

} // namespace
