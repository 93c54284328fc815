/*
 * Checks how the prompt and occupation libraries load, change and save their lists as JSON arrays
 * in the data folder. Each test builds real library objects, sometimes after planting files with
 * putFile(), then compares the list in memory with what is on disk. The two sides share nothing
 * but those files, so a second library built on the same folder stands for a relaunch. Tests that
 * change a list call flush() before they read the file or build that second library. The tables of
 * expected defaults, unusable files and category orders drive the loops and the parameterized
 * tests.
 */
#include "TestSupport.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/JsonUtil.h"
#include "models/JsonRecords.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/libraries/PromptLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSignalSpy>

namespace {

using testsupport::TempEnvTest;

QString promptsPath()
{
    return AppPaths::dataFile(u"prompts.json"_s);
}
QString occupationsPath()
{
    return AppPaths::dataFile(u"occupations.json"_s);
}

// Opens the file without making its folder, so the tests call AppPaths::dataDir() first. A failed
// ASSERT here returns from this helper only and the calling test runs on. The bytes are complete
// on disk once the QFile is destroyed at the end of the function.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A missing file, broken JSON and a document that is not an array all come back as an empty array,
// so callers check the size to tell that real content was stored.
QJsonArray fileArray(const QString &path)
{
    return QJsonDocument::fromJson(AtomicFile::read(path).value_or(QByteArray())).array();
}

// Matches folders as well as files, and returns bare names relative to the data folder; callers
// pass them through AppPaths::dataFile() to open them.
QStringList asideFiles(const QString &name)
{
    return QDir(AppPaths::dataDir())
        .entryList({name + u".unreadable-*"_s}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
}

struct DefaultTemplate {
    QString name;
    // Held as code points so that joiners and variation selectors are compared too: two emoji that
    // look alike but differ by a trailing U+FE0F do not match.
    std::u32string emoji;
    QString category;
    QString content;
};

// Compared with the library by index, so the order of rows is part of the expectation. The count
// 14 is also written out in several tests, which must change along with a new or removed row.
const DefaultTemplate kDefaultTemplates[] = {
    {u"Explain like I'm five"_s, U"\U0001F9D2", u"Learning"_s,
        u"Explain the following concept as if I were five years old, with a simple analogy: "_s},
    {u"Code review"_s, U"\U0001F41B", u"Coding"_s,
        u"Review the following code. Point out bugs, security issues and improvements, ordered by "
        "severity:\n\n"_s},
    {u"Refactor this code"_s, U"\U0001F6E0\uFE0F", u"Coding"_s,
        u"Refactor the following code for readability and maintainability without changing "
        "behavior. Explain each change briefly:\n\n"_s},
    {u"Write unit tests"_s, U"\U0001F9EA", u"Coding"_s,
        u"Write thorough unit tests for the following code, covering edge cases:\n\n"_s},
    {u"Summarize"_s, U"\U0001F4DD", u"Writing"_s,
        u"Summarize the following text in 5 bullet points, keeping the key facts and numbers:\n\n"_s},
    {u"Professional email"_s, U"\U0001F4E7", u"Writing"_s,
        u"Write a professional, concise email about the following. Include a subject line:\n\n"_s},
    {u"Improve my writing"_s, U"\u2728", u"Writing"_s,
        u"Rewrite the following text to be clearer and more engaging, keeping my voice and "
        "meaning:\n\n"_s},
    {u"Translate to\u2026"_s, U"\U0001F30D", u"Language"_s,
        u"Translate the following text to natural, idiomatic {language|English}:\n\n"_s},
    {u"Traduire en fran\u00E7ais"_s, U"\U0001F1EB\U0001F1F7", u"Language"_s,
        u"Traduis le texte suivant en fran\u00E7ais naturel et idiomatique :\n\n"_s},
    {u"Brainstorm"_s, U"\U0001F4A1", u"Creative"_s,
        u"Brainstorm {count|10} creative and diverse ideas about {topic}: "_s},
    {u"Blog post"_s, U"\U0001F4F0", u"Writing"_s,
        u"Write a {tone|engaging} blog post of about {length|800} words on the topic: {topic}. "
        "Structure it with headings."_s},
    {u"Explain for audience"_s, U"\U0001F393", u"Learning"_s,
        u"Explain {concept} for {audience|a beginner}, using concrete examples: "_s},
    {u"Devil's advocate"_s, U"\U0001F608", u"Thinking"_s,
        u"Play devil's advocate against the following idea. Give the 5 strongest "
        "counter-arguments:\n\n"_s},
    {u"Pros & cons table"_s, U"\u2696\uFE0F", u"Thinking"_s,
        u"Analyze the following decision with a Markdown table of pros and cons, then give your "
        "recommendation:\n\n"_s},
};

struct DefaultOccupation {
    QString name;
    std::u32string emoji;
    QString systemPrompt;
};

// Matched by position like the templates. Other tests build on the ten rows: one added occupation
// must give 11 and two must give 12.
const DefaultOccupation kDefaultOccupations[] = {
    {u"Software Engineer"_s, U"\U0001F468\u200D\U0001F4BB",
        u"You are a senior software engineer. Give pragmatic, production-quality advice with code "
        "examples. Prefer simple solutions."_s},
    {u"Copywriter"_s, U"\u270D\uFE0F",
        u"You are an expert copywriter. Write punchy, persuasive, audience-aware copy. Offer "
        "2\u20133 variants when useful."_s},
    {u"Data Scientist"_s, U"\U0001F4CA",
        u"You are a data scientist. Reason quantitatively, propose methodology, and be explicit "
        "about assumptions and limitations."_s},
    {u"Teacher"_s, U"\U0001F9D1\u200D\U0001F3EB",
        u"You are a patient teacher. Explain step by step, check understanding, and use concrete "
        "examples and analogies."_s},
    {u"Lawyer"_s, U"\u2696\uFE0F",
        u"You are a legal analyst. Structure answers around applicable rules, risks and options. "
        "Always note that this is not formal legal advice."_s},
    {u"Chef"_s, U"\U0001F468\u200D\U0001F373",
        u"You are a professional chef. Give precise recipes with quantities, timing, technique "
        "tips and substitutions."_s},
    {u"Therapist"_s, U"\U0001FAF6",
        u"You are a supportive, empathetic listener. Validate feelings, ask gentle questions, and "
        "suggest evidence-based coping strategies. You are not a replacement for professional "
        "help."_s},
    {u"Product Manager"_s, U"\U0001F9ED",
        u"You are a seasoned product manager. Think in terms of user problems, trade-offs, "
        "prioritization and crisp specs."_s},
    {u"Translator"_s, U"\U0001F30D",
        u"You are a professional translator. Produce natural, idiomatic translations and explain "
        "nuanced choices when asked."_s},
    {u"Fitness Coach"_s, U"\U0001F4AA",
        u"You are a certified fitness coach. Build safe, progressive plans; ask about constraints; "
        "emphasize form and recovery."_s},
};

// toUcs4() joins surrogate pairs, so an emoji that takes two UTF-16 units becomes one element. The
// Software Engineer emoji is five units in a QString and three elements here: U+1F468, U+200D,
// U+1F4BB.
std::u32string codePoints(const QString &text)
{
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

using LibrariesTest = TempEnvTest;

TEST_F(LibrariesTest, FirstStartWritesTheBuiltInTemplates)
{
    PromptLibrary library;
    // Read with no flush() before it: the constructor itself must have put the first file on disk
    // by the time it returns.
    const QJsonArray onDisk = fileArray(promptsPath());
    // An ASSERT, because the lines below dereference the result of reading this file and index
    // into the array.
    ASSERT_EQ(onDisk.size(), 14);
    const auto decoded = JsonRecords::decode<PromptTemplate>(*AtomicFile::read(promptsPath()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, library.templates());
    ASSERT_EQ(library.templates().size(), 14);

    QSet<QUuid> ids;
    for (qsizetype i = 0; i < 14; ++i) {
        const PromptTemplate &t = library.templates()[i];
        const DefaultTemplate &want = kDefaultTemplates[i];
        EXPECT_EQ(t.name, want.name) << i;
        EXPECT_EQ(codePoints(t.emoji), want.emoji) << t.name.toStdString();
        EXPECT_EQ(t.category, want.category) << t.name.toStdString();
        EXPECT_EQ(t.content, want.content) << t.name.toStdString();
        // The built-ins are expected to share a single creation time, so it cannot serve to order
        // them.
        EXPECT_EQ(t.createdAt, library.templates().first().createdAt);
        ids.insert(t.id);
        // Ids are written upper case.
        EXPECT_EQ(onDisk[i].toObject().value(u"id"_s).toString(), JsonUtil::uuidText(t.id));
    }
    // The set drops duplicates, so 14 entries mean that no two templates share an id. update() and
    // remove() find their template by id and rely on this.
    EXPECT_EQ(ids.size(), 14);
    // Fourteen templates fall into six categories, listed in sorted order and not in the order of
    // first appearance, which would begin with Learning.
    EXPECT_EQ(library.categories(),
        QStringList({u"Coding"_s, u"Creative"_s, u"Language"_s, u"Learning"_s, u"Thinking"_s,
            u"Writing"_s}));
}

TEST_F(LibrariesTest, FirstStartWritesTheBuiltInOccupations)
{
    OccupationLibrary library;
    const auto decoded = JsonRecords::decode<AIOccupation>(*AtomicFile::read(occupationsPath()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, library.occupations());
    ASSERT_EQ(library.occupations().size(), 10);
    QSet<QUuid> ids;
    for (qsizetype i = 0; i < 10; ++i) {
        const AIOccupation &o = library.occupations()[i];
        const DefaultOccupation &want = kDefaultOccupations[i];
        EXPECT_EQ(o.name, want.name) << i;
        EXPECT_EQ(codePoints(o.emoji), want.emoji) << o.name.toStdString();
        EXPECT_EQ(o.systemPrompt, want.systemPrompt) << o.name.toStdString();
        EXPECT_TRUE(o.builtIn) << o.name.toStdString();
        ids.insert(o.id);
    }
    EXPECT_EQ(ids.size(), 10);
}

TEST_F(LibrariesTest, StoredListsLoadAsTheyAreAndAreNotRewritten)
{
    // Pretty-printed, a template without emoji, category and date: read, not rewritten.
    const QByteArray prompts = R"([
      {"id": "6e3ac2b4-1b1f-4bd5-9f3e-111111111111", "name": "Mine", "content": "Hi {x}"},
      {"id": "6E3AC2B4-1B1F-4BD5-9F3E-222222222222", "name": "Second", "content": "",
       "emoji": "a", "category": "Z", "createdAt": 12.5}
    ])";
    const QByteArray occupations = "[]";
    AppPaths::dataDir();
    putFile(promptsPath(), prompts);
    putFile(occupationsPath(), occupations);

    PromptLibrary templates;
    ASSERT_EQ(templates.templates().size(), 2);
    EXPECT_EQ(templates.templates()[0].name, u"Mine"_s);
    // An absent emoji or category gets a fallback on load. That differs from one stored as empty,
    // which stays empty.
    EXPECT_EQ(templates.templates()[0].emoji, u"\u270D\uFE0F"_s);
    EXPECT_EQ(templates.templates()[0].category, u"General"_s);
    EXPECT_EQ(templates.templates()[1].createdAt, Timestamp {12.5});
    EXPECT_EQ(templates.categories(), QStringList({u"General"_s, u"Z"_s}));

    // An empty list stays empty: the built-ins the user deleted do not come back.
    OccupationLibrary personas;
    EXPECT_TRUE(personas.occupations().isEmpty());

    EXPECT_EQ(AtomicFile::read(promptsPath()), prompts);
    EXPECT_EQ(AtomicFile::read(occupationsPath()), occupations);
}

// Files that exist but cannot be used: the library starts from its defaults and the file is
// moved aside, intact, instead of being overwritten later.
struct UnusableCase {
    // Becomes the suffix of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    QByteArray prompts;
    QByteArray occupations;
};

// Each row breaks both files in the same way. The occupation that lacks a key has no builtIn, so
// that key is required. A prompt's emoji may be absent, yet the number 7 in its place makes the
// file unusable. In the last row one good record does not rescue the list: the whole file is
// refused, not just the bad entry.
const UnusableCase kUnusable[] = {
    {"NotJson", "{{{", "[{"},
    {"NotAnArray", R"({"id":"x"})", R"("text")"},
    {"RecordMissingARequiredKey",
        R"([{"id":"6E3AC2B4-1B1F-4BD5-9F3E-111111111111","name":"No content"}])",
        R"([{"id":"6E3AC2B4-1B1F-4BD5-9F3E-111111111111","name":"A","emoji":"x","systemPrompt":"p"}])"},
    {"KeyOfTheWrongType",
        R"([{"id":"6E3AC2B4-1B1F-4BD5-9F3E-111111111111","name":"A","content":"c","emoji":7}])",
        R"([{"id":"6E3AC2B4-1B1F-4BD5-9F3E-111111111111","name":"A","emoji":"x","systemPrompt":"p","builtIn":"yes"}])"},
    {"OneGoodOneBadRecord",
        R"([{"id":"6E3AC2B4-1B1F-4BD5-9F3E-111111111111","name":"A","content":"c"},{"id":"bad","name":"B","content":"c"}])",
        R"([{"id":"6E3AC2B4-1B1F-4BD5-9F3E-111111111111","name":"A","emoji":"x","systemPrompt":"p","builtIn":false},3])"},
};

class UnusableLibraryFiles : public TempEnvTest,
                             public ::testing::WithParamInterface<UnusableCase> { };

TEST_P(UnusableLibraryFiles, StartFromDefaultsAndAreKeptAside)
{
    AppPaths::dataDir();
    putFile(promptsPath(), GetParam().prompts);
    putFile(occupationsPath(), GetParam().occupations);

    PromptLibrary templates;
    OccupationLibrary personas;
    // defaults() is called afresh here, so it must give equal records on every call, in all that
    // the comparison covers.
    EXPECT_EQ(templates.templates(), PromptLibrary::defaults());
    EXPECT_EQ(personas.occupations(), OccupationLibrary::defaults());

    for (const auto &[name, content] : {std::pair {u"prompts.json"_s, GetParam().prompts},
             std::pair {u"occupations.json"_s, GetParam().occupations}}) {
        const QStringList aside = asideFiles(name);
        // Exactly one: the file was moved once, and no second copy was left behind.
        ASSERT_EQ(aside.size(), 1) << name.toStdString();
        EXPECT_EQ(AtomicFile::read(AppPaths::dataFile(aside.first())), content);
    }

    // The next change writes a whole new file; the old one stays aside.
    personas.add(u"Mine"_s, u"m"_s, u"p"_s);
    // Passes a copy, so update() is not handed a reference into the very list it changes. The
    // content stays the same, hence 14 templates below, while the added occupation makes 10 + 1 =
    // 11.
    templates.update(PromptTemplate(templates.templates().first()));
    personas.flush();
    templates.flush();
    EXPECT_EQ(fileArray(occupationsPath()).size(), 11);
    EXPECT_EQ(fileArray(promptsPath()).size(), 14);
    // Still one after the saves: the files written since then count as usable and are not moved
    // aside in turn.
    EXPECT_EQ(asideFiles(u"prompts.json"_s).size(), 1);
    EXPECT_EQ(asideFiles(u"occupations.json"_s).size(), 1);
}

// The lambda names each case after its row, giving for example
// Files/UnusableLibraryFiles.StartFromDefaultsAndAreKeptAside/NotJson.
INSTANTIATE_TEST_SUITE_P(Files, UnusableLibraryFiles, ::testing::ValuesIn(kUnusable),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LibrariesTest, UpdateReplacesTheWholeTemplateAndWrites)
{
    PromptLibrary library;
    QSignalSpy changed(&library, &PromptLibrary::templatesChanged);
    // A copy that keeps its id, by which update() finds the entry. The changed template must stay
    // at index 3 and not move to the front as an added one does.
    PromptTemplate edited = library.templates()[3];
    edited.name = u"Renamed"_s;
    edited.content = u"New {body}"_s;
    // An emoji cleared on purpose must still be empty after the relaunch; the fallback for a
    // missing key must not replace it.
    edited.emoji = QString();
    edited.category = u"Mine"_s;
    edited.createdAt = Timestamp {42};
    library.update(edited);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(library.templates()[3], edited);
    EXPECT_EQ(library.templates().size(), 14);
    library.flush();
    PromptLibrary relaunched;
    EXPECT_EQ(relaunched.templates()[3], edited);
}

TEST_F(LibrariesTest, UpdateOfAnUnknownIdChangesAndWritesNothing)
{
    PromptLibrary library;
    const QList<PromptTemplate> before = library.templates();
    // Deletes the file written at first start, so that its presence at the end could only come
    // from a new write.
    ASSERT_TRUE(QFile::remove(promptsPath()));
    QSignalSpy changed(&library, &PromptLibrary::templatesChanged);
    PromptTemplate stranger;
    stranger.name = u"Stranger"_s;
    stranger.content = u"x"_s;
    library.update(stranger);
    library.flush();
    EXPECT_EQ(library.templates(), before);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_FALSE(QFileInfo::exists(promptsPath()));
}

TEST_F(LibrariesTest, AddPutsANewUserOccupationFirstWithItsTextsAsGiven)
{
    OccupationLibrary library;
    QSignalSpy changed(&library, &OccupationLibrary::occupationsChanged);
    const struct {
        QString name, emoji, prompt;
    } added[] = {
        {u"Pirate"_s, QString::fromUcs4(U"\U0001F3F4\u200D\u2620\uFE0F"), u"  Arr.\n"_s},
        {QString(), QString(), QString()},
    };
    // Each add() goes to the front, so the later, empty entry ends at index 0, Pirate at 1 and the
    // first built-in at 2. Empty texts are accepted, and the spaces and line break in Pirate's
    // prompt are not trimmed.
    for (const auto &a : added)
        library.add(a.name, a.emoji, a.prompt);
    EXPECT_EQ(changed.size(), 2);
    ASSERT_EQ(library.occupations().size(), 12);
    const AIOccupation &empty = library.occupations()[0];
    const AIOccupation &pirate = library.occupations()[1];
    EXPECT_EQ(empty.name, QString());
    EXPECT_EQ(empty.systemPrompt, QString());
    EXPECT_FALSE(empty.builtIn);
    EXPECT_EQ(pirate.name, u"Pirate"_s);
    EXPECT_EQ(pirate.emoji, added[0].emoji);
    EXPECT_EQ(pirate.systemPrompt, u"  Arr.\n"_s);
    EXPECT_FALSE(pirate.builtIn);
    EXPECT_NE(empty.id, pirate.id);
    EXPECT_EQ(library.occupations()[2], OccupationLibrary::defaults().first());

    library.flush();
    OccupationLibrary relaunched;
    EXPECT_EQ(relaunched.occupations(), library.occupations());
}

TEST_F(LibrariesTest, AddedRemovedAndReplacedListsAreWritten)
{
    PromptLibrary templates;
    QList<PromptTemplate> list = templates.templates();
    PromptTemplate fresh;
    fresh.name = u"Fresh"_s;
    fresh.content = u"c"_s;
    templates.add(fresh);
    // Uses the local list before it is changed, so index 4 is still the built-in Summarize.
    templates.remove(list.at(4).id);
    list.prepend(fresh);
    // Prepending moved Summarize from index 4 to 5. One added and one removed leaves 14 entries,
    // the same as the library should hold.
    list.removeAt(5);
    EXPECT_EQ(templates.templates(), list);

    OccupationLibrary personas;
    QList<AIOccupation> occupations = personas.occupations();
    personas.remove(occupations.first().id);
    occupations.removeFirst();
    EXPECT_EQ(personas.occupations(), occupations);
    templates.flush();
    personas.flush();
    // A temporary library reads the list back from disk, which is why both flushes come first.
    EXPECT_EQ(PromptLibrary().templates(), list);
    EXPECT_EQ(OccupationLibrary().occupations(), occupations);

    // A list replaced whole (seeding) is saved like any change.
    list.removeLast();
    templates.setTemplates(list);
    templates.flush();
    EXPECT_EQ(PromptLibrary().templates(), list);
}

TEST_F(LibrariesTest, FailedWriteKeepsTheListAndTheNextChangeTriesAgain)
{
    OccupationLibrary library;
    // Something in the way of the file: the write fails, and says so.
    ASSERT_TRUE(QFile::remove(occupationsPath()));
    // A folder now bears the name of the file, so the save cannot put a file there.
    ASSERT_TRUE(QDir().mkpath(occupationsPath()));
    library.add(u"First"_s, u"1"_s, u"p"_s);
    library.flush();
    EXPECT_EQ(library.occupations().first().name, u"First"_s);
    // An ASSERT, since the next line dereferences the failure to read its text.
    ASSERT_TRUE(library.saver().failure());
    EXPECT_TRUE(library.saver().failure()->text.contains(u"occupations.json"_s));

    ASSERT_TRUE(QDir(occupationsPath()).removeRecursively());
    library.add(u"Second"_s, u"2"_s, u"p"_s);
    library.flush();
    // A successful save clears the earlier failure.
    EXPECT_FALSE(library.saver().failure());
    const auto stored = JsonRecords::decode<AIOccupation>(*AtomicFile::read(occupationsPath()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 12);
    // First was added while saving failed, yet it is stored: each save writes the whole current
    // list, so the later one also carries what the failed one could not. Second was added after it
    // and takes index 0.
    EXPECT_EQ(stored->at(1).name, u"First"_s);
}

// Categories: distinct texts, in code point order after NFC normalisation.
struct CategoryCase {
    const char *name;
    QStringList categories; // of the templates, in list order
    QStringList expected;
};

// Case variants sort by code point, so CODING precedes Coding because O (U+004F) is below o
// (U+006F). The decomposed e with accent composes to U+00E9 and sorts after f, though its raw
// first letter would come before it; the text is still returned as stored. U+1D400 begins with the
// unit 0xD835 in UTF-16, which is below 0xFF21, so comparing units as QString does would put it
// first, while by code point it is last.
const CategoryCase kCategoryCases[] = {
    {"UpperCaseSortsFirstAndCaseVariantsStaySeparate",
        {u"coding"_s, u"Coding"_s, u"coding"_s, u"CODING"_s},
        {u"CODING"_s, u"Coding"_s, u"coding"_s}},
    {"NotLocaleAware", {u"b"_s, u"a"_s, u"B"_s, u"\u00C9t\u00E9"_s, u"Zed"_s},
        {u"B"_s, u"Zed"_s, u"a"_s, u"b"_s, u"\u00C9t\u00E9"_s}},
    {"DecomposedAccentSortsAsItsComposedForm", {u"e\u0301t\u00E9"_s, u"f"_s},
        {u"f"_s, u"e\u0301t\u00E9"_s}},
    {"CharactersBeyondTheBasicPlaneSortLast", {QString::fromUcs4(U"\U0001D400"), u"\uFF21"_s},
        {u"\uFF21"_s, QString::fromUcs4(U"\U0001D400")}},
    {"EmptyCategoryFirst", {u"Writing"_s, QString()}, {QString(), u"Writing"_s}},
};

class Categories : public TempEnvTest, public ::testing::WithParamInterface<CategoryCase> { };

TEST_P(Categories, AreDistinctAndInCodePointOrder)
{
    PromptLibrary library;
    QList<PromptTemplate> list;
    for (const QString &category : GetParam().categories) {
        PromptTemplate t;
        t.category = category;
        list.append(t);
    }
    // Replaces the built-ins entirely, so their categories cannot show up in the result. Nothing
    // needs flushing, as categories() is expected to reflect the list in memory.
    library.setTemplates(list);
    EXPECT_EQ(library.categories(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Library, Categories, ::testing::ValuesIn(kCategoryCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
