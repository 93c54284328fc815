/*
 * Drives the memory settings pane and the suggestion banner as a user would, and checks the rules
 * that order, filter and enable things in the pane. The rules are tested first as plain functions
 * on lists of facts. MemoryPaneTest then makes one pane over the fixture's service, a conversation
 * store for the folders and a theme; its tests act through clicks, keys or the service itself and
 * compare what the widgets show with what the service holds. The pane must exist no longer than
 * the objects it points to. The last test does the same for the banner, which follows the
 * service's suggestions.
 */
#include "FileMode.h"
#include "MemoryFixture.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "services/store/ConversationStore.h"
#include "theme/ThemeManager.h"
#include "views/main/MemoryBanner.h"
#include "views/settings/MemoryRowList.h"
#include "views/settings/MemorySettingsView.h"
#include "views/settings/SettingsForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using namespace memorytest;

// Makes a fact without a service, so that a test can choose its date and use count freely. Fields
// not named here keep their defaults.
MemoryItem item(const QString &text, MemoryKind kind, double createdAt, int useCount = 0)
{
    MemoryItem m;
    m.text = text;
    m.kind = kind;
    m.createdAt = Timestamp {createdAt};
    m.useCount = useCount;
    return m;
}

QStringList textsOf(const QList<MemoryItem> &items)
{
    QStringList out;
    for (const MemoryItem &m : items)
        out.append(m.text);
    return out;
}

