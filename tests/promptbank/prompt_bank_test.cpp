/*
 * Drives a PromptBankView over a library in a temporary data folder and checks three things
 * against each other: what the widgets show, what the library holds in memory, and what is stored
 * on disk. A test usually fills the library with useTemplates(), calls open(), then acts through
 * simulated clicks, keys and context menus. The helpers look widgets up by object name, so
 * renaming one in the view breaks the tests. Inserted texts and close requests come back through
 * two callbacks into the fixture. open() has to run before any helper that reads the bank, and
 * disk contents are read through storedTemplates(), which flushes pending changes first.
 */
#include "PromptBankTesting.h"

#include "views/prompts/PromptBankView.h"
#include "views/prompts/PromptCard.h"
#include "views/prompts/PromptEditor.h"
#include "views/prompts/PromptGrid.h"
#include "views/prompts/PromptVariablesFill.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

using namespace promptbank;

// A bank over the fixture's library, with recorders for its two callbacks.
class PromptBankTest : public LibraryTest {
protected:
    // Calling this again replaces the previous bank with a fresh one, while `inserted` and
    // `closes` keep accumulating across both. Pointers to widgets of the old bank are dangling
    // afterwards.
    PromptBankView &open()
    {
        bank = std::make_unique<PromptBankView>(
            &library, &theme, [this](const QString &text) { inserted << text; },
            [this] { ++closes; }, nullptr, clock);
        bank->show();
        // Lets the pending show and layout events run, so that geometry, chips and cards are in
        // place before a test looks at them.
        QCoreApplication::processEvents();
        return *bank;
    }

    PromptGrid *grid() const { return bank->findChild<PromptGrid *>(u"promptGrid"_s); }
    // Reads the grid's filtered list rather than its cards, because cards exist just for the rows
    // near the view and would leave out templates further down.
    QStringList shown() const { return names(grid()->templates()); }
    QLineEdit *searchField() const { return bank->findChild<QLineEdit *>(u"searchEdit"_s); }
    QString count() const { return bank->findChild<QLabel *>(u"countBadge"_s)->text(); }
    bool emptyStateShown() const
    {
        return bank->findChild<QWidget *>(u"emptyState"_s)->isVisible();
    }

