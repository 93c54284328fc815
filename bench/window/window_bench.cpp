// The real main window (1320 × 860) over a 1,000-message conversation, in real time.
//
// (a) Streaming: a message sent by Return, and a 50,000-character reply of Markdown and code
//     arriving at 200 tokens per second (4 characters each) from a provider on a thread of its
//     own, through the network and the stream's parser, for a few seconds; the figures are the GUI
//     thread's and the whole process's CPU time per second of streaming, with the default (aurora)
//     backdrop, and the same stream with the backdrop off as its baseline.
// (b) Idle: the window shown, nothing happening, default backdrop; the figure is the whole
//     process's CPU time per second, in milliseconds (10 ms per second is 1 % of a core).
// (c) Hidden and minimised: how many times the window was painted meanwhile (none is right).
// (d) Return to request: a message typed into the composer and Return pressed; the figure is the
//     real time until the request's first byte reaches a provider played on a thread of its own,
//     with the GUI thread's CPU time meanwhile as a counter.
//
// For looking into a figure: STREAM_SECONDS=n streams longer and IDLE_SECONDS=n idles longer;
// PAINT_PROFILE=1 prints the paint events, the painted area and the GUI time per class;
// UPDATE_LOG=1 prints the GUI time of the window's repaints (streaming and idle), grouped by
// which of the larger views each one drew; WINDOW_SHOT=file.png saves the window once.

#include "BenchSupport.h"
#include "BenchTiming.h"
#include "ProviderThread.h"
#include "ReplyGenerator.h"
#include "StoreFiles.h"
#include "StoreGenerator.h"
#include "WindowKeys.h"

#include "app/MainWindow.h"
#include "app/TavrineApp.h"
#include "services/AIChatService.h"
#include "services/chat/LiveTurn.h"
#include "services/keys/KeyStore.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "theme/ThemeManager.h"
#include "views/AuroraBackground.h"
#include "views/chat/MessageListView.h"
#include "views/composer/Composer.h"
#include "views/widgets/PaintLayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTokensPerSecond = 200;
constexpr qsizetype kTokenSize = 4;
constexpr qsizetype kReplyLength = 50000;
const int kStreamSeconds = qEnvironmentVariableIntValue("STREAM_SECONDS") > 0
    ? qEnvironmentVariableIntValue("STREAM_SECONDS")
    : 4;
const int kIdleSeconds = qEnvironmentVariableIntValue("IDLE_SECONDS") > 0
    ? qEnvironmentVariableIntValue("IDLE_SECONDS")
    : 4;

using benchsupport::processSeconds;
using benchsupport::runFor;
using benchsupport::threadSeconds;

//! The measured stretch of a benchmark, a function of its own so that a profile can tell it apart.
[[gnu::noinline]] void measuredRun(int ms)
{
    runFor(ms);
    asm volatile("" ::: "memory");
}

//! With PAINT_PROFILE set, prints paint events, their area and their GUI time per class.
class PaintProfile : public QObject {
public:
    struct Figures {
        int paints = 0;
        qint64 pixels = 0;
        double ms = 0;
    };
    std::map<QString, Figures> byClass;
    bool inside = false;
    ~PaintProfile() override
    {
        for (const auto &[name, v] : byClass)
            std::printf("%-40s %6d paints %8.1f kpixels %8.2f ms\n", qPrintable(name), v.paints,
                double(v.pixels) / 1e3, v.ms);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::UpdateLater) {
            ++byClass[QStringLiteral("~UpdateRequest ")
                + QString::fromLatin1(watched->metaObject()->className())]
                  .paints;
        }
        if (event->type() != QEvent::Paint || inside)
            return false;
        Figures &v = byClass[QString::fromLatin1(watched->metaObject()->className())];
        ++v.paints;
        const QRect r = static_cast<QPaintEvent *>(event)->rect();
        v.pixels += qint64(r.width()) * r.height();
        if (qEnvironmentVariableIsSet("PAINT_LOG")
            && watched->metaObject()->className() == QByteArray(qgetenv("PAINT_LOG")))
            std::printf("%s %d,%d %dx%d of %dx%d\n", watched->metaObject()->className(), r.x(),
                r.y(), r.width(), r.height(), static_cast<QWidget *>(watched)->width(),
                static_cast<QWidget *>(watched)->height());
        // Sent on from here, so that the widget's own painting is timed (paints do not nest).
        inside = true;
        const double t0 = threadSeconds();
        QApplication::sendEvent(watched, event);
        v.ms += (threadSeconds() - t0) * 1000;
        inside = false;
        return true;
    }
};

