// The sidebar over 5,000 conversations: typing one character into the search field, changing
// the sort order, and one conversation changing (a streamed reply stored) — each against a
// naive full rebuild that filters and sorts from scratch and refills the list. Then the first
// keystroke of a search on a sidebar just made over a heavy user's store.

#include "BenchSupport.h"
#include "StoreFiles.h"
#include "StoreGenerator.h"

#include "models/SearchText.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "theme/ThemeManager.h"
#include "views/sidebar/ConversationIndex.h"
#include "views/sidebar/ConversationOrdering.h"
#include "views/sidebar/Sidebar.h"
#include "views/sidebar/SidebarModel.h"
#include "views/state/ChatViewState.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kConversations = 5000;
constexpr int kMessages = 12;

// A sidebar over `store`, in a private data folder (nothing is saved), as the main window makes
// it once the store is loaded.
struct SidebarOver {
    QTemporaryDir home;
    std::unique_ptr<ConversationStore> records;
    std::unique_ptr<ConversationSelection> selection;
    std::unique_ptr<ThemeManager> theme;
    ChatViewState state;
    std::unique_ptr<Sidebar> sidebar;

    explicit SidebarOver(const QList<ChatConversation> &store)
    {
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        benchsupport::writeStoreFiles(store);
        records = std::make_unique<ConversationStore>(Clock::system());
        selection = std::make_unique<ConversationSelection>(records.get());
        theme
            = std::make_unique<ThemeManager>([] { return std::optional<ColorScheme>(); }, nullptr);
        sidebar = std::make_unique<Sidebar>(records.get(), selection.get(), theme.get(), &state);
        sidebar->resize(280, 900);
        sidebar->show();
        // The user cannot type in the first instant: the search index is folded meanwhile.
        while (sidebar->model()->isIndexing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::processEvents();
    }
};

// One sidebar over the generated store.
// Every record whole, for the naive list: the store holds the messages of conversations not
// read lately only as their bytes. A base, so it is made before the sidebar over it.
struct Generated {
    const QList<ChatConversation> whole
        = benchsupport::generateConversations(kConversations, kMessages);
};

struct Fixture : Generated, SidebarOver {
    // The naive list: a plain model filled row by row at every change.
    QStandardItemModel naiveModel;
    QTreeView naiveView;

    Fixture()
        : SidebarOver(whole)
    {
        naiveView.setModel(&naiveModel);
        naiveView.resize(280, 900);
        naiveView.show();
        qsizetype chars = 0;
        for (const ChatConversation &c : whole)
            for (const ClaudeChatMessage &m : c.messages)
                chars += m.content.size();
        std::printf("store: %d conversations, %d messages each, %.1f M characters of messages\n",
            kConversations, kMessages, double(chars) / 1e6);
        QCoreApplication::processEvents();
    }

    // Filters with the plain functions (every text lower-cased again), sorts with them and
    // refills the whole list.
    void naiveRebuild(const QString &searchText, ConversationSort order)
    {
        const QList<ChatConversation> shown = ConversationOrdering::sorted(
            ConversationOrdering::filteredConversations(whole, searchText), order);
        naiveModel.clear();
        for (const ChatConversation &c : shown)
            naiveModel.appendRow(new QStandardItem(c.title));
        QCoreApplication::processEvents();
    }
};

// Never destroyed: its widgets must not outlive the application object at exit.
Fixture &fixture()
{
    static Fixture *f = new Fixture;
    return *f;
}

// A common first letter: almost every conversation matches.
void SearchFirstCharacter(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.state.setSearchText(QString());
        QCoreApplication::processEvents();
        state.ResumeTiming();
        f.state.setSearchText(u"e"_s);
        QCoreApplication::processEvents();
    }
    state.counters["shown"] = f.sidebar->model()->rowCount();
}

void SearchFirstCharacterNaive(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        f.naiveRebuild(u"e"_s, ConversationSort::recent);
    state.counters["shown"] = f.naiveModel.rowCount();
}

// One more character of a query that few conversations hold: the previous results are
// searched again.
void SearchNextCharacter(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.state.setSearchText(u"at line 3"_s);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        f.state.setSearchText(u"at line 37"_s);
        QCoreApplication::processEvents();
    }
    state.counters["shown"] = f.sidebar->model()->rowCount();
}

void SearchNextCharacterNaive(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        f.naiveRebuild(u"at line 37"_s, ConversationSort::recent);
    state.counters["shown"] = f.naiveModel.rowCount();
}

