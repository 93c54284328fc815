/*
 * Drives a window-modal dialog with synthetic keys and clicks and counts what comes of them. The
 * small subclass counts saves and the fixture's callback counts cancels, so each test reads two
 * counters plus the sheet's visibility. Each test gets a fresh window and an opened sheet that is
 * the window's child; the last test also passes sheets through a guarded pointer, where replaced
 * sheets go only once deferred deletions are delivered.
 */
#include "TestSupport.h"

#include "views/widgets/SheetFrame.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using namespace Qt::StringLiterals;

// The smallest editor: one field, which must hold text to be saved.
class NoteSheet : public EditorSheet {
public:
    NoteSheet(std::function<void()> onCancel, QWidget *parent)
        : EditorSheet(
            QSize(420, 300), u"Save Note"_s, QColor(Qt::blue), std::move(onCancel), parent)
    {
        field = new QLineEdit;
        // The first letter typed enables the button and clearing the field disables it again.
        connect(field, &QLineEdit::textChanged, this,
            [this](const QString &text) { saveButton()->setEnabled(!text.isEmpty()); });
        setForm(field);
        title()->setText(u"New Note"_s);
        // An untouched field sends no textChanged, so the starting state must be set by hand.
        saveButton()->setEnabled(false);
    }

    QLineEdit *field;
    int saves = 0;

private:
    void save() override { ++saves; }
};

class EditorSheetTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override
    {
        TempEnvTest::SetUp();
        window.resize(800, 600);
        window.show();
        sheet = new NoteSheet([this] { ++cancels; }, &window);
        sheet->open();
        // Lets the events posted by opening run before a test sends input.
        QCoreApplication::processEvents();
    }
    QPushButton *cancelButton() const { return sheet->findChild<QPushButton *>(u"cancelButton"_s); }

    QWidget window;
    NoteSheet *sheet = nullptr;
    int cancels = 0;
};

// A stray key neither stores nor drops an edit, wherever the focus is.
TEST_F(EditorSheetTest, KeysNeitherSaveNorCancel)
{
    // The text comes first: with a disabled save button the keys below would prove nothing.
    QTest::keyClicks(sheet->field, u"note"_s);
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    // Four targets times three keys make twelve presses on one sheet. The counters are not reset,
    // so one stray save fails its own check and those after it.
    for (QWidget *focus : std::initializer_list<QWidget *> {
             sheet->field, sheet->saveButton(), cancelButton(), sheet}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(focus, key);
            EXPECT_EQ(sheet->saves, 0) << int(key);
            EXPECT_EQ(cancels, 0) << int(key);
            EXPECT_TRUE(sheet->isVisible()) << int(key);
        }
    }
}

TEST_F(EditorSheetTest, SavesOnlyWhileAllowedAndStaysOpen)
{
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->minimumSize(), QSize(420, 300));
    EXPECT_EQ(sheet->maximumSize(), QSize(420, 300));
    EXPECT_EQ(sheet->title()->text(), u"New Note"_s);

    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->saves, 0);
    QTest::keyClicks(sheet->field, u"note"_s);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->saves, 1);
    EXPECT_EQ(cancels, 0);
    // Closing is the owner's business.
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(EditorSheetTest, CancelAndTheWindowsCloseDropTheEditOnce)
{
    QTest::keyClicks(sheet->field, u"note"_s);
    QTest::mouseClick(cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);

    // The same sheet is opened again, so one more cancel, from 1 to 2, shows that closing counts
    // once per opening.
    sheet->open();
    QCoreApplication::processEvents();
    sheet->close();
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(sheet->saves, 0);
}

// An owner keeps its sheet guarded: opening another replaces it, and dismissing forgets it
// without answering it.
TEST_F(EditorSheetTest, AnOwnersSheetIsReplacedAndDismissedWithoutAnAnswer)
{
    QPointer<NoteSheet> kept;
    openSheet(kept, sheet);
    // Guarded, so that the deletion can be seen below; until the deferred deletes run, the
    // replaced sheet is hidden but still there to be asked.
    const QPointer<NoteSheet> first = sheet;
    auto *second = new NoteSheet([this] { ++cancels; }, &window);
    openSheet(kept, second);
    EXPECT_EQ(kept, second);
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(second->isVisible());

    dismissSheet(kept);
    EXPECT_EQ(kept, nullptr);
    EXPECT_FALSE(second->isVisible());
    // No event loop runs in the test, so deletions put off with deleteLater must be delivered by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(cancels, 0);
}

} // namespace