TEST(MemoryPaneRules, ProfileFirstThenNewestAndSearchIgnoresCaseAndSurroundingSpaces)
{
    // By the rules the profiles come first, dated 5 and 1, then the others by date: 30, 20, 20,
    // 10. "Equal A" and "Equal B" share a date and keep the order they have here.
    const QList<MemoryItem> items {
        item(u"Old memory"_s, MemoryKind::memory, 10),
        item(u"Old profile"_s, MemoryKind::profile, 1),
        item(u"New project"_s, MemoryKind::project, 30),
        item(u"Equal A"_s, MemoryKind::memory, 20),
        item(u"Equal B"_s, MemoryKind::memory, 20),
        item(u"New profile"_s, MemoryKind::profile, 5),
    };
    struct Case {
        const char *name;
        QString search;
        QStringList shown;
    };
    // A search of blanks counts as none. "  OLD " is trimmed and compared without case, so it
    // finds "Old profile" and "Old memory", still in the pane's order.
    const Case cases[] = {
        {"no search", {},
            {u"New profile"_s, u"Old profile"_s, u"New project"_s, u"Equal A"_s, u"Equal B"_s,
                u"Old memory"_s}},
        {"spaces only", u"  \t "_s,
            {u"New profile"_s, u"Old profile"_s, u"New project"_s, u"Equal A"_s, u"Equal B"_s,
                u"Old memory"_s}},
        {"case and spaces", u"  OLD "_s, {u"Old profile"_s, u"Old memory"_s}},
        {"no match", u"zzz"_s, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(textsOf(MemoryPaneRules::filtered(items, c.search)), c.shown) << c.name;
}

TEST(MemoryPaneRules, EnableRulesAndTexts)
{
    const QUuid folder = QUuid::createUuid();
    EXPECT_TRUE(MemoryPaneRules::canAdd(u"x"_s, MemoryKind::memory, std::nullopt));
    EXPECT_FALSE(MemoryPaneRules::canAdd(u" \t "_s, MemoryKind::memory, std::nullopt));
    // A project fact can be added only once a folder is chosen; a plain memory needs none.
    EXPECT_FALSE(MemoryPaneRules::canAdd(u"x"_s, MemoryKind::project, std::nullopt));
    EXPECT_TRUE(MemoryPaneRules::canAdd(u"x"_s, MemoryKind::project, folder));
    EXPECT_FALSE(MemoryPaneRules::canSave(u"   "_s));
    // The rule for saving an edit is looser than the one for adding: a text of spaces is refused,
    // but one of line breaks passes.
    EXPECT_TRUE(MemoryPaneRules::canSave(u"\n\n"_s));
    // The use count appears in the line only once a fact has been used: 0 leaves it out, 1 gives
    // "used 1×".
    EXPECT_FALSE(
        MemoryPaneRules::metaLine(item(u"a"_s, MemoryKind::memory, 0)).contains(u"used"_s));
    EXPECT_TRUE(MemoryPaneRules::metaLine(item(u"a"_s, MemoryKind::memory, 0, 1))
                    .endsWith(u"used 1\u00d7"_s));
    // The number is put in as it is; there is no separate wording for a single fact.
    EXPECT_EQ(MemoryPaneRules::eraseTitle(1), u"Permanently erase all 1 memories?"_s);
}

class MemoryPaneTest : public MemoryTest {
protected:
    //! The pane, shown as the settings window shows its current tab.
    MemorySettingsView &pane()
    {
        // The pane is made at the first call, so a test can prepare folders, facts or files before
        // the pane reads them. Later calls return the same pane.
        if (!m_pane) {
            m_pane = std::make_unique<MemorySettingsView>(&memory(), &store, &theme);
            m_pane->resize(640, 900);
            m_pane->show();
        }
        return *m_pane;
    }

    //! Clicks `button` of the stored list's row `row` as a user does.
    void click(int row, MemoryRowList::Button button)
    {
        MemoryRowList *list = pane().storedList();
        const QRect box = list->buttonRect(row, button);
        // A failed ASSERT leaves only this helper, not the test that called it; the test runs on
        // with no click made.
        ASSERT_FALSE(box.isEmpty()) << "no row " << row;
        QTest::mouseClick(list, Qt::LeftButton, {}, box.center());
    }

    //! What the stored list shows, a line per row.
    QStringList shownRows()
    {
        QStringList out;
        MemoryRowList *list = pane().storedList();
        for (qsizetype r = 0; r < list->count(); ++r)
            out << rowLine(list->item(r));
        return out;
    }
    // Joins text, pin and meta line into one string, so that comparing rows also catches a pin or
    // a use count that the list failed to refresh.
    static QString rowLine(const MemoryItem &item)
    {
        return item.text + (item.pinned ? u" [pinned] "_s : u" "_s)
            + MemoryPaneRules::metaLine(item);
    }
    //! The rows the pane's rules make of the service's facts now.
    QStringList expectedRows()
    {
        // Reads the search field as it stands, so the same comparison holds with and without a
        // search.
        QStringList out;
        for (const MemoryItem &item :
            MemoryPaneRules::filtered(memory().items(), pane().searchField()->text()))
            out << rowLine(item);
        return out;
    }

    //! Rows measured once the pane's layout has settled at its width.
    quint64 settledMeasures()
    {
        // The first pass can post further layout events, which the second one handles.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        MemoryRowList *list = pane().storedList();
        // Asks for the height at the present width, so that rows still waiting to be measured are
        // counted now. The count only grows over the life of the list; tests compare differences.
        list->heightForWidth(list->width());
        return list->measuredRows();
    }

    // The pane points to the service, the store and the theme, so it goes while they still exist.
    void TearDown() override { m_pane.reset(); }

    ConversationStore store {Clock::system()};
    ThemeManager theme;
    // Declared after the store and the theme: members are destroyed in reverse order, which keeps
    // the pane from outliving them.
    std::unique_ptr<MemorySettingsView> m_pane;
};

TEST_F(MemoryPaneTest, AddRowFollowsKindFolderAndText)
{
    // The folder is there before the pane is made, so the picker offers it from the start, at
    // index 1 after the "Choose folder…" entry.
    const ChatFolder folder = *store.addFolder(u"Atlas"_s, std::nullopt);
    MemorySettingsView &p = pane();
    EXPECT_FALSE(p.addButton()->isEnabled());
    EXPECT_TRUE(p.folderPicker()->isHidden());
    p.addField()->setText(u"Works on Atlas"_s);
    EXPECT_TRUE(p.addButton()->isEnabled());

    // The picker's index is the number of the kind in the enum, so the order of its entries has to
    // follow MemoryKind.
    p.kindPicker()->setCurrentIndex(int(MemoryKind::project));
    EXPECT_FALSE(p.folderPicker()->isHidden());
    EXPECT_EQ(p.folderPicker()->itemText(0), u"Choose folder\u2026"_s);
    EXPECT_FALSE(p.addButton()->isEnabled()) << "a project needs a folder";
    p.folderPicker()->setCurrentIndex(1);
    EXPECT_TRUE(p.addButton()->isEnabled());
    // Going to memory and back hides and shows the folder picker; its choice must survive that.
    p.kindPicker()->setCurrentIndex(int(MemoryKind::memory));
    p.kindPicker()->setCurrentIndex(int(MemoryKind::project));
    EXPECT_EQ(p.folderPicker()->currentIndex(), 1) << "the folder is kept";
    p.addButton()->click();
    ASSERT_EQ(memory().items().size(), 1);
    EXPECT_EQ(memory().items().at(0).scopeFolderID, folder.id);
    EXPECT_EQ(memory().items().at(0).source, u"manual"_s);
    EXPECT_TRUE(p.addField()->text().isEmpty());

    // Return adds without the button's rule: no folder, or a blank text that only clears.
    p.folderPicker()->setCurrentIndex(0);
    // The kind is still project here, and index 0 is the entry that stands for no folder.
    p.addField()->setText(u"Project without folder"_s);
    QTest::keyClick(p.addField(), Qt::Key_Return);
    ASSERT_EQ(memory().items().size(), 2);
    EXPECT_FALSE(memory().items().at(0).scopeFolderID);
    p.addField()->setText(u"   "_s);
    QTest::keyClick(p.addField(), Qt::Key_Return);
    EXPECT_EQ(memory().items().size(), 2);
    EXPECT_TRUE(p.addField()->text().isEmpty());

    // A plain memory carries no folder even when one was chosen.
    p.folderPicker()->setCurrentIndex(1);
    p.kindPicker()->setCurrentIndex(int(MemoryKind::memory));
    p.addField()->setText(u"Plain fact"_s);
    p.addButton()->click();
    EXPECT_FALSE(memory().items().at(0).scopeFolderID);
}

// With a salt that cannot be used the fact would show now and be gone after a restart: the
// add is refused in words, and the typed text stays.
TEST_F(MemoryPaneTest, AnAddThatCannotBeSealedIsToldAndTheTextStays)
{
    QDir().mkpath(dir());
    // Four bytes where the key needs 32. The file is in place before the pane is made and the
    // first fact is added, so the add meets the bad salt.
    ASSERT_TRUE(AtomicFile::write(saltPath(), "salt", 0600));
    MemorySettingsView &p = pane();
    p.show();
    p.addField()->setText(u"Prefers metric units"_s);
    p.addButton()->click();
    // Filled in by the condition below, which captures it by reference; it is valid once the wait
    // has succeeded.
    QMessageBox *box = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        box = p.window()->findChild<QMessageBox *>(u"memoryAddError"_s);
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->text(), u"The memory was not added."_s);
    EXPECT_TRUE(box->informativeText().contains(u"key.salt holds 4 bytes instead of 32"_s))
        << box->informativeText().toStdString();
    testsupport::saveScreenshot(box, u"memory_add_refused"_s);
    box->close();
    // The refusal leaves no trace: the service holds no fact and the list counts none, while the
    // typed text remains for another try.
    EXPECT_TRUE(memory().items().isEmpty());
    EXPECT_EQ(p.storedHeader()->text(), u"Stored memories (0)"_s);
    EXPECT_EQ(p.addField()->text(), u"Prefers metric units"_s);
}

TEST_F(MemoryPaneTest, ListHeaderEmptyTextAndPrivacyButtonsFollowTheStore)
{
    MemorySettingsView &p = pane();
    EXPECT_EQ(p.storedHeader()->text(), u"Stored memories (0)"_s);
    // Asked relative to the pane, so the answer does not depend on whether the pane itself is on
    // screen.
    EXPECT_TRUE(p.emptyText()->isVisibleTo(&p));
    EXPECT_FALSE(p.exportButton()->isEnabled());
    EXPECT_FALSE(p.eraseButton()->isEnabled());
    EXPECT_TRUE(p.suggestionsSection()->isHidden());

    memory().add(u"Prefers tea"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
    memory().add(u"Has a cat"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
    // No events are processed between the two adds and this check: the pane follows the service's
    // changes at once.
    EXPECT_EQ(p.storedHeader()->text(), u"Stored memories (2)"_s);
    EXPECT_FALSE(p.emptyText()->isVisibleTo(&p));
    EXPECT_TRUE(p.exportButton()->isEnabled());
    p.searchField()->setText(u"nothing like it"_s);
    // The header counts the rows shown, so a search without a match gives 0. The empty text stays
    // hidden, because the service does hold facts.
    EXPECT_EQ(p.storedHeader()->text(), u"Stored memories (0)"_s);
    EXPECT_FALSE(p.emptyText()->isVisibleTo(&p));
    p.searchField()->clear();

    // Pin, delete.
    click(0, MemoryRowList::Button::pin);
    EXPECT_TRUE(memory().items().at(0).pinned);
    click(0, MemoryRowList::Button::pin);
    EXPECT_FALSE(memory().items().at(0).pinned);
    click(1, MemoryRowList::Button::remove);
    EXPECT_EQ(textsOf(memory().items()), QStringList {u"Has a cat"_s});
}

TEST_F(MemoryPaneTest, ExportWritesThePlainDocumentPrivatelyUnlessCancelledAndToldWhenItFails)
{
    // With a umask of 0 nothing is masked from the mode of a new file. The 0600 checked below
    // therefore has to come from the export itself.
    testsupport::UmaskGuard open(0);
    memory().add(u"Prefers tea"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
    MemorySettingsView &p = pane();
    p.exportButton()->click();
    ASSERT_NE(p.exportDialog(), nullptr);
    EXPECT_EQ(
        p.exportDialog()->selectedFiles().value(0).section(u'/', -1), u"tavrine-memories.json"_s);
    p.exportDialog()->reject();
    QCoreApplication::processEvents();
    // Rejecting the dialog must leave no export in the home folder.
    EXPECT_TRUE(QDir(tempEnv.home()).entryList({u"*.json"_s}).isEmpty());

    const QString exportPath = tempEnv.home() + u"/tavrine-memories.json"_s;
    p.exportButton()->click();
    ASSERT_NE(p.exportDialog(), nullptr);
    // Sends the signal the dialog gives for a chosen file, so the test needs no typing in the
    // dialog and writes straight to a path it knows.
    Q_EMIT p.exportDialog()->fileSelected(exportPath);
    p.exportDialog()->close();
    const QJsonArray array = QJsonDocument::fromJson(*AtomicFile::read(exportPath)).array();
    ASSERT_EQ(array.size(), 1);
    EXPECT_EQ(array.at(0).toObject().value(u"text"_s).toString(), u"Prefers tea"_s);
    EXPECT_EQ(testsupport::fileMode(exportPath), 0600u);

    // Confirmed into a folder that does not exist: nothing is written, and the user is told.
    const QString nowhere = tempEnv.home() + u"/gone/tavrine-memories.json"_s;
    p.exportButton()->click();
    ASSERT_NE(p.exportDialog(), nullptr);
    Q_EMIT p.exportDialog()->fileSelected(nowhere);
    p.exportDialog()->close();
    // Looked up without waiting: the error box is already there when the signal returns.
    auto *error = p.findChild<QMessageBox *>(u"memoryExportError"_s);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), u"The memories could not be exported."_s);
    // Only that there is a reason is checked, not its wording.
    EXPECT_FALSE(error->informativeText().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    error->close();
}

TEST_F(MemoryPaneTest, EraseAsksThenDropsFactsAndSuggestions)
{
    memory().add(u"Prefers tea"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
    memory().offerSuggestions({u"Works in Paris"_s}, u"Chat"_s);
    MemorySettingsView &p = pane();
    EXPECT_FALSE(p.suggestionsSection()->isHidden());
    // The language changes after the pane was made. The box must still be in French, so its texts
    // are looked up when it is built, not when the pane is.
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    p.eraseButton()->click();
    QMessageBox *box = p.eraseConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), u"Effacer d\u00E9finitivement les 1 souvenirs ?"_s);
    EXPECT_EQ(box->findChild<QPushButton *>(u"cancelErase"_s)->text(), u"Annuler"_s);
    EXPECT_EQ(box->findChild<QPushButton *>(u"confirmErase"_s)->text(), u"Tout effacer"_s);
    box->findChild<QPushButton *>(u"cancelErase"_s)->click();
    // Cancelling leaves the fact where it was; the second round confirms instead.
    EXPECT_EQ(memory().items().size(), 1);

    p.eraseButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return p.eraseConfirmation() != nullptr; }));
    p.eraseConfirmation()->findChild<QPushButton *>(u"confirmErase"_s)->click();
    EXPECT_TRUE(memory().items().isEmpty());
    EXPECT_TRUE(memory().suggestions().isEmpty());
    EXPECT_TRUE(p.suggestionsSection()->isHidden());
    memory().flush();
    // Reads the facts from disk again, so the erasure must have reached the file and not just the
    // list in memory.
    EXPECT_TRUE(reopen().items().isEmpty());
}

