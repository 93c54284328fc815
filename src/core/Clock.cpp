#include "core/Clock.h"

#include <QTimer>

#include <coroutine>

Clock &Clock::system()
{
    static Clock clock;
    return clock;
}

Sleeper &Sleeper::system()
{
    static Sleeper sleeper;
    return sleeper;
}

namespace {

// Resumes the waiting coroutine when the timer fires or the token is cancelled, whichever
// comes first. The timer lives on the heap and is deleted later, because the coroutine may
// finish (and free this awaiter) inside the resume call.
struct TimerOrCancel {
    std::chrono::milliseconds duration;
    CancelToken token;

    bool await_ready() const noexcept { return token.isCancelled() || duration.count() <= 0; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        auto finish = [timer, handle] {
            if (timer->property("done").toBool())
                return;
            timer->setProperty("done", true);
            timer->stop();
            timer->deleteLater();
            handle.resume();
        };
        QObject::connect(timer, &QTimer::timeout, timer, finish);
        token.onCancel(timer, finish);
        timer->start(duration);
    }
    bool await_resume() const noexcept { return !token.isCancelled(); }
};

} // namespace

QCoro::Task<bool> Sleeper::sleep(std::chrono::milliseconds duration, CancelToken token)
{
    // A named awaiter: g++ 12 mishandles temporaries inside co_await expressions.
    TimerOrCancel waiter {duration, token};
    const bool completed = co_await waiter;
    co_return completed;
}
