#include "views/widgets/markdown/MarkdownBuilder.h"

#include "views/widgets/markdown/MarkdownTableCut.h"

#include <QFontInfo>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>
#include <utility>

using namespace Qt::StringLiterals;
namespace MF = MarkdownFormat;

namespace MarkdownBlocks {

namespace {

using MarkdownTableCut::CutRow;
using MarkdownTableCut::CutRows;

constexpr qsizetype kLongWord = 2000;

// Blocks are built on several threads at once.
std::atomic<qint64> g_tableRows {0};

// Set on every document built here: whether it holds a word of more than kLongWord characters,
// and, for a document that is one grid alone, the least width the grid can take.
constexpr char kLongWordProperty[] = "markdownLongWord";
constexpr char kNarrowestGridProperty[] = "markdownNarrowestGrid";

// A grid of more cells than this is drawn without kerning or ligatures (scripts that need
// shaping are still shaped): shaping every cell, at each of the table's layout passes, was a
// fifth of laying out a large table.
constexpr qint64 kShapedCells = 2000;

// The grid of `document` when it holds that table and nothing else but fillers.
const QTextTable *gridAlone(const QTextDocument &document)
{
    const QTextTable *grid = nullptr;
    for (auto it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        if (QTextFrame *frame = it.currentFrame()) {
            const auto *table = qobject_cast<const QTextTable *>(frame);
            if (grid || !table || !table->format().hasProperty(MarkdownFormat::GridNarrowest))
                return nullptr;
            grid = table;
        } else if (it.currentBlock().length() > 1
            && !it.currentBlock().blockFormat().boolProperty(MarkdownFormat::Filler)) {
            return nullptr;
        }
    }
    return grid;
}

// Records what settleWrap and the drawing of `document` need, once its content is in place.
void settleDocument(QTextDocument &document, bool longWord)
{
    document.setProperty(kLongWordProperty, longWord);
    const QTextTable *grid = gridAlone(document);
    document.setProperty(kNarrowestGridProperty,
        grid ? QVariant(grid->format().doubleProperty(MarkdownFormat::GridNarrowest)
            + 2 * document.documentMargin())
             : QVariant());
    QFont font = document.defaultFont();
    const bool shaped = !grid || qint64(grid->rows()) * grid->columns() <= kShapedCells;
    if (!shaped && !(font.styleStrategy() & QFont::PreferNoShaping)) {
        font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
        document.setDefaultFont(font);
    }
}

QString text(const char *utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// Removes the line breaks at the start and end of a code block's content.
QString trimLineBreaks(const QString &code)
{
    const auto isBreak = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
    };
    qsizetype begin = 0;
    qsizetype end = code.size();
    while (begin < end && isBreak(code[begin]))
        ++begin;
    while (end > begin && isBreak(code[end - 1]))
        --end;
    return code.sliced(begin, end - begin);
}

// The text of everything below `node`, without formatting. Walks the tree without recursion,
// so any depth of nesting is safe; with `blockBreaks`, blocks end in a line break.
QString plainText(cmark_node *node, bool blockBreaks = false)
{
    QString out;
    cmark_iter *iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *current = cmark_iter_get_node(iter);
        if (current == node)
            continue;
        switch (cmark_node_get_type(current)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
            out += text(cmark_node_get_literal(current));
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            out += u' ';
            break;
        case CMARK_NODE_CODE_BLOCK: // a leaf: entered only
        case CMARK_NODE_HTML_BLOCK:
            out += trimLineBreaks(text(cmark_node_get_literal(current)));
            if (blockBreaks)
                out += QChar::LineSeparator;
            break;
        case CMARK_NODE_PARAGRAPH:
        case CMARK_NODE_HEADING:
            if (blockBreaks && event == CMARK_EVENT_EXIT)
                out += QChar::LineSeparator;
            break;
        default:
            break;
        }
    }
    cmark_iter_free(iter);
    if (blockBreaks && out.endsWith(QChar::LineSeparator))
        out.chop(1);
    return out;
}

// Where a table's collapsed border of one pixel would put its cells: half the line inside each
// cell, and the outer line with a pixel of space beyond the table's margin.
constexpr qreal kGridInside = 0.5;
constexpr qreal kGridOutside = 2;

// Builds one top-level block: runs of rich text become documents, code blocks their own
// segments.
class Builder {
public:
    explicit Builder(const MarkdownTheme &theme, const CutRows *cut = nullptr)
        : m_theme(theme)
        , m_cut(cut)
    {
    }

