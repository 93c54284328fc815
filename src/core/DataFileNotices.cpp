#include "core/DataFileNotices.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

using namespace Qt::StringLiterals;

DataFileNotices &DataFileNotices::instance()
{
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
    Q_EMIT self.reported();
    return keptAs;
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
    for (const Notice &notice : notices) {
        const QFileInfo kept(notice.keptAs);
        lines << u"%1 was damaged and has been kept aside as %2 in %3."_s.arg(
            QFileInfo(notice.path).fileName(), kept.fileName(),
            QDir::toNativeSeparators(kept.absolutePath()));
    }
    lines << QString()
          << (notices.size() == 1
                     ? u"Tavrine could not read it and carries on without what it held; the kept "
                       "file is unchanged."_s
                     : u"Tavrine could not read them and carries on without what they held; the "
                       "kept files are unchanged."_s);
    return lines.join(u'\n');
}
