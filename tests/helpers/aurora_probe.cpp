// Shows an aurora backdrop in a window of its own on the X display of $DISPLAY, then covers the
// window whole with another one, uncovers it and minimises it, printing after each step whether
// the backdrop still advances ("shown 1", "covered 0", …). The backdrop test runs it under Xvfb,
// where the X server reports windows covered (no compositing window manager).
//
// Each step waits (up to a few seconds) for the state it expects before it prints, because a
// loaded machine may deliver the X server's visibility events late.

#include "views/AuroraBackground.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    AuroraBackground aurora(QColor(0xA8, 0x55, 0xF7), QColor(0x63, 0x66, 0xF1));
    aurora.setGeometry(100, 100, 400, 300);
    QWidget cover;
    cover.setGeometry(50, 50, 600, 500);

    struct Step {
        const char *name;
        bool expected;
        std::function<void()> then;
    };
    const std::vector<Step> steps = {
        {"shown", true, [&] { cover.show(); }},
        {"covered", false, [&] { cover.hide(); }},
        {"uncovered", true, [&] { aurora.showMinimized(); }},
        {"minimised", false, [&] { app.quit(); }},
    };
    std::size_t current = 0;
    QDeadlineTimer deadline(8000);
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const Step &step = steps[current];
        if (aurora.isAdvancing() != step.expected && !deadline.hasExpired())
            return;
        std::printf("%s %d\n", step.name, aurora.isAdvancing() ? 1 : 0);
        std::fflush(stdout);
        ++current;
        deadline.setRemainingTime(8000);
        step.then();
    });
    aurora.show();
    poll.start();
    return app.exec();
}
