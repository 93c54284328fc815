/*
 * Drives the prompt editor through its child widgets, found by object name, and compares what they
 * show with the template the editor reports. Each test opens an editor through the fixture, whose
 * callbacks only record saves and cancels, so a template handed over can be told from one merely
 * edited. Tests that depend on the stored categories fill the library before opening, since the
 * category picker merges them with the edited template's own. The last test renders the editor in
 * both colour schemes and checks only that a screenshot came back.
 */
#include "PromptBankTesting.h"

#include "views/prompts/PromptEditor.h"
#include "views/prompts/VariableChip.h"
#include "views/widgets/ClampedText.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

using namespace promptbank;

// The second code unit, U+FE0F, asks for the colour form of the pen. Button texts and titles are
// compared with both units, so neither can be dropped.
const QString kPen = u"\u270D\uFE0F"_s;

// An editor with recorders for its two callbacks.
class PromptEditorTest : public LibraryTest {
protected:
    // May be called several times in one test: each call replaces the editor, so widget pointers
    // taken from the earlier one must not be used afterwards. The recorders are not reset and keep
    // adding up.
    PromptEditor &open(const PromptTemplate &tmpl)
    {
        editor = std::make_unique<PromptEditor>(
            tmpl, &library, theme.accent(), [this](const PromptTemplate &t) { saved << t; },
            [this] { ++cancels; });
        editor->show();
        // Delivers the pending show and layout events, so that tests can read positions and sizes
        // straight away.
        QCoreApplication::processEvents();
        return *editor;
    }
    //! A template as "New Prompt" makes it.
    static PromptTemplate fresh()
    {
        PromptTemplate t;
        t.emoji = u"\u270D\uFE0F"_s;
        t.category = u"General"_s;
        return t;
    }

