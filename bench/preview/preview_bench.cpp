// The real main window at rest, before an HTML page was previewed in the canvas and after: the
// page shown in the canvas, then the canvas closed. The figure is the CPU time per second of the
// program and of the web engine's processes it started (the page's renderer, the zygote), in
// milliseconds (10 ms per second is 1 % of a core): once the canvas is closed the engine must
// cost nothing, and the window what it did before, within half a millisecond per second.
// The target is held on the plain background, where the window itself costs next to nothing and
// anything the engine left running shows; the aurora's own cost wanders by a millisecond per
// second from one stretch to the next, so its figures are for reading, taken in mirrored order.
//
// The engine refuses to run as root with its sandbox on; as root the sandbox is switched off here,
// as the preview's tests do (the page is our own). Where the engine cannot start or load a page,
// the benchmark says so and is skipped. IDLE_SECONDS=n idles longer.

#include "BenchSupport.h"
#include "BenchTiming.h"
#include "StoreFiles.h"
#include "StoreGenerator.h"

#include "app/MainWindow.h"
#include "app/TavrineApp.h"
#include "preview/HTMLPreview.h"
#include "services/artifacts/ArtifactService.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "theme/ThemeManager.h"
#include "views/canvas/CanvasView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <cstdio>
#include <map>
#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const int kIdleSeconds = qEnvironmentVariableIntValue("IDLE_SECONDS") > 0
    ? qEnvironmentVariableIntValue("IDLE_SECONDS")
    : 10;
// Far below what a page or an engine left running costs (over 100 ms per second with one on
// show), or a window composed through OpenGL (several times the cost of every repaint).
constexpr double kNoiseMs = 0.5;

// Before the application object: the preview's scheme and the engine's flags.
const bool prepared = [] {
    if (::geteuid() == 0 && !HTMLPreview::canStart())
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    HTMLPreview::prepareApplication();
    return true;
}();

// The processes below `pid` (the engine's helpers), from /proc.
std::map<pid_t, pid_t> parentsOfAll()
{
    std::map<pid_t, pid_t> parents;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t child = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The name (field 2) may hold spaces; the fields after it are plain.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() >= 2)
            parents[child] = pid_t(fields[1].toInt());
    }
    return parents;
}

QList<pid_t> descendants(pid_t pid)
{
    const std::map<pid_t, pid_t> parents = parentsOfAll();
    QList<pid_t> below;
    for (const auto &[child, parent] : parents) {
        for (pid_t up = parent; up > 1; up = parents.count(up) ? parents.at(up) : 0) {
            if (up == pid) {
                below.append(child);
                break;
            }
        }
    }
    return below;
}

// CPU seconds of each process below `pid`, summed over its threads in nanoseconds: the clock
// ticks of /proc/PID/stat (10 ms) would be most of an idle figure.
std::map<pid_t, double> descendantSeconds(pid_t pid)
{
    std::map<pid_t, double> seconds;
    for (pid_t child : descendants(pid)) {
        const QString tasks = u"/proc/%1/task"_s.arg(child);
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks + u'/' + task + u"/schedstat"_s);
            if (stat.open(QIODevice::ReadOnly))
                seconds[child] += stat.readAll().split(' ').value(0).toDouble() / 1e9;
        }
    }
    return seconds;
}

// Whether a page's process below `pid` still runs.
bool rendererRuns(pid_t pid)
{
    for (pid_t child : descendants(pid)) {
        QFile cmdline(u"/proc/%1/cmdline"_s.arg(child));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--type=renderer"))
            return true;
    }
    return false;
}

// The engine ends the program when its helper program is missing: looked for first.
bool engineInstalled()
{
    const QString given = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    return QFileInfo(given.isEmpty()
            ? QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + u"/QtWebEngineProcess"_s
            : given)
        .isExecutable();
}

struct Split {
    double own = 0; //!< the program, in ms per second
    double helpers = 0; //!< the engine's processes, in ms per second
    double total() const { return own + helpers; }
};

// CPU milliseconds per second of real time over `seconds` of the event loop running. A helper
// that ends meanwhile counts for nothing rather than taking its whole life off the sum.
Split idleMsPerSecond(int seconds)
{
    // The scans of /proc cost milliseconds of their own: they stay outside the program's window.
    const std::map<pid_t, double> helpersStart = descendantSeconds(::getpid());
    const double ownStart = benchsupport::processSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    benchsupport::runFor(seconds * 1000);
    const double own = benchsupport::processSeconds() - ownStart;
    const double wall = double(elapsed.elapsed()) / 1000;
    double helpers = 0;
    for (const auto &[child, spent] : descendantSeconds(::getpid())) {
        const auto before = helpersStart.find(child);
        helpers += spent - (before == helpersStart.end() ? 0 : before->second);
    }
    return {own * 1000 / wall, helpers * 1000 / wall};
}

struct App {
    QTemporaryDir home;
    std::unique_ptr<TavrineApp> app;
    ChatConversation conversation;

