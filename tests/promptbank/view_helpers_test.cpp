#include "TestSupport.h"

#include "views/ClampedText.h"
#include "views/EmojiLabel.h"
#include "views/SymbolIcon.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace {

const QChar kEllipsis(0x2026);

struct ClampCase {
    const char *name;
    QString text;
    int maxLines;
    int lines;
    bool cut;
};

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

class ClampedTextLines : public ::testing::TestWithParam<ClampCase> {
};

TEST_P(ClampedTextLines, KeepsToTheLimitAndMarksWhatIsLeftOut)
{
    const ClampCase &c = GetParam();
    const QStringList lines = ClampedText::lines(c.text, QApplication::font(), 200, c.maxLines);
    ASSERT_EQ(lines.size(), c.lines) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines.last().endsWith(kEllipsis), c.cut) << lines.last().toStdString();
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_FALSE(lines.at(i).endsWith(kEllipsis)) << i;
}

INSTANTIATE_TEST_SUITE_P(Texts, ClampedTextLines, ::testing::ValuesIn(kClampCases),
                         [](const auto &info) { return std::string(info.param.name); });

// How many pixels of `image` are not transparent.
int inkOf(const QImage &image)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ink += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
    }
    return ink;
}

QImage painted(const QString &name)
{
    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    SymbolIcon::paint(painter, QRectF(0, 0, 24, 24), name, Qt::black);
    return image;
}

TEST(SymbolIcon, EverySymbolOfThePromptViewsHasADrawing)
{
    for (const QString &name :
         {u"text.book.closed.fill"_s, u"plus"_s, u"xmark.circle.fill"_s, u"magnifyingglass"_s,
          u"tray"_s, u"arrow.down.doc"_s, u"curlybraces"_s}) {
        EXPECT_TRUE(SymbolIcon::has(name)) << name.toStdString();
        const int ink = inkOf(painted(name));
        EXPECT_GT(ink, 24) << name.toStdString();
        EXPECT_LT(ink, 24 * 24) << name.toStdString();
    }
}

TEST(SymbolIcon, AnUnknownNameIsDrawnAsAVisiblePlaceholder)
{
    EXPECT_FALSE(SymbolIcon::has(u"no.such.symbol"_s));
    EXPECT_GT(inkOf(painted(u"no.such.symbol"_s)), 24);
}

TEST(EmojiLabel, IsAsWideAsItsEmojiAndNothingWhenEmpty)
{
    const QFont font = QApplication::font();
    EmojiLabel empty(QString(), font);
    EXPECT_EQ(empty.sizeHint().width(), 0);
    EmojiLabel pen(u"\u270D\uFE0F"_s, font);
    EXPECT_GT(pen.sizeHint().width(), 0);
    EXPECT_LE(pen.sizeHint().width(), 3 * pen.sizeHint().height());
    pen.setText(QString());
    EXPECT_EQ(pen.sizeHint().width(), 0);
}

} // namespace
