/*
 * Registers itself as the shared engine while it lives and answers ensureRunning() with the
 * scripted result, after an optional delay.
 */
#include "FakeLocalEngine.h"

#include "core/Clock.h"

#include <QPointer>

namespace testsupport {

FakeLocalEngine::FakeLocalEngine()
{
    LocalEngine::setShared(this);
}

FakeLocalEngine::~FakeLocalEngine()
{
    if (LocalEngine::shared() == this)
        LocalEngine::setShared(nullptr);
}

void FakeLocalEngine::script(bool running, const QString &error)
{
    m_running = running;
    m_error = error;
}

QCoro::Task<bool> FakeLocalEngine::ensureRunning(CancelToken cancel)
{
    ++m_calls;
    // Taken before the wait, so a script() call during the sleep leaves this answer unchanged; the
    // guarded pointer tells whether the engine still exists.
    QPointer<FakeLocalEngine> self(this);
    const bool running = m_running;
    const QString error = m_error;
    if (m_delay.count() > 0) {
        auto wait = Sleeper::system().sleep(m_delay, cancel);
        co_await wait;
    }
    if (!self || cancel.isCancelled())
        co_return false;
    if (!running && !error.isEmpty())
        self->setLastError(error);
    co_return running;
}

} // namespace testsupport
