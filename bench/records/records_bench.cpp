// Loading and saving a 100 MB conversation store: the RapidJSON coding of conversations.json
// against Qt JSON (QJsonDocument) on the same records.

#include "BenchSupport.h"
#include "StoreGenerator.h"

#include "models/JsonRecords.h"
#include "services/store/StoreFileCoding.h"

#include <cstdio>

namespace {

// Times encoding and decoding of one generated conversation list with two JSON codings. The list
// and its encoded bytes are each built on first use and then shared by reference, so the
// benchmarks work on the same records. Both decoders read the bytes written by
// encodeConversations, and a decode counts as good when it yields as many conversations as the
// list holds; their contents are not compared.
const QList<ChatConversation> &store()
{
    static const QList<ChatConversation> conversations = benchsupport::generateConversations();
    return conversations;
}

const QByteArray &storeFile()
{
    static const QByteArray bytes = [] {
        QByteArray out = *encodeConversations(store());
        // Decimal megabytes: 100,000,000 bytes print as 100.0 MB. The static's initialiser runs
        // once, so the line is printed once per process.
        std::printf("conversations.json: %d conversations, %.1f MB\n", int(store().size()),
            double(out.size()) / 1e6);
        return out;
    }();
    return bytes;
}

void EncodeRapidJson(benchmark::State &state)
{
    for (auto _ : state) {
        const std::optional<QByteArray> bytes = encodeConversations(store());
        benchmark::DoNotOptimize(bytes->size());
    }
    state.SetBytesProcessed(state.iterations() * storeFile().size());
}

void EncodeQJsonDocument(benchmark::State &state)
{
    for (auto _ : state) {
        const std::optional<QByteArray> bytes = JsonRecords::encode(store());
        benchmark::DoNotOptimize(bytes->size());
    }
    // Counts the size of the RapidJSON file, not of this encoder's own output, so both encoders'
    // rates share one measure: 3 iterations over 100,000,000 bytes count as 300,000,000.
    state.SetBytesProcessed(state.iterations() * storeFile().size());
}

void DecodeRapidJson(benchmark::State &state)
{
    // Fetched before the loop so that building the list and encoding it stay out of the decoding
    // time.
    const QByteArray &bytes = storeFile();
    for (auto _ : state) {
        const auto list = decodeConversations(bytes);
        if (!list || list->size() != store().size())
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(list->size());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void DecodeQJsonDocument(benchmark::State &state)
{
    const QByteArray &bytes = storeFile();
    for (auto _ : state) {
        const auto list = JsonRecords::decode<ChatConversation>(bytes);
        if (!list || list->size() != store().size())
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(list->size());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The iteration count becomes part of the benchmark's registered name, so changing 10 here means
// changing "/iterations:10" in the ratios and limits below.
BENCHMARK(EncodeRapidJson)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(EncodeQJsonDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DecodeRapidJson)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(DecodeQJsonDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

TAVRINE_BENCH_RATIO("save conversations.json: RapidJSON vs QJsonDocument",
    "EncodeRapidJson/iterations:10", "EncodeQJsonDocument/iterations:3", 0);
TAVRINE_BENCH_RATIO("load conversations.json: RapidJSON vs QJsonDocument",
    "DecodeRapidJson/iterations:10", "DecodeQJsonDocument/iterations:3", 0);

// "Well under a second" for 100 MB, each way.
const bool kLimits = [] {
    // Registered while kLimits is initialised; the returned bool merely gives that constant a
    // value.
    benchsupport::addLimit("save 100 MB conversations.json", "EncodeRapidJson/iterations:10", 500);
    benchsupport::addLimit("load 100 MB conversations.json", "DecodeRapidJson/iterations:10", 500);
    return true;
}();

} // namespace
