// The SSE line reader against QIODevice::readLine on the same 50 MB stream.

#include "BenchSupport.h"

#include "core/SseLineReader.h"

#include <QBuffer>
#include <QString>

namespace {

// Built once, on the first call, and shared by both benchmarks, so they read identical bytes. Each
// calls it before its timing loop, which keeps the building out of the figures.
const QByteArray &stream()
{
    static const QByteArray bytes = [] {
        QByteArray out;
        const QByteArray event = QStringLiteral(
            "data: "
            "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
            "\"text\":\" caf\u00e9 na\u00efve \u20ac%1\"}}\r\n\r\n")
                                     .toUtf8();
        // The loop checks the size before each append, so it overshoots 50 MB by less than one
        // event and the reserve spares any regrowth.
        out.reserve(52 * 1024 * 1024);
        for (int i = 0; out.size() < 50 * 1024 * 1024; ++i)
            out += QByteArray(event).replace("%1", QByteArray::number(i));
        return out;
    }();
    return bytes;
}

// Chunk edges ignore line ends, so the reader must carry a partial line from one feed to the next.
constexpr qsizetype kChunk = 16 * 1024;

void SseLineReaderFeed(benchmark::State &state)
{
    const QByteArray &bytes = stream();
    for (auto _ : state) {
        SseLineReader reader;
        qsizetype lines = 0;
        // The last chunk is usually shorter; the min keeps sliced() within the array.
        for (qsizetype i = 0; i < bytes.size(); i += kChunk)
            reader.feed(QByteArrayView(bytes).sliced(i, std::min(kChunk, bytes.size() - i)),
                [&](const QString &line) { lines += !line.isEmpty(); });
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void QIODeviceReadLine(benchmark::State &state)
{
    const QByteArray &bytes = stream();
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        qsizetype lines = 0;
        while (!buffer.atEnd()) {
            QByteArray raw = buffer.readLine();
            // The newline goes first because it hides the carriage return: "x\r\n" becomes "x\r",
            // then "x".
            if (raw.endsWith('\n'))
                raw.chop(1);
            if (raw.endsWith('\r'))
                raw.chop(1);
            const QString line = QString::fromUtf8(raw);
            lines += !line.isEmpty();
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK(SseLineReaderFeed)->Unit(benchmark::kMillisecond);
BENCHMARK(QIODeviceReadLine)->Unit(benchmark::kMillisecond);
TAVRINE_BENCH_RATIO(
    "SSE line reader vs QIODevice::readLine", "SseLineReaderFeed", "QIODeviceReadLine", 0);

} // namespace
