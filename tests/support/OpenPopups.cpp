/*
 * A repeating timer drives the wait: each tick runs the step, waits on, or gives up at the
 * deadline.
 */
#include "OpenPopups.h"

#include <QTimer>

namespace testsupport {

QMenu *openMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

std::shared_ptr<bool> whenOpen(
    std::function<bool()> isOpen, std::function<void()> step, std::chrono::milliseconds timeout)
{
    auto ran = std::make_shared<bool>(false);
    auto *poll = new QTimer(qApp);
    poll->setInterval(5);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QObject::connect(poll, &QTimer::timeout, qApp, [=] {
        if (isOpen()) {
            // The timer stops before step() because a nested event loop inside it could tick again
            // and run it twice. deleteLater() is needed since this lambda belongs to the
            // connection that deleting the timer would destroy mid-call.
            poll->stop();
            poll->deleteLater();
            *ran = true;
            step();
            return;
        }
        if (std::chrono::steady_clock::now() < deadline)
            return;
        poll->stop();
        poll->deleteLater();
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->isModal())
                top->close();
    });
    poll->start();
    return ran;
}

} // namespace testsupport
