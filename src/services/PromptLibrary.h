#pragma once

#include "core/AtomicFile.h"
#include "models/ChatModels.h"

#include <QList>
#include <QObject>
#include <QStringList>

//! The prompt bank's templates, kept in `prompts.json` of the application-support folder. The
//! file is read once, at creation (a missing file is written with the 14 built-in templates);
//! afterwards the list in memory is the truth and every change rewrites the whole file.
class PromptLibrary : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QList<PromptTemplate> templates READ templates WRITE setTemplates NOTIFY templatesChanged)

public:
    explicit PromptLibrary(QObject *parent = nullptr);

    static QString fileName() { return QStringLiteral("prompts.json"); }

    //! The templates in storage order.
    const QList<PromptTemplate> &templates() const { return m_templates; }
    //! Publishes a changed list (the prompt bank puts a new template first or drops one by id);
    //! the caller writes it with `persist()` right after.
    void setTemplates(const QList<PromptTemplate> &templates);

    //! Writes `prompts.json`. The list in memory stays whatever happens, so the next change
    //! tries again.
    AtomicFile::Result persist() const;

    //! Replaces the first template with the same id, whole, and writes the file (the result of
    //! that write); an unknown id changes and writes nothing, and counts as done.
    AtomicFile::Result update(const PromptTemplate &tmpl);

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
};