TEST_F(MemoryPaneTest, TheEditSheetChangesKindAndTextOnly)
{
    const QUuid folder = QUuid::createUuid();
    memory().add(u"Works on Atlas"_s, MemoryKind::project, folder, u"manual"_s, 1.0);
    MemorySettingsView &p = pane();
    click(0, MemoryRowList::Button::edit);
    MemoryEditSheet *sheet = p.editSheet();
    ASSERT_NE(sheet, nullptr);
    // The sheet's button follows the saving rule at each change of the text: spaces alone turn it
    // off, a line break turns it on.
    sheet->editor()->setPlainText(u"   "_s);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->editor()->setPlainText(u"\n"_s);
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    sheet->editor()->setPlainText(u" Leads Atlas "_s);
    sheet->kindPicker()->setCurrentIndex(int(MemoryKind::memory));
    sheet->saveButton()->click();
    const MemoryItem &edited = memory().items().at(0);
    // The text is saved with its surrounding spaces, as update takes it.
    EXPECT_EQ(edited.text, u" Leads Atlas "_s);
    EXPECT_EQ(edited.kind, MemoryKind::memory);
    // The folder stays although the kind is now a plain memory. The add row differs: there a plain
    // memory is stored without a folder.
    EXPECT_EQ(edited.scopeFolderID, folder);
    // The sheet need not be gone as soon as Save is clicked, so its end is waited for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return p.editSheet() == nullptr; }));
}

