#pragma once

#include "core/AtomicFile.h"
#include "core/ServiceError.h"
#include "models/JsonRecords.h"
#include "services/files/StoreFileWriter.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

//! How every data file is saved. The owner changes its records through operations named for
//! what happened and calls `markDirty()`; one save runs at the end of the event-loop turn, so a
//! burst of changes is one write. The save takes a snapshot of the records on the GUI thread
//! (an implicitly shared copy) and a `StoreFileWriter` encodes and writes it atomically on a
//! worker. While a write runs, the next snapshot waits for its end: the records are copied once
//! per write, not once per change.
//!
//! A failed write keeps the records in memory; it is told once through `failed` (a `ServiceError`
//! of kind io, a sentence without a path) until a write succeeds again, and the next change
//! writes everything again. `saved` follows every write attempt. `flush()` writes what is
//! pending now and waits (quit, tests); so does the destructor, so declare the saver after the
//! records its snapshot reads. GUI thread only.
class DataFileSaver : public QObject {
    Q_OBJECT
public:
    //! Takes the snapshot now and returns what encodes it on the worker.
    using Snapshot = std::function<StoreFileWriter::Encoder()>;

    //! `kept` ends the sentence of a failure: what became of the change.
    DataFileSaver(const QString &path, Snapshot snapshot, QString kept = keptChanges());
    ~DataFileSaver() override;

    //! A snapshot of `records` (read at each save) written as the JSON array of its records.
    template <typename T> static Snapshot records(const QList<T> &records)
    {
        return [&records] {
            return StoreFileWriter::Encoder(
                [copy = records](const AtomicFile::Sink &sink, QString &) {
                    const std::optional<QByteArray> json = JsonRecords::encode(copy);
                    return json && sink(*json);
                });
        };
    }
    static QString keptChanges();

    QString fileName() const { return m_writer.fileName(); }

    //! The records changed: they are saved at the end of this event-loop turn.
    void markDirty();
    bool isDirty() const { return m_dirty; }
    //! While held (the file is still being read), changes wait; released, they are saved.
    void setHeld(bool held);
    //! Writes what is pending now and returns when every write has ended (or failed).
    void flush();
    //! See `StoreFileWriter::moveAsideBeforeNextWrite`.
    void moveAsideBeforeNextWrite() { m_writer.moveAsideBeforeNextWrite(); }
    //! Two files one change may touch: each write of this one waits until `first` has written
    //! (or failed to write) every change it had when this one's save came due, so a crash
    //! between the two leaves `first` the newer. `first` must outlive this saver.
    void writeAfter(DataFileSaver &first);

    //! Completed write attempts, failed ones included.
    quint64 writeCount() const { return m_writer.writeCount(); }
    //! What the last write attempt failed with; nothing once one succeeded.
    const std::optional<ServiceError> &failure() const { return m_failure; }

Q_SIGNALS:
    //! After each completed write attempt of the file.
    void saved(const QString &fileName, bool ok);
    //! A write failed after the last one succeeded (or before any).
    void failed(const ServiceError &error);

private:
    void save();
    void onWritten(bool ok, const QString &error);
    //! Whether `m_first` still has changes this save has to wait for.
    bool waitsForFirst();

    StoreFileWriter m_writer;
    Snapshot m_snapshot;
    const QString m_kept;
    bool m_dirty = false;
    bool m_saveScheduled = false;
    bool m_writing = false;
    bool m_held = false;
    std::optional<ServiceError> m_failure;
    //! Changes marked so far, and those the last submitted and the last ended write held.
    quint64 m_marks = 0;
    quint64 m_submittedMarks = 0;
    quint64 m_writtenMarks = 0;
    DataFileSaver *m_first = nullptr;
    //! The changes of `m_first` the due save waits for; fixed once it is due, so a stream of
    //! changes to `m_first` cannot hold it back for ever.
    std::optional<quint64> m_firstTarget;
};
