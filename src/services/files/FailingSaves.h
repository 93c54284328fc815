#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

//! The data files whose last save failed, each with the sentence that tells the user why, kept
//! until a save of that file succeeds. Both windows show it wherever the user is (a turn's own
//! errors come and go on the chat's error line; this does not), and the quit question names the
//! files. GUI thread only.
class FailingSaves : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    //! After a write attempt of `fileName`: a failure keeps the file with `sentence` (the
    //! newest wins), a success forgets it.
    void note(const QString &fileName, bool ok, const QString &sentence = {});

    //! The failing files, by name, sorted.
    QStringList files() const;
    //! What the user reads while files fail: each distinct sentence once, oldest failure
    //! first; empty while every file saves.
    QString notice() const;

Q_SIGNALS:
    void changed();

private:
    struct Entry {
        QString fileName;
        QString sentence;
    };
    QList<Entry> m_entries; // in the order the files first failed
};
