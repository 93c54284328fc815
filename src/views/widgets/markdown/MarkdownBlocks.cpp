#include "views/widgets/markdown/MarkdownBlocks.h"

#include <QFontInfo>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>

using namespace Qt::StringLiterals;
namespace MF = MarkdownFormat;

qreal MarkdownTheme::em() const
{
    return emPixels > 0 ? emPixels : QFontInfo(bodyFont).pixelSize();
}

qreal MarkdownTheme::headingScale(int level) const
{
    static constexpr qreal scales[] = {1.6, 1.35, 1.15, 1.0, 0.9, 0.85};
    return scales[std::clamp(level, 1, 6) - 1];
}

QFont MarkdownTheme::fontOfSize(const QFont &family, qreal logicalPixels)
{
    // Sizes are given as logical pixels (points of the reference platform); Qt's points follow
    // the screen's dots per inch, 96 per inch being one point to 4/3 pixel.
    QFont font = family;
    font.setPointSizeF(logicalPixels * 0.75);
    return font;
}

namespace MarkdownBlocks {

namespace {

constexpr qsizetype kLongWord = 2000;

ParseWork g_work;

bool hasLongWord(const QString &text)
{
    qsizetype run = 0;
    for (QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongWord)
            return true;
    }
    return false;
}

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

bool isType(cmark_node *node, const char *name)
{
    const char *type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, name) == 0;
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

MarkdownBlockKind kindOf(cmark_node *node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
        return MarkdownBlockKind::Paragraph;
    case CMARK_NODE_HEADING:
        return MarkdownBlockKind::Heading;
    case CMARK_NODE_LIST:
        return MarkdownBlockKind::List;
    case CMARK_NODE_BLOCK_QUOTE:
        return MarkdownBlockKind::Quote;
    case CMARK_NODE_THEMATIC_BREAK:
        return MarkdownBlockKind::Rule;
    case CMARK_NODE_CODE_BLOCK:
        return MarkdownBlockKind::Code;
    case CMARK_NODE_HTML_BLOCK:
        return MarkdownBlockKind::Html;
    default:
        return isType(node, "table") ? MarkdownBlockKind::Table : MarkdownBlockKind::Other;
    }
}

// Where a table's collapsed border of one pixel would put its cells: half the line inside each
// cell, and the outer line with a pixel of space beyond the table's margin.
constexpr qreal kGridInside = 0.5;
constexpr qreal kGridOutside = 2;

// Quotes and lists nested deeper than this, and inline spans nested deeper, are shown as their
// plain text: the text comes from the model, and the builder must not recurse without bound.
constexpr int kMaxNesting = 32;

// A row of a table cut into cells before parsing (see planCutRows): its cells as shown in a line
// of text, between " | ", and where each of them ends there.
struct CutRow {
    QString shown;
    std::vector<qsizetype> ends;
    QStringView cell(int column) const
    {
        const qsizetype start = column == 0 ? 0 : ends[size_t(column) - 1] + 3;
        return QStringView(shown).sliced(start, ends[size_t(column)] - start);
    }
};

// The rows of a table after its header, cut into cells before parsing.
struct CutRows {
    int headerLine = 0; // 1-based, as cmark-gfm counts
    int columns = 0;
    int firstRow = 1; // the first cut row's number in the table, the header's being 0
    int firstLine = 0; // and its line
    std::vector<CutRow> rows;
};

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

private:
    struct Context {
        qreal left = 0;
        QList<qreal> quoteBars;
        QColor color;
        int listDepth = 0;
        int depth = 0; // quotes and lists around the block
    };

    struct Marker {
        QString text;
        qreal right = 0;
        int task = 0;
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
        m_document->setDefaultFont(m_theme.fontOfSize(m_theme.bodyFont, m_theme.fontSize));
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
            inner.quoteBars.append(context.left);
            inner.left = context.left + m_theme.quoteIndent();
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
            inner.left = context.left + m_theme.listIndent();
            inner.listDepth = context.listDepth + 1;
            ++inner.depth;
            Marker marker;
            marker.right = inner.left - 0.45 * m_theme.em();
            if (isType(item, "tasklist"))
                marker.task = cmark_gfm_extensions_get_tasklist_item_checked(item) ? 2 : 1;
            else if (ordered)
                marker.text = QString::number(number) + delimiter;
            else
                marker.text = bullets[std::min(context.listDepth, 2)];
            ++number;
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
            ++g_work.tableRows;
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
        for (cmark_node *node = cmark_node_first_child(parent); node; node = cmark_node_next(node))
            inlineNode(node, cursor, inner);
    }

    void inlineNode(cmark_node *node, QTextCursor &cursor, const Inline &style)
    {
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
    std::optional<Marker> m_marker;
    int m_tableRows = 0;
    //! While set, `insert` gathers text of one format, inserted by `insertGathered`.
    bool m_gather = false;
    std::optional<std::pair<QString, QTextCharFormat>> m_gathered;
};

