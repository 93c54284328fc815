/*
 * Admits one coroutine at a time, in order of arrival. A waitTurn() that gives true holds the turn
 * until leave(), which passes it to the longest waiting; one that gives false holds nothing and
 * must not call leave().
 */
#include "core/SerialThreads.h"

#include <QCoreApplication>

struct SerialThreads::Waiter {
    std::coroutine_handle<> handle;
    bool over = false;
    bool admitted = false;

    // The first call decides: a cancel after admission changes nothing, and that waiter still owes
    // a leave().
    void wake(bool admit)
    {
        if (over)
            return;
        over = true;
        admitted = admit;
        if (auto h = std::exchange(handle, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }

    // Awaited through a pointer: the coroutine machinery may copy what it awaits.
    struct Awaiter {
        Waiter *waiter;
        bool await_ready() const noexcept { return waiter->over; }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
        bool await_resume() const noexcept { return waiter->admitted; }
    };
};

QCoro::Task<bool> SerialThreads::waitTurn(CancelToken cancel)
{
    ++m_pending;
    if (cancel.isCancelled()) {
        --m_pending;
        co_return false;
    }
    if (!m_busy) {
        m_busy = true;
        co_return true;
    }
    auto waiter = std::make_shared<Waiter>();
    m_queue.push_back(waiter);
    QObject subscription;
    cancel.onCancel(&subscription, [waiter] { waiter->wake(false); });
    Waiter::Awaiter awaiter {waiter.get()};
    const bool admitted = co_await awaiter;
    if (!admitted)
        --m_pending;
    co_return admitted;
}

void SerialThreads::leave()
{
    --m_pending;
    while (!m_queue.empty()) {
        std::shared_ptr<Waiter> next = m_queue.front();
        m_queue.pop_front();
        // A cancelled waiter stays queued until it is met here.
        if (next->over)
            continue;
        // m_busy stays true across the handover, so a newcomer cannot take the turn before the
        // woken coroutine resumes.
        next->wake(true);
        return;
    }
    m_busy = false;
}
