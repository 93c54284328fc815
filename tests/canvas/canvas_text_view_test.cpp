#include "TestSupport.h"

#include "views/canvas/CanvasTextView.h"

#include <QSignalSpy>
#include <QTest>

namespace {

struct Sample {
    const char *name;
    QString text;
};

const QString kEmoji = QString::fromUcs4(U"\U0001F469\U0000200D\U0001F4BB");

const Sample kSamples[] = {
    {"LF", u"one\ntwo\nthree"_s},
    {"CRLF", u"one\r\ntwo\r\nthree\r\n"_s},
    {"lone CR", u"one\rtwo\r"_s},
    {"mixed breaks", u"a\r\nb\nc\rd\u2029e\r\n\r\n"_s},
    {"NBSP", u"a\u00A0b\u00A0\u00A0c"_s},
    {"line and paragraph separators", u"x\u2028y\u2029z\u2028"_s},
    {"tabs", u"\tindent\n\t\tdeeper\t"_s},
    {"emoji", u"hi "_s + kEmoji + u"\r\nbye "_s + QString::fromUcs4(U"\U0001F600")},
    {"empty", QString()},
};

class CanvasTextViewTest : public ::testing::Test {
protected:
    CanvasTextView view;
    void SetUp() override
    {
        view.resize(400, 300);
        view.show();
    }
};

TEST_F(CanvasTextViewTest, GivenTextComesBackUnchanged)
{
    for (const Sample &s : kSamples) {
        SCOPED_TRACE(s.name);
        QSignalSpy edited(&view, &CanvasTextView::textEdited);
        view.sync(s.text, {});
        EXPECT_EQ(view.text(), s.text);
        EXPECT_EQ(edited.count(), 0);
    }
}

TEST_F(CanvasTextViewTest, TypingSplicesIntoTheExactText)
{
    for (const Sample &s : kSamples) {
        SCOPED_TRACE(s.name);
        view.sync(s.text, {});
        QString last;
        QObject::connect(&view, &CanvasTextView::textEdited, &view,
            [&last](const QString &text) { last = text; });
        // Type at the end, with a line break of our own, then delete what we typed.
        QTextCursor end = view.textCursor();
        end.movePosition(QTextCursor::End);
        view.setTextCursor(end);
        QTest::keyClicks(&view, u"Q"_s);
        QTest::keyClick(&view, Qt::Key_Return);
        QTest::keyClicks(&view, u"W"_s);
        EXPECT_EQ(view.text(), s.text + u"Q\nW"_s);
        EXPECT_EQ(last, view.text());
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(&view, Qt::Key_Backspace);
        EXPECT_EQ(view.text(), s.text);
        QObject::disconnect(&view, &CanvasTextView::textEdited, &view, nullptr);
    }
}

TEST_F(CanvasTextViewTest, EditsBetweenSpecialBreaksKeepThem)
{
    const QString text = u"ab\r\ncd\u2029ef\u00A0g"_s;
    view.sync(text, {});
    // Select "cd" in text units (after the CRLF) and type over it.
    view.sync(text, {4, 2});
    EXPECT_EQ(view.textCursor().selectedText(), u"cd"_s);
    QTest::keyClicks(&view, u"XY"_s);
    EXPECT_EQ(view.text(), u"ab\r\nXY\u2029ef\u00A0g"_s);
    EXPECT_EQ(view.selection(), (TextRange {6, 0}));
    // Deleting the CRLF removes both of its units.
    view.sync(view.text(), {4, 0});
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_EQ(view.text(), u"abXY\u2029ef\u00A0g"_s);
    // Undo brings it back as it was.
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.text().replace(u"\r\n"_s, u"\n"_s), u"ab\nXY\u2029ef\u00A0g"_s);
}

TEST_F(CanvasTextViewTest, SelectionsInUtf16UnitsBothWays)
{
    const QString text = u"a"_s + kEmoji + u"\r\nb"_s;
    view.sync(text, {});
    QSignalSpy reported(&view, &CanvasTextView::selectionEdited);

    // The pane's selection over the emoji (five UTF-16 units).
    view.sync(text, {1, kEmoji.size()});
    EXPECT_EQ(view.textCursor().selectedText(), kEmoji);
    EXPECT_EQ(reported.count(), 0); // not echoed back

    // The user's selection comes back in text units, across the CRLF.
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(1);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    ASSERT_GE(reported.count(), 1);
    const TextRange user = reported.last().first().value<TextRange>();
    EXPECT_EQ(user, (TextRange {1, text.size() - 1}));
    // The same selection handed back changes nothing.
    reported.clear();
    view.sync(text, user);
    EXPECT_EQ(reported.count(), 0);

    // A selection past the end is not applied; a caret at the start is.
    view.sync(text, {2, 100});
    EXPECT_EQ(view.selection(), user);
    view.sync(text, {0, 0});
    EXPECT_EQ(view.selection(), (TextRange {0, 0}));
}

TEST_F(CanvasTextViewTest, NewTextReplacesOnlyWhenItDiffers)
{
    view.sync(u"first text"_s, {});
    QTest::keyClicks(&view, u"!"_s);
    const QString typed = view.text();
    // The pane hands back what was typed: nothing is reset (undo still works).
    view.sync(typed, view.selection());
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.text(), u"first text"_s);

    // A new version: replaced whole, caret inside the new text.
    view.sync(u"short"_s, {50, 0});
    EXPECT_EQ(view.text(), u"short"_s);
    EXPECT_LE(view.selection().end(), 5);
}

} // namespace