struct Extensions {
    std::vector<cmark_syntax_extension *> list;
};

const Extensions &extensions()
{
    static const Extensions all = [] {
        cmark_gfm_core_extensions_ensure_registered();
        Extensions e;
        for (const char *name : {"table", "strikethrough", "tasklist", "autolink", "tagfilter"})
            if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
                e.list.push_back(extension);
        return e;
    }();
    return all;
}

// The 1-based line of a table's header row. A table cut out of a paragraph ("Here it is:" and
// the table right below) reports the paragraph's first line as its own, and its header row
// that line too; every row is one line, so count back from the last.
int tableHeaderLine(cmark_node *table)
{
    int rows = 0;
    for (cmark_node *row = cmark_node_first_child(table); row; row = cmark_node_next(row))
        ++rows;
    return std::max(cmark_node_get_start_line(table), cmark_node_get_end_line(table) - rows);
}

// The 1-based line where a top-level block begins.
int startLine(cmark_node *node)
{
    if (isType(node, "table"))
        return tableHeaderLine(node);
    // The rest of a paragraph a table was cut out of has lost its line; the table kept it.
    cmark_node *next = cmark_node_next(node);
    if (cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH && next && isType(next, "table")
        && cmark_node_get_start_line(next) < tableHeaderLine(next))
        return cmark_node_get_start_line(next);
    return cmark_node_get_start_line(node);
}

// A line of the text: where it begins, where its content begins after quote markers and
// indentation, and where it ends (before its break).
struct SourceLine {
    qsizetype start = 0;
    qsizetype content = 0;
    qsizetype end = 0;
    bool blank() const { return content == end; }
};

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

// Walks the lines of a text outside fenced code, stopping at each delimiter row of two columns
// or more below a line that may be a table's header. Every line after it up to a blank one may
// be a row.
class TableScan {
public:
    explicit TableScan(QStringView text)
        : m_text(text)
    {
    }

    //! Moves to the next delimiter row; false at the end of the text.
    bool next()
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

    //! The next line below the delimiter row up to a blank one.
    std::optional<SourceLine> nextRow()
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

int countChildren(cmark_node *node)
{
    int count = 0;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        ++count;
    return count;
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

struct CutPlan {
    std::vector<CutRows> tables;
    QString text; // the text handed to the parser instead
};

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

cmark_node *parseText(const QString &markdown)
{
    const QByteArray utf8 = markdown.toUtf8();
    g_work.characters += utf8.size();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SOURCEPOS);
    for (cmark_syntax_extension *extension : extensions().list)
        cmark_parser_attach_syntax_extension(parser, extension);
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return document;
}

// Finds the tables of `plan` in `document`, each ending before its first cut row and followed by
// the paragraph of its stubs; false when one is not where the plan put it.
bool findCutTables(cmark_node *document, const CutPlan &plan,
    std::map<cmark_node *, const CutRows *> &tables, std::set<cmark_node *> &stubs)
{
    auto table = plan.tables.begin();
    for (cmark_node *node = cmark_node_first_child(document); node && table != plan.tables.end();
         node = cmark_node_next(node)) {
        if (!isType(node, "table") || tableHeaderLine(node) != table->headerLine)
            continue;
        cmark_node *paragraph = cmark_node_next(node);
        const int lastLine = table->firstLine + int(table->rows.size()) - 1;
        if (cmark_gfm_extensions_get_table_columns(node) != table->columns
            || countChildren(node) != table->firstRow || !paragraph
            || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH
            || cmark_node_get_start_line(paragraph) != table->firstLine + 1
            || cmark_node_get_end_line(paragraph) != lastLine)
            return false;
        tables[node] = &*table;
        stubs.insert(paragraph);
        ++table;
    }
    return table == plan.tables.end();
}

} // namespace

