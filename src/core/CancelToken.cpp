/*
 * Carries a one-time stop signal through a shared QObject, and adds a timer that raises it on its
 * own.
 */
#include "core/CancelToken.h"

CancelToken::CancelToken()
    : d(std::make_shared<CancelTokenState>())
{
}

void CancelToken::cancel() const
{
    // exchange() lets just the first caller emit, even when threads race.
    if (!d->cancelled.exchange(true))
        Q_EMIT d->cancelRequested();
}

QMetaObject::Connection CancelToken::onCancel(QObject *context, std::function<void()> fn) const
{
    if (isCancelled()) {
        fn();
        return {};
    }
    return QObject::connect(d.get(), &CancelTokenState::cancelRequested, context, std::move(fn),
        Qt::SingleShotConnection);
}

DeadlineToken::DeadlineToken(const CancelToken &outer, std::chrono::milliseconds limit)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        // Read before cancel(), which sets the flag and would make this false.
        m_timedOut = !m_token.isCancelled();
        m_token.cancel();
    });
    outer.onCancel(&m_timer, [this] {
        m_timer.stop();
        m_token.cancel();
    });
    m_timer.start(limit);
}
