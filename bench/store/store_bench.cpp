// The conversation store at 100 MB: loading and saving conversations.json, and what one change
// costs the GUI thread, against Qt JSON (QJsonDocument) on the same file in the same run.

#include "BenchSupport.h"
#include "StoreGenerator.h"

#include "core/AtomicFile.h"
#include "models/ConversationCoding.h"
#include "models/JsonRecords.h"
#include "services/AIChatService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// A private data folder holding the generated store, shared by every benchmark of the run.
struct StoreFolder {
    QTemporaryDir dir;
    QString file;

    StoreFolder()
    {
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        const QList<ChatConversation> conversations = benchsupport::generateConversations();
        const QByteArray bytes = *encodeConversations(conversations);
        file = AIChatService::appSupportDir() + u"/conversations.json"_s;
        AtomicFile::write(file, bytes);
        std::printf("conversations.json: %d conversations, %.1f MB\n", int(conversations.size()),
                    double(bytes.size()) / 1e6);
    }
};

StoreFolder &folder()
{
    static StoreFolder f;
    return f;
}

qint64 fileSize()
{
    return QFileInfo(folder().file).size();
}

const QList<ChatConversation> &loaded()
{
    static const QList<ChatConversation> list = *decodeConversations(*AtomicFile::read(folder().file));
    return list;
}

// Load: what creating the store costs (its file read and decoded).
void LoadStore(benchmark::State &state)
{
    folder(); // generated outside the measured time
    for (auto _ : state) {
        const AIChatService store;
        if (store.conversations().size() != 3000)
            state.SkipWithError("loading failed");
    }
    state.SetBytesProcessed(state.iterations() * fileSize());
}

void LoadQJsonDocument(benchmark::State &state)
{
    folder();
    for (auto _ : state) {
        const auto list = JsonRecords::decode<ChatConversation>(*AtomicFile::read(folder().file));
        if (!list)
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(list->size());
    }
    state.SetBytesProcessed(state.iterations() * fileSize());
}

// Save: encode and write atomically (flushed to disk), as the store's worker does.
void SaveStore(benchmark::State &state)
{
    const QString target = folder().dir.path() + u"/save-bench.json"_s;
    loaded();
    for (auto _ : state) {
        const std::optional<QByteArray> bytes = encodeConversations(loaded());
        if (!bytes || !AtomicFile::write(target, *bytes))
            state.SkipWithError("saving failed");
    }
    state.SetBytesProcessed(state.iterations() * fileSize());
}

void SaveQJsonDocument(benchmark::State &state)
{
    const QString target = folder().dir.path() + u"/save-bench.json"_s;
    loaded();
    for (auto _ : state) {
        const std::optional<QByteArray> bytes = JsonRecords::encode(loaded());
        if (!bytes || !AtomicFile::write(target, *bytes))
            state.SkipWithError("saving failed");
    }
    state.SetBytesProcessed(state.iterations() * fileSize());
}

// The coding alone, without the disk.
void EncodeStore(benchmark::State &state)
{
    loaded();
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeConversations(loaded())->size());
}

void EncodeQJsonDocument(benchmark::State &state)
{
    loaded();
    for (auto _ : state)
        benchmark::DoNotOptimize(JsonRecords::encode(loaded())->size());
}

// One change on the GUI thread: the operation and persist(), with the writes of earlier
// changes running (and coalescing) in the background. The waits for the worker are outside the
// measured time.
void ChangeOnGuiThread(benchmark::State &state)
{
    folder();
    AIChatService store;
    if (store.conversations().size() != loaded().size()) {
        state.SkipWithError("store did not load");
        return;
    }
    const QList<ChatConversation> list = store.conversations();
    qsizetype i = 0;
    for (auto _ : state) {
        const ChatConversation &c = list.at(i++ % list.size());
        store.toggleLike(c.messages.last().id, c.id);
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    store.flush();
}

void FirstChangeWhileIdle(benchmark::State &state)
{
    folder();
    AIChatService store;
    const QList<ChatConversation> list = store.conversations();
    qsizetype i = 0;
    for (auto _ : state) {
        store.toggleFavourite(list.at(i++ % list.size()).id);
        state.PauseTiming();
        store.flush(); // the next change starts with no write in flight
        state.ResumeTiming();
    }
}

BENCHMARK(LoadStore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LoadQJsonDocument)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SaveStore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SaveQJsonDocument)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(EncodeStore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(EncodeQJsonDocument)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ChangeOnGuiThread)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(FirstChangeWhileIdle)->Unit(benchmark::kMillisecond)->Iterations(20);

TAVRINE_BENCH_RATIO("load 100 MB conversations.json vs QJsonDocument", "LoadStore/iterations:5",
                    "LoadQJsonDocument/iterations:2", 10);
TAVRINE_BENCH_RATIO("save 100 MB conversations.json vs QJsonDocument (encode + atomic write)",
                    "SaveStore/iterations:5", "SaveQJsonDocument/iterations:2", 10);
TAVRINE_BENCH_RATIO("encode 100 MB conversations.json vs QJsonDocument", "EncodeStore/iterations:5",
                    "EncodeQJsonDocument/iterations:2", 10);

const bool kLimits = [] {
    benchsupport::addLimit("GUI thread per change (operation + persist), writes running",
                           "ChangeOnGuiThread/iterations:200", 5);
    benchsupport::addLimit("GUI thread per change, no write in flight",
                           "FirstChangeWhileIdle/iterations:20", 5);
    return true;
}();

} // namespace
