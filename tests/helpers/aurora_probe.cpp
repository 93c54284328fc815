// Shows an aurora backdrop in a window of its own on the X display of $DISPLAY, then covers the
// window whole with another one, uncovers it and minimises it, printing after each step whether
// the backdrop still advances ("shown 1", "covered 0", …). The backdrop test runs it under Xvfb,
// where the X server reports windows covered (no compositing window manager).

#include "views/AuroraBackground.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    AuroraBackground aurora(QColor(0xA8, 0x55, 0xF7), QColor(0x63, 0x66, 0xF1));
    aurora.setGeometry(100, 100, 400, 300);
    aurora.show();
    QWidget cover;
    cover.setGeometry(50, 50, 600, 500);
    const auto say = [&](const char *step) {
        std::printf("%s %d\n", step, aurora.isAdvancing() ? 1 : 0);
        std::fflush(stdout);
    };
    QTimer::singleShot(800, [&] {
        say("shown");
        cover.show();
    });
    QTimer::singleShot(1600, [&] {
        say("covered");
        cover.hide();
    });
    QTimer::singleShot(2400, [&] {
        say("uncovered");
        aurora.showMinimized();
    });
    QTimer::singleShot(3200, [&] {
        say("minimised");
        app.quit();
    });
    return app.exec();
}
