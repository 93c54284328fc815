#include "core/CancelToken.h"

CancelToken::CancelToken()
    : d(std::make_shared<CancelTokenState>())
{
}

void CancelToken::cancel() const
{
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
