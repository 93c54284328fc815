// The table cutter reads a table's rows past the cell budget before the parser does: each row cut
// into the cells cmark-gfm would give it, or left to the parser from the first row it may read
// otherwise. The rows handed to the parser instead keep every line where it was.

#include "TestSupport.h"

#include "views/widgets/markdown/MarkdownBlocks.h"
#include "views/widgets/markdown/MarkdownTableCut.h"

using MarkdownTableCut::CutPlan;

namespace {

// Enough rows of two plain cells to pass the budget on their own.
constexpr int kFill = MarkdownBlocks::kTableCellBudget / 2;

QString fill(int rows = kFill)
{
    return u"|f|g|\n"_s.repeated(rows);
}

const QString kHead = u"|a|b|\n|-|-|\n"_s;

// A cut row as a line: its cells between "/", so that an empty cell shows.
QString cells(const MarkdownTableCut::CutRow &row, int columns)
{
    QStringList out;
    for (int c = 0; c < columns; ++c)
        out << row.cell(c).toString();
    return out.join(u'/');
}

TEST(TableCut, RowsAreCutAsTheParserCutsThem)
{
    const struct {
        const char *name;
        QString markdown;
        int headerLine; // of the first table cut; 0 when none is
        int rows; // rows cut in it
        QString first; // its first cut row, and its last
        QString last;
    } cases[] = {
        {"plain", kHead + u"|x|y|\n"_s + fill(), 1, kFill + 1, u"x/y"_s, u"f/g"_s},
        {"alignment_row", u"| a | b |\n| :---: | ---: |\n"_s + fill() + u"|x|y|\n"_s, 1, kFill + 1,
            u"f/g"_s, u"x/y"_s},
        {"no_trailing_pipe", kHead + u"|x|y\n"_s + fill(), 1, kFill + 1, u"x/y"_s, u"f/g"_s},
        {"blanks_around_cells", kHead + u"|  x  |\t y\t|\n"_s + fill(), 1, kFill + 1, u"x/y"_s,
            u"f/g"_s},
        {"ragged_short", kHead + u"|x|\n"_s + fill(), 1, kFill + 1, u"x/"_s, u"f/g"_s},
        {"ragged_long", kHead + u"|x|y|z|\n"_s + fill(), 1, kFill + 1, u"x/y"_s, u"f/g"_s},
        {"empty_cells", kHead + u"|||\n"_s + fill(), 1, kFill + 1, u"/"_s, u"f/g"_s},
        {"plain_punctuation", kHead + u"|#|-+ 1) = ^ ' \" ( ) { } % $|\n"_s + fill(), 1, kFill + 1,
            u"#/-+ 1) = ^ ' \" ( ) { } % $"_s, u"f/g"_s},
        // A row the parser may read otherwise ends the cut: it and the rows after it are parsed.
        {"escaped_pipe", kHead + fill() + u"|a\\|b|c|\n"_s + fill(3), 1, kFill, u"f/g"_s, u"f/g"_s},
        {"pipe_in_code_span", kHead + fill() + u"|`a|b`|c|\n"_s + fill(3), 1, kFill, u"f/g"_s,
            u"f/g"_s},
        {"emphasis", kHead + fill() + u"|*a*|b|\n"_s + fill(3), 1, kFill, u"f/g"_s, u"f/g"_s},
        {"row_without_leading_pipe", kHead + fill() + u"x|y\n"_s, 1, kFill, u"f/g"_s, u"f/g"_s},
        // Streaming: the last row has no line break yet and may still grow.
        {"cut_mid_stream", kHead + fill() + u"|x|y"_s, 1, kFill, u"f/g"_s, u"f/g"_s},
        {"cut_mid_stream_after_cr", kHead + fill() + u"|x|y|\r"_s, 1, kFill, u"f/g"_s, u"f/g"_s},
        {"crlf", QString(kHead + u"|x|y|\n"_s + fill()).replace(u"\n"_s, u"\r\n"_s), 1, kFill + 1,
            u"x/y"_s, u"f/g"_s},
        {"header_below_text", u"Here:\n"_s + kHead + fill(), 2, kFill, u"f/g"_s, u"f/g"_s},
        {"second_table", kHead + u"|x|\n\n"_s + kHead + fill(), 5, kFill, u"f/g"_s, u"f/g"_s},
        // Left to the parser whole.
        {"within_budget", kHead + fill(kFill - 1), 0, 0, {}, {}},
        {"too_few_plain_rows", kHead + u"|x|y|\n|*a*|b|\n"_s + fill(), 0, 0, {}, {}},
        {"in_a_quote", u"> |a|b|\n> |-|-|\n"_s + u"> |f|g|\n"_s.repeated(kFill), 0, 0, {}, {}},
        {"in_fenced_code", u"```\n"_s + kHead + fill() + u"```\n"_s, 0, 0, {}, {}},
        {"one_column", u"|a|\n|-|\n"_s + u"|f|\n"_s.repeated(2 * kFill), 0, 0, {}, {}},
    };
    for (const auto &c : cases) {
        const CutPlan plan = MarkdownTableCut::planCutRows(c.markdown);
        if (c.headerLine == 0) {
            EXPECT_TRUE(plan.tables.empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(plan.tables.empty()) << c.name;
        const MarkdownTableCut::CutRows &table = plan.tables.front();
        EXPECT_EQ(table.headerLine, c.headerLine) << c.name;
        EXPECT_EQ(table.columns, 2) << c.name;
        EXPECT_EQ(table.firstRow, 1) << c.name;
        EXPECT_EQ(table.firstLine, c.headerLine + 2) << c.name;
        ASSERT_EQ(int(table.rows.size()), c.rows) << c.name;
        EXPECT_EQ(cells(table.rows.front(), 2), c.first) << c.name;
        EXPECT_EQ(cells(table.rows.back(), 2), c.last) << c.name;
        EXPECT_EQ(table.rows.front().shown, QString(c.first).replace(u'/', u" | "_s)) << c.name;

        // The parser gets the same lines: the first cut row empty (the table ends after its
        // header), the others a paragraph of "||", every other line as it was.
        const std::vector<qsizetype> before = MarkdownBlocks::lineStarts(c.markdown);
        const std::vector<qsizetype> after = MarkdownBlocks::lineStarts(plan.text);
        ASSERT_EQ(before.size(), after.size()) << c.name;
        const auto line
            = [](const QString &text, const std::vector<qsizetype> &starts, size_t index) {
                  const qsizetype end = index + 1 < starts.size() ? starts[index + 1] : text.size();
                  return QStringView(text).sliced(starts[index], end - starts[index]).toString();
              };
        for (size_t i = 0; i < before.size(); ++i) {
            const int number = int(i) + 1;
            const int row = number - table.firstLine;
            QString expected = line(c.markdown, before, i);
            if (row >= 0 && row < c.rows) {
                const qsizetype content = expected.size() - (expected.endsWith(u"\r\n"_s) ? 2 : 1);
                expected.replace(0, content, row == 0 ? QString() : u"||"_s);
            }
            if (line(plan.text, after, i) != expected) {
                ADD_FAILURE() << c.name << ": line " << number;
                break;
            }
        }
    }
}

TEST(TableCut, TwoTablesPastTheBudgetAreBothCut)
{
    const QString markdown = kHead + fill() + u"\nBetween.\n\n"_s + kHead + fill() + u"|x|y|\n"_s;
    const CutPlan plan = MarkdownTableCut::planCutRows(markdown);
    ASSERT_EQ(plan.tables.size(), 2u);
    EXPECT_EQ(plan.tables[0].headerLine, 1);
    EXPECT_EQ(plan.tables[1].headerLine, kFill + 6);
    EXPECT_EQ(int(plan.tables[1].rows.size()), kFill + 1);
    EXPECT_EQ(cells(plan.tables[1].rows.back(), 2), u"x/y"_s);
}

TEST(TableCut, TablesTheirTextCannotHoldAreLeftAsText)
{
    // The parser pads every row to the header's width: a wide header over short rows asks for far
    // more cells than the text holds. Its delimiter row is escaped; a table whose text holds its
    // cells is left alone.
    const QString wideHead = u"|h"_s.repeated(300) + u"|\n"_s + u"|-"_s.repeated(300) + u"|\n"_s;
    const struct {
        const char *name;
        QString markdown;
        QString expected;
    } cases[] = {
        {"wide_header_short_rows", wideHead + u"|x|\n"_s.repeated(40),
            u"|h"_s.repeated(300) + u"|\n\\"_s + u"|-"_s.repeated(300) + u"|\n"_s
                + u"|x|\n"_s.repeated(40)},
        {"in_a_quote",
            u"> "_s + QString(wideHead).replace(u"\n"_s, u"\n> "_s) + u"|x|\n"_s.repeated(40),
            u"> "_s + u"|h"_s.repeated(300) + u"|\n> \\"_s + u"|-"_s.repeated(300) + u"|\n> "_s
                + u"|x|\n"_s.repeated(40)},
        {"short_rows_within_budget", wideHead + u"|x|\n"_s.repeated(30), {}},
        {"rows_as_wide_as_the_header", wideHead + u"|x"_s.repeated(300) + u"|\n"_s, {}},
        {"in_fenced_code", u"~~~\n"_s + wideHead + u"|x|\n"_s.repeated(40) + u"~~~\n"_s, {}},
    };
    for (const auto &c : cases) {
        const QString expected = c.expected.isEmpty() ? c.markdown : c.expected;
        EXPECT_EQ(MarkdownTableCut::withOversizedTablesAsText(c.markdown), expected) << c.name;
    }
}

} // namespace