    // Uses EXPECT because a fatal ASSERT cannot leave a function that returns a value. The object
    // name is printed, so a renamed widget is easy to spot in the failure.
    template <typename T> T *child(const QString &name) const
    {
        T *found = editor->findChild<T *>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    QString title() const { return child<QLabel>(u"editorTitle"_s)->text(); }
    QLineEdit *nameField() const { return child<QLineEdit>(u"nameField"_s); }
    QLineEdit *newCategoryField() const { return child<QLineEdit>(u"newCategoryField"_s); }
    QPlainTextEdit *contentEditor() const { return child<QPlainTextEdit>(u"contentEditor"_s); }
    QComboBox *picker() const { return child<QComboBox>(u"categoryPicker"_s); }
    QPushButton *saveButton() const { return child<QPushButton>(u"saveButton"_s); }
    QStringList pickerEntries() const
    {
        QStringList out;
        for (int i = 0; i < picker()->count(); ++i)
            out << picker()->itemText(i);
        return out;
    }
    // Returns every checked button rather than the first, so a test also notices when none is
    // checked or when an old choice stays checked beside the new one.
    QStringList selectedEmoji() const
    {
        QStringList out;
        for (QAbstractButton *b : editor->findChildren<QAbstractButton *>(u"emojiButton"_s)) {
            if (b->isChecked())
                out << b->text();
        }
        return out;
    }
    // One inner list per listed variable: the name alone, or the name and "= default". Chips that
    // were explicitly hidden are skipped, as they no longer stand for a variable.
    QList<QStringList> chips() const
    {
        QList<QStringList> out;
        for (VariableChip *chip : editor->findChildren<VariableChip *>(u"variableChip"_s)) {
            if (!chip->isHidden())
                out << chip->texts();
        }
        return out;
    }
    // isVisible() is true only if the parents are shown too, so this and the next check rely on
    // open() having shown the editor.
    bool hintShown() const { return child<QLabel>(u"variablesHint"_s)->isVisible(); }
    bool variablesShown() const { return child<QLabel>(u"variablesCaption"_s)->isVisible(); }
    QString preview() const { return child<ClampedLabel>(u"previewText"_s)->text(); }

    std::unique_ptr<PromptEditor> editor;
    // Grows by one for each save, so a size of 1 proves that a click saved exactly once.
    QList<PromptTemplate> saved;
    int cancels = 0;
};

TEST_F(PromptEditorTest, AFreshTemplate)
{
    useTemplates({makeTemplate(u"A"_s, u"a"_s, u"Coding"_s)});
    open(fresh());
    EXPECT_EQ(title(), u"New Prompt"_s);
    EXPECT_EQ(selectedEmoji(), QStringList {kPen});
    // A category no stored template has yet is still offered, and chosen.
    EXPECT_EQ(pickerEntries(), (QStringList {u"Coding"_s, u"General"_s}));
    EXPECT_EQ(picker()->currentText(), u"General"_s);
    EXPECT_TRUE(hintShown());
    EXPECT_FALSE(variablesShown());
    EXPECT_EQ(child<QLabel>(u"variablesHint"_s)->text(),
        u"Tip: write {variable} or {variable|default} to create fill-in fields shown at "
        "insert time."_s);
    // Without content the preview is a lone ellipsis.
    EXPECT_EQ(preview(), u"\u2026"_s);
    EXPECT_FALSE(saveButton()->isEnabled());
}

TEST_F(PromptEditorTest, OffersTheTwentyIconsInOrder)
{
    open(fresh());
    QStringList shown;
    for (QAbstractButton *b : editor->findChildren<QAbstractButton *>(u"emojiButton"_s))
        shown << b->text();
    EXPECT_EQ(shown, PromptEditor::emojiChoices());
    // Guards first() and last() below, and fixes the count independently of emojiChoices(), which
    // the widget and the test would otherwise share unnoticed.
    ASSERT_EQ(shown.size(), 20);
    EXPECT_EQ(shown.first(), kPen);
    EXPECT_EQ(shown.last(), u"\U0001F9FE"_s);

    QAbstractButton *rocket = nullptr;
    // Looks the button up by its text, so this part does not depend on the order checked above.
    for (QAbstractButton *b : editor->findChildren<QAbstractButton *>(u"emojiButton"_s)) {
        if (b->text() == u"\U0001F680"_s)
            rocket = b;
    }
    ASSERT_TRUE(rocket);
    QTest::mouseClick(rocket, Qt::LeftButton);
    EXPECT_EQ(editor->promptTemplate().emoji, u"\U0001F680"_s);
    // A list of exactly one entry shows that the pen, checked at the start, was released.
    EXPECT_EQ(selectedEmoji(), QStringList {u"\U0001F680"_s});
}

TEST_F(PromptEditorTest, IconsFitTheSheetInTwoRowsWhateverTheTemplatesEmoji)
{
    // An empty emoji once made the colour emoji font report a form thousands of pixels wide.
    for (const QString &emoji : {kPen, QString(), u"\U0001F9D2"_s}) {
        PromptTemplate t = fresh();
        t.emoji = emoji;
        open(t);
        // Collects the distinct vertical positions, so its size is the number of rows.
        QList<int> rows;
        for (QAbstractButton *b : editor->findChildren<QAbstractButton *>(u"emojiButton"_s)) {
            if (!rows.contains(b->y()))
                rows << b->y();
            // Maps the button's right edge into the editor's coordinates, since x() alone would be
            // relative to the button's direct parent.
            EXPECT_LE(b->mapTo(editor.get(), QPoint(b->width(), 0)).x(), PromptEditor::kWidth);
        }
        EXPECT_EQ(rows.size(), 2) << "emoji '" << emoji.toStdString() << "'";
        // Of the three emoji only the pen is among the choices. The other two must leave every
        // button unchecked rather than fall back to some default.
        EXPECT_EQ(selectedEmoji().size(), emoji == kPen ? 1 : 0);
    }
}

TEST_F(PromptEditorTest, TitleFollowsTheNameUntrimmed)
{
    open(fresh());
    QTest::keyClicks(nameField(), u"   "_s);
    // The separating blank and the three typed ones make four. A name of blanks alone therefore
    // counts as a name for the title, while the check after typing content shows that it does not
    // count for saving.
    EXPECT_EQ(title(), kPen + u"    "_s);
    QTest::keyClicks(contentEditor(), u"text"_s);
    EXPECT_FALSE(saveButton()->isEnabled());

    nameField()->clear();
    QTest::keyClicks(nameField(), u"Haiku"_s);
    EXPECT_EQ(title(), kPen + u" Haiku"_s);
    EXPECT_TRUE(saveButton()->isEnabled());
    nameField()->clear();
    EXPECT_EQ(title(), u"New Prompt"_s);
}

TEST_F(PromptEditorTest, SaveNeedsANameAndContentBeyondSpacesAndTabs)
{
    // Only spaces and tabs are ignored when deciding whether a field is filled. Two line breaks
    // are therefore enough as content, while a single tab is not enough as a name.
    const struct {
        const char *why;
        QString name, content;
        bool enabled;
    } cases[] = {
        {"both filled", u"N"_s, u"C"_s, true},
        {"content only line breaks", u"N"_s, u"\n\n"_s, true},
        {"content only spaces and tabs", u"N"_s, u" \t "_s, false},
        {"name only a tab", u"\t"_s, u"C"_s, false},
        {"name empty", QString(), u"C"_s, false},
        {"content empty", u"N"_s, QString(), false},
    };
    for (const auto &c : cases) {
        PromptTemplate t = fresh();
        t.name = c.name;
        t.content = c.content;
        // The values come in with the template instead of being typed, so this checks the button's
        // state right after opening, before any edit signal.
        open(t);
        EXPECT_EQ(saveButton()->isEnabled(), c.enabled) << c.why;
    }
}

TEST_F(PromptEditorTest, VariablesAreListedInOrderOnce)
{
    open(fresh());
    // {concept} occurs twice but gets one chip, at its first place; {audience|a beginner} follows
    // with its default as a second text.
    QTest::keyClicks(
        contentEditor(), u"Explain {concept} for {audience|a beginner} and {concept}"_s);
    EXPECT_TRUE(variablesShown());
    EXPECT_FALSE(hintShown());
    EXPECT_EQ(chips(), (QList<QStringList> {{u"concept"_s}, {u"audience"_s, u"= a beginner"_s}}));
    // The preview keeps placeholders as written instead of putting in their defaults, and ends
    // with U+2038 after the text.
    EXPECT_EQ(preview(), u"Explain {concept} for {audience|a beginner} and {concept}\u2038"_s);

    // Replaces the whole text at once. The chips must match the new text alone, with nothing left
    // of concept and audience.
    contentEditor()->setPlainText(u"Say {a|x} then {b}"_s);
    EXPECT_EQ(chips(), (QList<QStringList> {{u"a"_s, u"= x"_s}, {u"b"_s}}));

    // With the last placeholder gone, the hint has to come back and the caption has to go.
    contentEditor()->setPlainText(u"No fields"_s);
    EXPECT_TRUE(chips().isEmpty());
    EXPECT_TRUE(hintShown());
    EXPECT_FALSE(variablesShown());
}

TEST_F(PromptEditorTest, ANewCategoryIsTrimmedAndSelected)
{
    useTemplates(
        {makeTemplate(u"A"_s, u"a"_s, u"Coding"_s), makeTemplate(u"B"_s, u"b"_s, u"Writing"_s)});
    PromptTemplate t = makeTemplate(u"Mine"_s, u"c"_s, u"Writing"_s);
    open(t);
    EXPECT_EQ(pickerEntries(), (QStringList {u"Coding"_s, u"Writing"_s}));

    // Only blanks: nothing changes.
    QTest::keyClicks(newCategoryField(), u"  \t"_s);
    EXPECT_EQ(editor->promptTemplate().category, u"Writing"_s);

    newCategoryField()->clear();
    QTest::keyClicks(newCategoryField(), u"  Research  "_s);
    EXPECT_EQ(editor->promptTemplate().category, u"Research"_s);
    // Each keystroke changes the category, passing through "R", "Re" and so on. Only the final
    // name may be in the picker, sorted among the stored ones, so the partial names must leave no
    // entries behind.
    EXPECT_EQ(pickerEntries(), (QStringList {u"Coding"_s, u"Research"_s, u"Writing"_s}));
    EXPECT_EQ(picker()->currentText(), u"Research"_s);

    // Emptying the field keeps the category.
    newCategoryField()->clear();
    EXPECT_EQ(editor->promptTemplate().category, u"Research"_s);

    // A picked entry wins until the next keystroke in the field.
    QTest::keyClicks(newCategoryField(), u"Ideas"_s);
    // Setting the index from code does not emit activated(), which Qt keeps for a user's choice,
    // so the signal is sent by hand on the next line.
    picker()->setCurrentIndex(0);
    Q_EMIT picker()->activated(0);
    EXPECT_EQ(editor->promptTemplate().category, u"Coding"_s);
    EXPECT_EQ(newCategoryField()->text(), u"Ideas"_s);
    // The typed category is offered only while the template uses it: after picking Coding, neither
    // Research nor Ideas remains, although the field still reads "Ideas".
    EXPECT_EQ(pickerEntries(), (QStringList {u"Coding"_s, u"Writing"_s}));
    // The field kept its text, so one more character makes the whole "Ideas!" the category again.
    QTest::keyClicks(newCategoryField(), u"!"_s);
    EXPECT_EQ(editor->promptTemplate().category, u"Ideas!"_s);

    saveButton()->click();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().category, u"Ideas!"_s);
}

