// The real main window over a heavy user's store: 3,000 conversations of about 100 MB in all,
// ten of them of 1,000 messages, loaded from conversations.json as at start. One message is
// sent in a long conversation and answered by a provider on a thread of its own.
//
// Figures: the real time from Return to the request leaving; the process's CPU time from the
// reply's last byte until its save is written and the window has settled (the stored answer,
// its save, the final render); the resident memory after the load, after the reply and after
// opening the ten long conversations, against twice the file.

#include "BenchSupport.h"
#include "BenchTiming.h"
#include "ProviderThread.h"
#include "ReplyGenerator.h"
#include "StoreGenerator.h"

#include "app/MainWindow.h"
#include "app/TavrineApp.h"
#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "models/ConversationCoding.h"
#include "services/AIChatService.h"
#include "services/chat/LiveTurn.h"
#include "services/keys/KeyStore.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/chat/MessageListView.h"
#include "views/composer/Composer.h"
#include "views/sidebar/Sidebar.h"
#include "views/sidebar/SidebarModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QFileInfo>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using benchsupport::processSeconds;
using benchsupport::residentMegabytes;
using benchsupport::runFor;

namespace {

// The ten long conversations, the same at each call.
QList<ChatConversation> longConversations()
{
    QList<ChatConversation> longs = benchsupport::generateConversations(10, 1000, 77);
    for (ChatConversation &c : longs) {
        c.provider = u"anthropic"_s;
        c.model = u"claude-opus-4-8"_s;
    }
    return longs;
}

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
        const pid_t maker = ::fork();
        if (maker == 0) {
            QList<ChatConversation> list = benchsupport::generateConversations(2990, 36, 2024);
            list += longConversations();
            std::_Exit(AtomicFile::write(path, *encodeConversations(list)) ? 0 : 1);
        }
        int status = 1;
        if (maker < 0 || ::waitpid(maker, &status, 0) != maker || status != 0) {
            std::fprintf(
                stderr, "the store could not be made (fork %d, status %#x)\n", int(maker), status);
            std::abort();
        }
        for (const ChatConversation &c : longConversations())
            longChats.append(c.id);
        fileMB = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
        std::printf("conversations.json: 3,000 conversations, %.1f MB; resident before the "
                    "application: %.0f MB\n",
            fileMB, residentMegabytes());
        app = std::make_unique<TavrineApp>();
        (void)KeyStore::setKey(u"sk-bench"_s, KeyStore::providerKeyID(u"anthropic"_s));
        app->chat()->refreshKeyStatus();
        MainWindow *window = app->mainWindow();
        window->resize(1320, 860);
        window->show();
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
    for (auto _ : state) {
        const quint64 writes = store.writeCount();
        const double ms = provider.sendByReturn(
            composer->field(), u"Could you sum that up in a few lines?"_s, 10000);
        if (ms < 0) {
            state.SkipWithError("no request reached the provider");
            break;
        }
        benchsupport::reportFigure(
            "Return to the request leaving, 100 MB store, long chat", ms, "ms", 30);
        QElapsedTimer deadline;
        deadline.start();
        // The answer stored and shown, and its save written.
        while ((provider.replyEndCpu < 0 || live.isBusy()) && deadline.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        runFor(200);
        store.flush();
        QApplication::processEvents();
        const double cpu = processSeconds() - provider.replyEndCpu;
        // A figure only for a reply that was stored.
        const std::optional<ChatConversation> shown = s.app->selection()->conversation();
        if (!shown || shown->messages.isEmpty() || shown->messages.last().role != u"assistant") {
            state.SkipWithError("the reply was not stored");
            break;
        }
        state.counters["writes"] = double(store.writeCount() - writes);
        state.SetIterationTime(cpu);
    }
    qunsetenv("TAVRINE_API_BASE");
    runFor(500);
    benchsupport::reportFigure(
        "resident memory, 100 MB store, after one reply", residentMegabytes(), "MB", 2 * s.fileMB);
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

BENCHMARK(ReplyInLongChat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OpenTenLongChats)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

const bool kLimits = [] {
    benchsupport::addLimit("process CPU after a reply ends, 100 MB store",
        "ReplyInLongChat/iterations:1/manual_time", 300);
    return true;
}();

} // namespace
