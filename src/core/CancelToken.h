#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class CancelTokenState : public QObject {
    Q_OBJECT
public:
    std::atomic_bool cancelled = false;
Q_SIGNALS:
    void cancelRequested();
};

//! A shared "stop" flag: a chat turn or agent run owns one, every "is the task cancelled" test
//! reads it, and work in flight (a network reply, a child process) subscribes to abort itself.
//! Copies share one state.
class CancelToken {
public:
    CancelToken();

    bool isCancelled() const { return d->cancelled.load(); }
    //! Sets the flag and notifies subscribers once; later calls do nothing.
    void cancel() const;

    //! Calls `fn` in `context`'s thread when the token is cancelled (at once when it already
    //! is). The subscription ends with `context`.
    QMetaObject::Connection onCancel(QObject *context, std::function<void()> fn) const;

    bool operator==(const CancelToken &other) const { return d == other.d; }

private:
    std::shared_ptr<CancelTokenState> d;
};

//! A token for one wait with a deadline: cancelled when `outer` is, or once `limit` has passed.
//! The deadline runs while this object lives (on a coroutine's frame, say).
class DeadlineToken {
public:
    DeadlineToken(const CancelToken &outer, std::chrono::milliseconds limit);
    DeadlineToken(const DeadlineToken &) = delete;
    DeadlineToken &operator=(const DeadlineToken &) = delete;

    const CancelToken &token() const { return m_token; }
    //! Cancelled by the deadline, not by `outer`.
    bool timedOut() const { return m_timedOut; }

private:
    CancelToken m_token;
    QTimer m_timer;
    bool m_timedOut = false;
};