// Switching between the title and the cost order of the whole tree.
void Reorder(benchmark::State &state)
{
    Fixture &f = fixture();
    f.state.setSearchText(QString());
    bool byTitle = false;
    for (auto _ : state) {
        byTitle = !byTitle;
        f.sidebar->model()->setSort(byTitle ? ConversationSort::title : ConversationSort::cost);
        QCoreApplication::processEvents();
    }
}

void ReorderNaive(benchmark::State &state)
{
    Fixture &f = fixture();
    bool byTitle = false;
    for (auto _ : state) {
        byTitle = !byTitle;
        f.naiveRebuild(QString(), byTitle ? ConversationSort::title : ConversationSort::cost);
    }
}

// A reply stored in one conversation (its cost and text change): one row moves or repaints.
void OneConversationChanges(benchmark::State &state)
{
    Fixture &f = fixture();
    f.state.setSearchText(QString());
    f.sidebar->model()->setSort(ConversationSort::recent);
    const QUuid id = f.records->entries().at(kConversations / 2).id;
    QString text = f.records->conversation(id)->messages.last().content;
    for (auto _ : state) {
        text += u" more"_s;
        f.records->editMessageAndCut(id, kMessages - 1, text);
        QCoreApplication::processEvents();
    }
}

void OneConversationChangesNaive(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        f.naiveRebuild(QString(), ConversationSort::recent);
}

// The heavy user's store (3,000 conversations of 40 messages, about 100 MB), made once.
const QList<ChatConversation> &heavyStore()
{
    static const QList<ChatConversation> *store = [] {
        auto *s = new QList<ChatConversation>(benchsupport::generateConversations());
        qsizetype chars = 0;
        qsizetype folded = 0;
        for (const ChatConversation &c : *s) {
            for (const ClaudeChatMessage &m : c.messages)
                chars += m.content.size();
            folded += SearchText::of(c.title, c.messages).size();
        }
        std::printf("heavy store: %lld conversations, %.1f M characters of messages, "
                    "search index %.1f MB\n",
            static_cast<long long>(s->size()), double(chars) / 1e6, double(folded) / 1e6);
        return s;
    }();
    return *store;
}

// The first keystroke of a search: a letter no conversation holds, so every text is read.
// The baseline drops the index first: every text is folded on the GUI thread at the keystroke,
// as it was before the index was built on a worker.
void searchFirstKeystroke(benchmark::State &state, bool withIndex)
{
    int shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<SidebarOver>(heavyStore());
        if (!withIndex)
            f->sidebar->model()->keys().retainOnly({});
        state.ResumeTiming();
        f->state.setSearchText(u"z"_s);
        QCoreApplication::processEvents();
        state.PauseTiming();
        shown = f->sidebar->model()->rowCount();
        f.reset();
        state.ResumeTiming();
    }
    state.counters["shown"] = shown;
}

void FirstKeystroke(benchmark::State &state)
{
    searchFirstKeystroke(state, true);
}

void FirstKeystrokeUnindexed(benchmark::State &state)
{
    searchFirstKeystroke(state, false);
}

BENCHMARK(SearchFirstCharacter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(SearchFirstCharacterNaive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(SearchNextCharacter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(SearchNextCharacterNaive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Reorder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(ReorderNaive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(OneConversationChanges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(OneConversationChangesNaive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK(FirstKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(FirstKeystrokeUnindexed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

TAVRINE_BENCH_RATIO("search, first character", "SearchFirstCharacter/iterations:10/real_time",
    "SearchFirstCharacterNaive/iterations:5/real_time", 0);
TAVRINE_BENCH_RATIO("search, next character", "SearchNextCharacter/iterations:10/real_time",
    "SearchNextCharacterNaive/iterations:5/real_time", 0);
TAVRINE_BENCH_RATIO(
    "re-ordering", "Reorder/iterations:10/real_time", "ReorderNaive/iterations:5/real_time", 0);
TAVRINE_BENCH_RATIO("one conversation changes", "OneConversationChanges/iterations:50/real_time",
    "OneConversationChangesNaive/iterations:5/real_time", 0);
TAVRINE_BENCH_RATIO("search, first keystroke of 3,000 conversations",
    "FirstKeystroke/iterations:5/real_time", "FirstKeystrokeUnindexed/iterations:5/real_time", 0);
[[maybe_unused]] const bool kFirstKeystrokeLimit = [] {
    benchsupport::addLimit("search, first keystroke of 3,000 conversations",
        "FirstKeystroke/iterations:5/real_time", 50);
    return true;
}();

} // namespace
