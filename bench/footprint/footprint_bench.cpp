// What the main window holds in memory, as a user of a large store sees it: the store of
// generateStore written as a real one (100 MB, and 300 MB) and loaded as at start, the window
// shown on an X server (Xvfb, 1600 × 1000, when one can be started; else offscreen), the first
// favourite (a 1,000-message chat) clicked in the sidebar, 5 s idle, a message sent by Return
// and a reply of 6,000 tokens streamed at 200 a second by a provider on a thread of its own.
// Each store is measured in a process of its own (this program again, as a child), so that
// neither the other store nor the making of the file is counted.
//
// Figures: the anonymous resident memory (RssAnon: heap and private data) after the reply,
// against 1.5 times the file; and what the real program holds before any preview is shown: no
// OpenGL renderer mapped (LLVM, Mesa), no web engine process started. The program links the
// web engine, so its libraries are mapped from the start: that figure has no target.
//
// REPLY_TOKENS=n streams a shorter or longer reply; FOOTPRINT_KEEP=1 keeps the homes (and
// prints their paths) to run the program on them under heaptrack.

#include "BenchSupport.h"
#include "BenchTiming.h"
#include "ProviderThread.h"
#include "ReplyGenerator.h"
#include "StoreGenerator.h"
#include "XServer.h"

#include "app/MainWindow.h"
#include "app/TavrineApp.h"
#include "core/AppPaths.h"
#include "services/AIChatService.h"
#include "services/chat/LiveTurn.h"
#include "services/keys/KeyStore.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/composer/Composer.h"
#include "views/sidebar/Sidebar.h"
#include "views/sidebar/SidebarModel.h"
#include "views/widgets/SymbolFont.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTreeView>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using benchsupport::runFor;

namespace {

constexpr char kChildVariable[] = "TAVRINE_FOOTPRINT_CHILD";

//! The kB of one line of a /proc status file ("RssAnon:"), of `pid` (0: this process).
double statusKB(qint64 pid, const QByteArray &key)
{
    QFile status(pid ? u"/proc/%1/status"_s.arg(pid) : u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toDouble();
    return -1;
}

//! The resident kB of the mappings of `pid` whose file's name matches `pattern`, and the
//! matching file names.
std::pair<double, QStringList> mappedKB(qint64 pid, const QRegularExpression &pattern)
{
    QFile smaps(u"/proc/%1/smaps"_s.arg(pid));
    std::pair<double, QStringList> out {0, {}};
    if (!smaps.open(QIODevice::ReadOnly))
        return {-1, {}};
    bool matching = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QByteArray first = line.left(line.indexOf(' '));
        if (first.contains('-') && !first.endsWith(':')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            const QString path = parts.size() >= 6 ? QString::fromUtf8(parts.at(5)) : QString();
            matching = !path.isEmpty() && pattern.match(path).hasMatch();
            const QString name = path.section(u'/', -1);
            if (matching && !out.second.contains(name))
                out.second.append(name);
        } else if (matching && line.startsWith("Rss:")) {
            out.first += line.mid(4).trimmed().split(' ').first().toDouble();
        }
    }
    return out;
}

//! Mesa's drivers and the LLVM they compile with; not the dispatch libraries (libGLX, libEGL,
//! libOpenGL), which the toolkit links and which hold no renderer.
const QRegularExpression &rendererLibraries()
{
    static const QRegularExpression r(
        u"libLLVM|_dri\\.so|libgallium|libGLX_mesa|libEGL_mesa|libglapi"_s);
    return r;
}

//! How many processes of the web engine run under `pid`.
int enginesRunning(qint64 pid)
{
    int found = 0;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (entry.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid ..."; the name may hold spaces, the last ")" ends it.
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toLongLong() == pid
            && line.mid(0, close).contains("QtWebEngine"))
            ++found;
    }
    return found;
}

const QRegularExpression &webEngineLibraries()
{
    static const QRegularExpression r(u"libQt6WebEngine|libQt6Quick|libQt6Qml"_s);
    return r;
}

//! The environment of a child: the private home's, the X server's, no session bus, and the
//! software OpenGL the program asks for (see HTMLPreview::prepareApplication).
QProcessEnvironment childEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home + u"/cache"_s);
    env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    env.remove(u"TAVRINE_API_BASE"_s);
    benchsupport::XServer::use(env);
    return env;
}

//! A private home whose data folder holds a generated store of `conversations` conversations,
//! made in a child process so that its making leaves nothing in this one.
struct Home {
    QTemporaryDir dir;
    double fileMB = 0;

