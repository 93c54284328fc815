#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

//! The table cutter: reads the lines of a Markdown text before cmark-gfm parses it, to keep the
//! cost of a large table in line with its text. A table whose cells its text could not hold is
//! left as text, and the rows of a table past the cell budget (MarkdownBlocks::kTableCellBudget)
//! are cut into cells here, as cmark-gfm cuts them, instead of being handed to the parser.
namespace MarkdownTableCut {

//! A line of the text: where it begins, where its content begins after quote markers and
//! indentation, and where it ends (before its break).
struct SourceLine {
    qsizetype start = 0;
    qsizetype content = 0;
    qsizetype end = 0;
    bool blank() const { return content == end; }
};

//! Walks the lines of a text outside fenced code, stopping at each delimiter row of two columns
//! or more below a line that may be a table's header. Every line after it up to a blank one may
//! be a row.
class TableScan {
public:
    explicit TableScan(QStringView text)
        : m_text(text)
    {
    }

    //! Moves to the next delimiter row; false at the end of the text.
    bool next();
    //! The next line below the delimiter row up to a blank one.
    std::optional<SourceLine> nextRow();
    //! The number of the line last read, 1-based as cmark-gfm counts.
    int line() const { return m_line; }

    SourceLine header;
    int headerLine = 0;
    SourceLine delimiter;
    int columns = 0;

private:
    QStringView m_text;
    qsizetype m_start = 0;
    int m_line = 0;
    QStringView m_fence;
    std::optional<SourceLine> m_header; // the line before, when it could head a table
};

//! `markdown` with every table whose rows would ask the parser for more cells than the budget
//! and than its text holds left as text (its delimiter row escaped, which reads the same).
QString withOversizedTablesAsText(const QString &markdown);

//! Whether a table growing from `keptRows` rows, whose header and delimiter rows begin
//! `markdown` and whose further rows follow, would pass the cell budget: it is then built anew,
//! since it may go on as text.
bool grownPastBudget(QStringView markdown, int keptRows);

//! A row of a table cut into cells before parsing: its cells as shown in a line of text, between
//! " | ", and where each of them ends there.
struct CutRow {
    QString shown;
    std::vector<qsizetype> ends;
    QStringView cell(int column) const
    {
        const qsizetype start = column == 0 ? 0 : ends[size_t(column) - 1] + 3;
        return QStringView(shown).sliced(start, ends[size_t(column)] - start);
    }
};

//! The rows of a table after its header, cut into cells before parsing.
struct CutRows {
    int headerLine = 0; //!< 1-based, as cmark-gfm counts
    int columns = 0;
    int firstRow = 1; //!< the first cut row's number in the table, the header's being 0
    int firstLine = 0; //!< and its line
    std::vector<CutRow> rows;
};

//! The tables of a text whose rows were cut, and the text handed to the parser instead.
struct CutPlan {
    std::vector<CutRows> tables;
    QString text; //!< empty when no table was cut
};

//! Cuts the rows of every table past the cell budget when they hold plain text (see the .cpp).
CutPlan planCutRows(const QString &markdown);

} // namespace MarkdownTableCut
