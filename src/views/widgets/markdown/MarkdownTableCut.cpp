#include "views/widgets/markdown/MarkdownTableCut.h"

#include "views/widgets/markdown/MarkdownBlocks.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace MarkdownTableCut {

using MarkdownBlocks::kTableCellBudget;

namespace {

SourceLine lineAt(QStringView text, qsizetype start)
{
    SourceLine line {start, start, start};
    while (line.end < text.size() && text[line.end] != u'\n' && text[line.end] != u'\r')
        ++line.end;
    while (line.content < line.end
        && (text[line.content] == u' ' || text[line.content] == u'\t'
            || text[line.content] == u'>'))
        ++line.content;
    return line;
}

qsizetype nextLineStart(QStringView text, const SourceLine &line)
{
    if (line.end == text.size())
        return -1;
    return line.end
        + (text[line.end] == u'\r' && line.end + 1 < text.size() && text[line.end + 1] == u'\n'
                ? 2
                : 1);
}

// The columns of a table's delimiter row ("|:--|--:|"), or 0 when the line is none. Without a
// "|" it would be a single column, which costs no more than its text.
int delimiterColumns(QStringView row)
{
    while (!row.isEmpty() && row.back().isSpace())
        row.chop(1);
    if (row.startsWith(u'|'))
        row = row.sliced(1);
    if (row.endsWith(u'|'))
        row.chop(1);
    int columns = 1;
    bool dash = false;
    bool pipe = false;
    for (const QChar c : row) {
        if (c == u'|') {
            if (!dash)
                return 0;
            ++columns;
            dash = false;
            pipe = true;
        } else if (c == u'-') {
            dash = true;
        } else if (c != u':' && c != u' ' && c != u'\t') {
            return 0;
        }
    }
    return dash && pipe ? columns : 0;
}

// The fence a line opens or closes ("```", "~~~~"), or an empty view.
QStringView fenceOf(QStringView content)
{
    if (content.size() < 3 || (content[0] != u'`' && content[0] != u'~'))
        return {};
    qsizetype n = 1;
    while (n < content.size() && content[n] == content[0])
        ++n;
    return n >= 3 ? content.first(n) : QStringView();
}

bool isSpaceChar(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

// The cells cmark-gfm reads in `row`, a line that opens with "|": a "|" not after a backslash
// ends a cell, the blanks after it are skipped, and what follows the last "|" is a cell unless it
// is blank. False when the line is no row: no cell, or more than cmark-gfm counts.
bool splitRow(QStringView row, std::vector<QStringView> &cells)
{
    cells.clear();
    for (qsizetype at = 1;;) {
        while (at < row.size() && isSpaceChar(row[at]))
            ++at;
        qsizetype end = at;
        while (end < row.size() && (row[end] != u'|' || row[end - 1] == u'\\'))
            ++end;
        if (end == row.size()) {
            if (end > at)
                cells.push_back(row.sliced(at, end - at));
            break;
        }
        cells.push_back(row.sliced(at, end - at));
        at = end + 1;
    }
    return !cells.empty() && cells.size() <= 0xFFFF;
}

// Whether cmark-gfm reads a cell as its text alone: it holds none of the characters that may
// open an inline (emphasis, code, links and images, HTML, entities, escapes, strikethrough,
// autolinks), and is valid UTF-16 (which the parser gets as valid UTF-8).
bool isPlainCell(QStringView cell)
{
    for (const QChar c : cell) {
        switch (c.unicode()) {
        case 0:
        case u'!':
        case u'&':
        case u'*':
        case u'.':
        case u':':
        case u'<':
        case u'>':
        case u'@':
        case u'[':
        case u'\\':
        case u']':
        case u'_':
        case u'`':
        case u'|':
        case u'~':
            return false;
        default:
            break;
        }
    }
    return cell.isValidUtf16();
}

// The text of a cell as cmark-gfm keeps it: without the blanks around it.
QStringView trimmedCell(QStringView cell)
{
    while (!cell.isEmpty() && isSpaceChar(cell.front()))
        cell = cell.sliced(1);
    while (!cell.isEmpty() && isSpaceChar(cell.back()))
        cell.chop(1);
    return cell;
}

} // namespace

bool TableScan::next()
{
    while (m_start >= 0) {
        const SourceLine line = lineAt(m_text, m_start);
        const QStringView content = m_text.sliced(line.content, line.end - line.content);
        m_start = nextLineStart(m_text, line);
        ++m_line;
        if (const QStringView marks = fenceOf(content); !marks.isEmpty()) {
            if (m_fence.isEmpty())
                m_fence = marks;
            else if (marks[0] == m_fence[0] && marks.size() >= m_fence.size())
                m_fence = {};
            m_header.reset();
            continue;
        }
        columns = m_fence.isEmpty() && m_header ? delimiterColumns(content) : 0;
        if (columns < 2) {
            m_header = m_fence.isEmpty() && !line.blank() ? std::optional(line) : std::nullopt;
            headerLine = m_line;
            continue;
        }
        header = *std::exchange(m_header, std::nullopt);
        delimiter = line;
        return true;
    }
    return false;
}

std::optional<SourceLine> TableScan::nextRow()
{
    if (m_start < 0)
        return std::nullopt;
    const SourceLine row = lineAt(m_text, m_start);
    if (row.blank())
        return std::nullopt;
    m_start = nextLineStart(m_text, row);
    ++m_line;
    return row;
}

// cmark-gfm gives every row of a table as many cells as the header has before anything here can
// set a limit: a wide header over many short rows asks for columns x rows cells, far beyond what
// the text holds. Such a table is left as text (its delimiter row escaped, which reads the same);
// a table whose cells its text could hold is left alone, the builder bounds its layout.
QString withOversizedTablesAsText(const QString &markdown)
{
    const QStringView text(markdown);
    std::vector<qsizetype> escapes;
    for (TableScan scan(text); scan.next();) {
        qsizetype rows = 1;
        qsizetype end = scan.delimiter.end;
        while (const std::optional<SourceLine> row = scan.nextRow()) {
            ++rows;
            end = row->end;
        }
        if (qsizetype(scan.columns) * rows
            > std::max<qsizetype>(kTableCellBudget, end - scan.header.start))
            escapes.push_back(scan.delimiter.content);
    }
    if (escapes.empty())
        return markdown;
    QString out;
    out.reserve(markdown.size() + qsizetype(escapes.size()));
    qsizetype from = 0;
    for (const qsizetype at : escapes) {
        out += text.sliced(from, at - from);
        out += u'\\';
        from = at;
    }
    out += text.sliced(from);
    return out;
}

// Whether a table growing from `keptRows` rows, whose header and delimiter rows begin
// `markdown` and whose further rows follow, would pass the cell budget: it is then built anew,
// since it may go on as text.
bool grownPastBudget(QStringView markdown, int keptRows)
{
    const SourceLine header = lineAt(markdown, 0);
    qsizetype start = nextLineStart(markdown, header);
    if (start < 0)
        return true;
    const SourceLine delimiter = lineAt(markdown, start);
    const qsizetype columns
        = delimiterColumns(markdown.sliced(delimiter.content, delimiter.end - delimiter.content));
    qsizetype rows = keptRows;
    for (start = nextLineStart(markdown, delimiter); start >= 0;) {
        const SourceLine row = lineAt(markdown, start);
        if (row.blank())
            break;
        ++rows;
        start = nextLineStart(markdown, row);
    }
    return std::max<qsizetype>(columns, 1) * rows > kTableCellBudget;
}

// cmark-gfm makes a node of every cell, at thousands of instructions each: most of the cost of a
// table past the cell budget. When all the rows after its header hold plain text, they are cut
// into cells here, as cmark-gfm cuts them, and handed to it as an empty line (ending the table
// after its header) and lines of "||" (a paragraph): the same lines, so every block keeps its
// place. The parse then checks that the table and the paragraph are where the plan put them: a
// line after the rows that would have been a row of the table, or that reads otherwise after a
// paragraph, moves them, and the text is parsed as it is.
CutPlan planCutRows(const QString &markdown)
{
    const QStringView text(markdown);
    CutPlan plan;
    std::vector<std::pair<qsizetype, qsizetype>> cutLines; // starts and ends, in order
    std::vector<QStringView> cells;
    for (TableScan scan(text); scan.next();) {
        const int columns = scan.columns;
        CutRows table {scan.headerLine, columns, 1, 0, {}};
        // Only a table at the start of its lines: inside a quote or a list its rows are not alone
        // on theirs.
        bool cutting = scan.header.content == scan.header.start
            && scan.delimiter.content == scan.delimiter.start;
        const size_t firstCut = cutLines.size();
        const int delimiterLine = scan.line();
        std::vector<SourceLine> rowLines;
        while (const std::optional<SourceLine> next = scan.nextRow())
            rowLines.push_back(*next);
        // A table within the budget is parsed as it stands: its rows are not cut at all.
        if (qsizetype(columns) * qsizetype(rowLines.size() + 1) <= kTableCellBudget)
            continue;
        for (int row = 1; row <= int(rowLines.size()); ++row) {
            if (!cutting || row < table.firstRow)
                continue;
            const SourceLine *next = &rowLines[size_t(row) - 1];
            const QStringView rowText = text.sliced(next->start, next->end - next->start);
            // A row ends with a line feed; a lone carriage return would make it none.
            cutting = next->end < text.size()
                && (text[next->end] == u'\n'
                    || (text[next->end] == u'\r' && next->end + 1 < text.size()
                        && text[next->end + 1] == u'\n'))
                && rowText.startsWith(u'|') && splitRow(rowText, cells);
            const size_t kept = cutting ? std::min(cells.size(), size_t(columns)) : 0;
            for (size_t c = 0; c < kept && cutting; ++c)
                cutting = isPlainCell(cells[c]);
            if (!cutting)
                continue;
            if (table.rows.empty())
                table.firstLine = delimiterLine + row;
            CutRow &cut = table.rows.emplace_back();
            cut.ends.reserve(size_t(columns));
            for (int c = 0; c < columns; ++c) {
                if (c > 0)
                    cut.shown += u" | "_s;
                if (size_t(c) < kept)
                    cut.shown += trimmedCell(cells[size_t(c)]);
                cut.ends.push_back(cut.shown.size());
            }
            cutLines.emplace_back(next->start, next->end);
        }
        // Only a table past the cell budget; the stubs need two lines, an empty one and a
        // paragraph.
        const qsizetype total = qsizetype(columns) * qsizetype(table.rows.size() + 1);
        if (table.rows.size() >= 2 && total > kTableCellBudget)
            plan.tables.push_back(std::move(table));
        else
            cutLines.resize(firstCut);
    }
    if (plan.tables.empty())
        return plan;
    plan.text.reserve(markdown.size());
    qsizetype from = 0;
    const CutRows *table = plan.tables.data();
    int lineInTable = 0;
    for (const auto &[lineStart, lineEnd] : cutLines) {
        plan.text += text.sliced(from, lineStart - from);
        if (lineInTable > 0)
            plan.text += u"||"_s;
        from = lineEnd;
        if (size_t(++lineInTable) == table->rows.size()) {
            ++table;
            lineInTable = 0;
        }
    }
    plan.text += text.sliced(from);
    return plan;
}

} // namespace MarkdownTableCut
