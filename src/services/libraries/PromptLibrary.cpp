/*
 * Holds the prompt templates in memory, edits them by id and derives the sorted category list from
 * them. The list is loaded once at construction; each effective edit then changes it, emits
 * `templatesChanged` and marks the saver dirty, in that order. The saver takes its snapshot from
 * the same list, so it must not outlive it. Categories are not stored separately but collected
 * from the templates on each call.
 */
#include "services/libraries/PromptLibrary.h"

#include "services/libraries/LibraryFile.h"

#include <algorithm>

using namespace Qt::StringLiterals;

PromptLibrary::PromptLibrary(QObject *parent)
    : QObject(parent)
    , m_saver(AppPaths::dataFile(fileName()), DataFileSaver::records(m_templates))
{
    // Loading emits nothing. If an existing file cannot be decoded it is moved aside and the
    // defaults are not written back until something changes.
    m_templates = LibraryFile::load(fileName(), defaults());
}

PromptLibrary::~PromptLibrary()
{
    flush();
}

void PromptLibrary::setTemplates(const QList<PromptTemplate> &templates)
{
    m_templates = templates;
    Q_EMIT templatesChanged();
    m_saver.markDirty();
}

void PromptLibrary::add(const PromptTemplate &tmpl)
{
    // The id comes from the caller and is not checked. If it is already present, both entries
    // stay: `update` then reaches only this front one, while `remove` drops both.
    m_templates.prepend(tmpl);
    Q_EMIT templatesChanged();
    m_saver.markDirty();
}

void PromptLibrary::update(const PromptTemplate &tmpl)
{
    // Non-const `begin()` detaches the shared list data first, so copies of the list taken earlier
    // keep the old template.
    const auto it = std::find_if(m_templates.begin(), m_templates.end(),
        [&](const PromptTemplate &t) { return t.id == tmpl.id; });
    if (it == m_templates.end())
        return;
    *it = tmpl;
    // The template keeps its position, and an identical replacement is still announced and saved.
    Q_EMIT templatesChanged();
    m_saver.markDirty();
}

void PromptLibrary::remove(const QUuid &id)
{
    // An unknown id removes 0 entries and ends here, without signal or save.
    if (m_templates.removeIf([&](const PromptTemplate &t) { return t.id == id; }) == 0)
        return;
    Q_EMIT templatesChanged();
    m_saver.markDirty();
}

QStringList PromptLibrary::categories() const
{
    QStringList found;
    for (const PromptTemplate &t : m_templates) {
        // Exact comparison: "Coding" and "coding" are two categories, and so are an é stored as
        // one code point and one stored as e plus a combining accent.
        if (!found.contains(t.category))
            found.append(t.category);
    }
    // The built-in templates are met as Learning, Coding, Writing, Language, Creative, Thinking
    // and come out as Coding, Creative, Language, Learning, Thinking, Writing.
    return sortedCategories(found);
}

