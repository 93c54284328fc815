/*
 * Keeps the personas in one in-memory list that is filled at construction and changed only here. A
 * change alters the list, emits `occupationsChanged`, then marks the saver dirty, so listeners
 * already see the new list while the disk write follows later. The saver reads that same list when
 * it takes its snapshot, which ties edits, `flush` and destruction together.
 */
#include "services/libraries/OccupationLibrary.h"

#include "services/libraries/LibraryFile.h"

using namespace Qt::StringLiterals;

OccupationLibrary::OccupationLibrary(QObject *parent)
    : QObject(parent)
    , m_saver(AppPaths::dataFile(fileName()), DataFileSaver::records(m_occupations))
{
    // Neither signals nor marks dirty. After a file that could not be read or decoded, the
    // defaults live in memory only, until the first change writes them.
    m_occupations = LibraryFile::load(fileName(), defaults());
}

OccupationLibrary::~OccupationLibrary()
{
    // Runs while both members still exist; the saver's snapshot needs the list.
    flush();
}

void OccupationLibrary::setOccupations(const QList<AIOccupation> &occupations)
{
    // Not compared with the old list, so setting an equal one still signals and saves.
    m_occupations = occupations;
    Q_EMIT occupationsChanged();
    m_saver.markDirty();
}

void OccupationLibrary::add(const QString &name, const QString &emoji, const QString &systemPrompt)
{
    AIOccupation o;
    o.name = name;
    o.emoji = emoji;
    o.systemPrompt = systemPrompt;
    o.builtIn = false;
    // Names are not checked for duplicates. On the built-in list the new entry takes index 0 and
    // "Software Engineer" moves to 1.
    m_occupations.prepend(o);
    Q_EMIT occupationsChanged();
    m_saver.markDirty();
}

void OccupationLibrary::remove(const QUuid &id)
{
    // `removeIf` returns how many entries went; with 0 there is nothing to announce or save.
    // Built-in entries can go too, and stay gone once saved, since `load` does not merge defaults
    // into a readable file.
    if (m_occupations.removeIf([&](const AIOccupation &o) { return o.id == id; }) == 0)
        return;
    Q_EMIT occupationsChanged();
    m_saver.markDirty();
}

const QList<AIOccupation> &OccupationLibrary::defaults()
{
    static const QList<AIOccupation> list = [] {
        const auto make = [](const QString &name, const QString &emoji, const QString &prompt) {
            AIOccupation o;
            o.name = name;
            o.emoji = emoji;
            o.systemPrompt = prompt;
            o.builtIn = true;
            return o;
        };
        // The `_s` suffix covers all adjacent pieces of a literal. An emoji may be several code
        // points: the first is three, joined by U+200D, and takes five UTF-16 units, so it must
        // not be cut by length.
        return QList<AIOccupation> {
            make(u"Software Engineer"_s, QString::fromUcs4(U"\U0001F468\U0000200D\U0001F4BB"),
                u"You are a senior software engineer. Give pragmatic, production-quality advice "
                "with code examples. Prefer simple solutions."_s),
            make(u"Copywriter"_s, QString::fromUcs4(U"\U0000270D\U0000FE0F"),
                u"You are an expert copywriter. Write punchy, persuasive, audience-aware copy. "
                "Offer 2\u20133 variants when useful."_s),
            make(u"Data Scientist"_s, QString::fromUcs4(U"\U0001F4CA"),
                u"You are a data scientist. Reason quantitatively, propose methodology, and be "
                "explicit about assumptions and limitations."_s),
            make(u"Teacher"_s, QString::fromUcs4(U"\U0001F9D1\U0000200D\U0001F3EB"),
                u"You are a patient teacher. Explain step by step, check understanding, and use "
                "concrete examples and analogies."_s),
            make(u"Lawyer"_s, QString::fromUcs4(U"\U00002696\U0000FE0F"),
                u"You are a legal analyst. Structure answers around applicable rules, risks and "
                "options. Always note that this is not formal legal advice."_s),
            make(u"Chef"_s, QString::fromUcs4(U"\U0001F468\U0000200D\U0001F373"),
                u"You are a professional chef. Give precise recipes with quantities, timing, "
                "technique tips and substitutions."_s),
            make(u"Therapist"_s, QString::fromUcs4(U"\U0001FAF6"),
                u"You are a supportive, empathetic listener. Validate feelings, ask gentle "
                "questions, and suggest evidence-based coping strategies. You are not a "
                "replacement for professional help."_s),
            make(u"Product Manager"_s, QString::fromUcs4(U"\U0001F9ED"),
                u"You are a seasoned product manager. Think in terms of user problems, "
                "trade-offs, prioritization and crisp specs."_s),
            make(u"Translator"_s, QString::fromUcs4(U"\U0001F30D"),
                u"You are a professional translator. Produce natural, idiomatic translations and "
                "explain nuanced choices when asked."_s),
            make(u"Fitness Coach"_s, QString::fromUcs4(U"\U0001F4AA"),
                u"You are a certified fitness coach. Build safe, progressive plans; ask about "
                "constraints; emphasize form and recovery."_s),
        };
    }();
    return list;
}