    std::vector<MarkdownSegment> build(cmark_node *node)
    {
        Context context;
        context.color = m_theme.textColor;
        blockNode(node, context, 0);
        flushDocument();
        return std::move(m_segments);
    }

    //! The rows of the last table built, when it took all of its rows; 0 otherwise.
    int tableRows() const { return m_tableRows; }
    int spans() const { return m_spans; }
    void setSpans(int spans) { m_spans = spans; }

private:
    struct Context {
        qreal left = 0;
        QList<qreal> quoteBars;
        QColor color;
        int listDepth = 0;
        int depth = 0; // quotes and lists around the block
    };

    struct Inline {
        QTextCharFormat format;
        qreal size = 0; // logical pixels of the surrounding font
        int flags = 0;
        int depth = 0; // spans around the text
    };

    QTextCharFormat baseFormat(const Context &context, qreal size, bool bold = false) const
    {
        QTextCharFormat format;
        QFont font = m_theme.fontOfSize(m_theme.bodyFont, size);
        if (bold)
            font.setWeight(QFont::DemiBold);
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
        format.setForeground(context.color);
        return format;
    }

    void ensureDocument()
    {
        if (m_document)
            return;
        m_document = std::make_unique<QTextDocument>();
        m_document->setUndoRedoEnabled(false);
        m_document->setDocumentMargin(0);
        m_document->setDefaultFont(
            MarkdownTheme::ownFont(m_theme.fontOfSize(m_theme.bodyFont, m_theme.fontSize)));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_document->setDefaultTextOption(option);
        m_cursor = QTextCursor(m_document.get());
        // Inside one edit block nothing is laid out while the document is built; otherwise every
        // insertion lays out its whole paragraph again.
        m_cursor.beginEditBlock();
        m_hasBlock = false;
        m_reuseBlock = false;
    }

    void flushDocument()
    {
        if (!m_document)
            return;
        if (m_reuseBlock)
            makeFiller(m_cursor);
        m_cursor.endEditBlock();
        settleDocument(*m_document, hasLongWord(m_document->toPlainText()));
        settleWrap(*m_document, m_document->textWidth());
        m_segments.push_back({std::move(m_document), std::nullopt});
        m_document.reset();
    }

    static void makeFiller(QTextCursor &cursor)
    {
        QTextBlockFormat filler;
        filler.setLineHeight(0, QTextBlockFormat::FixedHeight);
        filler.setProperty(MF::Filler, true);
        cursor.setBlockFormat(filler);
        QTextCharFormat tiny;
        tiny.setFontPointSize(1);
        cursor.setBlockCharFormat(tiny);
    }

    // Starts a text block; `gap` is the space above it unless it opens its document.
    void startBlock(const Context &context, int kind, qreal gap, const QTextCharFormat &format,
        QTextBlockFormat blockFormat = {})
    {
        ensureDocument();
        const bool first = !m_hasBlock;
        blockFormat.setLeftMargin(context.left);
        blockFormat.setTopMargin(first ? 0 : gap);
        blockFormat.setLineHeight(125, QTextBlockFormat::ProportionalHeight);
        blockFormat.setProperty(MF::BlockKind, kind);
        blockFormat.setProperty(MF::ListDepth, context.listDepth);
        if (!context.quoteBars.isEmpty())
            blockFormat.setProperty(MF::QuoteBars, QVariant::fromValue(context.quoteBars));
        if (m_marker) {
            if (!m_marker->text.isEmpty())
                blockFormat.setProperty(MF::ListMarker, m_marker->text);
            blockFormat.setProperty(MF::TaskState, m_marker->task);
            blockFormat.setProperty(MF::MarkerRight, m_marker->right);
            if (!m_outerMarkers.isEmpty())
                blockFormat.setProperty(
                    MF::OuterMarkers, QVariant::fromValue(std::exchange(m_outerMarkers, {})));
            m_marker.reset();
        }
        if (first || m_reuseBlock) {
            m_cursor.setBlockFormat(blockFormat);
            m_cursor.setBlockCharFormat(format);
        } else {
            m_cursor.insertBlock(blockFormat, format);
        }
        m_hasBlock = true;
        m_reuseBlock = false;
    }

