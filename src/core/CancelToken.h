#pragma once

#include <QObject>

#include <atomic>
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
