// The conversation store at 100 MB: loading and saving conversations.json, and what one change
// costs the GUI thread, against Qt JSON (QJsonDocument) on the same file in the same run; the
// save also against a bare write of its bytes to the same disk.

#include "BenchSupport.h"
#include "BenchTiming.h"
#include "StoreGenerator.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "models/JsonRecords.h"
#include "services/files/StoreFileWriter.h"
#include "services/store/ConversationStore.h"
#include "services/store/StoreFileCoding.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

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
        file = AppPaths::dataDir() + u"/conversations.json"_s;
        (void)AtomicFile::write(file, bytes);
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
    static const QList<ChatConversation> list
        = *decodeConversations(*AtomicFile::read(folder().file));
    return list;
}

// While it lives, this thread and the threads it starts run on two of the CPUs the process may
// use: a load measured as on a two-core machine, whatever this one has.
class OnTwoCores {
public:
    OnTwoCores()
    {
        ::sched_getaffinity(0, sizeof m_saved, &m_saved);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        ::sched_setaffinity(0, sizeof two, &two);
    }
    ~OnTwoCores() { ::sched_setaffinity(0, sizeof m_saved, &m_saved); }
    OnTwoCores(const OnTwoCores &) = delete;
    OnTwoCores &operator=(const OnTwoCores &) = delete;

private:
    cpu_set_t m_saved;
};

// Milliseconds that `fn` takes.
template <typename Fn> double millisecondsOf(const Fn &fn)
{
    QElapsedTimer timer;
    timer.start();
    fn();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Load: what creating the store costs (its file read and decoded). Freeing the records again
// is no part of a load: both sides time it apart, outside the figure, and print it as
// `teardown_ms`.
void LoadStore(benchmark::State &state)
{
    folder(); // generated outside the measured time
    double teardown = 0;
    for (auto _ : state) {
        auto store = std::make_unique<ConversationStore>(Clock::system());
        if (store->entries().size() != 3000)
            state.SkipWithError("loading failed");
        state.PauseTiming();
        teardown += millisecondsOf([&] { store.reset(); });
        // The store's packing of closed conversations comes after the load, on a worker.
        QThreadPool::globalInstance()->waitForDone();
        state.ResumeTiming();
    }
    state.counters["teardown_ms"] = teardown / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * fileSize());
}

void LoadQJsonDocument(benchmark::State &state)
{
    folder();
    double teardown = 0;
    for (auto _ : state) {
        auto list = JsonRecords::decode<ChatConversation>(*AtomicFile::read(folder().file));
        if (!list)
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(list->size());
        state.PauseTiming();
        teardown += millisecondsOf([&] { list.reset(); });
        state.ResumeTiming();
    }
    state.counters["teardown_ms"] = teardown / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * fileSize());
}

void LoadStoreOnTwoCores(benchmark::State &state)
{
    const OnTwoCores pinned;
    LoadStore(state);
}

void LoadQJsonDocumentOnTwoCores(benchmark::State &state)
{
    const OnTwoCores pinned;
    LoadQJsonDocument(state);
}

struct StoreWriterForBench {
    StoreFileWriter writer {folder().dir.path() + u"/save-bench.json"_s};
    bool ok = true;
    StoreWriterForBench()
    {
        QObject::connect(
            &writer, &StoreFileWriter::written, [this](bool written) { ok = ok && written; });
    }
};

// Save: the store's writer with a snapshot of every conversation, encoded and written atomically
// (flushed to disk and renamed) on its worker, as after a change.
void SaveStore(benchmark::State &state)
{
    StoreFileWriter writer(folder().dir.path() + u"/save-bench.json"_s);
    bool ok = true;
    QObject::connect(
        &writer, &StoreFileWriter::written, [&ok](bool written) { ok = ok && written; });
    const QList<ChatConversation> &snapshot = loaded();
    double cpu = 0;
    for (auto _ : state) {
        const double before = benchsupport::processSeconds();
        writer.submit([&snapshot](const AtomicFile::Sink &sink, QString &) {
            return encodeConversations(snapshot, sink);
        });
        writer.flush();
        cpu += benchsupport::processSeconds() - before;
    }
    if (!ok)
        state.SkipWithError("saving failed");
    state.counters["cpu_ms"] = cpu * 1000 / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * fileSize());
}