std::vector<MarkdownBlock> parse(
    const QString &markdown, const MarkdownTheme &theme, TableGrowth *growth)
{
    if (growth && (growth->grown = false, grownPastBudget(markdown, growth->keptRows)))
        return {};
    const QString text = withOversizedTablesAsText(markdown);
    const CutPlan plan = growth ? CutPlan() : planCutRows(text);
    std::map<cmark_node *, const CutRows *> cutTables;
    std::set<cmark_node *> stubs;
    cmark_node *document = parseText(plan.tables.empty() ? text : plan.text);
    if (!plan.tables.empty() && !findCutTables(document, plan, cutTables, stubs)) {
        cmark_node_free(document);
        cutTables.clear();
        stubs.clear();
        document = parseText(text);
    }

    std::vector<MarkdownBlock> blocks;
    for (cmark_node *node = cmark_node_first_child(document); node; node = cmark_node_next(node)) {
        if (stubs.count(node))
            continue;
        MarkdownBlock block;
        block.startLine = std::max(0, startLine(node) - 1);
        block.kind = kindOf(node);
        const auto cut = cutTables.find(node);
        Builder builder(theme, cut == cutTables.end() ? nullptr : cut->second);
        if (growth && node == cmark_node_first_child(document)) {
            if (block.kind != MarkdownBlockKind::Table || block.startLine != 0
                || !builder.growTable(node, *growth))
                break;
            block.tableRows = growth->keptRows + countChildren(node) - 1;
        } else {
            block.segments = builder.build(node);
            if (block.kind == MarkdownBlockKind::Table)
                block.tableRows = builder.tableRows();
        }
        blocks.push_back(std::move(block));
    }
    if (growth && !growth->grown)
        blocks.clear();
    cmark_node_free(document);
    return blocks;
}

ParseWork parseWork()
{
    return g_work;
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

bool isOpenableLink(const QString &address)
{
    const QUrl url(address.trimmed());
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s || scheme == u"mailto"_s;
}

namespace {

// Whether `line` opens with a label: quote and list markers, then "[".
bool opensLabel(QStringView line)
{
    const auto isSpace = [](QChar c) { return c == u' ' || c == u'\t'; };
    const auto isQuoteOrSpace = [&](QChar c) { return isSpace(c) || c == u'>'; };
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isQuoteOrSpace(line[i]))
        ++i;
    if (i < n && line[i] == u'[')
        return true;
    // A list marker: a bullet, or one to nine digits and "." or ")", then a space.
    if (i < n && (line[i] == u'-' || line[i] == u'*' || line[i] == u'+')) {
        ++i;
    } else {
        const qsizetype digits = i;
        while (i < n && i - digits < 10 && line[i] >= u'0' && line[i] <= u'9')
            ++i;
        if (i == digits || i - digits > 9 || i == n || (line[i] != u'.' && line[i] != u')'))
            return false;
        ++i;
    }
    if (i == n || !isSpace(line[i]))
        return false;
    while (i < n && isQuoteOrSpace(line[i]))
        ++i;
    return i < n && line[i] == u'[';
}

} // namespace

bool ReferenceDefinitionScan::update(QStringView markdown, qsizetype unchanged)
{
    // A definition's label opens a line (after quote and list markers) and may run over a few
    // lines before its "]:"; code such as `for x in d["k"]:` does not count. Each line is read
    // once: a "]:" looks back over the lines already seen, never over their text.
    if (m_foundThrough >= 0 && unchanged >= m_foundThrough)
        return true;
    if (m_foundThrough >= 0 || unchanged < m_lineStart || m_lineStart > markdown.size()) {
        const qsizetype read = m_read;
        *this = {};
        m_read = read;
    }
    // A CR seen last time may have been the first half of a CR LF.
    if (m_lineStart > 0 && m_lineStart < markdown.size() && markdown[m_lineStart - 1] == u'\r'
        && markdown[m_lineStart] == u'\n')
        ++m_lineStart;
    for (qsizetype start = m_lineStart;;) {
        qsizetype end = start;
        while (end < markdown.size() && markdown[end] != u'\n' && markdown[end] != u'\r')
            ++end;
        m_read += end - start + 1;
        const QStringView text = markdown.sliced(start, end - start);
        const Line seen {opensLabel(text), text.trimmed().isEmpty()};
        if (const qsizetype colon = text.lastIndexOf(u"]:"); colon != -1) {
            bool found = seen.opens;
            // With nothing before its "]:", the line ends the label search at once.
            if (!found && !text.first(colon).trimmed().isEmpty()) {
                for (qsizetype back = 1; back < kLabelLines && back <= m_line; ++back) {
                    const Line &earlier = m_recent[(m_line - back) % kLabelLines];
                    if (earlier.opens) {
                        found = true;
                        break;
                    }
                    if (earlier.blank)
                        break;
                }
            }
            if (found) {
                m_foundThrough = start + colon + 2;
                return true;
            }
        }
        if (end == markdown.size())
            return false; // the last line may still grow: it is read again next time
        m_recent[m_line % kLabelLines] = seen;
        ++m_line;
        start = end
            + (markdown[end] == u'\r' && end + 1 < markdown.size() && markdown[end + 1] == u'\n'
                    ? 2
                    : 1);
        m_lineStart = start;
    }
}

