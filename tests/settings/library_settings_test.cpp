/*
 * Tests the forms and delete buttons through which the pane edits the prompt and occupation
 * libraries. A test fills in a form or clicks a row's button and then looks at the library objects
 * the pane was given. To check what was saved, it flushes the library and lets a second one load
 * the result. The last test covers only the height of the content field.
 */
#include "TestSupport.h"

#include "core/AppPaths.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/libraries/PromptLibrary.h"
#include "views/settings/LibrarySettings.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The libraries are declared before the pane, which gets pointers to them: members are built in
// this order and destroyed in reverse, so the pane never outlives them.
class LibrarySettingsTest : public testsupport::TempEnvTest {
protected:
    PromptLibrary prompts;
    OccupationLibrary occupations;
    LibrarySettings pane {&prompts, &occupations};

    // Each row has its own button named "delete", so the row is found first and searched alone.
    // Null means the row is not there.
    QPushButton *deleteButton(const QString &rowName) const
    {
        QWidget *row = pane.findChild<QWidget *>(rowName);
        return row ? row->findChild<QPushButton *>(u"delete"_s) : nullptr;
    }
    // Builds the object name of a row, such as "template_" followed by the UUID without braces. It
    // has to match the pane's own naming.
    static QString rowName(const QString &kind, const QUuid &id)
    {
        return kind + u"_"_s + id.toString(QUuid::WithoutBraces);
    }
};

TEST_F(LibrarySettingsTest, AddsATemplateFirstAsTypedAndSavesIt)
{
    EXPECT_FALSE(pane.addTemplateButton()->isEnabled());
    pane.templateName()->setText(u"  \t"_s);
    pane.templateContent()->setPlainText(u"Fix this"_s);
    EXPECT_FALSE(pane.addTemplateButton()->isEnabled()) << "a name of spaces is no name";
    pane.templateName()->setText(u" Review "_s);
    pane.templateContent()->setPlainText(u"\n\n"_s);
    ASSERT_TRUE(pane.addTemplateButton()->isEnabled()) << "line breaks count as content";
    pane.addTemplateButton()->click();

    // A new entry goes to the front of the list. Name and content are stored untrimmed, although
    // the name was trimmed to decide whether it counts as empty.
    const PromptTemplate &added = prompts.templates().first();
    EXPECT_EQ(added.name, u" Review "_s);
    EXPECT_EQ(added.content, u"\n\n"_s);
    // The test gave neither an emoji nor a category, so both come from the form's defaults.
    EXPECT_EQ(added.emoji, u"\u270D\uFE0F"_s);
    EXPECT_EQ(added.category, u"General"_s);
    EXPECT_TRUE(pane.templateName()->text().isEmpty());
    EXPECT_TRUE(pane.templateContent()->toPlainText().isEmpty());
    EXPECT_NE(pane.findChild<QWidget *>(rowName(u"template"_s, added.id)), nullptr);

    // Flushing writes out the pending change, which the second library then loads; without it the
    // new template might not be there yet.
    prompts.flush();
    PromptLibrary reread;
    ASSERT_FALSE(reread.templates().isEmpty());
    EXPECT_EQ(reread.templates().first().id, added.id);
}

TEST_F(LibrarySettingsTest, DeletesEntriesBuiltInOnesIncludedForGood)
{
    // A copy, because the entry leaves the list below and its id is still needed for the search
    // afterwards.
    const AIOccupation builtIn = occupations.occupations().first();
    ASSERT_TRUE(builtIn.builtIn);
    QPushButton *remove = deleteButton(rowName(u"occupation"_s, builtIn.id));
    ASSERT_NE(remove, nullptr);
    remove->click();
    EXPECT_FALSE(std::any_of(occupations.occupations().cbegin(), occupations.occupations().cend(),
        [&](const AIOccupation &o) { return o.id == builtIn.id; }));
    occupations.flush();
    OccupationLibrary reread;
    // Equal sizes mean that loading does not put the deleted built-in entry back.
    EXPECT_EQ(reread.occupations().size(), occupations.occupations().size());

    // Every template gone: only the form is left, and the defaults do not come back.
    while (!prompts.templates().isEmpty())
        deleteButton(rowName(u"template"_s, prompts.templates().first().id))->click();
    prompts.flush();
    PromptLibrary empty;
    EXPECT_TRUE(empty.templates().isEmpty());
}

TEST_F(LibrarySettingsTest, AddsAnOccupationWithWhateverEmojiAndResetsTheForm)
{
    EXPECT_EQ(pane.occupationEmoji()->text(), u"\U0001F916"_s);
    pane.occupationEmoji()->clear();
    pane.occupationName()->setText(u"Critic"_s);
    // A name alone is not enough: the prompt is still empty.
    EXPECT_FALSE(pane.addOccupationButton()->isEnabled());
    pane.occupationPrompt()->setPlainText(u"Be harsh."_s);
    ASSERT_TRUE(pane.addOccupationButton()->isEnabled()) << "the emoji plays no part";
    pane.addOccupationButton()->click();
    const AIOccupation &added = occupations.occupations().first();
    EXPECT_EQ(added.name, u"Critic"_s);
    // The empty emoji is stored as it is, with no default put in its place. The form's own field
    // does go back to the robot for the next entry.
    EXPECT_EQ(added.emoji, QString());
    EXPECT_FALSE(added.builtIn);
    EXPECT_EQ(pane.occupationEmoji()->text(), u"\U0001F916"_s);
    EXPECT_TRUE(pane.occupationName()->text().isEmpty());
    EXPECT_TRUE(pane.occupationPrompt()->toPlainText().isEmpty());
}

TEST_F(LibrarySettingsTest, ContentFieldsGrowFromTwoToFourLines)
{
    QPlainTextEdit *content = pane.templateContent();
    // A fixed width keeps these short lines from wrapping, so the height depends on the number of
    // lines alone.
    content->resize(400, content->height());
    const int two = content->height();
    content->setPlainText(u"1\n2\n3"_s);
    const int three = content->height();
    content->setPlainText(u"1\n2\n3\n4\n5\n6\n7"_s);
    const int many = content->height();
    // Heights are compared with one another because their pixel values depend on the font. Seven
    // lines and ten giving the same height shows that growth has stopped.
    EXPECT_GT(three, two);
    EXPECT_GT(many, three);
    content->setPlainText(u"1\n2\n3\n4\n5\n6\n7\n8\n9\n10"_s);
    EXPECT_EQ(content->height(), many) << "at most four lines";
}

} // namespace