TEST_F(PromptEditorTest, AnEmptyCategoryIsAnEntryOfItsOwn)
{
    useTemplates({makeTemplate(u"A"_s, u"a"_s, u"Coding"_s)});
    open(makeTemplate(u"Blank"_s, u"b"_s, QString()));
    EXPECT_EQ(pickerEntries(), (QStringList {QString(), u"Coding"_s}));
    // Checks the index because currentText() would be empty as well if nothing were selected,
    // where the index is -1.
    EXPECT_EQ(picker()->currentIndex(), 0);
}

TEST_F(PromptEditorTest, PickerFollowsTheLibrary)
{
    useTemplates({makeTemplate(u"A"_s, u"a"_s, u"Coding"_s)});
    open(fresh());
    QList<PromptTemplate> more = library.templates();
    more << makeTemplate(u"B"_s, u"b"_s, u"Art"_s);
    // Changes the library while the editor is open. Art sorts to the front and moves General from
    // index 1 to 2, so the selection has to follow the text and not the index.
    library.setTemplates(more);
    EXPECT_EQ(pickerEntries(), (QStringList {u"Art"_s, u"Coding"_s, u"General"_s}));
    EXPECT_EQ(picker()->currentText(), u"General"_s);
}

TEST_F(PromptEditorTest, SaveHandsOverTheTemplateAsEdited)
{
    PromptTemplate original = makeTemplate(u"Old"_s, u"old"_s, u"Coding"_s);
    // A distinctive value for something these edits do not touch: it has to come back unchanged in
    // the saved template.
    original.createdAt = Timestamp {123.5};
    open(original);
    nameField()->clear();
    QTest::keyClicks(nameField(), u" Spaced name "_s);
    contentEditor()->clear();
    QTest::keyClicks(contentEditor(), u"  keep {x}  "_s);
    QTest::mouseClick(saveButton(), Qt::LeftButton);

    ASSERT_EQ(saved.size(), 1);
    // Starts from the original so that only name and content may differ. Both keep their outer
    // blanks, unlike a typed category, which is trimmed.
    PromptTemplate expected = original;
    expected.name = u" Spaced name "_s;
    expected.content = u"  keep {x}  "_s;
    EXPECT_EQ(saved.first(), expected);
    EXPECT_EQ(cancels, 0);
    // Closing is the caller's business.
    EXPECT_TRUE(editor->isVisible());
}