    void blockNode(cmark_node *node, const Context &context, qreal gap)
    {
        if (context.depth >= kMaxNesting && cmark_node_first_child(node)
            && cmark_node_get_type(node) != CMARK_NODE_PARAGRAPH
            && cmark_node_get_type(node) != CMARK_NODE_HEADING) {
            const QTextCharFormat format = baseFormat(context, m_theme.fontSize);
            startBlock(context, MF::Paragraph, gap, format);
            m_cursor.insertText(plainText(node, true), format);
            return;
        }
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH: {
            const QTextCharFormat format = baseFormat(context, m_theme.fontSize);
            startBlock(context, MF::Paragraph, gap, format);
            inlines(node, m_cursor, {format, m_theme.fontSize, 0});
            break;
        }
        case CMARK_NODE_HEADING: {
            const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
            Context heading = context;
            if (level == 6)
                heading.color = m_theme.mutedColor;
            const qreal size = m_theme.fontSize * m_theme.headingScale(level);
            const QTextCharFormat format = baseFormat(heading, size, true);
            QTextBlockFormat blockFormat;
            blockFormat.setProperty(MF::HeadingLevel, level);
            if (level <= 2)
                blockFormat.setBottomMargin(0.5 * m_theme.em());
            startBlock(heading, MF::Heading, gap, format, blockFormat);
            inlines(node, m_cursor, {format, size, 0});
            break;
        }
        case CMARK_NODE_THEMATIC_BREAK:
            startBlock(context, MF::Rule, gap, baseFormat(context, m_theme.fontSize));
            break;
        case CMARK_NODE_HTML_BLOCK: {
            // Raw HTML is shown as it was written, never interpreted.
            const QTextCharFormat format = baseFormat(context, m_theme.fontSize);
            startBlock(context, MF::Html, gap, format);
            QString literal = trimLineBreaks(text(cmark_node_get_literal(node)));
            literal.replace(u'\n', QChar::LineSeparator);
            QTextCharFormat raw = format;
            raw.setProperty(MF::InlineFlags, int(MF::RawHtml));
            m_cursor.insertText(literal, raw);
            break;
        }
        case CMARK_NODE_CODE_BLOCK:
            codeBlock(node, context);
            break;
        case CMARK_NODE_BLOCK_QUOTE: {
            Context inner = context;
            // Past the deepest indent a bar would be drawn over the text: the quote has none.
            if (context.left + m_theme.quoteIndent() <= m_theme.maxIndent()) {
                inner.quoteBars.append(context.left);
                inner.left = context.left + m_theme.quoteIndent();
            }
            inner.color = m_theme.mutedColor;
            ++inner.depth;
            children(node, inner, gap, m_theme.paragraphGap());
            break;
        }
        case CMARK_NODE_LIST:
            list(node, context, gap);
            break;
        default:
            if (isType(node, "table"))
                table(node, context, gap);
            else
                children(node, context, gap, m_theme.paragraphGap());
        }
    }

    void children(cmark_node *node, const Context &context, qreal firstGap, qreal gap)
    {
        bool first = true;
        for (cmark_node *child = cmark_node_first_child(node); child;
             child = cmark_node_next(child)) {
            blockNode(child, context, first ? firstGap : gap);
            first = false;
        }
    }

    void codeBlock(cmark_node *node, const Context &context)
    {
        flushDocument();
        const QString info = text(cmark_node_get_fence_info(node)).trimmed();
        CodeSegment code;
        code.code = trimLineBreaks(text(cmark_node_get_literal(node)));
        // Made once: a code block streaming in is parsed again at every frame.
        static const QRegularExpression space(u"\\s+"_s);
        code.language = info.section(space, 0, 0);
        code.indent = context.left;
        code.listDepth = context.listDepth;
        code.quoteBars = context.quoteBars;
        if (m_marker) {
            // A list item that opens with a code block still shows its marker on a line of its
            // own.
            startBlock(context, MF::Paragraph, 0, baseFormat(context, m_theme.fontSize));
            flushDocument();
        }
        m_segments.push_back({nullptr, std::move(code)});
    }

