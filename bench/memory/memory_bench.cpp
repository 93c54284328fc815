// The long-term memory at 10,000 facts, read from its file as at start: one turn's memory block
// (the first after the load too) and one added fact (with its duplicate walk), each against the
// same scoring over the facts kept as Qt JSON values and texts (as a plain implementation would
// hold them) in the same run; what one change costs the GUI thread while the sealed file is written
// in the background; and a turn while the settings window shows the Memory tab.

#include "BenchSupport.h"

#include "core/Clock.h"
#include "services/memory/MemoryService.h"
#include "services/memory/MemoryText.h"
#include "services/memory/SentenceEmbedder.h"
#include "views/settings/MemorySettingsView.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFacts = 10'000;

const QStringList &vocabulary()
{
    static const QStringList words = [] {
        const QStringList base
            = u"prefers uses works lives likes project billing service "
              "postgres rust python editor neovim coffee tea travel lyon paris "
              "montreal family cats dogs running cycling concise answers french "
              "english meetings mornings evenings deadline client design review "
              "database cloud kubernetes docker testing music guitar piano "
              "cooking vegetarian allergic peanuts garden books history"_s.split(u' ');
        QStringList out = base;
        // Rarer words, so facts differ as real ones do.
        for (int i = 0; i < 400; ++i)
            out.append(base.at(i % base.size()) + QString::number(i));
        return out;
    }();
    return words;
}

