#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro6/qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

using namespace std::chrono_literals;

//! Runs the event loop until `condition` holds or `timeout` passes; returns the condition. The
//! default ceiling is generous: it only matters when the test fails, and a sanitized build on a
//! machine whose every core is busy can take many times the usual time.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 30s);

//! Runs the event loop for `duration`.
void spin(std::chrono::milliseconds duration);

//! Awaits a task from a test, running the event loop meanwhile. A task that does not finish in
//! `timeout` fails the test and gives nothing (its frame is left to finish on its own).
template <typename T>
std::optional<T> await(QCoro::Task<T> task, std::chrono::milliseconds timeout = 30s)
{
    struct State {
        bool done = false;
        std::optional<T> value;
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
        s->value.emplace(co_await t);
        s->done = true;
    }(std::move(task), state);
    if (!waitUntil([&] { return state->done; }, timeout))
        ADD_FAILURE() << "task did not finish within " << timeout.count() << " ms";
    return state->value;
}

//! await() for a task without a result; true when it finished in time.
bool awaitVoid(QCoro::Task<> task, std::chrono::milliseconds timeout = 30s);

} // namespace testsupport