// The stored facts are one stop of the Tab chain: the arrows move between rows and buttons,
// Space and Return press the ringed button, Delete deletes the row.
TEST_F(MemoryPaneTest, RowsArePinnedEditedAndDeletedFromTheKeyboard)
{
    // Three facts, so that after deleting the middle row there is still one below to move up. The
    // test reads their texts from the rows and does not assume which is where.
    for (const QString &text : {u"Alpha"_s, u"Beta"_s, u"Gamma"_s})
        memory().add(text, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
    MemorySettingsView &p = pane();
    p.activateWindow();
    // Key focus, and with it the ring, depends on the window being active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
    MemoryRowList *list = p.storedList();
    ASSERT_EQ(list->count(), 3);
    // Looks in the service rather than the list, so a key press has to reach the stored fact. A
    // text that is not found counts as not pinned.
    const auto pinned = [this](const QString &text) {
        for (const MemoryItem &item : memory().items())
            if (item.text == text)
                return item.pinned;
        return false;
    };
    using Button = MemoryRowList::Button;
    const auto current = [list] { return list->currentButton(); };

    p.searchField()->setFocus();
    QTest::keyClick(p.searchField(), Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus()) << "Tab reaches the list";
    const QString first = list->item(0).text;
    EXPECT_EQ(current(), std::pair(qsizetype(0), Button::pin));
    // The current button is ringed while the list has the focus.
    const QRect ring = list->buttonRect(0, Button::pin).adjusted(-3, -3, 3, 3);
    const QImage focused = list->grab(ring).toImage();
    list->clearFocus();
    // The same area is drawn with and without focus; the pictures can differ only if the focus
    // shows.
    EXPECT_NE(list->grab(ring).toImage(), focused) << "no ring to see";
    list->setFocus(Qt::TabFocusReason);
    // Losing and regaining the focus does not move the current button.
    EXPECT_EQ(current(), std::pair(qsizetype(0), Button::pin));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(pinned(first));

    // Down keeps the button and changes the row; Right goes from pin to edit.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_EQ(current(), std::pair(qsizetype(1), Button::edit));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_NE(p.editSheet(), nullptr);
    EXPECT_EQ(p.editSheet()->editor()->toPlainText(), list->item(1).text);
    p.editSheet()->cancelButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return p.editSheet() == nullptr; }));

    // From edit to remove. The next press finds no further button and does not wrap round to pin
    // or to the next row.
    QTest::keyClick(list, Qt::Key_Right);
    QTest::keyClick(list, Qt::Key_Right); // stays on the last button
    EXPECT_EQ(current(), std::pair(qsizetype(1), Button::remove));
    const QString second = list->item(1).text;
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_EQ(list->count(), 2);
    EXPECT_NE(list->item(0).text, second);
    EXPECT_NE(list->item(1).text, second);
    // The ring stays where it was: on the fact that moved up into the deleted one's place.
    EXPECT_EQ(current(), std::pair(qsizetype(1), Button::remove));

    // Delete works from whichever button is current and takes the row in the second place, which
    // leaves just the first fact.
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0).text, first);
    QTest::keyClick(list, Qt::Key_Home);
    // Two presses lead from the last of the three buttons back to the first, through edit.
    QTest::keyClick(list, Qt::Key_Left);
    QTest::keyClick(list, Qt::Key_Left);
    EXPECT_EQ(current(), std::pair(qsizetype(0), Button::pin));
    QTest::keyClick(list, Qt::Key_Return);
    // Space pinned this fact at the start, so Return on the same button takes the pin off again.
    EXPECT_FALSE(pinned(first));
    EXPECT_EQ(memory().items().size(), 1);
}

