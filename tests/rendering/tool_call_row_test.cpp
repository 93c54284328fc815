// The row of one executed tool call: decoding, the error look, expanding, and the texts.

#include "TestSupport.h"

#include "RenderingSupport.h"

#include "theme/ThemeManager.h"
#include "views/ThemeAccent.h"
#include "views/widgets/PlainTextView.h"
#include "views/widgets/ToolCallRow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

using testsupport::TempEnvTest;

// The same colour as the custom primary set in SetUp. The two must change together, or the pixel
// counts look for an accent that is never drawn.
const QColor kAccent(0x00, 0x90, 0xFF);
const QColor kRed(0xFF, 0x3B, 0x30);

class ToolCallRowTest : public TempEnvTest {
protected:
    void SetUp() override
    {
        // A custom theme fixes the accent to a known value, so the tests can search the rendered
        // pixels for it.
        theme.setThemeID(u"custom"_s);
        theme.setCustomPrimaryHex(u"#0090FF"_s);
    }

    // Builds a row without a parent that is not shown yet. Tests that need real visibility or
    // clicks call show() themselves.
    std::unique_ptr<ToolCallRow> row(const ClaudeChatMessage &message)
    {
        auto r = std::make_unique<ToolCallRow>(message, themeAccent(&theme));
        r->setPalette(rendering::palette(ColorScheme::light));
        return r;
    }

    // A member, so it outlives the rows, which are locals of the test bodies.
    ThemeManager theme;
};

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. The content is read up to its terminating zero.
struct DecodeCase {
    const char *name;
    const char16_t *content;
    bool decodes;
};

// A record needs all four keys with the exact types: three texts and a boolean. A key too many
// does no harm, but a missing key, a text "true" for the boolean, an object for the arguments or
// an array around the record makes the whole content undecodable.
const DecodeCase kDecodeCases[] = {
    {"Success", uR"({"toolName":"read_file","arguments":"{}","result":"ok","isError":false})",
        true},
    {"Failure", uR"({"toolName":"read_file","arguments":"{}","result":"Error: no","isError":true})",
        true},
    {"ExtraKeyIsIgnored",
        uR"({"toolName":"x","arguments":"{}","result":"","isError":false,"more":1})", true},
    {"MissingIsError", uR"({"toolName":"read_file","arguments":"{}","result":"ok"})", false},
    {"IsErrorAsText",
        uR"({"toolName":"read_file","arguments":"{}","result":"ok","isError":"true"})", false},
    {"ToolNameAsNumber", uR"({"toolName":7,"arguments":"{}","result":"ok","isError":false})",
        false},
    {"ArgumentsAsObject", uR"({"toolName":"x","arguments":{},"result":"ok","isError":false})",
        false},
    {"TruncatedJson", uR"({"toolName":"read_file","arguments":"{}","res)", false},
    {"PlainText", u"The tool ran.", false},
    {"JsonArray", uR"([{"toolName":"x","arguments":"{}","result":"","isError":false}])", false},
    {"Empty", u"", false},
};

class ToolCallDecodeTest : public ToolCallRowTest,
                           public ::testing::WithParamInterface<DecodeCase> { };

