/*
 * Picks the engine the process uses and announces error changes.
 */
#include "services/local/LocalEngine.h"

#include "services/local/MLXService.h"

#include <QPointer>

namespace {
// Turns null when the installed engine is destroyed; shared() then falls back.
QPointer<LocalEngine> s_shared;
}

LocalEngine *LocalEngine::shared()
{
    if (s_shared)
        return s_shared.data();
    return MLXService::shared();
}

void LocalEngine::setShared(LocalEngine *engine)
{
    s_shared = engine;
}

void LocalEngine::setLastError(const QString &error)
{
    if (error == m_lastError)
        return;
    // Stored before the signal, so slots read the new text.
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}
