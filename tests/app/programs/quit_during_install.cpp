// The application as far as its quit goes, with an engine install under way: it starts the
// install (uv as the test placed it under $HOME), says "installing" once uv runs, and quits as
// a termination signal makes the application quit.

#include "app/TavrineApp.h"
#include "app/TerminationSignals.h"
#include "core/ProcessUtil.h"
#include "services/local/MLXService.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    ProcessUtil::ignoreSigpipe();
    QApplication application(argc, argv);
    TerminationSignals terminationSignals;
    TavrineApp app;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &app,
        &TavrineApp::quitApplication, Qt::QueuedConnection);

    MLXService *engine = MLXService::shared();
    engine->installEngine();
    if (engine->engineState().kind != MLXService::EngineState::installing) {
        std::fprintf(stderr, "the install did not start: %s\n", qPrintable(engine->lastError()));
        return 2;
    }
    std::puts("installing");
    std::fflush(stdout);
    return QApplication::exec();
}
