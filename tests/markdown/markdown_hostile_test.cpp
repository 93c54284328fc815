// Model output is hostile input: shapes that once crashed the view or made its cost grow faster
// than the text.

#include "TestSupport.h"

#include "views/widgets/markdown/MarkdownBlocks.h"
#include "views/widgets/markdown/MarkdownText.h"
#include "views/widgets/markdown/RichTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <random>

namespace {

MarkdownTheme testTheme()
{
    MarkdownTheme theme;
    theme.textColor = Qt::black;
    theme.emPixels = 14;
    return theme;
}

QString repeated(const QString &piece, qsizetype times)
{
    return piece.repeated(times);
}

struct NamedText {
    const char *name;
    QString markdown;
};

TEST(MarkdownHostile, DeepNestingIsShownWithoutCrashing)
{
    // One builder call per level used to overflow the stack; the view is built again each time
    // the conversation is opened.
    const NamedText cases[] = {
        {"quotes_16k", repeated(u">"_s, 16000) + u" deep"_s},
        {"quotes_100k", repeated(u">"_s, 100000) + u" deep"_s},
        {"lists_16k", repeated(u"- "_s, 16000) + u"deep"_s},
        {"quotes_and_lists_16k", repeated(u"> 1. "_s, 8000) + u"deep"_s},
        {"emphasis_16k", repeated(u"*"_s, 16000) + u"deep"_s + repeated(u"*"_s, 16000)},
        {"images_in_image_alts_8k",
            repeated(u"!["_s, 8000) + u"deep"_s + repeated(u"](u)"_s, 8000)},
    };
    for (const auto &c : cases) {
        MarkdownText view(c.markdown, 14, Qt::black);
        EXPECT_TRUE(view.describe().contains(u"deep"_s)) << c.name;
        EXPECT_EQ(view.blockWidgets().size(), 1) << c.name;
    }
}

// The text of every code block `markdown` is built with, in order.
QStringList codeOf(const QString &markdown)
{
    QStringList out;
    for (const MarkdownBlock &block : MarkdownBlocks::parse(markdown, testTheme()))
        for (const MarkdownSegment &segment : block.segments)
            if (segment.code)
                out.append(segment.code->code);
    return out;
}

TEST(MarkdownHostile, MarkersPastWhatIsShownAreNotParsedButCodeKeepsThem)
{
    // A line of a million ">" or "- " took the parser over a second; quote and list markers past
    // the depth shown go unread, except in code, which is shown as written.
    const QString deep = repeated(u">"_s, 100);
    const QString spaced = repeated(u"> "_s, 100);
    const struct {
        const char *name;
        QString markdown;
        QStringList code;
    } cases[] = {
        {"fenced", u"```\n"_s + deep + u"\n```"_s, {deep}},
        {"fenced_in_a_quote", u"> ```\n> "_s + spaced + u"\n> ```"_s, {spaced}},
        {"indented", u"para\n\n    "_s + deep, {deep}},
        {"fenced_after_a_deep_line", deep + u" x\n\n```\n"_s + deep + u"\n```"_s, {deep}},
        {"list_markers_fenced", u"```\n"_s + repeated(u"- "_s, 100) + u"\n```"_s,
            {repeated(u"- "_s, 100)}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(codeOf(c.markdown), c.code) << c.name;

    // Past the depth shown a quote or a list is its text, however deep it goes.
    const struct {
        const char *name;
        QString piece;
    } containers[] = {{"quotes", u">"_s}, {"bullets", u"- "_s}, {"numbers", u"1. "_s}};
    for (const auto &c : containers) {
        const QString deepText
            = repeated(c.piece, 100) + u"deep\n"_s + repeated(c.piece, 80) + u"er"_s;
        const QString shallowText
            = repeated(c.piece, 40) + u"deep\n"_s + repeated(c.piece, 40) + u"er"_s;
        const QString shown = MarkdownText(deepText, 14, Qt::black).describe();
        EXPECT_EQ(shown, MarkdownText(shallowText, 14, Qt::black).describe()) << c.name;
        EXPECT_TRUE(shown.contains(u"deep"_s) && shown.contains(u"er"_s)) << c.name;
    }
}

TEST(MarkdownHostile, DeepContainersLeaveTheirTextInView)
{
    // Forty nested lists moved their text some thousand pixels in: a message of them showed
    // nothing at all.
    constexpr int kWidth = 420;
    const NamedText cases[] = {
        {"quotes", repeated(u">"_s, 40) + u" deep"_s},
        {"bullets", repeated(u"- "_s, 40) + u"deep"_s},
        {"numbers", repeated(u"1. "_s, 40) + u"deep"_s},
        {"quotes_and_lists", repeated(u"> 1. "_s, 20) + u"deep"_s},
    };
    for (const auto &c : cases) {
        MarkdownText view(c.markdown, 15, Qt::black);
        view.resize(kWidth, view.heightForWidth(kWidth));
        view.show();
        ASSERT_EQ(view.blockWidgets().size(), 1) << c.name;
        auto *text = qobject_cast<RichTextView *>(view.blockWidgets().front());
        ASSERT_NE(text, nullptr) << c.name;
        const QTextCursor found = text->document()->find(u"deep"_s);
        ASSERT_FALSE(found.isNull()) << c.name;
        for (int at = found.selectionStart(); at < found.selectionEnd(); ++at) {
            const QRectF drawn = text->characterRect(at);
            EXPECT_TRUE(QRectF(text->rect()).contains(drawn)) << c.name << " " << at;
        }
        // No quote bar runs through the text.
        const QTextBlockFormat format = found.block().blockFormat();
        for (qreal bar : format.property(MarkdownFormat::QuoteBars).value<QList<qreal>>())
            EXPECT_LT(bar, format.leftMargin()) << c.name;
    }

    // A code block deep in quotes is placed where their text is.
    const QString quotes = repeated(u">"_s, 24);
    const QString fenced = quotes + u" ```\n"_s + quotes + u" x\n"_s + quotes + u" ```"_s;
    const MarkdownTheme theme = testTheme();
    int codeBlocks = 0;
    for (const MarkdownBlock &block : MarkdownBlocks::parse(fenced, theme)) {
        for (const MarkdownSegment &segment : block.segments) {
            if (segment.code) {
                ++codeBlocks;
                EXPECT_LE(segment.code->indent, theme.maxIndent());
            }
        }
    }
    EXPECT_EQ(codeBlocks, 1);
}

TEST(MarkdownHostile, AParagraphOfThousandsOfSpansIsBuiltInOnePass)
{
    // Each span inserted outside an edit block made the document redo its paragraph: 8 KB took a
    // second, 64 KB well over the test's time-out.
    MarkdownText view(repeated(u"*a"_s, 32 * 1024), 14, Qt::black);
    EXPECT_EQ(view.describe().count(u"{i:a}a"_s), 16 * 1024);
}

TEST(MarkdownHostile, SpansPastTheBudgetAreShownAsTheirText)
{
    // Each span is a format the layout itemizes and shapes apart; past the budget the text is
    // kept, its line breaks too, without the formats.
    const int budget = MarkdownBlocks::kInlineSpanBudget;
    const QString markdown
        = repeated(u"*a* "_s, budget) + u"`c` **b** [l](https://x) ~~s~~"_s + u"  \nnext"_s;
    const QString shown = MarkdownText(markdown, 14, Qt::black).describe();
    EXPECT_EQ(shown.count(u"{i:a}"_s), budget);
    EXPECT_TRUE(shown.endsWith(u"{i:a} c b l s\u21b5next"_s)) << qPrintable(shown.right(80));
}

QString table(int columns, int bodyRows)
{
    QString out = repeated(u"|h"_s, columns) + u"|\n"_s + repeated(u"|-"_s, columns) + u"|\n"_s;
    for (int r = 0; r < bodyRows; ++r)
        out += repeated(u"|x"_s, columns - 1) + u"|"_s + QString::number(r) + u"\n"_s;
    return out;
}

TEST(MarkdownHostile, ATableCostsAtMostItsCellBudget)
{
    const int budget = MarkdownBlocks::kTableCellBudget;
    const struct {
        const char *name;
        int columns;
        int bodyRows;
        int tableRows; // header included; the rest follow as lines of text
    } cases[] = {
        {"small_table_whole", 3, 5, 6},
        {"exactly_the_budget", 100, budget / 100 - 1, budget / 100},
        {"wide_and_long", 100, 300, budget / 100},
        {"wider_than_the_budget", budget + 1, 1, 0},
    };
    for (const auto &c : cases) {
        const auto blocks
            = MarkdownBlocks::parse(u"Intro.\n\n"_s + table(c.columns, c.bodyRows), testTheme());
        ASSERT_EQ(blocks.size(), 2u) << c.name;
        ASSERT_EQ(blocks[1].kind, MarkdownBlockKind::Table) << c.name;
        QTextDocument *document = blocks[1].segments.front().document.get();
        const QList<QTextFrame *> frames = document->rootFrame()->childFrames();
        ASSERT_EQ(frames.size(), c.tableRows > 0 ? 1 : 0) << c.name;
        if (c.tableRows > 0) {
            const auto *grid = qobject_cast<QTextTable *>(frames.front());
            ASSERT_NE(grid, nullptr) << c.name;
            EXPECT_EQ(grid->rows(), c.tableRows) << c.name;
            EXPECT_EQ(grid->columns(), c.columns) << c.name;
        }
        // Every row is shown: in the table or as a line of text below it, in a document of its
        // own when the table is cut short.
        ASSERT_EQ(blocks[1].segments.size(), c.tableRows > 0 && c.tableRows <= c.bodyRows ? 2u : 1u)
            << c.name;
        QStringList parts;
        for (const MarkdownSegment &segment : blocks[1].segments)
            parts << MarkdownBlocks::describe(*segment.document);
        const QString shown = parts.join(u'\n');
        const QString lastRow
            = u"P: "_s + repeated(u"x | "_s, c.columns - 1) + QString::number(c.bodyRows - 1);
        const qsizetype textRows = c.bodyRows + 1 - c.tableRows;
        EXPECT_EQ(shown.count(u"\nP: "_s) + (shown.startsWith(u"P: "_s) ? 1 : 0), textRows)
            << c.name;
        if (textRows > 0) {
            EXPECT_TRUE(shown.endsWith(lastRow)) << c.name;
        }
        if (c.tableRows == 0) {
            EXPECT_TRUE(shown.startsWith(u"P: "_s + repeated(u"h | "_s, c.columns - 1) + u"h\n"_s))
                << c.name;
        }
    }
}

// Whether any document of the blocks holds a table.
bool holdsTable(const std::vector<MarkdownBlock> &blocks)
{
    for (const MarkdownBlock &block : blocks)
        for (const MarkdownSegment &segment : block.segments)
            if (segment.document)
                for (QTextFrame *frame : segment.document->rootFrame()->childFrames())
                    if (qobject_cast<QTextTable *>(frame))
                        return true;
    return false;
}

QString describeAll(const std::vector<MarkdownBlock> &blocks)
{
    QStringList lines;
    for (const MarkdownBlock &block : blocks)
        for (const MarkdownSegment &segment : block.segments)
            lines << (segment.document ? MarkdownBlocks::describe(*segment.document)
                                       : MarkdownBlocks::describe(*segment.code));
    return lines.join(u'\n');
}

TEST(MarkdownHostile, AWideHeaderOverShortRowsIsLeftAsText)
{
    // cmark-gfm pads every row to the header's width before the cell budget applies: 300
    // columns over short rows asked for columns x rows cells (64 KB of them took gigabytes).
    const QString header = repeated(u"|h"_s, 300) + u"|"_s;
    const QString delimiter = repeated(u"|-"_s, 300) + u"|"_s;
    const auto wide = [&](const QString &prefix, const QString &lineBreak, int rows) {
        QString out = prefix + header + lineBreak + prefix + delimiter + lineBreak;
        for (int r = 0; r < rows; ++r)
            out += prefix + u"|x"_s + QString::number(r) + u"|"_s + lineBreak;
        return out;
    };
    const struct {
        const char *name;
        QString markdown;
        bool table; // a table is built, the wide one or another
    } cases[] = {
        {"short_rows", wide({}, u"\n"_s, 1000), false},
        {"short_rows_crlf", wide({}, u"\r\n"_s, 1000), false},
        {"in_a_quote", wide(u"> "_s, u"\n"_s, 1000), false},
        {"after_a_line_of_text", u"Here it is:\n"_s + wide({}, u"\n"_s, 1000), false},
        {"second_of_two", u"|a|b|\n|-|-|\n|1|2|\n\n"_s + wide({}, u"\n"_s, 1000), true},
        // What its text holds, or what the builder bounds anyway, is still a table.
        {"short_rows_within_the_budget", wide({}, u"\n"_s, 20), true},
        {"full_rows", table(300, 60), true},
        {"small", table(3, 5), true},
        {"aligned", u"| a | b |\n|:--|--:|\n| 1 | 2 |\n"_s, true},
    };
    for (const auto &c : cases) {
        const auto blocks = MarkdownBlocks::parse(c.markdown, testTheme());
        EXPECT_EQ(holdsTable(blocks), c.table) << c.name;
        if (!c.markdown.contains(u"|x999|"_s))
            continue;
        // As the text stands: the rows, the header and the delimiter row, no escape shown.
        const QString shown = describeAll(blocks);
        EXPECT_TRUE(shown.contains(header)) << c.name;
        EXPECT_TRUE(shown.contains(delimiter)) << c.name;
        EXPECT_TRUE(shown.contains(u"|x999|"_s)) << c.name;
        EXPECT_FALSE(shown.contains(u'\\')) << c.name;
    }

    // In a fenced code block nothing is a table, and its text is left exactly as it is.
    const QString code = wide({}, u"\n"_s, 1000);
    const auto blocks = MarkdownBlocks::parse(u"```\n"_s + code + u"```\n"_s, testTheme());
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_TRUE(blocks[0].segments.front().code);
    EXPECT_EQ(blocks[0].segments.front().code->code + u"\n"_s, code);
}

TEST(MarkdownHostile, RowsPastTheBudgetReadAsTheParserReadsThem)
{
    // The rows of a table past the budget whose cells are all plain text are cut into cells
    // before parsing, as the parser cuts them. Each case is compared with the same text where one
    // row holds an emphasis (which only the parser reads, so nothing is cut), shown with the
    // emphasis taken off. A hundred columns: the header and 99 rows make the budget.
    const int columns = 100;
    const auto lines = [](const QStringList &rows) { return rows.join(u'\n') + u'\n'; };
    const QString head = repeated(u"|h"_s, columns) + u"|\n"_s + repeated(u"|-"_s, columns)
        + u"|\n"_s + repeated(u"|g|  h  "_s + u"| "_s.repeated(columns - 2) + u"|\n"_s, 99)
        + lines({u"|a|b|"_s});
    const QString rows = lines({u"|x|y|z|"_s, u"|  spaced  |\t tab\t|"_s, u"|||"_s, u"| only"_s,
        u"|no end pipe|x"_s, u"|\u00fcn\u00ef|\u00e7\u00f8d\u00e9 \U0001F600|"_s,
        u"|#|-|+|1)|= ^ ' \" ( ) { } % $|"_s});
    const NamedText cases[] = {
        {"then_a_paragraph", head + rows + u"\nAfter.\n"_s},
        {"last_row_without_line_feed", head + rows + u"|last|"_s},
        {"more_cells_than_columns", head + repeated(u"|c"_s, columns + 2) + u"|\n"_s + rows},
        {"a_row_without_pipe_after", head + rows + u"x|y\nAfter\n"_s},
        {"equals_after", head + rows + u"===\n"_s},
        {"list_from_two_after", head + rows + u"2. x\n"_s},
        {"indented_after", head + rows + u"    code\n"_s},
        {"delimiter_like_after", head + rows + u"|-|\n"_s},
        {"inline_html_after", head + rows + u"<span>x</span>\n"_s},
        {"quote_after", head + rows + u"> q\n"_s},
        {"formatted_row_among", head + rows + lines({u"|`c|d`|e|"_s, u"|\\|f|g\\|h|"_s}) + rows},
        {"lone_carriage_returns", head + QString(rows).replace(u'\n', u'\r')},
        {"crlf", QString(head + rows + u"\nAfter.\n"_s).replace(u"\n"_s, u"\r\n"_s)},
        {"nul_and_lone_surrogate",
            head + rows + lines({u"|a\u0000b|"_s, u"|"_s + QChar(0xD800) + u"|"_s})},
        {"in_a_quote", QString(head + rows).replace(u"\n"_s, u"\n> "_s).prepend(u"> "_s)},
        {"after_a_line_of_text", u"Here:\n"_s + head + rows},
        {"two_tables", head + rows + u"\n"_s + head + rows},
    };
    for (const auto &c : cases) {
        QString parsedAlone = c.markdown;
        parsedAlone.replace(u"|a|b|"_s, u"|*a*|b|"_s);
        QString expected = describeAll(MarkdownBlocks::parse(parsedAlone, testTheme()));
        expected.replace(u"{i:a}"_s, u"a"_s);
        EXPECT_EQ(describeAll(MarkdownBlocks::parse(c.markdown, testTheme())), expected) << c.name;
    }
}

TEST(MarkdownHostile, RowsPastTheBudgetAreNotHandedToTheParser)
{
    // The parser made a node of every cell of every row, most of the cost of a wide table. The
    // rows of the table and those past it are all shown.
    const QString markdown = table(300, 200);
    const qint64 before = MarkdownBlocks::parseWork().characters;
    const auto blocks = MarkdownBlocks::parse(markdown, testTheme());
    EXPECT_LT(MarkdownBlocks::parseWork().characters - before, markdown.size() / 4);
    ASSERT_EQ(blocks.size(), 1u);
    const QString shown = describeAll(blocks);
    EXPECT_TRUE(shown.endsWith(u"\nP: "_s + repeated(u"x | "_s, 299) + u"199"_s));
    EXPECT_EQ(shown.count(u"\nP: "_s), 200 + 1 - MarkdownBlocks::kTableCellBudget / 300);
    EXPECT_EQ(shown.count(u"\n| x | x | "_s), MarkdownBlocks::kTableCellBudget / 300 - 1);
}

TEST(MarkdownHostile, ReferenceDefinitionCheckStaysLinear)
{
    // Each "]:" walked back to its line's start, and a line of quote markers made the label
    // pattern backtrack: both quadratic in the length of one line.
    const struct {
        const char *name;
        QString markdown;
        bool found;
    } cases[] = {
        {"colon_runs_on_one_line", repeated(u"x]:"_s, 400000), false},
        {"quote_markers_then_colon", repeated(u">"_s, 400000) + u"x]:"_s, false},
        {"spaced_markers_then_colon", repeated(u"> "_s, 200000) + u"- x]:"_s, false},
        {"definition_after_long_line", repeated(u"a]:"_s, 300000) + u"\n\n[a]: /x"_s, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MarkdownBlocks::mayHoldReferenceDefinition(c.markdown), c.found) << c.name;
}

TEST(MarkdownHostile, ReferenceScanOfAGrowingTextReadsItOnce)
{
    const char16_t *texts[] = {
        u"See [a].\n\n[a\nb]: /x\n",
        u"> [a\r\n> b]: /x\r\nmore\r\n",
        u"for x in d[\"k\"]:\n    pass\n\n- [ ] task\n",
        u"x]: y\n]: z\n\n1. [label\n\n]: no\n",
        u"1234567890. [a]: no\n2) [b]: yes\n",
        u"> >  *  > [a] x]: /y\n",
        u"123456789) [b]\r]: c\n",
        u"- x]: no\n>\t-\t[y]]]: yes",
    };
    for (const char16_t *raw : texts) {
        const QString text = QString::fromUtf16(raw);
        for (qsizetype step : {1, 3, 7}) {
            MarkdownBlocks::ReferenceDefinitionScan scan;
            for (qsizetype at = 0; at < text.size();) {
                const qsizetype unchanged = at;
                at = std::min(text.size(), at + step);
                ASSERT_EQ(scan.update(text.first(at), unchanged),
                    MarkdownBlocks::mayHoldReferenceDefinition(text.first(at)))
                    << QString::fromUtf16(raw).toStdString() << " at " << at;
            }
            // An edit further up is read again from the start.
            const QString edited = u"[z]: /y\n"_s + text.sliced(1);
            EXPECT_TRUE(scan.update(edited, 0));
            EXPECT_EQ(scan.update(text, 0), MarkdownBlocks::mayHoldReferenceDefinition(text));
        }
    }

    // Streamed line by line, each update reads on from the last line, not the whole text.
    QString text;
    MarkdownBlocks::ReferenceDefinitionScan scan;
    for (int line = 0; line < 2000; ++line) {
        const qsizetype unchanged = text.size();
        text += u"Line %1 has [brackets] and d[\"k\"]: in it.\n"_s.arg(line);
        ASSERT_FALSE(scan.update(text, unchanged));
    }
    EXPECT_LE(scan.charactersRead(), 2 * text.size());

    // One long line (a paragraph streaming in) is read on from where the last update stopped.
    const QString line = repeated(u"words [and] d[\"k\"]: more "_s, 4000);
    MarkdownBlocks::ReferenceDefinitionScan oneLine;
    for (qsizetype at = 0; at < line.size();) {
        const qsizetype unchanged = at;
        at = std::min(line.size(), at + 5);
        ASSERT_FALSE(oneLine.update(QStringView(line).first(at), unchanged));
    }
    EXPECT_LE(oneLine.charactersRead(), 2 * line.size());
    EXPECT_TRUE(oneLine.update(line + u"\n\n[a]: /x"_s, line.size()));

    // Texts made of what the scan looks at, grown in random steps, with now and then an edit
    // further up: each answer is the one of reading the text whole.
    std::mt19937 random(66);
    const QString alphabet = u"[]:>- \t1.)x\n\r"_s;
    for (int round = 0; round < 400; ++round) {
        MarkdownBlocks::ReferenceDefinitionScan scan;
        QString text;
        for (int update = 0; update < 30; ++update) {
            qsizetype unchanged = text.size();
            if (!text.isEmpty() && random() % 8 == 0) {
                unchanged = qsizetype(random() % quint32(text.size()));
                text.truncate(unchanged);
            }
            for (quint32 n = random() % 4; n > 0; --n)
                text += alphabet[qsizetype(random() % quint32(alphabet.size()))];
            ASSERT_EQ(
                scan.update(text, unchanged), MarkdownBlocks::mayHoldReferenceDefinition(text))
                << text.toStdString();
        }
    }
}

// Where the cells of row 0 of the only table in `document` begin, laid out `width` wide.
QList<qreal> columnStarts(QTextDocument &document, qreal width)
{
    document.setTextWidth(width);
    const auto *table = qobject_cast<QTextTable *>(document.rootFrame()->childFrames().value(0));
    QList<qreal> starts;
    for (int c = 0; table && c < table->columns(); ++c)
        starts << document.documentLayout()
                      ->blockBoundingRect(table->cellAt(0, c).firstCursorPosition().block())
                      .left();
    return starts;
}

} // namespace

TEST(MarkdownHostile, AGridTooWideForItsWidthTakesItsNarrowestColumnsAtOnce)
{
    // Sixty columns of words, spaces and a long word, cut short by the cell budget when it has
    // many rows.
    QString row;
    for (int c = 0; c < 60; ++c)
        row += u"|"_s + QStringList {u"x"_s, u"two words"_s, u"abcdefghijkl"_s}[c % 3];
    row += u"|\n"_s;
    const QString head = repeated(u"|h"_s, 60) + u"|\n"_s + repeated(u"|-"_s, 60) + u"|\n"_s;
    const struct {
        const char *name;
        int rows;
        qreal width;
        QTextOption::WrapMode grid;
    } cases[] = {
        {"too_wide", 4, 400, QTextOption::WrapAnywhere},
        {"fits_when_narrowest", 4, 2000, QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"fits_at_ease", 4, 8000, QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"cut_short", 400, 400, QTextOption::WrapAnywhere},
    };
    for (const auto &c : cases) {
        const QString markdown = head + repeated(row, c.rows);
        const auto blocks = MarkdownBlocks::parse(markdown, testTheme());
        ASSERT_EQ(blocks.size(), 1u) << c.name;
        QTextDocument &grid = *blocks[0].segments.front().document;
        MarkdownBlocks::settleWrap(grid, c.width);
        EXPECT_EQ(grid.defaultTextOption().wrapMode(), c.grid) << c.name;
        // The columns are those the toolkit finds in its three passes.
        const auto reference = MarkdownBlocks::parse(markdown, testTheme());
        QTextDocument &threePasses = *reference[0].segments.front().document;
        QTextOption option = threePasses.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        threePasses.setDefaultTextOption(option);
        EXPECT_EQ(columnStarts(grid, c.width), columnStarts(threePasses, c.width)) << c.name;
        // The rows past the budget are lines of text: they keep breaking at spaces.
        for (size_t i = 1; i < blocks[0].segments.size(); ++i) {
            QTextDocument &text = *blocks[0].segments[i].document;
            MarkdownBlocks::settleWrap(text, c.width);
            EXPECT_EQ(
                text.defaultTextOption().wrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere)
                << c.name;
        }
        // Made wide enough, the grid wraps at spaces again.
        MarkdownBlocks::settleWrap(grid, 8000);
        EXPECT_EQ(grid.defaultTextOption().wrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere)
            << c.name;
        // Only a large grid gives up shaping.
        EXPECT_EQ(bool(grid.defaultFont().styleStrategy() & QFont::PreferNoShaping), c.rows > 100)
            << c.name;
    }
}

// Qt measures a whole word for every line it breaks inside it: a paragraph holding a word of
// thousands of characters must wrap anywhere, or its layout grows with the square of its size.
TEST(MarkdownHostile, AHugeWordWrapsAnywhere)
{
    const struct {
        const char *name;
        QString text;
        QTextOption::WrapMode mode;
    } cases[] = {
        {"prose", u"Plain words, and **a span**. "_s.repeated(400),
            QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"spans", u"*a"_s.repeated(4000), QTextOption::WrapAnywhere},
        {"colons", u"x]:"_s.repeated(3000), QTextOption::WrapAnywhere},
        {"long link-like run", u"see "_s + u"a"_s.repeated(5000) + u" end"_s,
            QTextOption::WrapAnywhere},
    };
    for (const auto &c : cases) {
        MarkdownText view(c.text, 15, Qt::black);
        const QList<RichTextView *> texts = view.findChildren<RichTextView *>();
        ASSERT_FALSE(texts.isEmpty()) << c.name;
        for (const RichTextView *text : texts)
            EXPECT_EQ(text->document()->defaultTextOption().wrapMode(), c.mode) << c.name;
    }
}