//! With UPDATE_LOG set: the GUI time of the window's repaints, grouped by which of the larger
//! views each one drew (a scroll draws the whole list, a spinner's turn only itself).
class UpdateLog : public QObject {
public:
    bool inside = false;
    QStringList painted;
    std::map<QString, std::pair<int, double>> byViews;
    ~UpdateLog() override
    {
        for (const auto &[views, v] : byViews)
            std::printf("%6d x %7.3f ms = %7.1f ms  %s\n", v.first, v.second / v.first, v.second,
                qPrintable(views));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && inside) {
            const QString c = QString::fromLatin1(watched->metaObject()->className());
            if (!painted.contains(c))
                painted << c;
        }
        if (event->type() != QEvent::UpdateRequest || inside || !watched->isWidgetType())
            return false;
        // Sent on from here (passing this filter as `inside`), so that it is timed whole.
        inside = true;
        painted.clear();
        const double t0 = threadSeconds();
        QApplication::sendEvent(watched, event);
        const double dt = (threadSeconds() - t0) * 1000;
        inside = false;
        painted.sort();
        static const QRegularExpression larger(
            u"Aurora|Spinner|TypingDots|MessageListView|ChatToolbar|CodeBlockView|RichTextView"_s);
        auto &v = byViews[painted.filter(larger).join(u',')];
        ++v.first;
        v.second += dt;
        return true;
    }
};

//! Counts the paint events of a window and of everything in it.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

//! The application over a private home whose store holds one conversation of 1,000 messages,
//! selected, with a key for its provider; one for the whole run (its windows must go before the
//! application object).
struct App {
    QTemporaryDir home;
    std::unique_ptr<TavrineApp> app;
    ChatConversation conversation;

    App()
    {
        benchsupport::usePrivateHome(home.path());
        conversation = benchsupport::generateConversations(1, 1000, 7).first();
        // Replies, when a benchmark sends, come in Anthropic's stream.
        conversation.provider = u"anthropic"_s;
        conversation.model = u"claude-opus-4-8"_s;
        benchsupport::writeStoreFiles({conversation});
        app = std::make_unique<TavrineApp>();
        (void)KeyStore::setKey(u"sk-bench"_s, KeyStore::providerKeyID(conversation.provider));
        app->chat()->refreshKeyStatus();
        app->selection()->setID(conversation.id);
        MainWindow *window = app->mainWindow();
        window->resize(1320, 860);
        window->show();
        runFor(500);
        // Where a reply streams in: the list at its end, as sending a message leaves it (a
        // conversation selected opens at its start).
        window->findChild<MessageListView *>()->scrollToBottom();
        runFor(300);
    }

    MainWindow *window() { return app->mainWindow(); }
    void setBackdrop(const QString &id)
    {
        app->themeManager()->setBackgroundID(id);
        runFor(200);
    }
};

App &app()
{
    static App *a = new App;
    return *a;
}

const QString &reply()
{
    static const QString text = benchsupport::markdownReply(kReplyLength);
    return text;
}

