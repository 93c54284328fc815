/*
 * Queues notices of files moved aside, copied aside or left unusable in place, and words them for
 * the user. The static recorders append to the single instance's list under its mutex and then
 * emit reported(); take() empties that list, and message() turns the notices into text. When
 * AtomicFile moves or copies nothing, no notice is added and no signal goes out.
 */
#include "core/DataFileNotices.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

using namespace Qt::StringLiterals;

DataFileNotices &DataFileNotices::instance()
{
    // Allocated once and never deleted, so a thread still reporting while the program exits finds
    // a live object.
    static DataFileNotices *notices = new DataFileNotices;
    return *notices;
}

QString DataFileNotices::keepAside(const QString &path)
{
    const QString keptAs = AtomicFile::moveAside(path);
    if (keptAs.isEmpty())
        return keptAs;
    DataFileNotices &self = instance();
    {
        QMutexLocker lock(&self.m_mutex);
        self.m_pending.append({path, keptAs});
    }
    // Emitted after the lock is released: a slot run directly may call take(), which locks the
    // same non-recursive mutex and would otherwise deadlock.
    Q_EMIT self.reported();
    return keptAs;
}

QString DataFileNotices::keepCopy(const QString &path, const QString &reason)
{
    const QString keptAs = AtomicFile::copyAside(path);
    if (keptAs.isEmpty())
        return keptAs;
    DataFileNotices &self = instance();
    {
        QMutexLocker lock(&self.m_mutex);
        self.m_pending.append({path, keptAs, reason});
    }
    Q_EMIT self.reported();
    return keptAs;
}

// Repeats are looked for just among pending notices without a kept file, so a path already handed
// out by take() can be reported again.
void DataFileNotices::tell(const QString &path, const QString &reason)
{
    DataFileNotices &self = instance();
    {
        QMutexLocker lock(&self.m_mutex);
        // The key file and the memory file both find a bad salt at start.
        for (const Notice &notice : std::as_const(self.m_pending))
            if (notice.path == path && notice.keptAs.isEmpty())
                return;
        self.m_pending.append({path, {}, reason});
    }
    Q_EMIT self.reported();
}

QList<DataFileNotices::Notice> DataFileNotices::take()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_pending, {});
}

QList<DataFileNotices::Notice> DataFileNotices::pending() const
{
    QMutexLocker lock(&m_mutex);
    return m_pending;
}

QString DataFileNotices::message(const QList<Notice> &notices)
{
    QStringList lines;
    qsizetype keptAside = 0;
    for (const Notice &notice : notices) {
        if (notice.keptAs.isEmpty()) {
            const QFileInfo left(notice.path);
            lines << u"%1 in %2 cannot be used: %3"_s.arg(
                left.fileName(), QDir::toNativeSeparators(left.absolutePath()), notice.reason);
            continue;
        }
        ++keptAside;
        const QFileInfo kept(notice.keptAs);
        if (!notice.reason.isEmpty()) {
            lines << u"%1 The file as it was is kept as %2 in %3."_s.arg(
                notice.reason, kept.fileName(), QDir::toNativeSeparators(kept.absolutePath()));
            continue;
        }
        lines << u"%1 was damaged and has been kept aside as %2 in %3."_s.arg(
            QFileInfo(notice.path).fileName(), kept.fileName(),
            QDir::toNativeSeparators(kept.absolutePath()));
    }
    // Files left in place are not counted; for those alone, a closing sentence about kept files
    // would be untrue.
    if (keptAside == 0)
        return lines.join(u'\n');
    lines << QString()
          << (keptAside == 1
                     ? u"Tavrine could not read it and carries on without what it held; the kept "
                       "file is unchanged."_s
                     : u"Tavrine could not read them and carries on without what they held; the "
                       "kept files are unchanged."_s);
    return lines.join(u'\n');
}
