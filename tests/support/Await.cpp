/*
 * Blocks a test while nested event loops keep timers, sockets and coroutines moving; awaitVoid()
 * rests on waitUntil(), which polls its condition every 2 ms and looks once more after the loop
 * ends.
 */
#include "Await.h"

namespace testsupport {

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    deadline.start(timeout);
    loop.exec();
    return condition();
}

void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool awaitVoid(QCoro::Task<> task, std::chrono::milliseconds timeout)
{
    auto done = std::make_shared<bool>(false);
    // Task and flag come in as parameters because the coroutine's frame keeps those, while
    // captures would die with the temporary lambda.
    [](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await t;
        *d = true;
    }(std::move(task), done);
    if (!waitUntil([&] { return *done; }, timeout)) {
        ADD_FAILURE() << "task did not finish within " << timeout.count() << " ms";
        return false;
    }
    return true;
}

} // namespace testsupport
