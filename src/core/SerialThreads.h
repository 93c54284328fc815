#pragma once

#include "core/CancelToken.h"
#include "core/OwnThread.h"

#include <QObject>

#include <qcoro6/qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

//! Jobs that must not overlap (calls into a keyring that prompts its user one question at a
//! time) run one after another, each on a thread of its own that nobody joins (`OwnThread`). A
//! job given up (its `cancel` came: a deadline, a dismissed prompt, the user) lets the next one
//! start at once, while its thread stays behind, stuck or not, and what it gives is dropped.
//! Used from the GUI thread only.
class SerialThreads {
public:
    SerialThreads() = default;
    SerialThreads(const SerialThreads &) = delete;
    SerialThreads &operator=(const SerialThreads &) = delete;

    //! `work`'s answer, once every job asked before it is over; nothing when `cancel` came first
    //! (also while it was still waiting for its turn: it then never runs).
    template <typename T>
    QCoro::Task<std::optional<T>> run(std::function<T()> work, CancelToken cancel = {})
    {
        auto turn = waitTurn(cancel);
        const bool mine = co_await turn;
        if (!mine)
            co_return std::nullopt;
        auto running = OwnThread::run<T>(std::move(work), cancel);
        std::optional<T> answer = co_await running;
        leave();
        co_return answer;
    }

    //! Jobs asked and not over yet.
    int pending() const { return m_pending; }

private:
    struct Waiter;
    //! True once it is this job's turn; false when `cancel` came first.
    QCoro::Task<bool> waitTurn(CancelToken cancel);
    void leave();

    bool m_busy = false;
    int m_pending = 0;
    std::deque<std::shared_ptr<Waiter>> m_queue;
};