    explicit Home(int conversations)
    {
        dir.setAutoRemove(!qEnvironmentVariableIsSet("FOOTPRINT_KEEP"));
        const QString data = dir.path() + u"/data/Tavrine"_s;
        QDir().mkpath(dir.path() + u"/config"_s);
        const pid_t maker = ::fork();
        if (maker == 0)
            std::_Exit(
                benchsupport::writeStore(benchsupport::generateStore(conversations), data) > 0 ? 0
                                                                                               : 1);
        int status = 1;
        if (maker < 0 || ::waitpid(maker, &status, 0) != maker || status != 0) {
            std::fprintf(stderr, "the store could not be made (status %#x)\n", status);
            std::abort();
        }
        fileMB = double(QFileInfo(data + u"/conversations.json"_s).size()) / 1e6;
        std::printf("conversations.json: %d conversations, %.1f MB%s%s\n", conversations, fileMB,
            dir.autoRemove() ? "" : ", in ", dir.autoRemove() ? "" : qPrintable(dir.path()));
    }
};

//! A figure the child prints as "FOOTPRINT key=value" on its standard output.
double childFigure(const QByteArray &out, const QByteArray &key)
{
    for (const QByteArray &line : out.split('\n'))
        if (line.startsWith("FOOTPRINT " + key + '='))
            return line.mid(11 + key.size()).toDouble();
    return -1;
}

// ---- the child: one store, the window, the reply

double anonMB()
{
    return statusKB(0, "RssAnon") / 1024.0;
}

void print(const char *key, double value)
{
    std::printf("FOOTPRINT %s=%.2f\n", key, value);
}

void clickRow(QTreeView *list, const QModelIndex &index)
{
    list->scrollTo(index);
    const QPoint at = list->visualRect(index).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &event);
    }
}

void FootprintScenario(benchmark::State &state)
{
    for (auto _ : state) {
        // As the program's main sets the application up.
        QApplication::setApplicationName(u"Tavrine"_s);
        QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
        SymbolFont::install();
        auto *app = new TavrineApp; // kept to the end: its windows go before the application
        (void)KeyStore::setKey(u"sk-bench"_s, KeyStore::providerKeyID(u"anthropic"_s));
        app->chat()->refreshKeyStatus();
        MainWindow *window = app->mainWindow();
        window->show();
        auto *sidebar = window->findChild<Sidebar *>();
        QElapsedTimer waited;
        waited.start();
        while (sidebar->model()->isIndexing() && waited.elapsed() < 120000)
            runFor(50);
        runFor(1500);
        print("load_anon", anonMB());
        print("load_rss", statusKB(0, "VmRSS") / 1024.0);

        SidebarModel *model = sidebar->model();
        if (model->kind(model->index(0, 0)) != SidebarModel::Kind::favouritesHeader) {
            state.SkipWithError("no favourite at the top of the sidebar");
            return;
        }
        const QModelIndex first = model->index(1, 0);
        const QUuid id = model->id(first);
        clickRow(sidebar->list(), first);
        waited.restart();
        while (app->selection()->id() != id && waited.elapsed() < 10000)
            runFor(20);
        if (app->selection()->id() != id) {
            state.SkipWithError("the click did not open the favourite");
            return;
        }
        runFor(5000);
        print("open_anon", anonMB());

        const int tokens = qEnvironmentVariableIntValue("REPLY_TOKENS") > 0
            ? qEnvironmentVariableIntValue("REPLY_TOKENS")
            : 6000;
        benchsupport::ProviderThread provider(benchsupport::markdownReply(tokens * 4), 4, 200);
        qputenv("TAVRINE_API_BASE", provider.base());
        LiveTurn &live = *app->live();
        auto *composer = window->findChild<Composer *>();
        if (provider.sendByReturn(
                composer->field(), u"Could you sum that up in a few lines?"_s, 30000)
            < 0) {
            state.SkipWithError("no request reached the provider");
            return;
        }
        waited.restart();
        while ((provider.replyEndCpu < 0 || live.isBusy()) && waited.elapsed() < 600000)
            runFor(50);
        // The answer stored and its save written, the window settled.
        runFor(500);
        app->store()->flush();
        runFor(1500);
        print("reply_anon", anonMB());
        print("reply_rss", statusKB(0, "VmRSS") / 1024.0);
        const auto [rendererKB, renderers] = mappedKB(::getpid(), rendererLibraries());
        print("reply_renderer", rendererKB / 1024.0);
        if (!renderers.isEmpty())
            std::printf("mapped: %s\n", qPrintable(renderers.join(u", "_s)));
        // Gone at once, as measured: what a profiler (heaptrack) finds left is what was held.
        std::fflush(stdout);
        std::_Exit(0);
    }
}

// ---- the parent