// A message sent by Return as a user sends it; the reply comes from a provider on a thread of
// its own at 200 pieces a second, through the network thread and the stream's parser as a real
// reply does, and is stopped once measured.
void stream(benchmark::State &state, const QString &backdrop)
{
    App &a = app();
    a.setBackdrop(backdrop);
    benchsupport::ProviderThread provider(reply(), kTokenSize, kTokensPerSecond);
    qputenv("TAVRINE_API_BASE", provider.base());
    LiveTurn *live = a.app->live();
    auto *composer = a.window()->findChild<Composer *>();
    for (auto _ : state) {
        if (provider.sendByReturn(composer->field(), u"Tell me more about it."_s, 5000) < 0) {
            state.SkipWithError("no request reached the provider");
            break;
        }
        QElapsedTimer waited;
        waited.start();
        while (live->text().isEmpty() && waited.elapsed() < 10000)
            runFor(5);
        // Settled into its pace, the list at the reply's end.
        runFor(300);
        QElapsedTimer elapsed;
        std::unique_ptr<PaintProfile> profile;
        if (qEnvironmentVariableIsSet("PAINT_PROFILE")) {
            profile = std::make_unique<PaintProfile>();
            qApp->installEventFilter(profile.get());
        }
        std::unique_ptr<UpdateLog> log;
        if (qEnvironmentVariableIsSet("UPDATE_LOG")) {
            log = std::make_unique<UpdateLog>();
            qApp->installEventFilter(log.get());
        }
        auto *list = a.window()->findChild<MessageListView *>();
        const int updatesBefore = list->streamingUpdates();
        const qint64 drawsBefore = PaintLayer::drawCount();
        const double cpuStart = threadSeconds();
        const double processStart = processSeconds() - provider.ownCpu;
        elapsed.start();
        {
            const benchsupport::PerfStretch profiled;
            measuredRun(kStreamSeconds * 1000);
        }
        const double cpu = threadSeconds() - cpuStart;
        const double processCpu = processSeconds() - provider.ownCpu - processStart;
        profile.reset();
        log.reset();
        const double seconds = double(elapsed.elapsed()) / 1000.0;
        state.SetIterationTime(cpu / seconds);
        state.counters["process_ms_per_s"] = processCpu * 1000 / seconds;
        if (backdrop == u"aurora")
            benchsupport::reportFigure("whole process, ms per second of streaming, aurora",
                processCpu * 1000 / seconds, "ms", 80);
        state.counters["characters"] = double(live->text().size());
        const int updates = list->streamingUpdates() - updatesBefore;
        state.counters["updates_per_s"] = updates / seconds;
        // What one update of the list costs, everything else the GUI thread did counted in.
        state.counters["ms_per_update"] = updates > 0 ? cpu * 1000 / updates : 0;
        state.counters["layer_draws"] = double(PaintLayer::drawCount() - drawsBefore);
        state.counters["layer_MB"] = double(PaintLayer::totalBytes()) / 1e6;
        a.app->chat()->stopStreaming();
        waited.restart();
        while (live->isBusy() && waited.elapsed() < 10000)
            runFor(20);
        runFor(300);
    }
    qunsetenv("TAVRINE_API_BASE");
}

void StreamWithAurora(benchmark::State &state)
{
    stream(state, u"aurora"_s);
}

void StreamWithoutBackdrop(benchmark::State &state)
{
    stream(state, u"standard"_s);
}

void idle(benchmark::State &state, const std::function<void(MainWindow *)> &before,
    const std::function<void(MainWindow *)> &after)
{
    App &a = app();
    a.setBackdrop(u"aurora"_s);
    MainWindow *window = a.window();
    for (auto _ : state) {
        before(window);
        runFor(500);
        PaintCounter counter;
        qApp->installEventFilter(&counter);
        std::unique_ptr<PaintProfile> profile;
        if (qEnvironmentVariableIsSet("PAINT_PROFILE")) {
            profile = std::make_unique<PaintProfile>();
            qApp->installEventFilter(profile.get());
        }
        std::unique_ptr<UpdateLog> log;
        if (qEnvironmentVariableIsSet("UPDATE_LOG")) {
            log = std::make_unique<UpdateLog>();
            qApp->installEventFilter(log.get());
        }
        const double cpuStart = processSeconds();
        QElapsedTimer elapsed;
        elapsed.start();
        measuredRun(kIdleSeconds * 1000);
        const double cpu = processSeconds() - cpuStart;
        qApp->removeEventFilter(&counter);
        profile.reset();
        log.reset();
        state.SetIterationTime(cpu / (double(elapsed.elapsed()) / 1000.0));
        state.counters["paints"] = counter.paints;
        after(window);
        runFor(200);
    }
}

void IdleShown(benchmark::State &state)
{
    idle(
        state, [](MainWindow *) {}, [](MainWindow *) {});
}

void IdleHidden(benchmark::State &state)
{
    idle(
        state, [](MainWindow *w) { w->hide(); }, [](MainWindow *w) { w->show(); });
}

void IdleMinimised(benchmark::State &state)
{
    idle(
        state, [](MainWindow *w) { w->showMinimized(); }, [](MainWindow *w) { w->showNormal(); });
}