    void list(cmark_node *node, const Context &context, qreal gap)
    {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        const bool tight = cmark_node_get_list_tight(node);
        const QString delimiter
            = cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM ? u")"_s : u"."_s;
        static const QString bullets[] = {u"\u2022"_s, u"\u25E6"_s, u"\u25AA"_s};
        const qreal itemGap = tight ? 0.2 * m_theme.em() : m_theme.paragraphGap();
        int number = cmark_node_get_list_start(node);
        bool first = true;
        for (cmark_node *item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
            Context inner = context;
            if (context.left + m_theme.listIndent() <= m_theme.maxIndent())
                inner.left = context.left + m_theme.listIndent();
            inner.listDepth = context.listDepth + 1;
            ++inner.depth;
            MF::ItemMarker marker;
            marker.right = inner.left - 0.45 * m_theme.em();
            if (isType(item, "tasklist"))
                marker.task = cmark_gfm_extensions_get_tasklist_item_checked(item) ? 2 : 1;
            else if (ordered)
                marker.text = QString::number(number) + delimiter;
            else
                marker.text = bullets[std::min(context.listDepth, 2)];
            ++number;
            // An item that opens with a list shows its marker on that list's first line, unless
            // the list is past the deepest indent and its marker takes the same place.
            if (m_marker && m_marker->right < marker.right)
                m_outerMarkers.append(*m_marker);
            m_marker = marker;
            children(item, inner, first ? gap : itemGap, itemGap);
            if (m_marker) // an empty item still shows its marker
                startBlock(inner, MF::Paragraph, first ? gap : itemGap,
                    baseFormat(inner, m_theme.fontSize));
            first = false;
        }
    }

    void table(cmark_node *node, const Context &context, qreal gap)
    {
        const int columns = cmark_gfm_extensions_get_table_columns(node);
        int rows = m_cut ? int(m_cut->rows.size()) : 0;
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row))
            ++rows;
        if (columns <= 0 || rows == 0)
            return;
        // Laying out a table costs far more per cell than text does: rows beyond the budget
        // follow the table as lines of text.
        const int tableRows = std::min(rows, kTableCellBudget / columns);
        cmark_node *rest = cmark_node_first_child(node);
        for (int r = 0; r < tableRows && rest; ++r)
            rest = cmark_node_next(rest);
        const bool alone = !m_document || !m_hasBlock;
        if (tableRows > 0)
            tableGrid(node, tableRows, columns, context, gap);
        m_tableRows = rows > tableRows ? 0 : tableRows;
        qreal rowGap = tableRows > 0 ? m_theme.paragraphGap() : gap;
        // A grid alone in its document may lay out faster (see settleWrap): the rows past it
        // go to a document of their own, at the gap between two documents.
        if (alone && tableRows > 0 && tableRows < rows) {
            flushDocument();
            rowGap = 0;
        }
        // A row of many short cells is many short pieces of one format: each is put together
        // with the pieces before it that share its format, and inserted once.
        m_gather = true;
        for (cmark_node *row = rest; row; row = cmark_node_next(row)) {
            const bool header = row == cmark_node_first_child(node);
            const QTextCharFormat format = baseFormat(context, m_theme.fontSize, header);
            startBlock(context, MF::Paragraph, rowGap, format);
            rowGap = 0;
            for (cmark_node *cell = cmark_node_first_child(row); cell;
                 cell = cmark_node_next(cell)) {
                if (cell != cmark_node_first_child(row))
                    insert(m_cursor, u" | "_s, {format, m_theme.fontSize, 0});
                inlines(cell, m_cursor, {format, m_theme.fontSize, 0});
            }
            insertGathered(m_cursor);
        }
        m_gather = false;
        if (m_cut) {
            const QTextCharFormat format = baseFormat(context, m_theme.fontSize);
            for (size_t i = size_t(std::max(0, tableRows - m_cut->firstRow));
                 i < m_cut->rows.size(); ++i) {
                startBlock(context, MF::Paragraph, rowGap, format);
                rowGap = 0;
                m_cursor.insertText(m_cut->rows[i].shown, format);
            }
        }
    }

    void tableGrid(cmark_node *node, int rows, int columns, const Context &context, qreal gap)
    {
        ensureDocument();
        if (!m_hasBlock) {
            // A document always holds a text block before a table: keep it out of sight.
            makeFiller(m_cursor);
            m_hasBlock = true;
        } else if (!m_reuseBlock) {
            m_cursor.insertBlock();
        }
        // The grid is one line of the rule colour between cells and around them. The toolkit's
        // collapsed borders draw it, but make its layout look at every cell's neighbours several
        // times, most of the cost of a large table: the view draws the grid instead, over a
        // borderless table placed and padded as the collapsed one.
        QTextTableFormat format;
        format.setBorder(0);
        format.setBorderCollapse(false);
        const TableStyle style(*this, node, context);
        format.setCellSpacing(0);
        format.setCellPadding(style.padding);
        format.setLeftMargin(context.left + kGridOutside);
        format.setRightMargin(kGridOutside);
        format.setTopMargin((m_segmentsHaveText() ? gap : 0) + kGridOutside);
        format.setBottomMargin(kGridOutside);
        format.setAlignment(Qt::AlignLeft);
        format.setProperty(MF::TableGrid, m_theme.ruleColor);
        format.setProperty(MF::GridNarrowest,
            columns * 2 * style.sidePadding + format.leftMargin() + format.rightMargin());
        QTextTable *table = m_cursor.insertTable(rows, columns, format);
        fillRows(table, cmark_node_first_child(node), 0, rows, style);
        m_cursor.movePosition(QTextCursor::End);
        m_reuseBlock = true;
    }

