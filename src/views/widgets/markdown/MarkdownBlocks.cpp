#include "views/widgets/markdown/MarkdownBlocks.h"

#include "views/widgets/markdown/LayoutThreads.h"
#include "views/widgets/markdown/MarkdownBuilder.h"
#include "views/widgets/markdown/MarkdownTableCut.h"

#include <QFontInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTextTable>
#include <QUrl>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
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

QFont MarkdownTheme::ownFont(const QFont &font)
{
    QFont own = font;
    // A setter parts the data only when it changes something.
    if (own.pointSizeF() > 0) {
        const qreal points = own.pointSizeF();
        own.setPointSizeF(points + 1);
        own.setPointSizeF(points);
    } else if (own.pixelSize() > 0) {
        const int pixels = own.pixelSize();
        own.setPixelSize(pixels + 1);
        own.setPixelSize(pixels);
    }
    return own;
}

namespace MarkdownBlocks {

namespace {

using namespace MarkdownTableCut;

qint64 g_characters = 0;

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

int countChildren(cmark_node *node)
{
    int count = 0;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        ++count;
    return count;
}

cmark_node *parseUtf8(const QByteArray &utf8)
{
    g_characters += utf8.size();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SOURCEPOS);
    for (cmark_syntax_extension *extension : extensions().list)
        cmark_parser_attach_syntax_extension(parser, extension);
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return document;
}

cmark_node *parseText(const QString &markdown)
{
    return parseUtf8(markdown.toUtf8());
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

// Quotes and lists nested deeper than the builder shows become its plain text, so container
// markers past this many at the start of a line change nothing shown; the parser would spend
// nodes on each (a line of a million ">" took over a second, of "- " as long).
constexpr int kContainerMarkerLimit = 2 * kMaxNesting;

struct ContainerCap {
    QString text; //!< the text with the markers past the limit taken out
    std::vector<int> lines; //!< 1-based lines that lost markers, ascending
};

// Where the container marker at `at` ends with the space after it (a quote's ">", a bullet or
// an ordered item's number, each followed by a space), or -1 when none begins there.
qsizetype containerMarkerEnd(QStringView text, qsizetype at)
{
    const qsizetype n = text.size();
    const auto spaced = [&](qsizetype after) {
        return after < n && (text[after] == u' ' || text[after] == u'\t') ? after + 1 : -1;
    };
    if (at >= n)
        return -1;
    const QChar c = text[at];
    if (c == u'>')
        return at + 1 < n && (text[at + 1] == u' ' || text[at + 1] == u'\t') ? at + 2 : at + 1;
    if (c == u'-' || c == u'+' || c == u'*')
        return spaced(at + 1);
    qsizetype i = at;
    while (i < n && i - at < 9 && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    if (i == at || i >= n || (text[i] != u'.' && text[i] != u')'))
        return -1;
    return spaced(i + 1);
}

// Takes the container markers past kContainerMarkerLimit out of each line that opens with
// more, except the lines of `whole` (1-based, ascending); the text keeps its lines, so every line
// number stays.
ContainerCap capContainerMarkers(const QString &markdown, const std::vector<int> &whole)
{
    ContainerCap cap;
    const QStringView text(markdown);
    const qsizetype n = text.size();
    qsizetype copied = 0;
    int line = 1;
    for (qsizetype start = 0; start < n; ++line) {
        qsizetype i = start;
        int markers = 0;
        qsizetype keptThrough = -1; // where the content of the last container kept begins
        for (;;) {
            qsizetype j = i;
            while (j < n && j - i < 3 && text[j] == u' ')
                ++j;
            const qsizetype end = containerMarkerEnd(text, j);
            if (end < 0)
                break;
            i = end;
            if (++markers == kContainerMarkerLimit)
                keptThrough = i;
        }
        if (markers > kContainerMarkerLimit
            && !std::binary_search(whole.begin(), whole.end(), line)) {
            cap.text += text.sliced(copied, keptThrough - copied);
            copied = i;
            cap.lines.push_back(line);
        }
        while (i < n && text[i] != u'\n' && text[i] != u'\r')
            ++i;
        if (i < n && text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (!cap.lines.empty())
        cap.text += text.sliced(copied);
    return cap;
}

// Those of `lines` (ascending) that lie in a code or HTML block of `document`, whose text is
// kept as written.
std::vector<int> verbatimLines(cmark_node *document, const std::vector<int> &lines)
{
    std::vector<int> found;
    cmark_iter *iter = cmark_iter_new(document);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        if (type != CMARK_NODE_CODE_BLOCK && type != CMARK_NODE_HTML_BLOCK)
            continue;
        const int last = cmark_node_get_end_line(node);
        for (auto line
             = std::lower_bound(lines.begin(), lines.end(), cmark_node_get_start_line(node));
             line != lines.end() && *line <= last; ++line)
            found.push_back(*line);
    }
    cmark_iter_free(iter);
    std::sort(found.begin(), found.end());
    return found;
}

// A text parsed, its long tables cut first when it has some (see planCutRows).
struct ParsedText {
    CutPlan plan;
    cmark_node *document = nullptr;
    std::map<cmark_node *, const CutRows *> cutTables;
    std::set<cmark_node *> stubs;

    ParsedText(const QString &text, bool growing)
        : plan(growing ? CutPlan() : planCutRows(text))
    {
        document = parseText(plan.tables.empty() ? text : plan.text);
        if (!plan.tables.empty() && !findCutTables(document, plan, cutTables, stubs)) {
            cmark_node_free(document);
            cutTables.clear();
            stubs.clear();
            document = parseText(text);
        }
    }
    ParsedText(const ParsedText &) = delete;
    ParsedText &operator=(ParsedText &&other) noexcept
    {
        std::swap(plan, other.plan);
        std::swap(document, other.document);
        std::swap(cutTables, other.cutTables);
        std::swap(stubs, other.stubs);
        return *this;
    }
    ~ParsedText() { cmark_node_free(document); }
};

} // namespace

namespace {

// A long text's blocks are built on several threads: each builds its blocks' documents from
// their own nodes, and hands the documents to the calling thread.
std::vector<MarkdownBlock> buildSideBySide(cmark_node *document, const MarkdownTheme &theme,
    const std::map<cmark_node *, const CutRows *> &cutTables, const std::set<cmark_node *> &stubs)
{
    std::vector<cmark_node *> nodes;
    for (cmark_node *node = cmark_node_first_child(document); node; node = cmark_node_next(node))
        if (!stubs.count(node))
            nodes.push_back(node);
    std::vector<BuiltBlock> built(nodes.size());
    std::vector<LayoutThreads::Job> jobs;
    jobs.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto cut = cutTables.find(nodes[i]);
        const CutRows *rows = cut == cutTables.end() ? nullptr : cut->second;
        const int lines = cmark_node_get_end_line(nodes[i]) - cmark_node_get_start_line(nodes[i]);
        jobs.push_back({[node = nodes[i], rows, out = &built[i], &theme](QThread *home) {
                            *out = buildBlock(node, theme, rows);
                            for (MarkdownSegment &segment : out->segments)
                                if (segment.document)
                                    segment.document->moveToThread(home);
                        },
            std::max(1, lines + 1) + (rows ? qsizetype(rows->rows.size()) : 0)});
    }
    LayoutThreads::run(jobs, 0);
    std::vector<MarkdownBlock> blocks(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        MarkdownBlock &block = blocks[i];
        block.startLine = std::max(0, startLine(nodes[i]) - 1);
        block.kind = kindOf(nodes[i]);
        block.segments = std::move(built[i].segments);
        if (block.kind == MarkdownBlockKind::Table)
            block.tableRows = built[i].tableRows;
    }
    return blocks;
}

} // namespace

std::vector<MarkdownBlock> parse(
    const QString &markdown, const MarkdownTheme &theme, TableGrowth *growth)
{
    if (growth && (growth->grown = false, grownPastBudget(markdown, growth->keptRows)))
        return {};
    const QString whole = withOversizedTablesAsText(markdown);
    // A line of code keeps its markers: each parse finds the cut lines that turned out to be
    // code, and the text is parsed again with those left whole. Each round leaves more lines
    // whole; past a few, the text is read as written.
    std::vector<int> uncut;
    ContainerCap capped = capContainerMarkers(whole, uncut);
    ParsedText parsed(capped.lines.empty() ? whole : capped.text, growth != nullptr);
    for (int round = 0; !capped.lines.empty(); ++round) {
        const std::vector<int> code = verbatimLines(parsed.document, capped.lines);
        if (code.empty())
            break;
        std::vector<int> merged;
        std::set_union(
            uncut.begin(), uncut.end(), code.begin(), code.end(), std::back_inserter(merged));
        uncut = std::move(merged);
        capped = round < 3 ? capContainerMarkers(whole, uncut) : ContainerCap();
        parsed = ParsedText(capped.lines.empty() ? whole : capped.text, growth != nullptr);
    }
    cmark_node *const document = parsed.document;
    const std::map<cmark_node *, const CutRows *> &cutTables = parsed.cutTables;
    const std::set<cmark_node *> &stubs = parsed.stubs;

    std::vector<MarkdownBlock> blocks;
    if (!growth && whole.size() >= LayoutThreads::kWorthCharacters)
        return buildSideBySide(document, theme, cutTables, stubs);
    for (cmark_node *node = cmark_node_first_child(document); node; node = cmark_node_next(node)) {
        if (stubs.count(node))
            continue;
        MarkdownBlock block;
        block.startLine = std::max(0, startLine(node) - 1);
        block.kind = kindOf(node);
        if (growth && node == cmark_node_first_child(document)) {
            if (block.kind != MarkdownBlockKind::Table || block.startLine != 0
                || !growTable(node, theme, *growth))
                break;
            block.tableRows = growth->keptRows + countChildren(node) - 1;
        } else {
            const auto cut = cutTables.find(node);
            BuiltBlock built
                = buildBlock(node, theme, cut == cutTables.end() ? nullptr : cut->second);
            block.segments = std::move(built.segments);
            if (block.kind == MarkdownBlockKind::Table)
                block.tableRows = built.tableRows;
        }
        blocks.push_back(std::move(block));
    }
    if (growth && !growth->grown)
        blocks.clear();
    return blocks;
}

std::optional<BuiltPiece> parseParagraphPiece(QStringView text, const MarkdownTheme &theme,
    int spansBefore, bool beforeWord, QStringView opener)
{
    // A bracket of its own keeps the parser's one open (and with it the addresses that are not
    // links), and a letter stands in for the word after the space, while it is parsed.
    QString source;
    source.reserve(opener.size() + text.size() + 1);
    source += opener;
    source += text;
    if (beforeWord)
        source += u'x';
    cmark_node *document = parseUtf8(source.toUtf8());
    cmark_node *paragraph = cmark_node_first_child(document);
    std::optional<BuiltPiece> piece;
    if (paragraph && !cmark_node_next(paragraph)
        && cmark_node_get_type(paragraph) == CMARK_NODE_PARAGRAPH) {
        BuiltPiece built = buildParagraphPiece(paragraph, theme, spansBefore);
        if (built.document && built.document->blockCount() == 1) {
            if (beforeWord) {
                QTextCursor cursor(built.document.get());
                cursor.movePosition(QTextCursor::End);
                cursor.deletePreviousChar();
            }
            if (!opener.isEmpty()) {
                QTextCursor cursor(built.document.get());
                cursor.setPosition(int(opener.size()), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
                built.longWord = hasLongWord(built.document->toPlainText());
                setLongWord(*built.document, built.longWord);
            }
            piece = std::move(built);
        }
    }
    cmark_node_free(document);
    return piece;
}

ParseWork parseWork()
{
    return {g_characters, tableRowsBuilt()};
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

bool isBlankOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isQuoteOrSpace(QChar c)
{
    return isBlankOrTab(c) || c == u'>';
}

} // namespace

void ReferenceDefinitionScan::Opening::read(QStringView line)
{
    // Whether the line opens with a label: quote and list markers, then "[". A list marker is a
    // bullet, or one to nine digits and "." or ")", then a space. Undecided while the line so far
    // could still go either way.
    const qsizetype n = line.size();
    while (!opens && at < n) {
        switch (step) {
        case 0: // quote markers and spaces
            while (at < n && isQuoteOrSpace(line[at]))
                ++at;
            if (at == n)
                return;
            if (line[at] == u'[') {
                opens = true;
            } else if (line[at] == u'-' || line[at] == u'*' || line[at] == u'+') {
                ++at;
                step = 2;
            } else {
                digits = at;
                step = 1;
            }
            break;
        case 1: // an ordered list marker's digits, then "." or ")"
            while (at < n && at - digits < 10 && line[at] >= u'0' && line[at] <= u'9')
                ++at;
            if (at == digits || at - digits > 9) {
                opens = false;
            } else if (at == n) {
                return;
            } else if (line[at] != u'.' && line[at] != u')') {
                opens = false;
            } else {
                ++at;
                step = 2;
            }
            break;
        case 2: // the space after a list marker
            if (isBlankOrTab(line[at]))
                step = 3;
            else
                opens = false;
            break;
        default: // more markers and spaces, then "["
            while (at < n && isQuoteOrSpace(line[at]))
                ++at;
            if (at < n)
                opens = line[at] == u'[';
            break;
        }
    }
}

void ReferenceDefinitionScan::startLine(qsizetype start)
{
    m_lineStart = start;
    m_readTo = start;
    m_opening = {};
    m_firstText = -1;
    m_lastColon = -1;
}

bool ReferenceDefinitionScan::update(QStringView markdown, qsizetype unchanged)
{
    // A definition's label opens a line (after quote and list markers) and may run over a few
    // lines before its "]:"; code such as `for x in d["k"]:` does not count. Each character is
    // read once, the last line's too as it grows: a "]:" looks back over the lines already seen,
    // never over their text.
    if (m_foundThrough >= 0 && unchanged >= m_foundThrough)
        return true;
    if (m_foundThrough >= 0 || unchanged < m_lineStart || m_lineStart > markdown.size()) {
        const qsizetype read = m_read;
        *this = {};
        m_read = read;
    } else if (unchanged < m_readTo) {
        startLine(m_lineStart);
    }
    // A CR seen last time may have been the first half of a CR LF.
    if (m_lineStart > 0 && m_lineStart == m_readTo && m_lineStart < markdown.size()
        && markdown[m_lineStart - 1] == u'\r' && markdown[m_lineStart] == u'\n')
        startLine(m_lineStart + 1);
    for (;;) {
        const qsizetype start = m_lineStart;
        qsizetype end = m_readTo;
        while (end < markdown.size() && markdown[end] != u'\n' && markdown[end] != u'\r')
            ++end;
        m_read += end - m_readTo + 1;
        for (qsizetype i = m_readTo; i < end && m_firstText < 0; ++i) {
            if (!markdown[i].isSpace())
                m_firstText = i;
        }
        // A "]:" may straddle what was read before and what is new.
        const qsizetype from = std::max(start, m_readTo - 1);
        if (const qsizetype colon = markdown.sliced(from, end - from).lastIndexOf(u"]:");
            colon != -1)
            m_lastColon = from + colon;
        const QStringView text = markdown.sliced(start, end - start);
        m_opening.read(text);
        m_readTo = end;
        const Line seen {m_opening.opens.value_or(false), m_firstText < 0};
        if (m_lastColon != -1) {
            bool found = seen.opens;
            // With nothing before its "]:", the line ends the label search at once.
            if (!found && m_firstText >= 0 && m_firstText < m_lastColon) {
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
                m_foundThrough = m_lastColon + 2;
                return true;
            }
        }
        if (end == markdown.size())
            return false; // the last line may still grow: it is read on from here next time
        m_recent[m_line % kLabelLines] = seen;
        ++m_line;
        startLine(end
            + (markdown[end] == u'\r' && end + 1 < markdown.size() && markdown[end + 1] == u'\n'
                    ? 2
                    : 1));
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
        out += tags.isEmpty() ? content : u'{' + tags.join(u',') + u':' + content + u'}';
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
    if (depth > 0) {
        const auto markerText = [](int task, const QString &text) {
            if (task == 1)
                return u"[ ] "_s;
            if (task == 2)
                return u"[x] "_s;
            return text.isEmpty() ? u"  "_s : text + u' ';
        };
        const auto outer = format.property(MF::OuterMarkers).value<QList<MF::ItemMarker>>();
        prefix += QString(2 * std::max<qsizetype>(0, depth - 1 - outer.size()), u' ');
        for (const MF::ItemMarker &marker : outer)
            prefix += markerText(marker.task, marker.text);
        prefix
            += markerText(format.intProperty(MF::TaskState), format.stringProperty(MF::ListMarker));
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