    // Returns the chips in the order a user reads them. findChildren() follows the object tree,
    // not the screen, hence the sort by x, which is meaningful because the chips share a parent's
    // coordinates. isHidden() drops chips that were explicitly hidden but keeps those that are
    // merely out of sight.
    QList<QAbstractButton *> chips() const
    {
        QList<QAbstractButton *> out;
        for (QAbstractButton *chip : bank->findChildren<QAbstractButton *>(u"categoryChip"_s)) {
            if (!chip->isHidden())
                out << chip;
        }
        std::sort(out.begin(), out.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
        return out;
    }
    QStringList chipLabels() const
    {
        QStringList out;
        for (QAbstractButton *chip : chips())
            out << chip->text();
        return out;
    }
    // Returns a list rather than one label so that a test can also detect no checked chip, or
    // several at once.
    QStringList checkedChips() const
    {
        QStringList out;
        for (QAbstractButton *chip : chips()) {
            if (chip->isChecked())
                out << chip->text();
        }
        return out;
    }
    // Matches the label exactly, including case and trailing blanks. It returns straight after the
    // click, so no chip pointer from the list is used once the view has reacted. A missing chip is
    // a non-fatal failure, and the test carries on.
    void clickChip(const QString &label)
    {
        for (QAbstractButton *chip : chips()) {
            if (chip->text() == label) {
                QTest::mouseClick(chip, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no chip " << label.toStdString();
    }

    // Finds a card among those currently built, so a template scrolled far out of view counts as
    // missing even though shown() lists it. With duplicate names the first card wins; tests that
    // act on a card by name therefore need distinct names.
    PromptCard *card(const QString &name) const
    {
        for (PromptCard *c : grid()->cards()) {
            if (c->promptTemplate().name == name)
                return c;
        }
        ADD_FAILURE() << "no card " << name.toStdString();
        return nullptr;
    }
    void clickCard(const QString &name)
    {
        PromptCard *c = card(name);
        ASSERT_TRUE(c);
        // Aims at the centre of cardRect(), the card's own area, which need not fill the whole
        // widget. The ASSERT above leaves just this helper when the card is missing, not the
        // calling test.
        QTest::mouseClick(c, Qt::LeftButton, {}, c->cardRect().center());
    }
    //! Opens the card's context menu and picks `item`.
    void chooseFromMenu(const QString &name, const QString &item)
    {
        PromptCard *c = card(name);
        ASSERT_TRUE(c);
        const QPoint pos = c->cardRect().center();
        // The event is sent directly and synchronously. This works because the card's handling
        // returns with the menu still open; a menu run with a blocking exec() would hang the test
        // here.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, c->mapToGlobal(pos));
        QCoreApplication::sendEvent(c, &event);
        auto *menu = bank->findChild<QMenu *>(u"promptCardMenu"_s);
        ASSERT_TRUE(menu);
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == item)
                chosen = action;
        }
        ASSERT_TRUE(chosen) << "no menu item " << item.toStdString();
        chosen->trigger();
        menu->close();
        // Deleted at once rather than later, so that the next lookup of `promptCardMenu` cannot
        // find this old menu instead of the new one.
        delete menu;
    }
    // Opens the menu just to read it, without triggering an action. Separators come back as "--",
    // so their position can be compared along with the texts.
    QStringList menuItems(const QString &name)
    {
        PromptCard *c = card(name);
        const QPoint pos = c->cardRect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, c->mapToGlobal(pos));
        QCoreApplication::sendEvent(c, &event);
        auto *menu = bank->findChild<QMenu *>(u"promptCardMenu"_s);
        QStringList out;
        for (QAction *action : menu->actions())
            out << (action->isSeparator() ? u"--"_s : action->text());
        menu->close();
        delete menu;
        return out;
    }

    // Destroyed before the library, theme and clock, since those are members of the base class.
    // The bank holds pointers to the first two, so this order matters.
    std::unique_ptr<PromptBankView> bank;
    QStringList inserted;
    int closes = 0;
};

// Several tests depend on details of this list: its five entries, "Summarize" at index 3, three
// templates in "Writing", and no template in "General". Check those tests before adding, moving or
// recategorising an entry.
const QList<PromptTemplate> kSearchLibrary = {
    makeTemplate(u"Code review"_s, u"Review the following code:"_s, u"Coding"_s, u"\U0001F41B"_s),
    makeTemplate(u"Blog post"_s, u"Write a {tone|engaging} blog post on {topic}."_s, u"Writing"_s),
    makeTemplate(
        u"Improve my writing"_s, u"Rewrite the text below, keeping my voice."_s, u"Writing"_s),
    makeTemplate(
        u"Summarize"_s, u"Summarize the following text in 5 bullet points."_s, u"Writing"_s),
    makeTemplate(
        u"Translate"_s, u"Translate to {language|English}: "_s, u"Language"_s, u"\U0001F30D"_s),
};

// `name` becomes part of the generated test name, so it must be unique and made of characters
// GoogleTest accepts there. `shown` lists the expected names in library order.
struct SearchCase {
    const char *name;
    QString typed;
    QStringList shown;
};

// The expectations follow from the texts in kSearchLibrary. "follow" hits "following" in the
// contents of "Code review" and "Summarize". "Writing" is the category of three templates, yet
// finds just "Improve my writing", whose name contains the word.
const SearchCase kSearchCases[] = {
    {"OnlyBlanksShowsEverything", u"   "_s,
        {u"Code review"_s, u"Blog post"_s, u"Improve my writing"_s, u"Summarize"_s,
            u"Translate"_s}},
    {"BlanksAroundTheWordAreIgnored", u"  review\t"_s, {u"Code review"_s}},
    {"CapitalsFindLowerCase", u"REVIEW"_s, {u"Code review"_s}},
    {"ContentIsSearchedWithoutWordBoundaries", u"follow"_s, {u"Code review"_s, u"Summarize"_s}},
    {"CategoryNameFindsOnlyNamesAndContents", u"Writing"_s, {u"Improve my writing"_s}},
    {"PlaceholdersAreSearchedAsText", u"{topic}"_s, {u"Blog post"_s}},
    {"EmojiIsNotSearched", u"\U0001F41B"_s, {}},
    {"NothingMatches", u"zebra"_s, {}},
};

class PromptBankSearch : public PromptBankTest,
                         public ::testing::WithParamInterface<SearchCase> { };

TEST_P(PromptBankSearch, ShowsTheMatchingTemplatesInLibraryOrder)
{
    useTemplates(kSearchLibrary);
    open();
    const QString &typed = GetParam().typed;
    // Qt Test types only Latin-1; anything else arrives as an input method would put it.
    if (std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.unicode() < 0x80; }))
        QTest::keyClicks(searchField(), typed);
    else
        searchField()->insert(typed);
    EXPECT_EQ(shown(), GetParam().shown);
    // The empty state has to be visible exactly when the search leaves nothing, so both directions
    // are checked by one comparison.
    EXPECT_EQ(emptyStateShown(), GetParam().shown.isEmpty());
    // The badge counts the whole library, whatever is shown.
    EXPECT_EQ(count(), u"5"_s);
}