public:
    // Puts the rows after the header of `node` (a table of the top level) in place of the rows
    // after `growth.keptRows` of the table in `growth.document`.
    bool growTable(cmark_node *node, TableGrowth &growth)
    {
        const QList<QTextFrame *> frames = growth.document->rootFrame()->childFrames();
        auto *table = frames.size() == 1 ? qobject_cast<QTextTable *>(frames.front()) : nullptr;
        const int columns = cmark_gfm_extensions_get_table_columns(node);
        if (!table || table->columns() != columns || table->rows() < growth.keptRows
            || growth.keptRows < 1)
            return false;
        int added = 0;
        for (cmark_node *row = cmark_node_next(cmark_node_first_child(node)); row;
             row = cmark_node_next(row))
            ++added;
        if (qint64(growth.keptRows + added) * columns > kTableCellBudget)
            return false;

        Context context;
        context.color = m_theme.textColor;
        QTextCursor cursor(growth.document);
        cursor.beginEditBlock();
        if (table->rows() > growth.keptRows)
            table->removeRows(growth.keptRows, table->rows() - growth.keptRows);
        QString addedText;
        if (added > 0) {
            table->appendRows(added);
            fillRows(table, cmark_node_next(cmark_node_first_child(node)), growth.keptRows, added,
                TableStyle(*this, node, context));
            for (QTextBlock block
                 = growth.document->findBlock(table->cellAt(growth.keptRows, 0).firstPosition());
                 block.isValid(); block = block.next())
                addedText += block.text() + u'\n';
        }
        // The rows kept hold no long word unless the document held one.
        const bool longWord = growth.document->property(kLongWordProperty).toBool()
            ? hasLongWord(growth.document->toPlainText())
            : hasLongWord(addedText);
        cursor.endEditBlock();
        settleDocument(*growth.document, longWord);
        settleWrap(*growth.document, growth.document->textWidth());
        growth.grown = true;
        return true;
    }