// Return pressed in the composer of the 1,000-message conversation, until the request reaches
// the provider; each reply is waited for before the next message.
void ReturnToRequest(benchmark::State &state)
{
    App &a = app();
    a.setBackdrop(u"aurora"_s);
    benchsupport::ProviderThread provider;
    qputenv("TAVRINE_API_BASE", provider.base());
    auto *composer = a.window()->findChild<Composer *>();
    auto *list = a.window()->findChild<MessageListView *>();
    LiveTurn *live = a.app->live();
    list->scrollToBottom();
    runFor(300);
    double guiSeconds = 0;
    int sent = 0;
    for (auto _ : state) {
        const double cpuStart = threadSeconds();
        const double ms = provider.sendByReturn(composer->field(),
            u"What else should I read about this, in a few lines? ("_s + QString::number(sent++)
                + u")"_s,
            5000);
        guiSeconds += threadSeconds() - cpuStart;
        if (ms < 0) {
            state.SkipWithError("no request reached the provider");
            break;
        }
        state.SetIterationTime(ms / 1e3);
        // The first message of the run encodes the whole history; the others only what is new.
        if (sent == 1)
            state.counters["first_ms"] = ms;
        QElapsedTimer deadline;
        deadline.start();
        while (live->isBusy() && deadline.elapsed() < 10000)
            runFor(20);
        runFor(300);
    }
    state.counters["gui_ms"] = guiSeconds * 1000 / double(std::max(sent, 1));
    state.counters["messages"]
        = double(a.app->store()->conversation(a.conversation.id)->messages.size());
    qunsetenv("TAVRINE_API_BASE");
}

// One repaint of the whole chat pane, as a step of the backdrop causes (its picture kept).
void RepaintPane(benchmark::State &state)
{
    App &a = app();
    a.setBackdrop(u"aurora"_s);
    auto *pane = a.window()->findChild<AuroraBackground *>();
    if (qEnvironmentVariableIsSet("WINDOW_SHOT"))
        a.window()->grab().save(qEnvironmentVariable("WINDOW_SHOT"));
    for (auto _ : state) {
        const double start = threadSeconds();
        pane->repaint();
        state.SetIterationTime(threadSeconds() - start);
    }
}
// Repaints of the message column at its end, each after `before` (the backdrop beneath does not
// move, every row over it does).
void repaintList(benchmark::State &state, const std::function<void(MessageListView *)> &before)
{
    App &a = app();
    a.setBackdrop(qEnvironmentVariableIsSet("NO_BACKDROP") ? u"standard"_s : u"aurora"_s);
    auto *list = a.window()->findChild<MessageListView *>();
    list->scrollToBottom();
    runFor(100);
    if (qEnvironmentVariableIsSet("WINDOW_SHOT"))
        a.window()->grab().save(qEnvironmentVariable("WINDOW_SHOT"));
    for (auto _ : state) {
        const double start = threadSeconds();
        before(list);
        list->viewport()->repaint();
        state.SetIterationTime(threadSeconds() - start);
    }
}

// One repaint of the message column alone.
void RepaintList(benchmark::State &state)
{
    repaintList(state, [](MessageListView *) {});
}

// The list scrolled by 20 pixels (up and down in turns) and repainted, as a streamed line causes.
void ScrollList(benchmark::State &state)
{
    int i = 0;
    repaintList(state, [&i](MessageListView *list) {
        QScrollBar *bar = list->verticalScrollBar();
        bar->setValue(bar->value() + ((i++ / 20) % 2 ? 20 : -20));
    });
}
BENCHMARK(ScrollList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(RepaintList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(RepaintPane)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

BENCHMARK(IdleShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(IdleHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(IdleMinimised)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ReturnToRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
// Last: each leaves a long reply, stopped, in the conversation.
BENCHMARK(StreamWithAurora)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StreamWithoutBackdrop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

const bool figures = [] {
    benchsupport::addLimit("GUI ms per second of streaming, aurora backdrop",
        "StreamWithAurora/iterations:1/manual_time", 40);
    benchsupport::addLimit("GUI ms per second of streaming, no backdrop",
        "StreamWithoutBackdrop/iterations:1/manual_time", 0);
    benchsupport::addAtMost("streaming, aurora backdrop against none",
        "StreamWithAurora/iterations:1/manual_time",
        "StreamWithoutBackdrop/iterations:1/manual_time", 1.5);
    // Half a per cent of a core.
    benchsupport::addLimit(
        "idle, shown, aurora: CPU ms per second", "IdleShown/iterations:1/manual_time", 5);
    benchsupport::addLimit(
        "idle, hidden: CPU ms per second", "IdleHidden/iterations:1/manual_time", 10);
    benchsupport::addLimit(
        "idle, minimised: CPU ms per second", "IdleMinimised/iterations:1/manual_time", 10);
    benchsupport::addLimit("Return to the request leaving, 1,000-message conversation",
        "ReturnToRequest/iterations:10/manual_time", 30);
    return true;
}();

} // namespace
