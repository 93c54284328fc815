#pragma once

#include "core/AtomicFile.h"
#include "models/ChatModels.h"

#include <QList>
#include <QObject>

//! The personas ("occupations") a conversation can select, kept in `occupations.json` of the
//! application-support folder. Read once, at creation (a missing file is written with the 10
//! built-in occupations); every change rewrites the whole file.
class OccupationLibrary : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AIOccupation> occupations READ occupations WRITE setOccupations NOTIFY
            occupationsChanged)

public:
    explicit OccupationLibrary(QObject *parent = nullptr);

    static QString fileName() { return QStringLiteral("occupations.json"); }

    //! The occupations in storage order.
    const QList<AIOccupation> &occupations() const { return m_occupations; }
    //! Publishes a changed list (the library pane drops one by id); the caller writes it with
    //! `persist()` right after.
    void setOccupations(const QList<AIOccupation> &occupations);

    //! Writes `occupations.json`; the list in memory stays whatever happens.
    AtomicFile::Result persist() const;

    //! Puts a new user occupation (new id, not built in) first, the texts exactly as given, and
    //! writes the file.
    void add(const QString &name, const QString &emoji, const QString &systemPrompt);

    //! The 10 built-in occupations, made once per process.
    static const QList<AIOccupation> &defaults();

Q_SIGNALS:
    void occupationsChanged();

private:
    QList<AIOccupation> m_occupations;
};