TEST_F(MemoryPaneTest, ScreenshotOfTheMemoryTab)
{
    const ChatFolder folder = *store.addFolder(u"Atlas"_s, std::nullopt);
    memory().add(
        u"Speaks French and English"_s, MemoryKind::profile, std::nullopt, u"manual"_s, 1.0);
    memory().add(u"Works on the Atlas billing service"_s, MemoryKind::project, folder.id,
        u"Sprint planning"_s, 1.0);
    memory().add(u"Prefers concise answers without fluff"_s, MemoryKind::memory, std::nullopt,
        u"Code review"_s, 1.0);
    // Index 0 is the fact added last, so the picture has one pinned row.
    memory().togglePin(memory().items().at(0).id);
    // Asking for context uses the matching fact, which gives its row a use count to show.
    memory().contextBlock(u"concise answers"_s, std::nullopt, 6);
    memory().offerSuggestions({u"Uses PostgreSQL for the billing project"_s}, u"Atlas chat"_s);
    MemorySettingsView &p = pane();
    p.resize(760, 1000);
    p.show();
    ASSERT_FALSE(testsupport::saveScreenshot(&p, u"memory-tab"_s).isEmpty());
}

// The pane holds every fact of the service; the settings window keeps it after it closes.
TEST_F(MemoryPaneTest, AHiddenPaneDoesNothingAndAShownOneRedrawsOnlyWhatChanged)
{
    QList<MemoryItem> facts;
    // The dates fall from 1000 to 701, so the facts are already newest first, in the order the
    // service keeps.
    for (int i = 0; i < 300; ++i)
        facts << item(u"Fact number %1 about tea"_s.arg(i), MemoryKind::memory, 1000 - i);
    // A profile goes to the top of the pane, so the order of the rows differs from that of the
    // service and a mix-up of the two would show.
    facts[5].kind = MemoryKind::profile;
    memory().replaceItemsForTesting(facts);
    MemorySettingsView &p = pane();
    MemoryRowList *list = p.storedList();
    EXPECT_EQ(shownRows(), expectedRows());
    quint64 measured = settledMeasures();

    // Closed: turns, pins and new facts cost the pane nothing.
    p.hide();
    for (int turn = 0; turn < 5; ++turn)
        memory().contextBlock(u"fact number %1"_s.arg(turn), std::nullopt, 6);
    memory().togglePin(facts[7].id);
    memory().add(u"Keeps a cat"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
    memory().offerSuggestions({u"Lives in Lyon near the river"_s}, u"Chat"_s);
    // The count has not moved, although turns, a pin, a new fact and a suggestion came in while
    // the pane was hidden.
    EXPECT_EQ(settledMeasures(), measured);
    EXPECT_EQ(list->count(), 300) << "not made again while hidden";
    // Shown again: made once, as the service holds it now.
    p.show();
    EXPECT_EQ(shownRows(), expectedRows());
    EXPECT_EQ(p.storedHeader()->text(), u"Stored memories (301)"_s);
    EXPECT_FALSE(p.suggestionsSection()->isHidden());
    // Each row once at each width the layout asked for (with and without the scroll bar).
    const quint64 made = settledMeasures() - measured;
    // A whole number of passes over the 301 rows, four at most. With two widths, for example, made
    // is 602 and made / 301 is 2; a remainder would mean that some rows were measured more often
    // than others.
    EXPECT_TRUE(made > 0 && made % 301 == 0 && made / 301 <= 4) << made;
    measured = list->measuredRows();

    // Shown: a turn that uses a fact, a pin and an edit touch only their rows.
    memory().contextBlock(u"fact number 42"_s, std::nullopt, 6);
    memory().togglePin(facts[42].id);
    // A pin and a use change what a row shows but not the text that sets its height, so nothing is
    // measured again.
    EXPECT_EQ(settledMeasures(), measured) << "no text changed";
    MemoryItem edited = facts[43];
    edited.text = u"Fact number 43, now longer: about green tea from Japan"_s;
    memory().update(edited);
    // The edited row is measured once at each width the layout tries: with two widths the count
    // grows by 2, where a rebuilt list would add 602.
    EXPECT_EQ(settledMeasures(), measured + made / 301) << "only the edited row";
    EXPECT_EQ(shownRows(), expectedRows());

    // With a search, a fact whose edit takes it out of the results leaves the list.
    p.searchField()->setText(u"GREEN "_s);
    EXPECT_EQ(list->count(), 1);
    edited.text = u"Fact number 43 about coffee"_s;
    memory().update(edited);
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(p.storedHeader()->text(), u"Stored memories (0)"_s);
    // The fact matches again, so an edit can also bring a row back into a list that had become
    // empty.
    edited.text = u"Green again"_s;
    memory().update(edited);
    EXPECT_EQ(shownRows(), expectedRows());
    p.searchField()->clear();
    EXPECT_EQ(shownRows(), expectedRows());
}

// The save dialog never runs an event loop of its own: the settings window can close, and the
// pane go, while it is open.
TEST_F(MemoryPaneTest, ExportAsksWithoutStoppingTheApplication)
{
    memory().add(u"Prefers tea"_s, MemoryKind::memory, std::nullopt, u"manual"_s, 1.0);
    // Not the fixture's pane: this one has to be deleted in the middle of the test, while its
    // dialog is open.
    auto *pane = new MemorySettingsView(&memory(), &store, &theme);
    pane->show();
    // The timer belongs to this object. When the test returns, the timer goes with it, and the
    // lambda cannot run on a variable that no longer exists.
    QObject guard;
    bool stopped = false;
    // A way out of a hang. If the click ran an event loop of its own, the timer would fire inside
    // it, note the fact and close the dialog, so that the test fails instead of waiting for ever.
    QTimer::singleShot(3000, &guard, [&stopped] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible()) {
                stopped = true;
                dialog->reject();
            }
    });
    pane->exportButton()->click();
    EXPECT_FALSE(stopped) << "the click waited for the dialog";
    // A QPointer turns null when its object is deleted, so the dialog can be asked about after the
    // pane has gone.
    QPointer<QFileDialog> dialog = pane->findChild<QFileDialog *>();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    delete pane;
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.isNull()) << "gone with its window";
    EXPECT_TRUE(QDir(tempEnv.home()).entryList({u"*.json"_s}).isEmpty());
}

