#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

//! The data files found damaged and kept aside while the program runs, so that the user hears
//! of each one once. Loaders move such a file with `keepAside` (from any thread); the
//! application shell takes the list when its window shows, and again when more come.
class DataFileNotices : public QObject {
    Q_OBJECT
public:
    struct Notice {
        QString path; //!< Where the file was.
        QString keptAs; //!< Where it is now; empty for a file left in its place.
        QString reason; //!< Why a file left in its place cannot be used, or what a copy holds.
        bool operator==(const Notice &) const = default;
    };

    static DataFileNotices &instance();

    //! Moves an unreadable file aside (see AtomicFile::moveAside) and records it. Returns the
    //! new path, empty when nothing was moved.
    static QString keepAside(const QString &path);

    //! Copies a file read only in part aside (the part left out is kept) and records it, with
    //! `reason` saying what was left out. Returns the copy's path, empty when nothing was copied.
    static QString keepCopy(const QString &path, const QString &reason);

    //! Records a file that cannot be used but must stay where it is (a salt: what is sealed
    //! under it would be lost); a path already waiting to be told is not added again.
    static void tell(const QString &path, const QString &reason);

    //! The files kept aside and not taken yet, oldest first; the list is empty afterwards.
    QList<Notice> take();
    //! Without taking them.
    QList<Notice> pending() const;

    //! What the user reads about these files.
    static QString message(const QList<Notice> &notices);

Q_SIGNALS:
    //! A file was kept aside; emitted on the thread that moved it.
    void reported();

private:
    mutable QMutex m_mutex;
    QList<Notice> m_pending;
};
