// A streamed reply read by one of the three dialect parsers, its bytes arriving whole and in
// pieces chosen from the input: both readings must leave the same turn state and round result,
// and the pieces handed to the text hook must add up to the published text.
//
// Input: dialect byte, usage-mode byte, two seed bytes, piece-size byte, then the stream.

#include "FuzzInput.h"

#include "core/SseLineReader.h"
#include "services/chat/AnthropicStreamParser.h"
#include "services/chat/ChatCompletionsStreamParser.h"
#include "services/chat/ResponsesStreamParser.h"

#include <QRegularExpression>

#include <memory>

namespace {

struct Reading {
    StreamTurnState state;
    QString hooked; // the pieces textAppended saw, joined
    StreamRoundResult result;
};

std::unique_ptr<SseEventParser> makeParser(uint8_t dialect, StreamTurnState &state)
{
    switch (dialect % 3) {
    case 0:
        return std::make_unique<ChatCompletionsStreamParser>(state);
    case 1:
        return std::make_unique<AnthropicStreamParser>(state);
    default:
        return std::make_unique<ResponsesStreamParser>(state);
    }
}

void read(Reading &reading, uint8_t dialect, bool usageReplaces, QByteArrayView bytes,
    fuzzinput::Random &random, size_t maxPiece)
{
    reading.state.usageReplaces = usageReplaces;
    reading.state.secret = QStringLiteral("sk-fuzz");
    reading.state.textAppended = [&reading](QStringView piece) { reading.hooked.append(piece); };
    const std::unique_ptr<SseEventParser> parser = makeParser(dialect, reading.state);
    SseLineReader lines;
    const auto feed = [&parser](const QString &line) { parser->feed(line); };
    fuzzinput::forEachPiece(size_t(bytes.size()), random, maxPiece, [&](size_t from, size_t to) {
        lines.feed(bytes.sliced(qsizetype(from), qsizetype(to - from)), feed);
    });
    if (const std::optional<QString> last = lines.finish())
        parser->feed(*last);
    reading.result = parser->finish();
    FUZZ_CHECK(parser->finish() == reading.result, "finish() gives the same result again");
}

bool generatedId(const QString &id)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return uuid.match(id).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::Input input(data, size);
    const uint8_t dialect = input.byte();
    const bool usageReplaces = input.byte() & 1;
    fuzzinput::Random random(input.byte() | input.byte() << 8);
    const size_t maxPiece = 1 + input.byte();
    const QByteArrayView bytes = input.rest();

    Reading whole;
    read(whole, dialect, usageReplaces, bytes, random, size_t(bytes.size()) + 1);
    Reading pieces;
    read(pieces, dialect, usageReplaces, bytes, random, maxPiece);

    for (const Reading *reading : {&whole, &pieces}) {
        FUZZ_CHECK(reading->hooked == reading->state.streamingText,
            "the hook saw every piece of the text");
        FUZZ_CHECK(reading->state.streamInputTokens >= 0 && reading->state.streamOutputTokens >= 0,
            "token counters never go below zero");
        FUZZ_CHECK(reading->state.streamSources.size() <= StreamTurnState::kMaxSources,
            "sources stay within their limit");
        FUZZ_CHECK(!reading->state.error || !reading->state.error->text.contains(u"sk-fuzz"),
            "the error line never shows the key");
    }
    FUZZ_CHECK(whole.state.streamingText == pieces.state.streamingText, "same text");
    FUZZ_CHECK(whole.state.streamInputTokens == pieces.state.streamInputTokens
            && whole.state.streamOutputTokens == pieces.state.streamOutputTokens,
        "same token counts");
    FUZZ_CHECK(whole.state.error == pieces.state.error, "same error");
    FUZZ_CHECK(whole.state.streamSources == pieces.state.streamSources, "same sources");
    FUZZ_CHECK(whole.result.text == pieces.result.text, "same round text");
    FUZZ_CHECK(whole.result.toolCalls.size() == pieces.result.toolCalls.size(), "same tool calls");
    for (qsizetype i = 0; i < whole.result.toolCalls.size(); ++i) {
        const ToolCall &a = whole.result.toolCalls[i];
        const ToolCall &b = pieces.result.toolCalls[i];
        FUZZ_CHECK(a.name == b.name && a.argumentsJSON == b.argumentsJSON, "same tool call");
        // An id the stream did not give is made up anew in each reading.
        FUZZ_CHECK(a.id == b.id || (generatedId(a.id) && generatedId(b.id)), "same call id");
    }
    return 0;
}
