// Rendering a conversation the way the chat pane does.
//
// (a) A 50,000-character reply of Markdown and code streams into a 1,000-message conversation at
//     200 pieces per second through the live turn's streaming text, as the engine sets it.
//     Time is simulated: each piece moves the clock by 5 ms, and the list applies the text when
//     a frame (16 ms) has passed, then the window paints; the figure is the GUI thread's CPU
//     time per second of streaming. Pieces are 4 characters (a token, as providers send them);
//     a second run sends 50-character pieces, which start a new line nearly every frame, so
//     that the list scrolls and repaints whole at every frame. Baseline, in
//     the same run: rendering the whole reply again at every piece (a fresh row, laid out and
//     painted), as a list without coalescing or incremental parsing would.
// (b) Opening a 1,000-message conversation: from selecting it to the first painted frame.
//     Baseline: a column that builds a row for every message.
// (c) The streamed text's pace on the wall clock: pieces every 5 ms for 1.5 s into a short
//     conversation, each application cheap or costing 12 ms of the GUI thread (a slow machine).
//     The figure is the mean time between applications: at least a frame (33 ms), and when
//     costly the slowest pace (100 ms), never slower.

#include "BenchSupport.h"
#include "ReplyGenerator.h"
#include "StoreFiles.h"
#include "StoreGenerator.h"

#include "services/chat/LiveTurn.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "theme/ThemeManager.h"
#include "views/ThemeAccent.h"
#include "views/chat/MessageListView.h"
#include "views/chat/MessageScroll.h"
#include "views/state/ChatViewState.h"
#include "views/widgets/MessageRow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kReplyLength = 50000;
constexpr int kPieceIntervalMs = 5; // 200 pieces per second
constexpr int kFrameMs = 16;
// Providers send a token or a few per event: about four characters of English text.
constexpr qsizetype kTokenSize = 4;
constexpr qsizetype kChunkSize = 50;
constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 800;

// A private home for the services' files and settings, for the whole run.
void useTemporaryHome()
{
    static QTemporaryDir home;
    benchsupport::usePrivateHome(home.path());
}

double threadSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

const ChatConversation &longConversation()
{
    static const ChatConversation conversation = [] {
        ChatConversation c = benchsupport::generateConversations(1, 1000, 7).first();
        // Every tenth message is a tool call, as in a conversation with tools switched on.
        for (qsizetype i = 9; i < c.messages.size(); i += 10) {
            c.messages[i].role = u"tool"_s;
            c.messages[i].content
                = ToolCallRecord {u"read_file"_s, uR"({"path":"notes.md"})"_s, u"# Notes"_s, false}
                      .toJsonText();
        }
        return c;
    }();
    return conversation;
}

const QString &reply()
{
    static const QString text = benchsupport::markdownReply(kReplyLength);
    return text;
}

// Where each piece ends, for pieces of `size` characters.
QList<qsizetype> pieceEnds(qsizetype size)
{
    QList<qsizetype> ends;
    for (qsizetype end = size; end < reply().size(); end += size)
        ends << end;
    ends << reply().size();
    return ends;
}

struct Pane {
    //! Before the store that loads it.
    struct Stored {
        Stored() { benchsupport::writeStoreFiles({longConversation()}); }
    } stored;
    ThemeManager theme;
    ChatViewState state;
    ConversationStore store {Clock::system()};
    ConversationSelection selection {&store};
    LiveTurn live;
    std::unique_ptr<MessageScroll> scroll;

    Pane()
    {
        scroll
            = std::make_unique<MessageScroll>(&store, &selection, &live, nullptr, &theme, &state);
        scroll->resize(kWindowWidth, kWindowHeight);
        scroll->show();
        QApplication::processEvents();
    }
};

void streamInto(benchmark::State &state, const QList<qsizetype> &ends)
{
    useTemporaryHome();
    for (auto _ : state) {
        Pane pane;
        MessageListView *list = pane.scroll->list();
        pane.selection.setID(longConversation().id);
        pane.live.setStreaming(true);
        pane.live.setText(QString());
        list->flushStreamingText();
        QApplication::processEvents();

        const double cpuStart = threadSeconds();
        int lastFrame = 0;
        for (qsizetype piece = 0; piece < ends.size(); ++piece) {
            pane.live.setText(reply().first(ends[piece]));
            const int now = int(piece + 1) * kPieceIntervalMs;
            if (now - lastFrame >= kFrameMs || piece + 1 == ends.size()) {
                // The frame timer fires: the text is applied, then the window paints.
                list->flushStreamingText();
                QApplication::processEvents();
                lastFrame = now;
            }
        }
        const double cpu = threadSeconds() - cpuStart;
        if (list->liveRow()->message().content != reply())
            state.SkipWithError("the reply was not shown whole");
        const double streamed = double(ends.size()) * kPieceIntervalMs / 1000.0;
        state.SetIterationTime(cpu / streamed);
        state.counters["pieces"] = double(ends.size());
        state.counters["updates"] = list->streamingUpdates();
        state.counters["streamed_s"] = streamed;
    }
}

void StreamPieces(benchmark::State &state)
{
    streamInto(state, pieceEnds(state.range(0)));
}