class BannerTest : public MemoryTest { };

TEST_F(BannerTest, ShowsTheFirstSuggestionWithTheCountOfTheOthers)
{
    MemoryBanner banner(&memory(), nullptr);
    banner.resize(700, 40);
    banner.show();
    // Calling show() is not enough: with no suggestion the banner keeps itself hidden.
    EXPECT_TRUE(banner.isHidden()) << "nothing to offer";
    memory().offerSuggestions({u"Lives in Lyon with two cats"_s, u"Works as a data engineer"_s,
                                  u"Prefers tea over coffee"_s},
        u"Chat"_s);
    EXPECT_FALSE(banner.isHidden());
    // The tooltip carries the whole text, which the label may have to cut to fit.
    EXPECT_EQ(
        banner.textLabel()->toolTip(), u"Remember: \u201cLives in Lyon with two cats\u201d"_s);
    // Three suggestions, one of them on show, leave two for the counter.
    EXPECT_EQ(banner.counter()->text(), u"+2"_s);
    banner.keepButton()->click();
    EXPECT_EQ(textsOf(memory().items()), QStringList {u"Lives in Lyon with two cats"_s});
    // A kept suggestion is stored with less confidence than the 1.0 used for facts added by hand
    // in these tests.
    EXPECT_EQ(memory().items().at(0).confidence, 0.8);
    EXPECT_EQ(banner.counter()->text(), u"+1"_s);
    banner.dismissButton()->click();
    EXPECT_EQ(memory().items().size(), 1);
    // One suggestion is left and it is the one on show, so there is nothing to count.
    EXPECT_TRUE(banner.counter()->isHidden());
    EXPECT_EQ(banner.textLabel()->toolTip(), u"Remember: \u201cPrefers tea over coffee\u201d"_s);

    // Shown whatever the settings say.
    MemoryService::setGlobalEnabled(false);
    banner.refresh();
    EXPECT_FALSE(banner.isHidden());
    // Joins the queue behind the tea suggestion; dismissing that one brings the long text up. It
    // has no spaces at which it could be broken.
    memory().offerSuggestions({QString(400, u'w')}, u"Chat"_s);
    banner.dismissButton()->click();
    ASSERT_FALSE(banner.isHidden());
    banner.resize(500, 40);
    QCoreApplication::processEvents();
    EXPECT_TRUE(banner.textLabel()->text().endsWith(u"\u2026"_s)) << "cut to one line";
    QPushButton *dismiss = banner.dismissButton();
    // Maps the button's right edge to the banner's coordinates. However long the text is, it must
    // give way and not push the button out of the banner.
    EXPECT_LE(dismiss->mapTo(&banner, QPoint(dismiss->width(), 0)).x(), banner.width());
    banner.dismissButton()->click();
    EXPECT_TRUE(banner.isHidden());
}

} // namespace