QStringList PromptLibrary::sortedCategories(const QStringList &found)
{
    // Code point order: QString's own comparison orders UTF-16 units, which puts characters
    // beyond U+FFFF before U+E000–U+FFFF.
    QList<std::pair<QList<uint>, QString>> keyed;
    keyed.reserve(found.size());
    // The normalised code points serve only as the sort key; the original spelling travels beside
    // them and is what gets returned. Duplicates in the input are kept.
    for (const QString &c : std::as_const(found))
        keyed.append({c.normalized(QString::NormalizationForm_C).toUcs4(), c});
    // Keys compare element by element, so "Zoo" (Z is 90) precedes "art" (a is 97). Spellings that
    // normalise to the same key tie, and the stable sort leaves them in input order.
    std::stable_sort(
        keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList sorted;
    sorted.reserve(keyed.size());
    for (const auto &[key, category] : std::as_const(keyed))
        sorted.append(category);
    return sorted;
}

const QList<PromptTemplate> &PromptLibrary::defaults()
{
    static const QList<PromptTemplate> list = [] {
        // Read once before the table is built, so all built-in templates carry the same
        // `createdAt` and cannot be ordered by it.
        const Timestamp now = Clock::system().timestamp();
        const auto make = [now](const QString &name, const QString &emoji, const QString &category,
                              const QString &content) {
            PromptTemplate t;
            t.name = name;
            t.emoji = emoji;
            t.category = category;
            t.content = content;
            t.createdAt = now;
            return t;
        };
        // List order is storage order on a first start. Braces such as {count|10} are plain text
        // to this class, and trailing spaces or blank lines are part of the content.
        return QList<PromptTemplate> {
            make(u"Explain like I'm five"_s, QString::fromUcs4(U"\U0001F9D2"), u"Learning"_s,
                u"Explain the following concept as if I were five years old, with a simple "
                "analogy: "_s),
            make(u"Code review"_s, QString::fromUcs4(U"\U0001F41B"), u"Coding"_s,
                u"Review the following code. Point out bugs, security issues and improvements, "
                "ordered by severity:\n\n"_s),
            make(u"Refactor this code"_s, QString::fromUcs4(U"\U0001F6E0\U0000FE0F"), u"Coding"_s,
                u"Refactor the following code for readability and maintainability without "
                "changing behavior. Explain each change briefly:\n\n"_s),
            make(u"Write unit tests"_s, QString::fromUcs4(U"\U0001F9EA"), u"Coding"_s,
                u"Write thorough unit tests for the following code, covering edge cases:\n\n"_s),
            make(u"Summarize"_s, QString::fromUcs4(U"\U0001F4DD"), u"Writing"_s,
                u"Summarize the following text in 5 bullet points, keeping the key facts and "
                "numbers:\n\n"_s),
            make(u"Professional email"_s, QString::fromUcs4(U"\U0001F4E7"), u"Writing"_s,
                u"Write a professional, concise email about the following. Include a subject "
                "line:\n\n"_s),
            make(u"Improve my writing"_s, QString::fromUcs4(U"\U00002728"), u"Writing"_s,
                u"Rewrite the following text to be clearer and more engaging, keeping my voice "
                "and meaning:\n\n"_s),
            make(u"Translate to\u2026"_s, QString::fromUcs4(U"\U0001F30D"), u"Language"_s,
                u"Translate the following text to natural, idiomatic {language|English}:\n\n"_s),
            make(u"Traduire en fran\u00E7ais"_s, QString::fromUcs4(U"\U0001F1EB\U0001F1F7"),
                u"Language"_s,
                u"Traduis le texte suivant en fran\u00E7ais naturel et idiomatique :\n\n"_s),
            make(u"Brainstorm"_s, QString::fromUcs4(U"\U0001F4A1"), u"Creative"_s,
                u"Brainstorm {count|10} creative and diverse ideas about {topic}: "_s),
            make(u"Blog post"_s, QString::fromUcs4(U"\U0001F4F0"), u"Writing"_s,
                u"Write a {tone|engaging} blog post of about {length|800} words on the topic: "
                "{topic}. Structure it with headings."_s),
            make(u"Explain for audience"_s, QString::fromUcs4(U"\U0001F393"), u"Learning"_s,
                u"Explain {concept} for {audience|a beginner}, using concrete examples: "_s),
            make(u"Devil's advocate"_s, QString::fromUcs4(U"\U0001F608"), u"Thinking"_s,
                u"Play devil's advocate against the following idea. Give the 5 strongest "
                "counter-arguments:\n\n"_s),
            make(u"Pros & cons table"_s, QString::fromUcs4(U"\U00002696\U0000FE0F"), u"Thinking"_s,
                u"Analyze the following decision with a Markdown table of pros and cons, then "
                "give your recommendation:\n\n"_s),
        };
    }();
    // Assigning this list to a member shares its data until the first edit detaches it, so edits
    // in a library never reach the defaults.
    return list;
}
