/*
 * Holds the process-wide engine pointer, which reads null once that engine is destroyed, and
 * signals changes of its last error.
 */
#include "services/LocalEngine.h"

#include <QPointer>

namespace {
QPointer<LocalEngine> s_shared;
}

LocalEngine *LocalEngine::shared()
{
    return s_shared.data();
}

void LocalEngine::setShared(LocalEngine *engine)
{
    s_shared = engine;
}

void LocalEngine::setLastError(const QString &error)
{
    if (error == m_lastError)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}