private:
    // The formats of a table's cells, made once per kind of row and per column: a table may
    // hold thousands of cells.
    struct TableStyle {
        TableStyle(const Builder &builder, cmark_node *node, const Context &context)
        {
            const MarkdownTheme &theme = builder.m_theme;
            // The cells' text is in the document's font: their formats name only what differs
            // from it. Every format the layout reads of a cell is copied whole, several times
            // per cell and pass, and each property adds to the copy: the padding above and
            // below is the table's.
            charFormats[0].setFontWeight(QFont::DemiBold);
            for (QTextCharFormat &format : charFormats)
                format.setForeground(context.color);
            // Each side also holds half of the grid's line, as a collapsed border's does.
            const qreal em = theme.em();
            padding = 0.35 * em + kGridInside;
            sidePadding = 0.65 * em + kGridInside;
            for (int kind = 0; kind < 3; ++kind) {
                // A cell keeps its padding and background in the character format of its first
                // block, which also sets the height of an empty cell: the header's weight too.
                QTextTableCellFormat &cellFormat = cellFormats[kind];
                cellFormat.setLeftPadding(sidePadding);
                cellFormat.setRightPadding(sidePadding);
                if (kind == 0) {
                    cellFormat.setFontWeight(QFont::DemiBold);
                    cellFormat.setBackground(theme.tableHeaderBackground);
                } else if (kind == 1) {
                    cellFormat.setBackground(theme.tableStripeBackground);
                }
            }
            const int columns = cmark_gfm_extensions_get_table_columns(node);
            const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(node);
            blockFormats.resize(size_t(std::max(0, columns)));
            for (int c = 0; c < columns; ++c) {
                QTextBlockFormat &blockFormat = blockFormats[size_t(c)];
                blockFormat.setProperty(MF::BlockKind, MF::Paragraph);
                switch (alignments ? alignments[c] : 0) {
                case 'c':
                    blockFormat.setAlignment(Qt::AlignHCenter);
                    break;
                case 'r':
                    blockFormat.setAlignment(Qt::AlignRight);
                    break;
                default:
                    blockFormat.setAlignment(Qt::AlignLeft);
                }
            }
        }
        QTextCharFormat charFormats[2]; // header, body
        QTextTableCellFormat cellFormats[3]; // header, striped, plain
        std::vector<QTextBlockFormat> blockFormats; // per column
        qreal padding = 0; // the table's: above and below every cell's text
        qreal sidePadding = 0; // every cell's: left and right of its text
    };

    // Fills `count` rows of `table` from table row `at` on with the rows from `row` on. Every
    // cell takes its row's format, also one its row has no text for.
    void fillRows(QTextTable *table, cmark_node *row, int at, int count, const TableStyle &style)
    {
        const int columns = table->columns();
        for (int r = at; r < at + count; ++r) {
            // After the rows the parser read come those cut into cells before it.
            const CutRow *cut = nullptr;
            if (!row) {
                const int index = m_cut ? r - m_cut->firstRow : -1;
                if (index < 0 || size_t(index) >= m_cut->rows.size())
                    break;
                cut = &m_cut->rows[size_t(index)];
            }
            const int kind = r == 0 ? 0 : r % 2 == 0 ? 1 : 2;
            const QTextCharFormat &charFormat = style.charFormats[kind == 0 ? 0 : 1];
            cmark_node *cell = row ? cmark_node_first_child(row) : nullptr;
            for (int c = 0; c < columns; ++c) {
                QTextTableCell tableCell = table->cellAt(r, c);
                tableCell.setFormat(style.cellFormats[kind]);
                QTextCursor cursor = tableCell.firstCursorPosition();
                cursor.setBlockFormat(style.blockFormats[size_t(c)]);
                if (cell) {
                    inlines(cell, cursor, {charFormat, m_theme.fontSize, 0});
                    cell = cmark_node_next(cell);
                } else if (cut && !cut->cell(c).isEmpty()) {
                    cursor.insertText(cut->cell(c).toString(), charFormat);
                }
            }
            g_tableRows.fetch_add(1, std::memory_order_relaxed);
            if (row)
                row = cmark_node_next(row);
        }
    }

    bool m_segmentsHaveText() const { return m_document && m_hasBlock && !m_reuseBlock; }

    void insert(QTextCursor &cursor, const QString &text, const Inline &style)
    {
        QTextCharFormat format = style.format;
        if (style.flags)
            format.setProperty(MF::InlineFlags, style.flags);
        if (!m_gather) {
            cursor.insertText(text, format);
            return;
        }
        if (m_gathered && m_gathered->second == format) {
            m_gathered->first += text;
            return;
        }
        insertGathered(cursor);
        m_gathered.emplace(text, format);
    }

    void insertGathered(QTextCursor &cursor)
    {
        if (m_gathered)
            cursor.insertText(m_gathered->first, m_gathered->second);
        m_gathered.reset();
    }

    void inlines(cmark_node *parent, QTextCursor &cursor, const Inline &style)
    {
        if (style.depth >= kMaxNesting) {
            insert(cursor, plainText(parent), style);
            return;
        }
        Inline inner = style;
        ++inner.depth;
        for (cmark_node *node = cmark_node_first_child(parent); node;
             node = cmark_node_next(node)) {
            if (m_spans >= kInlineSpanBudget) {
                plainRest(node, cursor, inner);
                return;
            }
            inlineNode(node, cursor, inner);
        }
    }

    static bool isSpan(cmark_node *node)
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_CODE:
        case CMARK_NODE_EMPH:
        case CMARK_NODE_STRONG:
        case CMARK_NODE_LINK:
            return true;
        default:
            return isType(node, "strikethrough");
        }
    }

    // The nodes from `node` on, past the block's span budget: each span is a format the layout
    // must itemize and shape apart, so they are shown as their text, put together and inserted
    // in one piece.
    void plainRest(cmark_node *node, QTextCursor &cursor, const Inline &style)
    {
        QString run;
        for (; node; node = cmark_node_next(node)) {
            switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
                run += text(cmark_node_get_literal(node));
                break;
            case CMARK_NODE_SOFTBREAK:
                run += u' ';
                break;
            case CMARK_NODE_LINEBREAK:
                run += QChar::LineSeparator;
                break;
            default:
                if (isSpan(node)) {
                    // Mostly a span of one text: read without walking it.
                    cmark_node *child = cmark_node_first_child(node);
                    if (child && !cmark_node_next(child)
                        && cmark_node_get_type(child) == CMARK_NODE_TEXT)
                        run += text(cmark_node_get_literal(child));
                    else
                        run += plainText(node);
                    break;
                }
                if (!run.isEmpty())
                    insert(cursor, std::exchange(run, {}), style);
                inlineNode(node, cursor, style);
            }
        }
        if (!run.isEmpty())
            insert(cursor, run, style);
    }

    void inlineNode(cmark_node *node, QTextCursor &cursor, const Inline &style)
    {
        m_spans += isSpan(node) ? 1 : 0;
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
            insert(cursor, text(cmark_node_get_literal(node)), style);
            break;
        case CMARK_NODE_SOFTBREAK:
            insert(cursor, u" "_s, style);
            break;
        case CMARK_NODE_LINEBREAK:
            insert(cursor, QString(QChar::LineSeparator), style);
            break;
        case CMARK_NODE_CODE: {
            Inline code = style;
            QFont font = m_theme.fontOfSize(m_theme.monoFont, style.size * 0.88);
            font.setWeight(style.format.font().weight());
            font.setItalic(style.format.fontItalic());
            code.format.setFont(font, QTextCharFormat::FontPropertiesAll);
            code.format.setProperty(MF::CodeBackground, m_theme.codeBackground);
            code.flags |= MF::Code;
            code.size = style.size * 0.88;
            insert(cursor, text(cmark_node_get_literal(node)), code);
            break;
        }
        case CMARK_NODE_EMPH: {
            Inline emphasis = style;
            emphasis.format.setFontItalic(true);
            emphasis.flags |= MF::Emphasis;
            inlines(node, cursor, emphasis);
            break;
        }
        case CMARK_NODE_STRONG: {
            Inline strong = style;
            strong.format.setFontWeight(QFont::Bold);
            strong.flags |= MF::Strong;
            inlines(node, cursor, strong);
            break;
        }
        case CMARK_NODE_LINK: {
            const QString address = text(cmark_node_get_url(node));
            inlines(node, cursor, linkStyle(style, address, MF::Link));
            break;
        }
        case CMARK_NODE_IMAGE:
            image(node, cursor, style);
            break;
        case CMARK_NODE_HTML_INLINE: {
            const QString literal = text(cmark_node_get_literal(node));
            static const QRegularExpression lineBreak(
                u"^<br\\s*/?>$"_s, QRegularExpression::CaseInsensitiveOption);
            if (lineBreak.match(literal).hasMatch()) {
                insert(cursor, QString(QChar::LineSeparator), style);
            } else {
                Inline raw = style;
                raw.flags |= MF::RawHtml;
                insert(cursor, literal, raw);
            }
            break;
        }
        default:
            if (isType(node, "strikethrough")) {
                Inline strike = style;
                strike.format.setFontStrikeOut(true);
                strike.flags |= MF::Strike;
                inlines(node, cursor, strike);
            } else if (cmark_node_first_child(node)) {
                inlines(node, cursor, style);
            } else {
                insert(cursor, text(cmark_node_get_literal(node)), style);
            }
        }
    }

    Inline linkStyle(const Inline &style, const QString &address, int flag) const
    {
        Inline link = style;
        link.flags |= flag;
        link.format.setProperty(MF::LinkAddress, address);
        const bool openable = isOpenableLink(address);
        link.format.setProperty(MF::LinkOpenable, openable);
        if (openable) {
            link.format.setAnchor(true);
            link.format.setAnchorHref(address);
            link.format.setForeground(m_theme.linkColor);
        }
        return link;
    }

    // Images are never fetched: their alt text and address stand in their place.
    void image(cmark_node *node, QTextCursor &cursor, const Inline &style)
    {
        const QString address = text(cmark_node_get_url(node));
        const QString alt = plainText(node);
        Inline caption = style;
        caption.format.setForeground(m_theme.mutedColor);
        if (!alt.isEmpty()) {
            Inline altStyle = caption;
            altStyle.format.setFontItalic(true);
            altStyle.flags |= MF::ImageAlt;
            insert(cursor, alt, altStyle);
            insert(cursor, u" ("_s, caption);
        }
        Inline addressStyle = linkStyle(caption, address, MF::ImageAddress);
        insert(cursor, address, addressStyle);
        if (!alt.isEmpty())
            insert(cursor, u")"_s, caption);
    }

    const MarkdownTheme &m_theme;
    const CutRows *m_cut = nullptr;
    std::vector<MarkdownSegment> m_segments;
    std::unique_ptr<QTextDocument> m_document;
    QTextCursor m_cursor;
    bool m_hasBlock = false;
    bool m_reuseBlock = false; // the cursor stands in the empty block after a table
    std::optional<MF::ItemMarker> m_marker;
    QList<MF::ItemMarker> m_outerMarkers;
    int m_tableRows = 0;
    //! While set, `insert` gathers text of one format, inserted by `insertGathered`.
    bool m_gather = false;
    int m_spans = 0; // inline spans built
    std::optional<std::pair<QString, QTextCharFormat>> m_gathered;
};

} // namespace