QString sentence(std::mt19937 &rng, int words)
{
    std::uniform_int_distribution<int> pick(0, int(vocabulary().size()) - 1);
    QStringList out;
    for (int i = 0; i < words; ++i)
        out.append(vocabulary().at(pick(rng)));
    out[0][0] = out[0][0].toUpper();
    return out.join(u' ');
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<MemoryService> memory;
    QJsonArray plain; // the same facts as Qt JSON values
    std::mt19937 rng {3};

    static MemoryService::Options options(const QString &directory)
    {
        MemoryService::Options options = MemoryService::defaultOptions();
        options.directory = directory;
        options.binding = Sealing::defaultBinding(directory);
        options.binding.hostID = [] { return std::optional<QByteArray>(QByteArray(16, '\x42')); };
        return options;
    }

    //! The service as a start makes it, once its index (built on a worker) is in.
    std::unique_ptr<MemoryService> load() const
    {
        auto loaded = std::make_unique<MemoryService>(options(dir.path()));
        while (!loaded->isIndexReady())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return loaded;
    }

    Fixture()
    {
        memory = std::make_unique<MemoryService>(options(dir.path()));
        QList<MemoryItem> items;
        items.reserve(kFacts);
        for (int i = 0; i < kFacts; ++i) {
            MemoryItem m;
            m.text = sentence(rng, 6 + i % 6);
            m.kind = i % 50 == 0 ? MemoryKind::project : MemoryKind::memory;
            m.embedding = memory->embed(m.text);
            items.append(m);
        }
        memory->replaceItemsForTesting(items);
        memory->flush();
        memory = load();
        for (const MemoryItem &m : items) {
            QJsonObject o = m.toJson();
            QJsonArray v;
            for (float x : *m.embedding)
                v.append(double(x));
            o.insert(u"embedding"_s, v);
            plain.append(o);
        }
        std::printf("memories.enc: %d facts, %.1f MB\n", kFacts,
            double(QFileInfo(memory->filePath()).size()) / 1e6);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

std::optional<float> plainSimilarity(const QJsonArray &a, const Embedding &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return std::nullopt;
    float dot = 0, na = 0, nb = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const float x = float(a.at(i).toDouble()), y = b.at(i);
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    const float d = std::sqrt(na) * std::sqrt(nb);
    return d > 0 ? std::optional<float>(dot / d) : std::nullopt;
}

// The baseline turn: every candidate read from its JSON object, lower-cased and compared.
QString plainBlock(const QJsonArray &facts, const QString &query, int limit)
{
    const QSet<QString> keywords = MemoryText::keywords(query);
    const std::optional<Embedding> q = fixture().memory->embed(query);
    QList<std::pair<float, QString>> matched;
    for (const QJsonValue &value : facts) {
        const QJsonObject o = value.toObject();
        const QString text = o.value(u"text"_s).toString();
        const float s = plainSimilarity(o.value(u"embedding"_s).toArray(), *q).value_or(0.0f);
        int hits = 0;
        for (const QString &k : keywords)
            hits += text.toLower().contains(k) ? 1 : 0;
        const float score = s + std::min(float(hits) * 0.15f, 0.30f);
        if (score > 0.42f)
            matched.append({score, text});
    }
    std::stable_sort(matched.begin(), matched.end(),
        [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList chosen;
    for (qsizetype i = 0; i < matched.size() && i < limit; ++i)
        chosen.append(matched.at(i).second);
    return chosen.isEmpty() ? QString() : MemoryText::block(chosen);
}

// The baseline duplicate walk of an added fact.
bool plainIsDuplicate(const QJsonArray &facts, const QString &text)
{
    const QString lowered = text.toLower();
    const std::optional<Embedding> v = fixture().memory->embed(text);
    for (const QJsonValue &value : facts) {
        const QJsonObject o = value.toObject();
        if (o.value(u"text"_s).toString().toLower() == lowered)
            return true;
        if (plainSimilarity(o.value(u"embedding"_s).toArray(), *v).value_or(0.0f) > 0.92f)
            return true;
    }
    return false;
}

// Runs the save the change scheduled (as at the end of the event-loop turn): the snapshot is
// handed to the writer, whose worker seals and writes it.
void runScheduledSave(MemoryService &memory)
{
    QCoreApplication::sendPostedEvents(&memory, QEvent::MetaCall);
}

// One memory block a turn; with `eventsTimed`, what the turn sets off on the GUI thread (a
// shown pane's redraw) counts too.
void turns(benchmark::State &state, bool eventsTimed)
{
    MemoryService &memory = *fixture().memory;
    std::mt19937 rng(9);
    for (auto _ : state) {
        state.PauseTiming();
        const QString query = sentence(rng, 12);
        state.ResumeTiming();
        benchmark::DoNotOptimize(memory.contextBlock(query, std::nullopt, 6).size());
        runScheduledSave(memory);
        if (!eventsTimed)
            state.PauseTiming();
        QCoreApplication::processEvents();
        if (!eventsTimed)
            state.ResumeTiming();
    }
    memory.flush();
}

void ContextBlock(benchmark::State &state)
{
    turns(state, false);
}

// The first turn after a start: the index was built while the service loaded, off this thread.
void FirstContextBlockAfterLoad(benchmark::State &state)
{
    std::mt19937 rng(5);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<MemoryService> memory = fixture().load();
        const QString query = sentence(rng, 12);
        state.ResumeTiming();
        benchmark::DoNotOptimize(memory->contextBlock(query, std::nullopt, 6).size());
        state.PauseTiming();
        memory.reset();
        state.ResumeTiming();
    }
}

// The same turn while the settings window shows the Memory tab: the pane follows the facts the
// turn used, and what it redraws is painted before the next turn.
void ContextBlockPaneShown(benchmark::State &state)
{
    MemorySettingsView pane(fixture().memory.get(), nullptr, nullptr);
    pane.resize(760, 1000);
    pane.show();
    QCoreApplication::processEvents();
    turns(state, true);
}

void ContextBlockPlain(benchmark::State &state)
{
    const QJsonArray &facts = fixture().plain;
    std::mt19937 rng(9);
    for (auto _ : state) {
        state.PauseTiming();
        const QString query = sentence(rng, 12);
        state.ResumeTiming();
        benchmark::DoNotOptimize(plainBlock(facts, query, 6).size());
    }
}

void Add(benchmark::State &state)
{
    MemoryService &memory = *fixture().memory;
    std::mt19937 rng(21);
    for (auto _ : state) {
        state.PauseTiming();
        const QString text = sentence(rng, 9) + u" unique"_s;
        state.ResumeTiming();
        benchmark::DoNotOptimize(memory.add(text, MemoryKind::memory, std::nullopt, u"b"_s, 1.0));
        runScheduledSave(memory);
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    memory.flush();
}

void AddPlain(benchmark::State &state)
{
    const QJsonArray &facts = fixture().plain;
    std::mt19937 rng(21);
    for (auto _ : state) {
        state.PauseTiming();
        const QString text = sentence(rng, 9) + u" unique"_s;
        state.ResumeTiming();
        benchmark::DoNotOptimize(plainIsDuplicate(facts, text));
    }
}

// One change with the writes of earlier changes running (and coalescing) in the background.
void ChangeOnGuiThread(benchmark::State &state)
{
    MemoryService &memory = *fixture().memory;
    const QList<MemoryItem> items = memory.items();
    qsizetype i = 0;
    for (auto _ : state) {
        memory.togglePin(items.at(i++ % items.size()).id);
        runScheduledSave(memory);
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    memory.flush();
}

// What one sealed save of the 10,000 facts costs its worker.
void SealAndWrite(benchmark::State &state)
{
    MemoryService &memory = *fixture().memory;
    const QList<MemoryItem> items = memory.items();
    for (auto _ : state) {
        memory.togglePin(items.first().id);
        memory.flush();
    }
}

BENCHMARK(ContextBlock)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(FirstContextBlockAfterLoad)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(ContextBlockPaneShown)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(ContextBlockPlain)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(Add)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(AddPlain)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ChangeOnGuiThread)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(SealAndWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

TAVRINE_BENCH_RATIO("memory block of one turn, 10,000 facts, vs Qt JSON scoring",
    "ContextBlock/iterations:200", "ContextBlockPlain/iterations:20", 0);
TAVRINE_BENCH_RATIO("add with duplicate check, 10,000 facts, vs Qt JSON walk", "Add/iterations:200",
    "AddPlain/iterations:20", 0);

const bool kPane = [] {
    benchsupport::addAtMost("turn with the memory pane shown vs without, 10,000 facts",
        "ContextBlockPaneShown/iterations:200", "ContextBlock/iterations:200", 2);
    return true;
}();

const bool kLimits = [] {
    benchsupport::addLimit(
        "GUI thread per turn's memory block (10,000 facts)", "ContextBlock/iterations:200", 1);
    benchsupport::addLimit("GUI thread, first turn's memory block after a load (10,000 facts)",
        "FirstContextBlockAfterLoad/iterations:10", 1);
    benchsupport::addLimit("GUI thread per turn, memory pane shown (10,000 facts)",
        "ContextBlockPaneShown/iterations:200", 4);
    benchsupport::addLimit("GUI thread per add (10,000 facts)", "Add/iterations:200", 2);
    benchsupport::addLimit("GUI thread per change (10,000 facts), writes running",
        "ChangeOnGuiThread/iterations:200", 5);
    return true;
}();

} // namespace