INSTANTIATE_TEST_SUITE_P(Searches, PromptBankSearch, ::testing::ValuesIn(kSearchCases),
    [](const auto &info) { return std::string(info.param.name); });

// With no templates there are no categories, but the "All" chip is still there and checked. An
// empty library shows the same text as a search without matches.
TEST_F(PromptBankTest, EmptyLibrary)
{
    useTemplates({});
    open();
    EXPECT_EQ(count(), u"0"_s);
    EXPECT_EQ(chipLabels(), QStringList {u"All"_s});
    EXPECT_EQ(checkedChips(), QStringList {u"All"_s});
    EXPECT_TRUE(emptyStateShown());
    EXPECT_EQ(bank->findChild<QLabel *>(u"emptyText"_s)->text(), u"No prompts match"_s);
}

TEST_F(PromptBankTest, ClearButtonAppearsWithTextAndEmptiesTheSearch)
{
    useTemplates(kSearchLibrary);
    open();
    auto *clear = bank->findChild<QAbstractButton *>(u"clearSearchButton"_s);
    EXPECT_FALSE(clear->isVisible());
    QTest::keyClicks(searchField(), u"zebra"_s);
    EXPECT_TRUE(clear->isVisible());
    EXPECT_TRUE(emptyStateShown());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(searchField()->text(), QString());
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(shown().size(), 5);
}

// The search field ends up holding "  TEXT". Blanks alone leave the three "Writing" templates; the
// word then narrows them to two, since "Blog post" has no "text" in its name or content.
TEST_F(PromptBankTest, SearchWorksWithinTheChosenCategory)
{
    useTemplates(kSearchLibrary);
    open();
    clickChip(u"Writing"_s);
    QTest::keyClicks(searchField(), u"  "_s);
    EXPECT_EQ(shown(), (QStringList {u"Blog post"_s, u"Improve my writing"_s, u"Summarize"_s}));
    QTest::keyClicks(searchField(), u"TEXT"_s);
    EXPECT_EQ(shown(), (QStringList {u"Improve my writing"_s, u"Summarize"_s}));
}

