// The real main window over a heavy user's store (generateStore): 3,000 conversations of about
// 100 MB in all, ten of them of 1,000 messages, loaded from conversations.json as at start. One
// message is sent in a long conversation and answered by a provider on a thread of its own.
//
// Figures: each keystroke of "socket" typed into the sidebar's search field, from the key to the
// list painted; the real time from Return to the request leaving; the whole process's CPU time
// while a reply streams into the long conversation; the process's CPU time from the reply's last
// byte until its save is written and the window has settled (the stored answer, its save, the
// final render); the resident memory after the load, after the reply and after opening the ten
// long conversations, and the anonymous part of it after the reply (heap and private data, the
// mapped libraries left out; bench_footprint holds its target, in an application that has done
// only the one reply). The window is 1600 x 1000, keys reach it as the window system delivers
// them.
//
// STREAM_SECONDS=n streams a reply of n seconds (30); SEARCH_ROUNDS=n types the word more times;
// PERF_CTL and PERF_ACK let perf record only the measured stretches (see PerfStretch).

#include "BenchSupport.h"
#include "BenchTiming.h"
#include "ProviderThread.h"
#include "ReplyGenerator.h"
#include "StoreGenerator.h"
#include "WindowKeys.h"

#include "app/MainWindow.h"
#include "app/TavrineApp.h"
#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "services/AIChatService.h"
#include "services/chat/LiveTurn.h"
#include "services/keys/KeyStore.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "services/store/StoreFileCoding.h"
#include "views/chat/MessageListView.h"
#include "views/composer/Composer.h"
#include "views/sidebar/Sidebar.h"
#include "views/sidebar/SidebarModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QFileInfo>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using benchsupport::processSeconds;
using benchsupport::residentMegabytes;
using benchsupport::runFor;

namespace {

struct Session {
    QTemporaryDir home;
    std::unique_ptr<TavrineApp> app;
    QList<QUuid> longChats;
    double fileMB = 0;

    Session()
    {
        benchsupport::usePrivateHome(home.path());
        // Made in a child process, so that making the file leaves nothing in this one's heap:
        // the figures are the application's own.
        const QString path = AppPaths::dataDir() + u"/conversations.json"_s;
        int pipeEnds[2] = {-1, -1};
        if (::pipe(pipeEnds) != 0)
            std::abort();
        const pid_t maker = ::fork();
        if (maker == 0) {
            // The ids of the long chats come back through a pipe.
            const benchsupport::GeneratedStore store = benchsupport::generateStore(3000);
            QByteArray ids;
            for (const ChatConversation &c : store.conversations)
                if (c.messages.size() >= 1000)
                    ids += c.id.toByteArray(QUuid::WithoutBraces) + '\n';
            const bool ok = benchsupport::writeStore(store, AppPaths::dataDir()) > 0
                && ::write(pipeEnds[1], ids.constData(), size_t(ids.size())) == ids.size();
            std::_Exit(ok ? 0 : 1);
        }
        ::close(pipeEnds[1]);
        QByteArray ids;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            ids.append(buffer, n);
        ::close(pipeEnds[0]);
        int status = 1;
        if (maker < 0 || ::waitpid(maker, &status, 0) != maker || status != 0) {
            std::fprintf(
                stderr, "the store could not be made (fork %d, status %#x)\n", int(maker), status);
            std::abort();
        }
        for (const QByteArray &id : ids.split('\n'))
            if (!id.isEmpty())
                longChats.append(QUuid::fromString(QLatin1StringView(id)));
        fileMB = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
        std::printf("conversations.json: 3,000 conversations, %.1f MB; resident before the "
                    "application: %.0f MB\n",
            fileMB, residentMegabytes());
        app = std::make_unique<TavrineApp>();
        (void)KeyStore::setKey(u"sk-bench"_s, KeyStore::providerKeyID(u"anthropic"_s));
        app->chat()->refreshKeyStatus();
        MainWindow *window = app->mainWindow();
        window->resize(1600, 1000);
        window->show();
        window->activateWindow();
        open(longChats.first());
        // Settled: the search index folded, as a reply some seconds after start finds it.
        auto *sidebar = window->findChild<Sidebar *>();
        while (sidebar && sidebar->model()->isIndexing())
            runFor(50);
        benchsupport::reportFigure(
            "resident memory, 100 MB store loaded, window shown", residentMegabytes(), "MB", 0);
    }