void anonAfterReply(benchmark::State &state, int conversations, const char *size)
{
    Home home(conversations);
    for (auto _ : state) {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({u"--benchmark_filter=^FootprintScenario"_s});
        QProcessEnvironment env = childEnvironment(home.dir.path());
        env.insert(QString::fromLatin1(kChildVariable), u"1"_s);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        if (!child.waitForFinished(900000)) {
            child.kill();
            child.waitForFinished();
        }
        const QByteArray out = child.readAllStandardOutput();
        const double anon = childFigure(out, "reply_anon");
        if (anon < 0) {
            std::fputs(out.constData(), stdout);
            state.SkipWithError("the child did not measure");
            return;
        }
        state.SetIterationTime(1);
        const std::string at = std::string(", ") + size + " store";
        state.counters["load_anon_MB"] = childFigure(out, "load_anon");
        state.counters["open_anon_MB"] = childFigure(out, "open_anon");
        state.counters["reply_rss_MB"] = childFigure(out, "reply_rss");
        benchsupport::reportFigure("RssAnon after the reply" + at + " (at most 1.5x the file, "
                + std::to_string(int(1.5 * home.fileMB)) + " MB)",
            anon, "MB", 1.5 * home.fileMB);
        benchsupport::reportFigure("resident after the reply" + at + " (no target)",
            childFigure(out, "reply_rss"), "MB", 0);
        benchsupport::reportFigure(
            "OpenGL renderer mapped after the reply" + at + " (none: at most 0.01)",
            childFigure(out, "reply_renderer"), "MB", 0.01);
    }
}

void AnonAfterReply100MB(benchmark::State &state)
{
    anonAfterReply(state, 3000, "100 MB");
}

void AnonAfterReply300MB(benchmark::State &state)
{
    anonAfterReply(state, 9000, "300 MB");
}

// The real program, started over an empty store: what it maps once its window is shown, before
// any preview.
void MappedBeforePreview(benchmark::State &state)
{
    QTemporaryDir home;
    QDir().mkpath(home.path() + u"/data/Tavrine"_s);
    QDir().mkpath(home.path() + u"/config"_s);
    for (auto _ : state) {
        QProcess app;
        app.setProgram(QStringLiteral(TAVRINE_APP_PATH));
        QProcessEnvironment env = childEnvironment(home.path());
        env.insert(u"TAVRINE_STARTUP_MARKER"_s, u"1"_s);
        app.setProcessEnvironment(env);
        app.setStandardErrorFile(QProcess::nullDevice());
        app.start();
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        bool shown = false;
        while (!shown && timer.elapsed() < 60000 && app.state() != QProcess::NotRunning) {
            app.waitForReadyRead(50);
            out += app.readAllStandardOutput();
            shown = out.contains("tavrine: main window shown");
        }
        if (shown) {
            // As measured from outside: 1.5 s after the window is mapped.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 1500)
                app.waitForFinished(int(1500 - settle.elapsed()));
            const auto [rendererKB, renderers] = mappedKB(app.processId(), rendererLibraries());
            const auto [engineKB, engines] = mappedKB(app.processId(), webEngineLibraries());
            const double anon = statusKB(app.processId(), "RssAnon") / 1024.0;
            const double rss = statusKB(app.processId(), "VmRSS") / 1024.0;
            std::printf(
                "mapped at start: %s\n", qPrintable((renderers + engines).join(u", "_s).left(400)));
            benchsupport::reportFigure(
                "OpenGL renderer (LLVM, Mesa) mapped at start (none: at most 0.01)",
                rendererKB / 1024.0, "MB", 0.01);
            benchsupport::reportFigure("web engine processes at start (none: at most 0)",
                enginesRunning(app.processId()), "", 0.001);
            // The program links the web engine, so its libraries are mapped (not started) from
            // the start; a figure to follow, not a target.
            benchsupport::reportFigure("web engine and Quick libraries mapped at start (no target)",
                engineKB / 1024.0, "MB", 0);
            benchsupport::reportFigure("resident at start, empty store (no target)", rss, "MB", 0);
            benchsupport::reportFigure("RssAnon at start, empty store (no target)", anon, "MB", 0);
            state.SetIterationTime(1);
        }
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished();
        }
        if (!shown) {
            state.SkipWithError("the main window was not shown");
            return;
        }
    }
}

const bool kRegistered = [] {
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        benchmark::RegisterBenchmark("FootprintScenario", FootprintScenario)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        return true;
    }
    benchmark::RegisterBenchmark("MappedBeforePreview", MappedBeforePreview)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("AnonAfterReply100MB", AnonAfterReply100MB)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("AnonAfterReply300MB", AnonAfterReply300MB)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    return true;
}();

} // namespace