// "Work", "work" and "Work " are three separate categories, and an empty category gets a chip with
// an empty label. The expected order is by character code: the empty string first, "Work" before
// its longer form "Work ", and capitals before small letters.
TEST_F(PromptBankTest, CategoryChipsAreExactAndCaseSensitive)
{
    useTemplates({
        makeTemplate(u"Upper"_s, u"u"_s, u"Work"_s),
        makeTemplate(u"Lower"_s, u"l"_s, u"work"_s),
        makeTemplate(u"Nameless category"_s, u"n"_s, QString()),
        makeTemplate(u"Spaced"_s, u"s"_s, u"Work "_s),
        makeTemplate(u"Upper again"_s, u"u2"_s, u"Work"_s),
    });
    open();
    // "All", then the distinct categories sorted, the empty one included.
    EXPECT_EQ(chipLabels(), (QStringList {u"All"_s, QString(), u"Work"_s, u"Work "_s, u"work"_s}));
    EXPECT_EQ(checkedChips(), QStringList {u"All"_s});

    const struct {
        QString chip;
        QStringList shown;
    } cases[] = {
        {u"Work"_s, {u"Upper"_s, u"Upper again"_s}},
        {u"work"_s, {u"Lower"_s}},
        {QString(), {u"Nameless category"_s}},
        {u"Work "_s, {u"Spaced"_s}},
        {u"All"_s, {u"Upper"_s, u"Lower"_s, u"Nameless category"_s, u"Spaced"_s, u"Upper again"_s}},
    };
    // Each click must replace the earlier selection, so exactly one chip is checked after it. The
    // badge stays at 5 because it ignores the filter.
    for (const auto &c : cases) {
        clickChip(c.chip);
        EXPECT_EQ(shown(), c.shown) << "chip '" << c.chip.toStdString() << "'";
        EXPECT_EQ(checkedChips(), QStringList {c.chip});
        EXPECT_EQ(count(), u"5"_s);
    }
}

// Deleting "Alone" removes the "Solo" chip, but the bank goes on filtering by "Solo". So no chip
// is checked and the grid is empty while the badge still counts 1; choosing "All" brings "Other"
// back.
TEST_F(PromptBankTest, DeletingTheLastTemplateOfTheChosenCategoryKeepsItsFilter)
{
    useTemplates({
        makeTemplate(u"Alone"_s, u"a"_s, u"Solo"_s),
        makeTemplate(u"Other"_s, u"o"_s, u"General"_s),
    });
    open();
    clickChip(u"Solo"_s);
    EXPECT_EQ(shown(), QStringList {u"Alone"_s});

    chooseFromMenu(u"Alone"_s, u"Delete"_s);
    EXPECT_EQ(chipLabels(), (QStringList {u"All"_s, u"General"_s}));
    EXPECT_TRUE(checkedChips().isEmpty());
    EXPECT_TRUE(emptyStateShown());
    EXPECT_EQ(count(), u"1"_s);

    clickChip(u"All"_s);
    EXPECT_EQ(shown(), QStringList {u"Other"_s});
}

TEST_F(PromptBankTest, CardMenuOffersItsItemsInOrder)
{
    useTemplates(kSearchLibrary);
    open();
    EXPECT_EQ(menuItems(u"Summarize"_s),
        (QStringList {u"Insert"_s, u"Edit\u2026"_s, u"Duplicate"_s, u"--"_s, u"Delete"_s}));
}

TEST_F(PromptBankTest, InsertingATemplateWithoutPlaceholdersHandsItsContentAtOnce)
{
    useTemplates(kSearchLibrary);
    open();
    clickCard(u"Code review"_s);
    EXPECT_EQ(inserted, QStringList {u"Review the following code:"_s});
    EXPECT_EQ(bank->fillForm(), nullptr);
    // Closing is the composer's business.
    EXPECT_TRUE(bank->isVisible());
    EXPECT_EQ(closes, 0);

    // The menu's Insert takes the same path as a click on the card. The bank is still open from
    // the first insertion, so several texts can be inserted in a row.
    chooseFromMenu(u"Summarize"_s, u"Insert"_s);
    EXPECT_EQ(inserted.last(), u"Summarize the following text in 5 bullet points."_s);
}

