#pragma once

#include "core/CancelToken.h"
#include "core/Timestamp.h"

#include <QDateTime>

#include <qcoro6/qcoro/qcorotask.h>

#include <chrono>

//! The current time, replaceable in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const { return QDateTime::currentDateTimeUtc(); }
    Timestamp timestamp() const { return Timestamp::fromDateTime(now()); }

    //! The real clock.
    static Clock &system();
};

//! Waiting, replaceable in tests so that loops of 60 × 0.5 s run in milliseconds.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    //! Waits `duration` on the event loop. Returns false when `token` was cancelled first.
    virtual QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken token = {});

    //! The real sleeper.
    static Sleeper &system();
};