TEST_F(PromptEditorTest, KeysNeitherSaveNorCancel)
{
    PromptTemplate t = makeTemplate(u"Name"_s, u"Body"_s);
    open(t);
    QTest::keyClick(nameField(), Qt::Key_Return);
    QTest::keyClick(nameField(), Qt::Key_Escape);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(editor->isVisible());

    // Return in the text is a line break.
    contentEditor()->moveCursor(QTextCursor::End);
    // The cursor was moved to the end first, so the break lands after "Body" and not before it.
    QTest::keyClick(contentEditor(), Qt::Key_Return);
    EXPECT_EQ(editor->promptTemplate().content, u"Body\n"_s);

    QTest::mouseClick(child<QPushButton>(u"cancelButton"_s), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(PromptEditorTest, PreviewShowsAtMostFourLines)
{
    PromptTemplate t = fresh();
    t.name = u"Long"_s;
    t.content = u"one\ntwo\nthree\nfour\nfive"_s;
    open(t);
    const QStringList lines = child<ClampedLabel>(u"previewText"_s)->shownLines();
    // Five paragraphs have to come down to four lines. The check is fatal because first() and
    // last() need a list that is not empty.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.first(), u"one"_s);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
}

TEST_F(PromptEditorTest, Screenshots)
{
    useTemplates(PromptLibrary::defaults());
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        // Has to be in place before open(), so that the editor is both built and drawn under this
        // scheme, and has to live until the screenshots are taken.
        const ScopedScheme palette(scheme, theme.accent());
        const QString suffix = scheme == ColorScheme::light ? u"light"_s : u"dark"_s;
        // Needs at least eleven default templates, as at() does not accept an index past the end.
        open(PromptLibrary::defaults().at(10));
        EXPECT_FALSE(
            testsupport::saveScreenshot(editor.get(), u"prompt-editor-"_s + suffix).isEmpty());
        open(fresh());
        EXPECT_FALSE(
            testsupport::saveScreenshot(editor.get(), u"prompt-editor-new-"_s + suffix).isEmpty());
    }
}

} // namespace
