#pragma once

#include "models/ChatModels.h"
#include "services/files/DataFileSaver.h"

#include <QList>
#include <QObject>
#include <QStringList>

//! The prompt bank's templates, kept in `prompts.json` of the application-support folder. The
//! file is read once, at creation (a missing file is written with the 14 built-in templates);
//! afterwards the list in memory is the truth and a change rewrites the whole file
//! (`DataFileSaver`: one save per event-loop turn, on a worker; a failure told once).
class PromptLibrary : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QList<PromptTemplate> templates READ templates WRITE setTemplates NOTIFY templatesChanged)

public:
    explicit PromptLibrary(QObject *parent = nullptr);
    //! Writes what is pending.
    ~PromptLibrary() override;

    static QString fileName() { return QStringLiteral("prompts.json"); }

    //! The templates in storage order.
    const QList<PromptTemplate> &templates() const { return m_templates; }
    //! Replaces the whole list (seeding), saved like every change.
    void setTemplates(const QList<PromptTemplate> &templates);
    //! Puts a new template first.
    void add(const PromptTemplate &tmpl);
    //! Replaces the first template with the same id, whole; an unknown id changes and writes
    //! nothing.
    void update(const PromptTemplate &tmpl);
    //! Drops every template with this id.
    void remove(const QUuid &id);

    //! Writes what is pending now and waits (quit, tests).
    void flush() { m_saver.flush(); }
    DataFileSaver &saver() { return m_saver; }

    //! The distinct categories, sorted by code point after NFC normalisation (case-sensitive,
    //! not locale-aware).
    QStringList categories() const;
    //! `categories` in that same order.
    static QStringList sortedCategories(const QStringList &categories);

    //! The 14 built-in templates, made once per process (ids and date of that moment).
    static const QList<PromptTemplate> &defaults();

Q_SIGNALS:
    void templatesChanged();

private:
    QList<PromptTemplate> m_templates;
    // After the list its snapshot reads.
    DataFileSaver m_saver;
};