    App()
    {
        benchsupport::usePrivateHome(home.path());
        HTMLPreview::install();
        conversation = benchsupport::generateConversations(1, 100, 7).first();
        benchsupport::writeStoreFiles({conversation});
        app = std::make_unique<TavrineApp>();
        app->selection()->setID(conversation.id);
        app->themeManager()->setBackgroundID(u"standard"_s);
        MainWindow *window = app->mainWindow();
        window->resize(1320, 860);
        window->show();
        // Until the start's work (the artifacts' read, the first paints) has settled.
        benchsupport::runFor(2000);
    }
};

// A page with a little of everything a preview runs: styles, a script, a timer that ends.
QString page()
{
    QString html = u"<!doctype html><html><head><style>body{font-family:sans-serif;"_s
                   u"background:#f4f1ff;padding:16px}.card{border-radius:12px;"_s
                   u"box-shadow:0 2px 8px #0002;padding:12px}</style></head><body>"_s
                   u"<h1>Preview</h1><div class='card'><p id='n'>0</p></div>"_s;
    for (int i = 0; i < 20; ++i)
        html += u"<p>Line %1 of the page.</p>"_s.arg(i);
    html += u"<script>let k = 0; const t = setInterval(() => { n.textContent = ++k;"_s
            u" if (k == 5) { clearInterval(t); document.title = 'drawn'; } }, 50);"_s
            u"</script></body></html>"_s;
    return html;
}

void IdleAfterPreview(benchmark::State &state)
{
    if (!HTMLPreview::canStart() || !engineInstalled()) {
        std::printf("SKIPPED idle after an HTML preview: the web engine cannot start here\n");
        state.SkipWithError("the web engine cannot start here");
        return;
    }
    // Never deleted: its windows must go before the application object.
    App &a = *new App;
    ArtifactService *canvas = a.app->canvas();
    ThemeManager *theme = a.app->themeManager();
    for (auto _ : state) {
        const Split before = idleMsPerSecond(kIdleSeconds);
        theme->setBackgroundID(u"aurora"_s);
        benchsupport::runFor(500);
        const Split auroraBefore = idleMsPerSecond(kIdleSeconds);

        canvas->capture(u"```html\n"_s + page() + u"\n```"_s, a.conversation.id, u"Page"_s);
        canvas->setOpen(true);
        benchsupport::runFor(300);
        auto *view = a.app->mainWindow()->findChild<CanvasView *>();
        if (!view) {
            state.SkipWithError("no canvas in the window");
            return;
        }
        view->setShowPreview(true);
        auto *preview = view->findChild<HTMLPreview *>();
        QElapsedTimer waited;
        waited.start();
        while (preview && preview->page()->title() != u"drawn"_s && waited.elapsed() < 30000)
            benchsupport::runFor(50);
        if (!preview || preview->page()->title() != u"drawn"_s) {
            std::printf("SKIPPED idle after an HTML preview: the web engine showed no page\n");
            state.SkipWithError("the web engine showed no page");
            return;
        }
        // With the page on show, for comparison: the engine's processes are counted.
        const Split shown = idleMsPerSecond(kIdleSeconds);
        canvas->setOpen(false);
        // Until the page's process has ended, and the close's relayout has been drawn.
        QElapsedTimer ending;
        ending.start();
        while (rendererRuns(::getpid()) && ending.elapsed() < 10000)
            benchsupport::runFor(50);
        if (rendererRuns(::getpid())) {
            std::printf("FAILED idle after an HTML preview: the page's process outlived the "
                        "canvas\n");
            state.SkipWithError("the page's process outlived the canvas");
            return;
        }
        benchsupport::runFor(500);

        const Split auroraAfter = idleMsPerSecond(kIdleSeconds);
        theme->setBackgroundID(u"standard"_s);
        benchsupport::runFor(500);
        const Split after = idleMsPerSecond(kIdleSeconds);
        state.SetIterationTime(after.total() / 1000);
        state.counters["before_ms_per_s"] = before.total();
        state.counters["preview_ms_per_s"] = shown.total();
        benchsupport::reportFigure("idle, shown, aurora, before a preview: CPU ms per second",
            auroraBefore.total(), "ms", 0);
        benchsupport::reportFigure("idle, shown, aurora, after a preview closed: CPU ms per second",
            auroraAfter.total(), "ms", 0);
        benchsupport::reportFigure(
            "idle, shown, a preview on show: CPU ms per second", shown.total(), "ms", 0);
        benchsupport::reportFigure(
            "idle, shown, before a preview: CPU ms per second", before.total(), "ms", 0);
        benchsupport::reportFigure(
            "idle, shown, after a preview closed: the engine's processes, CPU ms per second",
            after.helpers, "ms", 0);
        benchsupport::reportFigure(
            "idle, shown, after a preview closed: CPU ms per second (before + 0.5)", after.total(),
            "ms", before.total() + kNoiseMs);
        std::printf("ROW idle after an HTML preview was shown and the canvas closed: %.2f ms/s, "
                    "target %.2f, baseline %.2f, ratio %.2fx\n",
            after.total(), before.total() + kNoiseMs, before.total(),
            before.total() > 0 ? after.total() / before.total() : 0);
    }
}
BENCHMARK(IdleAfterPreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
