#pragma once

#include "core/Clock.h"

namespace testsupport {

//! A clock that stands still until moved, or moves by a fixed step each time it is read.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2024, 3, 15), QTime(12, 0), Qt::UTC))
        : m_now(std::move(start))
    {
    }

    QDateTime now() const override
    {
        const QDateTime out = m_now;
        m_now = m_now.addMSecs(m_stepMs);
        return out;
    }

    void advance(double seconds) { m_now = m_now.addMSecs(qint64(seconds * 1000)); }
    //! Each read moves the clock on by `ms` after answering.
    void setStepPerRead(qint64 ms) { m_stepMs = ms; }
    //! What the next read answers, without moving the clock.
    Timestamp peek() const { return Timestamp::fromDateTime(m_now); }

private:
    mutable QDateTime m_now;
    qint64 m_stepMs = 0;
};

} // namespace testsupport
