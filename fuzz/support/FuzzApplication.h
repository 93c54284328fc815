#pragma once

// For harnesses of widgets and documents: the QApplication they need, made at the first input
// (offscreen unless QT_QPA_PLATFORM says otherwise) and kept for the run.

#include <QApplication>

namespace fuzzinput {

inline void ensureApplication()
{
    if (QApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

} // namespace fuzzinput