    void open(const QUuid &id)
    {
        app->selection()->setID(id);
        runFor(300);
        app->mainWindow()->findChild<MessageListView *>()->scrollToBottom();
        runFor(300);
    }
};

Session &session()
{
    static Session *s = new Session;
    return *s;
}

// One message in a long conversation, answered with a reply of about 3,000 characters.
void ReplyInLongChat(benchmark::State &state)
{
    Session &s = session();
    benchsupport::ProviderThread provider(benchsupport::markdownReply(3000));
    qputenv("TAVRINE_API_BASE", provider.base());
    ConversationStore &store = *s.app->store();
    LiveTurn &live = *s.app->live();
    auto *composer = s.app->mainWindow()->findChild<Composer *>();
    int writes = 0;
    const QMetaObject::Connection counting = QObject::connect(
        &store, &ConversationStore::saved, &store, [&writes](const QString &, bool) { ++writes; });
    for (auto _ : state) {
        writes = 0;
        const double ms = provider.sendByReturn(
            composer->field(), u"Could you sum that up in a few lines?"_s, 10000);
        if (ms < 0) {
            state.SkipWithError("no request reached the provider");
            break;
        }
        QElapsedTimer deadline;
        deadline.start();
        // The answer stored and shown, and its save written; perf records from the reply's end.
        std::optional<benchsupport::PerfStretch> profiled;
        while ((provider.replyEndCpu < 0 || live.isBusy()) && deadline.elapsed() < 60000) {
            if (provider.replyEndCpu >= 0 && !profiled)
                profiled.emplace();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (!profiled)
            profiled.emplace();
        runFor(200);
        store.flush();
        QApplication::processEvents();
        profiled.reset();
        const double cpu = processSeconds() - provider.replyEndCpu;
        // A figure only for a reply that was stored.
        const std::optional<ChatConversation> shown = s.app->selection()->conversation();
        if (!shown || shown->messages.isEmpty() || shown->messages.last().role != u"assistant") {
            state.SkipWithError("the reply was not stored");
            break;
        }
        state.counters["writes"] = double(writes);
        state.SetIterationTime(cpu);
    }
    QObject::disconnect(counting);
    qunsetenv("TAVRINE_API_BASE");
    runFor(500);
    benchsupport::reportFigure(
        "resident memory, 100 MB store, after one reply", residentMegabytes(), "MB", 0);
    benchsupport::reportFigure("anonymous memory (RssAnon), 100 MB store, after one reply",
        benchsupport::anonymousMegabytes(), "MB", 0);
}

// The ten long conversations opened in turn, each shown at its end.
void OpenTenLongChats(benchmark::State &state)
{
    Session &s = session();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (const QUuid &id : std::as_const(s.longChats))
            s.open(id);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    benchsupport::reportFigure(
        "resident memory, 100 MB store, ten long chats opened", residentMegabytes(), "MB", 0);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// "socket" typed into the search field a key at a time, each key timed until the list is painted;
// then the search cleared. The first keystroke searches every conversation, the later ones the
// previous results.
void SearchKeystrokes(benchmark::State &state)
{
    Session &s = session();
    MainWindow *window = s.app->mainWindow();
    auto *sidebar = window->findChild<Sidebar *>();
    QLineEdit *field = sidebar->searchField();
    const QString word = u"socket"_s;
    const int rounds = std::max(1,
        qEnvironmentVariableIntValue("SEARCH_ROUNDS") > 0
            ? qEnvironmentVariableIntValue("SEARCH_ROUNDS")
            : 5);
    std::vector<double> first;
    std::vector<double> later;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            field->setFocus();
            runFor(300);
            std::printf("search round %d:", round + 1);
            double slowest = 0;
            for (qsizetype i = 0; i < word.size(); ++i) {
                double ms = 0;
                {
                    const benchsupport::PerfStretch profiled;
                    benchsupport::PaintClock clock(sidebar->list()->viewport());
                    benchsupport::pressKey(field, Qt::Key(Qt::Key_A + (word[i].unicode() - u'a')));
                    ms = clock.wait(5000);
                }
                std::printf(" %s %.1f ms", qPrintable(word.left(i + 1)), ms);
                if (ms < 0) {
                    state.SkipWithError("the list was not painted after a keystroke");
                    return;
                }
                if (i == 0)
                    first.push_back(ms);
                else
                    slowest = std::max(slowest, ms);
                runFor(100);
            }
            std::printf(" (%d shown)\n", sidebar->model()->rowCount());
            later.push_back(slowest);
            if (field->text() != word) {
                state.SkipWithError("the search field does not hold the word typed");
                return;
            }
            sidebar->clearSearchButton()->click();
            runFor(300);
        }
        state.SetIterationTime(median(first) / 1e3);
    }
    benchsupport::reportFigure(
        "search, first keystroke, key to list painted", median(first), "ms", 20);
    benchsupport::reportFigure(
        "search, slowest later keystroke, key to list painted", median(later), "ms", 20);
}

// Return pressed in the long conversation's composer, until the request reaches the provider;
// each reply is stored before the next message.
void ReturnInLongChat(benchmark::State &state)
{
    Session &s = session();
    benchsupport::ProviderThread provider;
    qputenv("TAVRINE_API_BASE", provider.base());
    LiveTurn &live = *s.app->live();
    auto *composer = s.app->mainWindow()->findChild<Composer *>();
    int sent = 0;
    for (auto _ : state) {
        runFor(500);
        double ms = 0;
        {
            const benchsupport::PerfStretch profiled;
            ms = provider.sendByReturn(composer->field(),
                u"What else should I read about this? ("_s + QString::number(++sent) + u")"_s,
                10000);
        }
        if (ms < 0) {
            state.SkipWithError("no request reached the provider");
            break;
        }
        state.SetIterationTime(ms / 1e3);
        QElapsedTimer deadline;
        deadline.start();
        while (live.isBusy() && deadline.elapsed() < 10000)
            runFor(20);
    }
    qunsetenv("TAVRINE_API_BASE");
}

// A reply of 6,000 tokens streaming at 200 a second into the long conversation: the whole
// process's CPU time per second from its first text shown to its last byte, the provider's own
// thread left out. The whole reply, as the window is measured from outside: the save of the
// message sent runs into its first seconds, and a shorter stretch counted it or not by chance.
void StreamInLongChat(benchmark::State &state)
{
    Session &s = session();
    constexpr int kPiecesPerSecond = 200;
    const int seconds = qEnvironmentVariableIntValue("STREAM_SECONDS") > 0
        ? qEnvironmentVariableIntValue("STREAM_SECONDS")
        : 30;
    benchsupport::ProviderThread provider(
        benchsupport::markdownReply(4 * kPiecesPerSecond * seconds), 4, kPiecesPerSecond);
    qputenv("TAVRINE_API_BASE", provider.base());
    LiveTurn &live = *s.app->live();
    auto *composer = s.app->mainWindow()->findChild<Composer *>();
    for (auto _ : state) {
        provider.replyEndCpu = -1;
        if (provider.sendByReturn(composer->field(), u"Tell me more about it."_s, 10000) < 0) {
            state.SkipWithError("no request reached the provider");
            break;
        }
        QElapsedTimer waited;
        waited.start();
        while (live.text().isEmpty() && waited.elapsed() < 10000)
            runFor(5);
        const double start = processSeconds() - provider.ownCpu;
        QElapsedTimer elapsed;
        elapsed.start();
        {
            const benchsupport::PerfStretch profiled;
            while (provider.replyEndCpu < 0 && elapsed.elapsed() < (seconds + 30) * 1000)
                runFor(20);
        }
        const double cpu = processSeconds() - provider.ownCpu - start;
        if (provider.replyEndCpu < 0) {
            state.SkipWithError("the reply did not end");
            break;
        }
        const double perSecond = cpu * 1000 / (double(elapsed.elapsed()) / 1000.0);
        state.SetIterationTime(perSecond / 1e3);
        benchsupport::reportFigure(
            "whole process while streaming, 100 MB store", perSecond, "ms/s", 80);
        s.app->chat()->stopStreaming();
        waited.restart();
        while (live.isBusy() && waited.elapsed() < 10000)
            runFor(20);
        runFor(300);
    }
    qunsetenv("TAVRINE_API_BASE");
}

BENCHMARK(SearchKeystrokes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ReturnInLongChat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(StreamInLongChat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ReplyInLongChat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OpenTenLongChats)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

const bool kLimits = [] {
    benchsupport::addLimit("Return to the request leaving, 100 MB store, long chat",
        "ReturnInLongChat/iterations:5/manual_time", 20);
    benchsupport::addLimit("process CPU after a reply ends, 100 MB store",
        "ReplyInLongChat/iterations:1/manual_time", 300);
    return true;
}();

} // namespace
