/*
 * Drives the form that asks for the values of a prompt's variables. Form builds the dialog from a
 * prompt text and records its callbacks; the tests then type into the fields and read back the
 * result text, the state of Insert and the recorded calls. The result is live: it follows each
 * keystroke, and the same text is handed over on Insert. Insert stays disabled until every
 * variable has a typed value or a default that is not empty.
 */
#include "TestSupport.h"

#include "views/prompts/PromptVariablesFill.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

const QColor kAccent(0x7C, 0x4D, 0xFF);

// A form with recorders for its two callbacks.
struct Form {
    // The callbacks write to members declared after the dialog, so they may fire only once the
    // whole Form is constructed.
    explicit Form(const QString &content, const QString &name = u"Blog post"_s)
        : dialog(
            {name, u"\u270D\uFE0F"_s, content}, kAccent,
            [this](const QString &text) { done.append(text); }, [this] { ++cancels; })
    {
    }

    // The tests index this list by the variables' order in the text, so they rely on the fields
    // being found in that order.
    QList<QPlainTextEdit *> fields() const
    {
        return dialog.findChildren<QPlainTextEdit *>(u"variableField"_s);
    }
    QStringList labels() const
    {
        QStringList texts;
        for (const QLabel *label : dialog.findChildren<QLabel *>(u"variableLabel"_s))
            texts << label->text();
        return texts;
    }
    QStringList placeholders() const
    {
        QStringList texts;
        for (const QPlainTextEdit *field : fields())
            texts << field->placeholderText();
        return texts;
    }
    QString result() const { return dialog.findChild<QLabel *>(u"resultText"_s)->text(); }
    QPushButton *insert() const { return dialog.findChild<QPushButton *>(u"insertButton"_s); }
    QPushButton *cancel() const { return dialog.findChild<QPushButton *>(u"cancelButton"_s); }

    PromptVariablesFill dialog;
    QStringList done;
    int cancels = 0;
};

const QString kBlogPost = u"Write a {tone|engaging} blog post of about {length|800} words on the "
                          "topic: {topic}. Structure it with headings."_s;

TEST(PromptVariablesFill, FillingTheBlogPostTemplate)
{
    Form form(kBlogPost);
    form.dialog.show();
    ASSERT_EQ(form.fields().size(), 3);
    EXPECT_EQ(form.labels(), (QStringList {u"Tone"_s, u"Length"_s, u"Topic"_s}));
    // A field shows its default as the placeholder, or the plain variable name if it has none.
    EXPECT_EQ(form.placeholders(), (QStringList {u"engaging"_s, u"800"_s, u"topic"_s}));
    // focusWidget() names the dialog's own focus child even if the window is not active, so this
    // does not depend on the window system.
    EXPECT_EQ(form.dialog.focusWidget(), form.fields().first());
    EXPECT_FALSE(form.insert()->isEnabled());
    // Defaults already stand in for tone and length. The topic has none, so it leaves a gap before
    // the full stop and keeps Insert disabled.
    EXPECT_EQ(form.result(),
        u"Write a engaging blog post of about 800 words on the topic: . "
        "Structure it with headings."_s);

    QTest::keyClicks(form.fields().at(2), u"tides"_s);
    EXPECT_TRUE(form.insert()->isEnabled());
    const QString filled = u"Write a engaging blog post of about 800 words on the topic: tides. "
                           "Structure it with headings."_s;
    EXPECT_EQ(form.result(), filled);
    EXPECT_FALSE(testsupport::saveScreenshot(&form.dialog, u"prompt-variables-fill"_s).isEmpty());

    form.insert()->click();
    EXPECT_EQ(form.done, QStringList {filled});
    // Insert closes the dialog, but closing this way must not count as a cancel.
    EXPECT_FALSE(form.dialog.isVisible());
    EXPECT_EQ(form.cancels, 0);
}

TEST(PromptVariablesFill, OneFieldPerDistinctPlaceholderText)
{
    // A repeated placeholder is one field; the same name with inner blanks is another, with the
    // same label.
    Form form(u"{topic} and {topic}, not { topic }"_s);
    ASSERT_EQ(form.fields().size(), 2);
    EXPECT_EQ(form.labels(), (QStringList {u"Topic"_s, u"Topic"_s}));
    QTest::keyClicks(form.fields().at(0), u"A"_s);
    QTest::keyClicks(form.fields().at(1), u"B"_s);
    // The first field fills both {topic}, while the spaced form takes its value only from the
    // second field.
    EXPECT_EQ(form.result(), u"A and A, not B"_s);
}