bool isType(cmark_node *node, const char *name)
{
    const char *type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, name) == 0;
}

BuiltBlock buildBlock(cmark_node *node, const MarkdownTheme &theme, const CutRows *cut)
{
    Builder builder(theme, cut);
    BuiltBlock built;
    built.segments = builder.build(node);
    built.tableRows = builder.tableRows();
    return built;
}

BuiltPiece buildParagraphPiece(cmark_node *paragraph, const MarkdownTheme &theme, int spansBefore)
{
    Builder builder(theme);
    builder.setSpans(spansBefore);
    std::vector<MarkdownSegment> segments = builder.build(paragraph);
    BuiltPiece piece;
    piece.spans = builder.spans();
    if (segments.size() == 1 && segments.front().document) {
        piece.document = std::move(segments.front().document);
        piece.longWord = piece.document->property(kLongWordProperty).toBool();
    }
    return piece;
}

bool isLongWord(qsizetype length)
{
    return length > kLongWord;
}

bool hasLongWord(QStringView text)
{
    qsizetype run = 0;
    for (QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongWord)
            return true;
    }
    return false;
}

bool hasLongWord(const QTextDocument &document)
{
    return document.property(kLongWordProperty).toBool();
}

void setLongWord(QTextDocument &document, bool longWord)
{
    document.setProperty(kLongWordProperty, longWord);
}