// A save after one change: every conversation but one copied as the bytes it was read from, the
// changed one encoded, as the store saves after a reply. `cpu_ms` is the process's CPU time.
void SaveStoreAfterOneChange(benchmark::State &state)
{
    StoreWriterForBench writer;
    QList<QByteArray> bytes;
    QFile file(folder().file);
    file.open(QIODevice::ReadOnly);
    const QList<ChatConversation> snapshot
        = *decodeConversations(file, Clock::system(), nullptr, &bytes);
    ConversationBytesList kept;
    for (const QByteArray &b : std::as_const(bytes))
        kept.append(std::make_shared<ConversationBytes>(b));
    double cpu = 0;
    for (auto _ : state) {
        kept[0] = std::make_shared<ConversationBytes>();
        const double before = benchsupport::processSeconds();
        writer.writer.submit([&snapshot, kept](const AtomicFile::Sink &sink, QString &) {
            return encodeConversations(snapshot, kept, sink);
        });
        writer.writer.flush();
        cpu += benchsupport::processSeconds() - before;
    }
    if (!writer.ok)
        state.SkipWithError("saving failed");
    state.counters["cpu_ms"] = cpu * 1000 / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * fileSize());
}

// The floor of a save: the same bytes, encoded beforehand, written to a new file in the same
// folder and flushed to disk.
void SaveFloor(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(folder().dir.path() + u"/floor-bench.json"_s);
    const QByteArray bytes = *encodeConversations(loaded());
    for (auto _ : state) {
        ::unlink(path.constData());
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        qsizetype done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        if (fd < 0 || done != bytes.size() || ::fsync(fd) != 0)
            state.SkipWithError("writing failed");
        if (fd >= 0)
            ::close(fd);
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

// One change on the GUI thread: the operation and the save it schedules (run here at once rather
// than at the end of the event-loop turn), with the writes of earlier changes running (and
// coalescing) in the background. The waits for the worker are outside the measured time.
void ChangeOnGuiThread(benchmark::State &state)
{
    folder();
    ConversationStore store(Clock::system());
    if (store.entries().size() != loaded().size()) {
        state.SkipWithError("store did not load");
        return;
    }
    // Whole records, as the file holds them: the store hands out only the list's entries.
    const QList<ChatConversation> &list = loaded();
    qsizetype i = 0;
    for (auto _ : state) {
        const ChatConversation &c = list.at(i++ % list.size());
        store.toggleLike(c.id, c.messages.last().id);
        QCoreApplication::sendPostedEvents(&store, QEvent::MetaCall);
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    store.flush();
}

void FirstChangeWhileIdle(benchmark::State &state)
{
    folder();
    ConversationStore store(Clock::system());
    const QList<ConversationEntry> list = store.entries();
    qsizetype i = 0;
    for (auto _ : state) {
        store.toggleFavourite(list.at(i++ % list.size()).id);
        QCoreApplication::sendPostedEvents(&store, QEvent::MetaCall);
        state.PauseTiming();
        store.flush(); // the next change starts with no write in flight
        state.ResumeTiming();
    }
}

BENCHMARK(LoadStore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LoadQJsonDocument)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(LoadStoreOnTwoCores)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LoadQJsonDocumentOnTwoCores)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SaveStore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SaveStoreAfterOneChange)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SaveFloor)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SaveQJsonDocument)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(EncodeStore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(EncodeQJsonDocument)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ChangeOnGuiThread)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(FirstChangeWhileIdle)->Unit(benchmark::kMillisecond)->Iterations(20);

TAVRINE_BENCH_RATIO("load 100 MB conversations.json vs QJsonDocument", "LoadStore/iterations:5",
    "LoadQJsonDocument/iterations:2", 10);
TAVRINE_BENCH_RATIO("load 100 MB conversations.json vs QJsonDocument, two cores",
    "LoadStoreOnTwoCores/iterations:5", "LoadQJsonDocumentOnTwoCores/iterations:2", 10);
// Both pay the same disk, so this ratio cannot reach far; the save's target is the bare write's
// (below).
TAVRINE_BENCH_RATIO("save 100 MB conversations.json vs QJsonDocument (encode + atomic write)",
    "SaveStore/iterations:5", "SaveQJsonDocument/iterations:2", 0);
TAVRINE_BENCH_RATIO("encode 100 MB conversations.json vs QJsonDocument", "EncodeStore/iterations:5",
    "EncodeQJsonDocument/iterations:2", 10);

const bool kLimits = [] {
    benchsupport::addAtMost("save 100 MB conversations.json vs writing its bytes and fsync",
        "SaveStore/iterations:5", "SaveFloor/iterations:5", 1.5);
    benchsupport::addLimit("GUI thread per change (operation + save), writes running",
        "ChangeOnGuiThread/iterations:200", 5);
    benchsupport::addLimit(
        "GUI thread per change, no write in flight", "FirstChangeWhileIdle/iterations:20", 5);
    return true;
}();

} // namespace