TEST_F(PromptBankTest, InsertingATemplateWithPlaceholdersGoesThroughTheForm)
{
    useTemplates(kSearchLibrary);
    open();

    // Cancelling the form inserts nothing.
    clickCard(u"Blog post"_s);
    ASSERT_TRUE(bank->fillForm());
    EXPECT_TRUE(bank->fillForm()->isVisible());
    EXPECT_TRUE(inserted.isEmpty());
    QTest::mouseClick(
        bank->fillForm()->findChild<QPushButton *>(u"cancelButton"_s), Qt::LeftButton);
    EXPECT_EQ(bank->fillForm(), nullptr);
    EXPECT_TRUE(inserted.isEmpty());

    // Filled in, the form hands the text over and closes; the bank stays.
    chooseFromMenu(u"Blog post"_s, u"Insert"_s);
    PromptVariablesFill *form = bank->fillForm();
    ASSERT_TRUE(form);
    const QList<QPlainTextEdit *> fields = form->findChildren<QPlainTextEdit *>(u"variableField"_s);
    ASSERT_EQ(fields.size(), 2);
    // Just the second field, for {topic}, is filled. The first is left blank, so {tone|engaging}
    // falls back to its default, and the result is "Write a engaging blog post on tides.", with
    // the surrounding text left as it was.
    QTest::keyClicks(fields.at(1), u"tides"_s);
    QTest::mouseClick(form->findChild<QPushButton *>(u"insertButton"_s), Qt::LeftButton);
    EXPECT_EQ(inserted, QStringList {u"Write a engaging blog post on tides."_s});
    EXPECT_EQ(bank->fillForm(), nullptr);
    // `form` is read after fillForm() has already become null, so the form object must outlive the
    // click that closes it; deleting it directly in the click handler would make this a dangling
    // pointer.
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(bank->isVisible());

    // Reopened, the form starts empty.
    clickCard(u"Blog post"_s);
    ASSERT_TRUE(bank->fillForm());
    for (QPlainTextEdit *field :
        bank->fillForm()->findChildren<QPlainTextEdit *>(u"variableField"_s))
        EXPECT_EQ(field->toPlainText(), QString());
}

// Runs on the templates the library starts with, as useTemplates() is not called. It needs at
// least three of them, because the one at index 2 is duplicated.
TEST_F(PromptBankTest, DuplicatePutsACopyFirstWithTheCurrentTime)
{
    // The built-in templates carry no mark: they are duplicated like any other.
    open();
    const QList<PromptTemplate> before = library.templates();
    const PromptTemplate third = before.at(2);
    // The clock moves on after the bank was opened, so a copy dated at opening time or carrying
    // the original's date would fail the comparison with `now`.
    clock.advance(3600);
    const Timestamp now = clock.peek();

    chooseFromMenu(third.name, u"Duplicate"_s);
    ASSERT_EQ(library.templates().size(), before.size() + 1);
    const PromptTemplate copy = library.templates().first();
    EXPECT_EQ(copy.name, third.name + u" copy"_s);
    EXPECT_EQ(copy.content, third.content);
    EXPECT_EQ(copy.emoji, third.emoji);
    EXPECT_EQ(copy.category, third.category);
    EXPECT_EQ(copy.createdAt, now);
    EXPECT_NE(copy.id, third.id);
    // Everything behind the copy must equal the old list, which shows that the original was
    // neither moved nor altered.
    EXPECT_EQ(library.templates().mid(1), before);
    EXPECT_EQ(count(), QString::number(before.size() + 1));

    chooseFromMenu(copy.name, u"Duplicate"_s);
    EXPECT_EQ(library.templates().first().name, third.name + u" copy copy"_s);
    EXPECT_EQ(storedTemplates(library), library.templates());
}