TEST(PromptVariablesFill, EmptyDefaultMustBeTyped)
{
    Form form(u"Tag: {tag|}"_s);
    ASSERT_EQ(form.fields().size(), 1);
    // An empty default is still a default: the field shows an empty placeholder and not the name
    // "tag".
    EXPECT_EQ(form.placeholders(), QStringList {QString()});
    EXPECT_FALSE(form.insert()->isEnabled());
    QTest::keyClicks(form.fields().first(), u" "_s);
    EXPECT_TRUE(form.insert()->isEnabled());
    // One blank is from the prompt and one was typed. A typed blank is a value and is not trimmed
    // away.
    EXPECT_EQ(form.result(), u"Tag:  "_s);
}

TEST(PromptVariablesFill, KeyboardActions)
{
    Form form(u"Translate into {language}: "_s);
    form.dialog.show();
    QPlainTextEdit *field = form.fields().first();

    // Return does nothing while Insert is disabled.
    QTest::keyClick(field, Qt::Key_Return);
    // Gives an insert that was queued a chance to run, since the check below would otherwise pass
    // too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.done.isEmpty());

    // Alt+Return breaks the line; Return inserts.
    QTest::keyClicks(field, u"French"_s);
    QTest::keyClick(field, Qt::Key_Return, Qt::AltModifier);
    QTest::keyClicks(field, u"please"_s);
    QTest::keyClick(field, Qt::Key_Return);
    // The insert may arrive through the event loop, so the test waits for it instead of checking
    // at once.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !form.done.isEmpty(); }, 30s));
    EXPECT_EQ(form.done, QStringList {u"Translate into French\nplease: "_s});

    Form other(u"{x}"_s);
    other.dialog.show();
    QTest::keyClick(other.fields().first(), Qt::Key_Escape);
    EXPECT_EQ(other.cancels, 1);
    EXPECT_FALSE(other.dialog.isVisible());
    EXPECT_TRUE(other.done.isEmpty());
}

TEST(PromptVariablesFill, FieldGrowsToFourLines)
{
    Form form(u"{notes}"_s);
    form.dialog.show();
    QPlainTextEdit *field = form.fields().first();
    // Heights are compared with each other and not with fixed numbers, as they depend on the font.
    // No events are processed in between, so the field has to resize within setPlainText().
    const int oneLine = field->height();
    field->setPlainText(u"1\n2"_s);
    const int twoLines = field->height();
    EXPECT_GT(twoLines, oneLine);
    field->setPlainText(u"1\n2\n3\n4"_s);
    const int fourLines = field->height();
    EXPECT_GT(fourLines, twoLines);
    field->setPlainText(u"1\n2\n3\n4\n5\n6"_s);
    EXPECT_EQ(field->height(), fourLines);
}

TEST(PromptVariablesFill, HeightFollowsTheNumberOfVariables)
{
    // Pairs of variable count and dialog height. Each variable adds 70 to a base of 200, so five
    // give 550; six would give 620 but are held at the limit of 560, as are nine.
    const std::pair<int, int> cases[] = {{0, 200}, {1, 270}, {5, 550}, {6, 560}, {9, 560}};
    for (const auto &[count, height] : cases) {
        QString content;
        // The names differ on purpose, as equal placeholders would share one field.
        for (int i = 0; i < count; ++i)
            content += u"{v%1} "_s.arg(i);
        Form form(content);
        EXPECT_EQ(form.fields().size(), count);
        EXPECT_EQ(form.dialog.height(), height) << count << " variables";
        EXPECT_EQ(form.dialog.width(), PromptVariablesFill::kWidth);
    }
}

TEST(PromptVariablesFill, CancelButton)
{
    // The default would allow Insert right away, so an empty record shows that cancelling hands
    // over nothing.
    Form form(u"{x|y}"_s);
    form.dialog.show();
    form.cancel()->click();
    EXPECT_EQ(form.cancels, 1);
    EXPECT_TRUE(form.done.isEmpty());
}

} // namespace
