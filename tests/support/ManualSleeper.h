#pragma once

#include "ManualClock.h"

#include "core/Clock.h"

#include <QList>
#include <QObject>

#include <chrono>
#include <memory>

namespace testsupport {

//! A sleeper whose pauses last until the test ends them, so paced code is timed by the test and
//! never by the wall clock. Ending a pause moves `clock` (when given) by its length, as if that
//! time had passed. A pause whose token is cancelled ends by itself. The pauses' state is shared
//! with the waits, which may outlive the sleeper.
class ManualSleeper : public Sleeper {
public:
    explicit ManualSleeper(ManualClock *clock = nullptr)
        : m_clock(clock)
    {
    }

    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken token) override
    {
        auto pause = std::make_shared<Pause>(Pause {duration, token, {}, false});
        m_pauses.append(pause);
        return wait(pause);
    }

    //! The lengths of the pauses still waiting, oldest first.
    QList<std::chrono::milliseconds> waiting() const
    {
        QList<std::chrono::milliseconds> out;
        for (const auto &pause : m_pauses) {
            if (!pause->ended && !pause->token.isCancelled())
                out.append(pause->duration);
        }
        return out;
    }
    //! Every pause asked for, in order.
    QList<std::chrono::milliseconds> asked() const
    {
        QList<std::chrono::milliseconds> out;
        for (const auto &pause : m_pauses)
            out.append(pause->duration);
        return out;
    }
    //! Lets the oldest pause still waiting pass; false when none waits. Its waiter resumes on
    //! this call or on a later turn of the event loop.
    bool endNext()
    {
        for (const auto &pause : m_pauses) {
            if (pause->ended || pause->token.isCancelled())
                continue;
            pause->ended = true;
            if (m_clock)
                m_clock->advance(double(pause->duration.count()) / 1000);
            pause->release.cancel();
            return true;
        }
        return false;
    }

private:
    struct Pause {
        std::chrono::milliseconds duration;
        CancelToken token;
        CancelToken release;
        bool ended;
    };

    static QCoro::Task<bool> wait(std::shared_ptr<Pause> pause)
    {
        QObject context;
        pause->token.onCancel(&context, [pause] { pause->release.cancel(); });
        QCoro::Task<bool> forever = Sleeper::system().sleep(std::chrono::hours(24), pause->release);
        co_await forever;
        co_return !pause->token.isCancelled();
    }

    ManualClock *m_clock;
    QList<std::shared_ptr<Pause>> m_pauses;
};

} // namespace testsupport