TEST_F(PromptBankTest, DeleteRemovesEveryTemplateWithThatIdAndWrites)
{
    PromptTemplate twin = makeTemplate(u"Twin"_s, u"t"_s);
    // Copying the struct copies its id as well, so the two twins differ in name but share an id.
    // Deleting one of them therefore takes both away, and five templates become three.
    PromptTemplate twinAgain = twin;
    twinAgain.name = u"Twin again"_s;
    useTemplates({makeTemplate(u"First"_s, u"1"_s), twin, makeTemplate(u"Middle"_s, u"m"_s),
        twinAgain, makeTemplate(u"Last"_s, u"l"_s)});
    open();
    chooseFromMenu(u"Twin"_s, u"Delete"_s);
    EXPECT_EQ(names(library.templates()), (QStringList {u"First"_s, u"Middle"_s, u"Last"_s}));
    EXPECT_EQ(shown(), names(library.templates()));
    EXPECT_EQ(storedTemplates(library), library.templates());
    EXPECT_EQ(count(), u"3"_s);
}

TEST_F(PromptBankTest, NewPromptIsAddedFirstOnlyWhenSavedAndDatedThen)
{
    useTemplates(kSearchLibrary);
    open();
    QTest::mouseClick(bank->findChild<QPushButton *>(u"newPromptButton"_s), Qt::LeftButton);
    PromptEditor *editor = bank->editor();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->promptTemplate().name, QString());
    EXPECT_EQ(editor->promptTemplate().content, QString());
    EXPECT_EQ(editor->promptTemplate().emoji, u"\u270D\uFE0F"_s);
    EXPECT_EQ(editor->promptTemplate().category, u"General"_s);
    // Opening the editor must not touch the library; the new template enters it on saving.
    EXPECT_EQ(library.templates(), kSearchLibrary);

    QTest::keyClicks(editor->findChild<QLineEdit *>(u"nameField"_s), u"Haiku"_s);
    QTest::keyClicks(editor->findChild<QPlainTextEdit *>(u"contentEditor"_s),
        u"Write a haiku about {subject}"_s);
    // Advanced between typing and saving, so that `savedAt` differs from the time the editor was
    // opened and the test can tell which of the two is stored.
    clock.advance(90);
    const Timestamp savedAt = clock.peek();
    QTest::mouseClick(editor->findChild<QPushButton *>(u"saveButton"_s), Qt::LeftButton);

    EXPECT_EQ(bank->editor(), nullptr);
    EXPECT_FALSE(editor->isVisible());
    ASSERT_EQ(library.templates().size(), kSearchLibrary.size() + 1);
    const PromptTemplate added = library.templates().first();
    EXPECT_EQ(added.name, u"Haiku"_s);
    EXPECT_EQ(added.content, u"Write a haiku about {subject}"_s);
    EXPECT_EQ(added.category, u"General"_s);
    EXPECT_EQ(added.createdAt, savedAt);
    EXPECT_EQ(library.templates().mid(1), kSearchLibrary);
    EXPECT_EQ(storedTemplates(library), library.templates());
    EXPECT_EQ(shown().first(), u"Haiku"_s);
    // No template in kSearchLibrary is in "General", so this chip can come just from the template
    // that was added.
    EXPECT_TRUE(chipLabels().contains(u"General"_s));
}