bool growTable(cmark_node *node, const MarkdownTheme &theme, TableGrowth &growth)
{
    return Builder(theme).growTable(node, growth);
}

qint64 tableRowsBuilt()
{
    return g_tableRows.load(std::memory_order_relaxed);
}

void settleWrap(QTextDocument &document, qreal width)
{
    const QVariant longWord = document.property(kLongWordProperty);
    if (!longWord.isValid())
        return;
    // Breaking a line inside a word first measures the whole word, for every line: a word of
    // thousands of characters makes the layout quadratic. Such text wraps anywhere.
    //
    // A table too wide for its width even with every column at its narrowest is laid out by the
    // toolkit three times, the second time wrapping anywhere to find those narrowest columns, and
    // is then given them. Its document wrapping anywhere from the start finds the same columns at
    // once: only the lines inside its cells, at most as wide as their column's widest letter,
    // may break within a word where they would have broken at a space.
    const QVariant narrowest = document.property(kNarrowestGridProperty);
    const bool anywhere
        = longWord.toBool() || (narrowest.isValid() && width > 0 && narrowest.toReal() > width + 1);
    const QTextOption::WrapMode mode
        = anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
    if (document.defaultTextOption().wrapMode() == mode)
        return;
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(mode);
    document.setDefaultTextOption(option);
}

} // namespace MarkdownBlocks
