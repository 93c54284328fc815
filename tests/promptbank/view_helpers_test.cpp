/*
 * Checks small view helpers without a sheet around them: how text is clamped to a number of lines,
 * whether icon names are registered, and how wide an emoji label asks to be. The clamping cases
 * come from a table and share one test body, run at a fixed width of 200 with the application
 * font.
 */
#include "TestSupport.h"

#include "views/widgets/ClampedText.h"
#include "views/widgets/EmojiLabel.h"
#include "views/widgets/Icons.h"

#include <QApplication>

namespace {

const QChar kEllipsis(0x2026);

struct ClampCase {
    const char *name;
    QString text;
    int maxLines;
    int lines;
    bool cut;
};

// A blank paragraph between others takes up a line: "one", the blank and "two" fill three, so
// "three" is cut. Trailing line breaks take none and do not count as cut text.
const ClampCase kClampCases[] = {
    {"ShortTextIsOneLine", u"Summarize this"_s, 3, 1, false},
    {"ExactlyAsManyParagraphsAsLines", u"one\ntwo\nthree"_s, 3, 3, false},
    {"AFurtherParagraphIsCut", u"one\ntwo\nthree\nfour"_s, 3, 3, true},
    {"AnEmptyParagraphStillCounts", u"one\n\ntwo\nthree"_s, 3, 3, true},
    {"TrailingLineBreaksShowNothing", u"Review the following code:\n\n"_s, 3, 1, false},
    {"ALongParagraphWrapsAndIsCut",
        u"word word word word word word word word word word word word word word word word word "
        "word word word word word word word word word word word word word word word"_s,
        2, 2, true},
};

class ClampedTextLines : public ::testing::TestWithParam<ClampCase> { };

TEST_P(ClampedTextLines, KeepsToTheLimitAndMarksWhatIsLeftOut)
{
    const ClampCase &c = GetParam();
    const QStringList lines = ClampedText::lines(c.text, QApplication::font(), 200, c.maxLines);
    ASSERT_EQ(lines.size(), c.lines) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines.last().endsWith(kEllipsis), c.cut) << lines.last().toStdString();
    // Only the last line may carry the ellipsis, so the loop stops one short of it.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_FALSE(lines.at(i).endsWith(kEllipsis)) << i;
}

INSTANTIATE_TEST_SUITE_P(Texts, ClampedTextLines, ::testing::ValuesIn(kClampCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PromptViewSymbols, EveryOneHasARealIcon)
{
    // A name the registry lacks would show its "?" placeholder in the sheets.
    for (const QString &name : {u"text.book.closed.fill"_s, u"plus"_s, u"xmark.circle.fill"_s,
             u"magnifyingglass"_s, u"tray"_s, u"arrow.down.doc"_s, u"curlybraces"_s})
        EXPECT_TRUE(Icons::isKnown(name)) << name.toStdString();
}

TEST(EmojiLabel, IsAsWideAsItsEmojiAndNothingWhenEmpty)
{
    const QFont font = QApplication::font();
    EmojiLabel empty(QString(), font);
    EXPECT_EQ(empty.sizeHint().width(), 0);
    EmojiLabel pen(u"\u270D\uFE0F"_s, font);
    EXPECT_GT(pen.sizeHint().width(), 0);
    // The bound is relative to the height, so it catches an absurdly wide hint whatever the font
    // size.
    EXPECT_LE(pen.sizeHint().width(), 3 * pen.sizeHint().height());
    pen.setText(QString());
    EXPECT_EQ(pen.sizeHint().width(), 0);
}

} // namespace