// Edits "Summarize", at index 3, and expects it back at the same index with nothing but its emoji
// changed.
TEST_F(PromptBankTest, SavingAnEditedTemplateKeepsItsPlaceIdAndDate)
{
    useTemplates(kSearchLibrary);
    open();
    const PromptTemplate original = library.templates().at(3);
    chooseFromMenu(original.name, u"Edit\u2026"_s);
    PromptEditor *editor = bank->editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->promptTemplate(), original);

    // Only the icon changes.
    for (QAbstractButton *button : editor->findChildren<QAbstractButton *>(u"emojiButton"_s)) {
        // If no button carries this emoji, nothing is clicked here and the loop stays silent; the
        // comparison with `expected` below then fails, since the original has a different emoji.
        if (button->text() == u"\U0001F680"_s)
            QTest::mouseClick(button, Qt::LeftButton);
    }
    // Moves the time on so that a save which wrongly renewed the creation date would show up as a
    // difference from `original`.
    clock.advance(500);
    QTest::mouseClick(editor->findChild<QPushButton *>(u"saveButton"_s), Qt::LeftButton);

    PromptTemplate expected = original;
    expected.emoji = u"\U0001F680"_s;
    ASSERT_EQ(library.templates().size(), kSearchLibrary.size());
    EXPECT_EQ(library.templates().at(3), expected);
    EXPECT_EQ(storedTemplates(library), library.templates());
    EXPECT_EQ(card(original.name)->promptTemplate(), expected);
    EXPECT_EQ(bank->editor(), nullptr);
}

// The typed text must stay in the editor. Reading the stored templates flushes the library first,
// so a change still waiting to be written would be noticed too.
TEST_F(PromptBankTest, CancellingTheEditorChangesNothing)
{
    useTemplates(kSearchLibrary);
    open();
    chooseFromMenu(u"Translate"_s, u"Edit\u2026"_s);
    PromptEditor *editor = bank->editor();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor->findChild<QLineEdit *>(u"nameField"_s), u" more"_s);
    QTest::mouseClick(editor->findChild<QPushButton *>(u"cancelButton"_s), Qt::LeftButton);
    EXPECT_EQ(bank->editor(), nullptr);
    EXPECT_EQ(library.templates(), kSearchLibrary);
    EXPECT_EQ(storedTemplates(library), kSearchLibrary);
}

TEST_F(PromptBankTest, EscapeAndTheCloseButtonAskToClose)
{
    useTemplates(kSearchLibrary);
    open();
    QTest::keyClicks(searchField(), u"code"_s);
    // Escape closes the bank even though the search field holds text; it does not just clear the
    // search. The bank hides itself in addition to calling the callback.
    QTest::keyClick(searchField(), Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(bank->isVisible());

    // Replaces the hidden bank with a new one. `closes` is not reset, which is why the close
    // button brings it to 2.
    open();
    // A new sheet starts with an empty search and every category.
    EXPECT_EQ(searchField()->text(), QString());
    EXPECT_EQ(checkedChips(), QStringList {u"All"_s});
    QTest::mouseClick(bank->findChild<QAbstractButton *>(u"closeButton"_s), Qt::LeftButton);
    EXPECT_EQ(closes, 2);
    EXPECT_TRUE(inserted.isEmpty());
}

// "code" leaves a single match, "Code review", and even then Return neither inserts it nor closes
// the bank.
TEST_F(PromptBankTest, ReturnInTheSearchFieldOpensNothing)
{
    useTemplates(kSearchLibrary);
    open();
    QTest::keyClicks(searchField(), u"code"_s);
    QTest::keyClick(searchField(), Qt::Key_Return);
    EXPECT_EQ(bank->editor(), nullptr);
    EXPECT_TRUE(bank->isVisible());
    EXPECT_TRUE(inserted.isEmpty());
}

TEST_F(PromptBankTest, AFailedWriteIsShownAndTheNextChangeWritesAgain)
{
    useTemplates(kSearchLibrary);
    open();
    auto *error = bank->findChild<QLabel *>(u"writeError"_s);
    EXPECT_FALSE(error->isVisible());

    // Something in the way of the file.
    const QString path = AppPaths::dataFile(PromptLibrary::fileName());
    // The file exists at this point because useTemplates() flushed it. A directory of the same
    // name then takes its place, so the next write of the file fails.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    chooseFromMenu(u"Summarize"_s, u"Duplicate"_s);
    EXPECT_EQ(library.templates().first().name, u"Summarize copy"_s);
    // Forces the pending write now, so the error can be checked without waiting. The duplicate is
    // already in memory and stays there although the write fails.
    library.flush();
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().contains(u"prompts.json"_s)) << error->text().toStdString();

    // With the directory gone, the next change writes the whole list. The stored file then also
    // holds "Summarize copy", the change whose own write had failed, and the error disappears.
    ASSERT_TRUE(QDir(path).removeRecursively());
    chooseFromMenu(u"Code review"_s, u"Delete"_s);
    library.flush();
    EXPECT_FALSE(error->isVisible());
    EXPECT_EQ(storedTemplates(library), library.templates());
    EXPECT_EQ(names(storedTemplates(library)).first(), u"Summarize copy"_s);
}