bool mayHoldReferenceDefinition(QStringView markdown)
{
    return ReferenceDefinitionScan().update(markdown, 0);
}

std::vector<qsizetype> lineStarts(QStringView text)
{
    std::vector<qsizetype> starts {0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        if (text[i] == u'\n' || text[i] == u'\r')
            starts.push_back(i + 1);
    }
    return starts;
}

namespace {

QString describeInline(const QTextBlock &block)
{
    QString out;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat format = fragment.charFormat();
        QString content = fragment.text();
        content.replace(QChar::LineSeparator, u"\u21B5"_s);
        const int flags = format.intProperty(MF::InlineFlags);
        QStringList tags;
        if (flags & MF::Strong)
            tags << u"b"_s;
        if (flags & MF::Emphasis)
            tags << u"i"_s;
        if (flags & MF::Strike)
            tags << u"s"_s;
        if (flags & MF::Code)
            tags << u"code"_s;
        if (flags & MF::RawHtml)
            tags << u"html"_s;
        if (flags & MF::ImageAlt)
            tags << u"alt"_s;
        if (flags & (MF::Link | MF::ImageAddress)) {
            const bool openable = format.boolProperty(MF::LinkOpenable) && format.isAnchor();
            tags << ((openable ? u"a="_s : u"a-="_s) + format.stringProperty(MF::LinkAddress));
        }
        if (tags.isEmpty())
            out += content;
        else
            out += u'{' + tags.join(u',') + u':' + content + u'}';
    }
    return out;
}

QString blockPrefix(const QTextBlockFormat &format)
{
    QString prefix;
    const auto bars = format.property(MF::QuoteBars).value<QList<qreal>>();
    for (qsizetype i = 0; i < bars.size(); ++i)
        prefix += u"> "_s;
    const int depth = format.intProperty(MF::ListDepth);
    const int task = format.intProperty(MF::TaskState);
    const QString marker = format.stringProperty(MF::ListMarker);
    if (depth > 0) {
        prefix += QString(2 * (depth - 1), u' ');
        if (task == 1)
            prefix += u"[ ] "_s;
        else if (task == 2)
            prefix += u"[x] "_s;
        else if (!marker.isEmpty())
            prefix += marker + u' ';
        else
            prefix += u"  "_s;
    }
    switch (format.intProperty(MF::BlockKind)) {
    case MF::Heading:
        return prefix + u"H"_s + QString::number(format.intProperty(MF::HeadingLevel)) + u": "_s;
    case MF::Rule:
        return prefix + u"HR"_s;
    case MF::Html:
        return prefix + u"HTML: "_s;
    default:
        return prefix + u"P: "_s;
    }
}

QString describeTable(QTextTable *table)
{
    QStringList lines;
    QStringList aligns;
    for (int c = 0; c < table->columns(); ++c) {
        const Qt::Alignment a = table->cellAt(0, c).firstCursorPosition().blockFormat().alignment();
        aligns << (a & Qt::AlignHCenter ? u"c"_s : a & Qt::AlignRight ? u"r"_s : u"l"_s);
    }
    lines << u"TABLE "_s + aligns.join(QString());
    for (int r = 0; r < table->rows(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columns(); ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            cells << describeInline(cell.firstCursorPosition().block());
        }
        lines << u"| "_s + cells.join(u" | "_s) + u" |"_s;
    }
    return lines.join(u'\n');
}

} // namespace

QString describe(const QTextDocument &document)
{
    QStringList lines;
    std::set<QTextTable *> seen;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (QTextTable *table = QTextCursor(block).currentTable()) {
            if (seen.insert(table).second)
                lines << describeTable(table);
            continue;
        }
        const QTextBlockFormat format = block.blockFormat();
        if (format.boolProperty(MF::Filler))
            continue;
        QString line = blockPrefix(format) + describeInline(block);
        while (line.endsWith(u' '))
            line.chop(1);
        lines << line;
    }
    return lines.join(u'\n');
}

QString describe(const CodeSegment &code)
{
    QString body = code.code;
    body.replace(u'\n', u"\u21B5"_s);
    QString prefix;
    for (qsizetype i = 0; i < code.quoteBars.size(); ++i)
        prefix += u"> "_s;
    prefix += QString(2 * code.listDepth, u' ');
    return prefix + u"CODE("_s + code.language + u"): "_s + body;
}

} // namespace MarkdownBlocks
