/*
 * Turns marks of changed records into background writes, one at a time. markDirty schedules save,
 * which hands a snapshot to the writer; onWritten then records the outcome and saves again if
 * changes came meanwhile. Mark counts let one file wait for another's writes.
 */
#include "services/files/DataFileSaver.h"

using namespace Qt::StringLiterals;

DataFileSaver::DataFileSaver(const QString &path, Snapshot snapshot, QString kept)
    : m_writer(path)
    , m_snapshot(std::move(snapshot))
    , m_kept(std::move(kept))
{
    connect(&m_writer, &StoreFileWriter::written, this, &DataFileSaver::onWritten);
}

DataFileSaver::~DataFileSaver()
{
    flush();
}

QString DataFileSaver::keptChanges()
{
    return u"Your changes are kept and saved again at the next change."_s;
}

void DataFileSaver::writeAfter(DataFileSaver &first)
{
    m_first = &first;
    // A write of `first` has ended: the one this file waits for, perhaps.
    connect(&first, &DataFileSaver::saved, this, [this] {
        if (m_dirty)
            save();
    });
}

void DataFileSaver::markDirty()
{
    m_dirty = true;
    ++m_marks;
    saveAtEndOfTurn(this, m_saveScheduled, [this] { save(); });
}

void DataFileSaver::setHeld(bool held)
{
    m_held = held;
    if (!held && m_dirty)
        markDirty();
}

bool DataFileSaver::waitsForFirst()
{
    if (!m_first)
        return false;
    if (!m_firstTarget)
        m_firstTarget = m_first->m_marks;
    // With 5 marks in the other file when this save came due, a write holding 5 or more releases
    // it, even if the marks have since reached 7.
    if (m_first->m_writtenMarks < *m_firstTarget)
        return true;
    m_firstTarget.reset();
    return false;
}

void DataFileSaver::save()
{
    if (!m_dirty || m_held || m_writing || waitsForFirst())
        return;
    // Cleared before the write, so a change made during it sets the flag again and onWritten
    // starts another save.
    m_dirty = false;
    m_writing = true;
    m_submittedMarks = m_marks;
    m_writer.submit(m_snapshot());
}

void DataFileSaver::flush()
{
    // The file this one waits for is written first.
    if (m_first)
        m_first->flush();
    save();
    // A change made while a write ran is submitted when it ends (onWritten), and waited for.
    m_writer.flush();
}

void DataFileSaver::onWritten(bool ok, const QString &error)
{
    m_writing = false;
    // Advances on failure too, so a file waiting for this one is not blocked by a failed write.
    m_writtenMarks = m_submittedMarks;
    if (ok) {
        m_failure.reset();
    } else {
        const bool told = m_failure.has_value();
        m_failure = ServiceError::io(error + (error.endsWith(u'.') ? u" "_s : u". "_s) + m_kept);
        if (!told)
            Q_EMIT failed(*m_failure);
    }
    Q_EMIT saved(fileName(), ok);
    if (m_dirty)
        save();
}