TEST_P(ToolCallDecodeTest, ARecordIsDrawnAndAnythingElseDrawsNothing)
{
    const DecodeCase &c = GetParam();
    auto r = row(rendering::message(u"tool"_s, QString::fromUtf16(c.content)));
    EXPECT_EQ(r->record().has_value(), c.decodes);
    const QImage image = rendering::render(r.get(), 600);
    if (c.decodes) {
        EXPECT_GT(r->heightForWidth(600), 20);
        // isVisibleTo asks whether the header would show if the row did, so it works although the
        // row is never put on the screen.
        EXPECT_TRUE(r->header()->isVisibleTo(r.get()));
    } else {
        EXPECT_EQ(r->heightForWidth(600), 0);
        EXPECT_FALSE(r->header()->isVisibleTo(r.get()));
        // Not even a placeholder: every pixel stays clear.
        EXPECT_EQ(image.height(), 1);
        // With a tolerance of 255 every colour is near black, so a count of zero means that
        // nothing was drawn in any colour.
        EXPECT_EQ(rendering::countNear(image, image.rect(), Qt::black, 255), 0);
        // Clicking where a header would be expands nothing.
        r->toggle();
        EXPECT_EQ(r->heightForWidth(600), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Contents, ToolCallDecodeTest, ::testing::ValuesIn(kDecodeCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ToolCallRowTest, AFailedCallShowsARedWrenchAndTagASuccessfulOneTheAccent)
{
    for (bool isError : {true, false}) {
        SCOPED_TRACE(isError ? "error" : "success");
        auto r = row(rendering::toolMessage({u"run_shell_command"_s, u"{}"_s, u"x"_s, isError}));
        const QImage image = rendering::render(r.get(), 600);
        // Read after rendering, when the row has been laid out at its width of 600.
        const int headerHeight = r->header()->height();
        // The icon sits at the start of the card, which is indented by 39.
        const QRect icon(ToolCallRow::kLeadingIndent + 8, 0, 24, headerHeight);
        // Starts 8 pixels after the icon's area ends. With the indent of 39 the icon area covers x
        // = 47 to 70 and this one 79 to 478, so red found in one cannot come from the other.
        const QRect rest(ToolCallRow::kLeadingIndent + 40, 0, 400, headerHeight);
        if (isError) {
            EXPECT_GT(rendering::countNear(image, icon, kRed, 50), 3);
            EXPECT_EQ(rendering::countNear(image, icon, kAccent, 40), 0);
            // The "error" capsule: red text on red at 15 %.
            EXPECT_GT(rendering::countNear(image, rest, kRed, 50), 10);
        } else {
            EXPECT_GT(rendering::countNear(image, icon, kAccent, 40), 3);
            // Searched over the whole image and not just the icon, so a stray error tag would be
            // found too.
            EXPECT_EQ(rendering::countNear(image, image.rect(), kRed, 50), 0);
        }
        // Nothing is drawn in the indent.
        EXPECT_EQ(rendering::countNear(image,
                      QRect(0, 0, ToolCallRow::kLeadingIndent, image.height()), Qt::black, 255),
            0);
    }
}

TEST_F(ToolCallRowTest, ClickingAnywhereOnTheHeaderExpandsAndCollapses)
{
    auto r = row(rendering::toolMessage({u"read_file"_s, uR"({"path":"a"})"_s, u"text"_s, false}));
    rendering::render(r.get(), 600);
    // The checks with isVisible() at the end need a row that is really shown; isVisible() is false
    // for a child of a hidden widget.
    r->show();
    const int collapsed = r->heightForWidth(600);
    QAbstractButton *header = r->header();
    // On the icon, in the empty space before the chevron, and on the chevron.
    for (int x : {14, header->width() / 2, header->width() - 16}) {
        SCOPED_TRACE(x);
        // Two clicks at each place, so every round starts and ends collapsed. The expanded state
        // flips with the click itself, while the height follows later.
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        EXPECT_TRUE(r->expanded());
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        EXPECT_FALSE(r->expanded());
    }
    // One more click, near the top edge, leaves the row open for the checks below.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, 5));
    // The row grows over a short transition and ends at its full height.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return r->heightForWidth(600) > collapsed + 40; }, 30s));
    // No layout holds this row, so nothing else gives it the height it now asks for.
    r->resize(600, r->heightForWidth(600));
    EXPECT_TRUE(r->argumentsView()->isVisible());
    EXPECT_TRUE(r->resultArea()->isVisible());
}

TEST_F(ToolCallRowTest, ALongResultScrollsInItsPaneWhileTheArgumentsShowWhole)
{
    QString arguments = u"{\n"_s;
    // With the braces and the closing "end" entry this makes 43 lines of arguments. Both %1 in the
    // pattern are replaced by the same number.
    for (int i = 0; i < 40; ++i)
        arguments += u"  \"key%1\": \"value %1\",\n"_s.arg(i);
    arguments += u"  \"end\": true\n}"_s;
    QString result;
    for (int i = 0; i < 300; ++i)
        result += u"line %1 of the output\n"_s.arg(i);
    auto r = row(rendering::toolMessage({u"search_files"_s, arguments, result, false}));
    r->setExpanded(true);
    rendering::render(r.get(), 600);

    EXPECT_EQ(r->resultArea()->height(), ToolCallRow::kResultMaxHeight);
    // A maximum above zero means the text is taller than the pane, so the rest is reached by
    // scrolling and not cut off.
    EXPECT_GT(r->resultArea()->verticalScrollBar()->maximum(), 0);
    // The view is exactly as high as its text needs at this width, so no line of the arguments is
    // hidden.
    EXPECT_EQ(r->argumentsView()->height(),
        r->argumentsView()->heightForWidth(r->argumentsView()->width()));
    // At least 10 pixels for each of the 40 generated lines, a bound low enough not to depend on
    // the font.
    EXPECT_GT(r->argumentsView()->height(), 40 * 10);
    EXPECT_GE(r->height(), r->argumentsView()->geometry().bottom() + ToolCallRow::kResultMaxHeight);

    // A short result takes only the room it needs.
    auto small = row(rendering::toolMessage({u"x"_s, u"{}"_s, u"one line"_s, false}));
    small->setExpanded(true);
    rendering::render(small.get(), 600);
    EXPECT_LT(small->resultArea()->height(), 40);
}

TEST_F(ToolCallRowTest, ArgumentsAndResultAreShownVerbatimAndCanBeSelected)
{
    // Markdown marks, HTML tags and a run of three spaces: rendering the text or formatting the
    // JSON anew would change at least one of them.
    const QString arguments = uR"({"text":"**not bold** <b>not html</b>",   "n":1})"_s;
    const QString result = u"# not a heading\n| a | b |\n`code`"_s;
    auto r = row(rendering::toolMessage({u"write_file"_s, arguments, result, false}));
    r->setExpanded(true);
    rendering::render(r.get(), 600);
    EXPECT_EQ(r->argumentsView()->text(), arguments);
    EXPECT_EQ(r->resultView()->text(), result);
    r->argumentsView()->selectAll();
    EXPECT_EQ(r->argumentsView()->selectedText(), arguments);
    // The result has two line breaks, which the selection must give back as plain newlines for the
    // texts to be equal.
    r->resultView()->selectAll();
    EXPECT_EQ(r->resultView()->selectedText(), result);
}

} // namespace
