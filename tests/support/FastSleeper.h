#pragma once

#include "core/Clock.h"

#include <QList>

#include <chrono>
#include <memory>

namespace testsupport {

using namespace std::chrono_literals;

//! Lets every pause pass in a few milliseconds (a polling loop of minutes runs in a second —
//! slow enough that a real child process can start meanwhile on a loaded machine), records
//! the pauses asked for, and can hold them until released. The state is shared with the waits,
//! which may outlive the sleeper.
class FastSleeper : public Sleeper {
public:
    struct State {
        QList<std::chrono::milliseconds> pauses; //!< every pause asked for, in order
        int waiting = 0;
        bool held = false;
        std::chrono::milliseconds pace {15}; //!< how long each pause really lasts
    };

    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken token) override
    {
        m_state->pauses.append(duration);
        return wait(m_state, std::move(token));
    }

    int pauses(std::chrono::milliseconds duration) const
    {
        return int(m_state->pauses.count(duration));
    }
    int waiting() const { return m_state->waiting; }
    void hold(bool held) { m_state->held = held; }
    //! Real length of each pause: tests that race a child process against the polls use a
    //! longer one, so a loaded machine cannot run out the polls before the child is seen to end.
    void setPace(std::chrono::milliseconds pace) { m_state->pace = pace; }

private:
    static QCoro::Task<bool> wait(std::shared_ptr<State> state, CancelToken token)
    {
        ++state->waiting;
        do {
            QCoro::Task<bool> tick = Sleeper::system().sleep(state->pace, token);
            co_await tick;
        } while (state->held && !token.isCancelled());
        --state->waiting;
        co_return !token.isCancelled();
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace testsupport