TEST_F(PromptBankTest, CardsAreBuiltForTheRowsInView)
{
    QList<PromptTemplate> many;
    for (int i = 0; i < 90; ++i)
        many << makeTemplate(u"Prompt %1"_s.arg(i), u"Body %1"_s.arg(i));
    useTemplates(many);
    open();
    // The limits below depend on this: 90 templates in 3 columns make 30 rows, and fewer than 30
    // cards means that less than a third of them have been built.
    ASSERT_EQ(grid()->columnCount(), 3);
    EXPECT_LT(grid()->cards().size(), 30);
    EXPECT_TRUE(card(u"Prompt 0"_s));

    auto *scroll = bank->findChild<QScrollArea *>(u"gridScroll"_s);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // Gives the grid a chance to react to the new scroll position and build the cards of the last
    // rows before they are looked up.
    QCoreApplication::processEvents();
    EXPECT_LT(grid()->cards().size(), 30);
    PromptCard *last = card(u"Prompt 89"_s);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->isVisible());
    // The last card lies inside the viewport.
    const QRect inViewport(
        last->mapTo(scroll->viewport(), last->cardRect().topLeft()), last->cardRect().size());
    // The card's rectangle is translated into viewport coordinates first. Being visible in Qt's
    // sense is not enough, since a widget scrolled out of the viewport still reports isVisible().
    EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport));

    QTest::mouseClick(last, Qt::LeftButton, {}, last->cardRect().center());
    EXPECT_EQ(inserted, QStringList {u"Body 89"_s});
}

// Saves a filled and an empty view of the bank in both colour schemes. The test checks that each
// screenshot was saved but does not compare the pictures with a reference. The first eight default
// templates must include one in "Coding", or clickChip() reports a failure.
TEST_F(PromptBankTest, Screenshots)
{
    QList<PromptTemplate> templates = PromptLibrary::defaults().mid(0, 8);
    templates[1].content = u"Review the following code. Point out bugs, security issues and "
                           "improvements, ordered by severity, and explain each one with a short "
                           "example of the fix, keeping the style of the surrounding code."_s;
    useTemplates(templates);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        // Set before open(), so that the new bank is built under this scheme's palette. The
        // previous palette returns at the end of each pass.
        const ScopedScheme palette(scheme, theme.accent());
        const QString suffix = scheme == ColorScheme::light ? u"light"_s : u"dark"_s;
        open();
        clickChip(u"All"_s);
        PromptCard *hovered = card(templates[1].name);
        ASSERT_TRUE(hovered);
        QTest::mouseMove(hovered, hovered->cardRect().center());
        // Hovering is awaited rather than assumed after the mouse move, with a generous limit for
        // slow machines. The short spin afterwards lets the hover look settle before the picture
        // is taken.
        EXPECT_TRUE(testsupport::waitUntil([&] { return hovered->isHovering(); }, 30s));
        testsupport::spin(200ms);
        EXPECT_FALSE(testsupport::saveScreenshot(bank.get(), u"prompt-bank-"_s + suffix).isEmpty());

        clickChip(u"Coding"_s);
        QTest::keyClicks(searchField(), u"nothing like this"_s);
        EXPECT_FALSE(
            testsupport::saveScreenshot(bank.get(), u"prompt-bank-empty-"_s + suffix).isEmpty());
    }
}

} // namespace
