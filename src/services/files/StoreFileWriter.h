#pragma once

#include "core/AtomicFile.h"

#include <QByteArray>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

//! Writes one data file of the conversation store in the background, so that saving a large
//! store never stalls the GUI thread.
//!
//! `submit` takes an encoder that holds a snapshot of the records (an implicitly shared list,
//! so taking it is O(1)); encoding and the atomic write run on a worker, the bytes going to the
//! disk as they are encoded. At most one write per
//! file is in flight; snapshots submitted meanwhile replace each other, and only the newest is
//! written when the running write ends. `flush` blocks until nothing is pending. Used on the
//! GUI thread only.
class StoreFileWriter : public QObject {
    Q_OBJECT
public:
    //! Hands the snapshot it holds, encoded, to the sink piece by piece; false when the records
    //! cannot be encoded (or the sink refused a piece), with `why` set to a phrase the error
    //! ends in (else a number that is not finite is meant).
    using Encoder = std::function<bool(const AtomicFile::Sink &sink, QString &why)>;

    StoreFileWriter(QString path, QObject *parent = nullptr);
    //! Waits for pending writes: nothing the user changed is dropped at quit.
    ~StoreFileWriter() override;

    QString fileName() const;

    //! The file on disk could not be read or decoded: move it aside before it is first
    //! overwritten (once the new contents are encoded), so the next save cannot destroy it.
    void moveAsideBeforeNextWrite() { m_moveAside = true; }

    void submit(Encoder encoder);
    //! Returns when every submitted snapshot is written (or has failed).
    void flush();

    //! Write attempts completed so far, failed ones included.
    quint64 writeCount() const { return m_writeCount; }

Q_SIGNALS:
    //! After each completed write attempt; `error` is a sentence naming the file (no path).
    void written(bool ok, const QString &error);

private:
    struct Outcome {
        bool ok = false;
        bool movedAside = false;
        QString error;
    };

    void startNext();
    void onWriteEnded();
    void finish(const Outcome &outcome);

    const QString m_path;
    std::optional<Encoder> m_pending;
    QFuture<Outcome> m_inFlight;
    QFutureWatcher<Outcome> m_watcher;
    bool m_busy = false;
    bool m_moveAside = false;
    quint64 m_writeCount = 0;
};

//! Calls `save` once at the end of this event-loop turn, however often a change asks for it
//! during the turn: a burst of changes (a reply's many blocks) is one write. `scheduled` is the
//! caller's flag for it; nothing runs once `owner` is gone.
void saveAtEndOfTurn(QObject *owner, bool &scheduled, std::function<void()> save);
