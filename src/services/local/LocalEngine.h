#pragma once

#include "core/CancelToken.h"

#include <QObject>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

//! What the chat engine needs of the local model engine: make sure the local server answers,
//! and the reason when it does not. MLXService implements it; tests install a fake.
class LocalEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
public:
    using QObject::QObject;

    //! True once the local server answers its health check (starting it when no server
    //! process exists); false with `lastError` set when it is not installed, its process ends
    //! or it does not answer in time. Cancelling `cancel` ends the wait at once with false
    //! (no text: a stop is no failure); a server being started goes on starting. Runs on the
    //! GUI thread.
    virtual QCoro::Task<bool> ensureRunning(CancelToken cancel = {}) = 0;

    //! The engine's last error; empty for none.
    QString lastError() const { return m_lastError; }

    //! The engine of the process: the one installed with setShared(), else the real engine
    //! (MLXService::shared(), created on first use).
    static LocalEngine *shared();
    //! Puts `engine` in place of the real one (tests; not owned); nullptr restores the real one.
    static void setShared(LocalEngine *engine);

Q_SIGNALS:
    void lastErrorChanged();

protected:
    void setLastError(const QString &error);

private:
    QString m_lastError;
};
