#pragma once

#include "services/local/LocalEngine.h"

#include <chrono>

namespace testsupport {

//! A local engine whose `ensureRunning` answers as scripted, after an optional wait, and counts
//! its calls. Installed as the shared engine for its lifetime.
class FakeLocalEngine : public LocalEngine {
    Q_OBJECT
public:
    FakeLocalEngine();
    ~FakeLocalEngine() override;

    //! The next answers: `running`, and when false the error text to set (none to leave
    //! `lastError` as it is).
    void script(bool running, const QString &error = {});
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    void setError(const QString &error) { setLastError(error); }

    int calls() const { return m_calls; }

    QCoro::Task<bool> ensureRunning(CancelToken cancel = {}) override;

private:
    bool m_running = true;
    QString m_error;
    std::chrono::milliseconds m_delay {0};
    int m_calls = 0;
};

} // namespace testsupport
