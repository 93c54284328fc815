#pragma once

#include "models/ChatModels.h"
#include "services/files/DataFileSaver.h"

#include <QList>
#include <QObject>

//! The personas ("occupations") a conversation can select, kept in `occupations.json` of the
//! application-support folder. Read once, at creation (a missing file is written with the 10
//! built-in occupations); a change rewrites the whole file (`DataFileSaver`: one save per
//! event-loop turn, on a worker; a failure told once).
class OccupationLibrary : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AIOccupation> occupations READ occupations WRITE setOccupations NOTIFY
            occupationsChanged)

public:
    explicit OccupationLibrary(QObject *parent = nullptr);
    //! Writes what is pending.
    ~OccupationLibrary() override;

    static QString fileName() { return QStringLiteral("occupations.json"); }

    //! The occupations in storage order.
    const QList<AIOccupation> &occupations() const { return m_occupations; }
    //! Replaces the whole list (seeding), saved like every change.
    void setOccupations(const QList<AIOccupation> &occupations);

    //! Puts a new user occupation (new id, not built in) first, the texts exactly as given.
    void add(const QString &name, const QString &emoji, const QString &systemPrompt);
    //! Drops every occupation with this id.
    void remove(const QUuid &id);

    //! Writes what is pending now and waits (quit, tests).
    void flush() { m_saver.flush(); }
    DataFileSaver &saver() { return m_saver; }

    //! The 10 built-in occupations, made once per process.
    static const QList<AIOccupation> &defaults();

Q_SIGNALS:
    void occupationsChanged();

private:
    QList<AIOccupation> m_occupations;
    // After the list its snapshot reads.
    DataFileSaver m_saver;
};