void FullRerenderPerPiece(benchmark::State &state)
{
    useTemporaryHome();
    ThemeManager theme;
    const AIProviderSpec provider = AIProviderCatalog::provider(u"anthropic");
    const int width = MessageListView::kMaxColumnWidth - 2 * MessageListView::kSideInset;
    const QList<qsizetype> ends = pieceEnds(kTokenSize);
    for (auto _ : state) {
        // Fifty pieces spread over the reply stand for all of them.
        double cpu = 0;
        const int samples = 50;
        for (int sample = 0; sample < samples; ++sample) {
            ClaudeChatMessage live;
            live.role = u"assistant"_s;
            live.content
                = reply().first(ends[(ends.size() - 1) * (2 * sample + 1) / (2 * samples)]);
            const double start = threadSeconds();
            MessageRow row(live, provider, QUuid(), true, themeAccent(&theme));
            row.resize(width, row.heightForWidth(width));
            QImage frame(width, kWindowHeight, QImage::Format_ARGB32_Premultiplied);
            frame.fill(Qt::transparent);
            // The visible part: the end of the reply.
            row.render(&frame, QPoint(0, std::min(0, kWindowHeight - row.height())));
            cpu += threadSeconds() - start;
        }
        state.SetIterationTime(cpu / samples * (1000.0 / kPieceIntervalMs));
    }
}

void OpenLongConversation(benchmark::State &state)
{
    useTemporaryHome();
    for (auto _ : state) {
        Pane pane;
        QWidget *viewport = pane.scroll->list()->viewport();
        QElapsedTimer timer;
        timer.start();
        pane.selection.setID(longConversation().id);
        QApplication::processEvents();
        viewport->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.counters["rows_built"] = pane.scroll->list()->builtRows().size();
    }
}

void OpenWithEveryRowBuilt(benchmark::State &state)
{
    useTemporaryHome();
    ThemeManager theme;
    const AIProviderSpec provider = AIProviderCatalog::provider(u"anthropic");
    for (auto _ : state) {
        QScrollArea area;
        area.resize(kWindowWidth, kWindowHeight);
        area.setWidgetResizable(true);
        area.show();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setSpacing(MessageListView::kRowSpacing);
        for (const ClaudeChatMessage &message : longConversation().messages)
            layout->addWidget(
                new MessageRow(message, provider, QUuid(), false, themeAccent(&theme)));
        area.setWidget(column);
        QApplication::processEvents();
        area.viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

// Each layout of the list costs this much of the GUI thread.
class CostlyLayouts : public QObject {
public:
    explicit CostlyLayouts(std::chrono::milliseconds cost)
        : m_cost(cost)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest && m_cost.count() > 0) {
            const double until = threadSeconds() + double(m_cost.count()) / 1000;
            while (threadSeconds() < until) { }
        }
        return false;
    }

private:
    std::chrono::milliseconds m_cost;
};

void StreamPacingOnTheWallClock(benchmark::State &state)
{
    useTemporaryHome();
    ThemeManager theme;
    ChatViewState viewState;
    ChatConversation conversation = benchsupport::generateConversations(1, 4, 7).first();
    const qint64 feedMs = 1500;
    for (auto _ : state) {
        MessageListView list(&theme, &viewState);
        list.resize(kWindowWidth, kWindowHeight);
        list.show();
        list.setConversation(conversation);
        list.setStreamingText(QString());
        list.setStreaming(true);
        list.flushStreamingText();
        QApplication::processEvents();
        CostlyLayouts costly(std::chrono::milliseconds(state.range(0)));
        list.viewport()->installEventFilter(&costly);

        QString text;
        const int before = list.streamingUpdates();
        QTimer feeder;
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            text += u"word "_s;
            list.setStreamingText(text);
        });
        QElapsedTimer clock;
        clock.start();
        feeder.start(kPieceIntervalMs);
        while (clock.elapsed() < feedMs)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        feeder.stop();
        const qint64 elapsed = clock.elapsed();
        const int updates = list.streamingUpdates() - before;
        list.flushStreamingText();
        if (list.liveRow() == nullptr || list.liveRow()->message().content != text)
            state.SkipWithError("the last text was not shown");
        const double interval = updates > 0 ? double(elapsed) / updates : double(elapsed);
        state.SetIterationTime(interval / 1000);
        state.counters["updates"] = updates;
        if (interval < double(MessageListView::kFrameInterval.count()) * 0.9)
            state.SkipWithError("applied more often than once a frame");
        if (interval > double(MessageListView::kSlowestFrameInterval.count()) * 1.3)
            state.SkipWithError("fell behind the slowest pace");
    }
}

BENCHMARK(StreamPacingOnTheWallClock)
    ->Arg(0)
    ->Arg(12)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(StreamPieces)
    ->Arg(kTokenSize)
    ->Arg(kChunkSize)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FullRerenderPerPiece)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenLongConversation)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenWithEveryRowBuilt)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

TAVRINE_BENCH_RATIO("Streaming GUI time: coalesced, incremental vs full re-render",
    "StreamPieces/4/iterations:1/manual_time", "FullRerenderPerPiece/iterations:1/manual_time", 10);
const bool kLimits = [] {
    benchsupport::addLimit("GUI ms per second of streaming, 4-char pieces",
        "StreamPieces/4/iterations:1/manual_time", 100);
    benchsupport::addLimit("GUI ms per second of streaming, 50-char pieces",
        "StreamPieces/50/iterations:1/manual_time", 0);
    benchsupport::addLimit(
        "Open 1,000 messages to first frame", "OpenLongConversation/iterations:3/manual_time", 150);
    benchsupport::addLimit("Mean ms between applications of a streamed text, costly cycles",
        "StreamPacingOnTheWallClock/12/iterations:1/manual_time",
        MessageListView::kSlowestFrameInterval.count() * 1.3);
    benchsupport::addLimit("Open 1,000 messages, every row built",
        "OpenWithEveryRowBuilt/iterations:1/manual_time", 0);
    return true;
}();

} // namespace
