// Start-up: from starting the tavrine process to its main window shown and painted, with an
// empty data folder and with a 100 MB conversation store. Target: under one second at 100 MB.
// The program draws on an X server (Xvfb) as on a desktop, offscreen only when none starts: the
// connection, the fonts and the window it makes there are part of a user's start.

#include "BenchSupport.h"
#include "StoreGenerator.h"
#include "XServer.h"

#include "core/AtomicFile.h"
#include "services/store/StoreFileCoding.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

//! A private home whose data folder holds `conversations.json` when `bytes` is not empty.
struct Home {
    QTemporaryDir dir;

    explicit Home(const QByteArray &store)
    {
        const QString data = dir.path() + u"/data/Tavrine"_s;
        QDir().mkpath(data);
        QDir().mkpath(dir.path() + u"/config"_s);
        if (!store.isEmpty())
            (void)AtomicFile::write(data + u"/conversations.json"_s, store);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, dir.path());
        env.insert(u"XDG_DATA_HOME"_s, dir.path() + u"/data"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, dir.path() + u"/config"_s);
        env.insert(u"XDG_CACHE_HOME"_s, dir.path() + u"/cache"_s);
        benchsupport::XServer::use(env);
        env.insert(u"TAVRINE_STARTUP_MARKER"_s, u"1"_s);
        return env;
    }
};

Home &emptyHome()
{
    static Home home {QByteArray()};
    return home;
}

Home &largeHome()
{
    static Home *home = [] {
        auto *made = new Home(QByteArray());
        const qint64 bytes = benchsupport::writeStore(
            benchsupport::generateStore(3000), made->dir.path() + u"/data/Tavrine"_s);
        std::printf("conversations.json: %.1f MB\n", double(bytes) / 1e6);
        return made;
    }();
    return *home;
}

//! Seconds from starting the process to its "shown" line; negative when it never came.
double startOnce(const Home &home)
{
    QProcess app;
    app.setProgram(QStringLiteral(TAVRINE_APP_PATH));
    app.setProcessEnvironment(home.environment());
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    app.start();
    double seconds = -1;
    QByteArray out;
    while (timer.elapsed() < 30000 && app.state() != QProcess::NotRunning) {
        app.waitForReadyRead(50);
        out += app.readAllStandardOutput();
        if (out.contains("tavrine: main window shown")) {
            seconds = double(timer.nsecsElapsed()) / 1e9;
            break;
        }
    }
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished();
    }
    return seconds;
}

void run(benchmark::State &state, Home &home)
{
    for (auto _ : state) {
        const double seconds = startOnce(home);
        if (seconds < 0) {
            state.SkipWithError("the main window was not shown");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void StartupEmptyStore(benchmark::State &state)
{
    run(state, emptyHome());
}

void StartupStore100MB(benchmark::State &state)
{
    largeHome(); // generated outside the measured time
    run(state, largeHome());
}

BENCHMARK(StartupEmptyStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(StartupStore100MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

const bool limits = [] {
    benchsupport::addLimit(
        "start-up, empty store", "StartupEmptyStore/iterations:5/manual_time", 1000);
    benchsupport::addLimit(
        "start-up, 100 MB store", "StartupStore100MB/iterations:5/manual_time", 1000);
    return true;
}();

} // namespace
