#pragma once

#include "core/CancelToken.h"

#include <QCoreApplication>
#include <QObject>

#include <qcoro6/qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

//! Work that may block for good (a keyring that never answers, a file on a share that stalled)
//! runs on a thread of its own that nobody joins: a thread of a pool held by it would hold back
//! everything else that pool runs, and a joined one would hold back quitting.
namespace OwnThread {

namespace detail {

// Met on the GUI thread only: by the worker's answer or by the cancel, whichever comes first.
template <typename T> struct Wait {
    std::optional<T> value;
    bool over = false;
    std::coroutine_handle<> waiter;

    void finish(std::optional<T> answer)
    {
        if (over)
            return;
        over = true;
        value = std::move(answer);
        // On a later turn: the cancel may come from inside a signal of an object the waiting
        // coroutine goes on to destroy.
        if (auto handle = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    struct Awaiter {
        Wait *wait;
        bool await_ready() const noexcept { return wait->over; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { wait->waiter = handle; }
        void await_resume() const noexcept { }
    };
};

} // namespace detail

//! Runs `work` on a new thread and waits, from the GUI thread, until it answers or `cancel` comes.
//! Nothing when cancelled first: the thread goes on unseen and what it gives is dropped.
template <typename T>
QCoro::Task<std::optional<T>> run(std::function<T()> work, CancelToken cancel = {})
{
    auto wait = std::make_shared<detail::Wait<T>>();
    std::thread([wait, work = std::move(work)] {
        T answer = work();
        // Nobody is left to tell once the application has gone.
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [wait, answer = std::move(answer)]() mutable { wait->finish(std::move(answer)); },
                Qt::QueuedConnection);
    }).detach();
    QObject subscription;
    cancel.onCancel(&subscription, [wait] { wait->finish(std::nullopt); });
    typename detail::Wait<T>::Awaiter awaiter {wait.get()};
    co_await awaiter;
    co_return std::move(wait->value);
}

} // namespace OwnThread
