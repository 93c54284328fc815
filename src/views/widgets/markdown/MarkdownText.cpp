#include "views/widgets/markdown/MarkdownText.h"

#include "views/widgets/ViewStyle.h"
#include "views/widgets/markdown/CodeBlockView.h"
#include "views/widgets/markdown/LayoutThreads.h"
#include "views/widgets/markdown/RichTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Extra space above and below every code block.
constexpr int kCodeMargin = 2;

// A paragraph at the end at least this long is built a piece at a time as it grows.
constexpr qsizetype kGrowingParagraph = 2048;

// Code blocks made ready before their views, by the segment they show.
using PreparedCode = std::map<const CodeSegment *, CodeBlockView::Prepared>;

CodeBlockView::Prepared takePrepared(PreparedCode &prepared, const CodeSegment &segment)
{
    const auto it = prepared.find(&segment);
    return it == prepared.end() ? CodeBlockView::Prepared() : std::move(it->second);
}

// Many code blocks (a long reply shown at once) are coloured and laid out side by side.
PreparedCode prepareCode(std::vector<MarkdownBlock> &blocks, const QColor &textColor)
{
    std::vector<const CodeSegment *> segments;
    qsizetype characters = 0;
    for (const MarkdownBlock &block : blocks)
        for (const MarkdownSegment &segment : block.segments)
            if (segment.code) {
                segments.push_back(&*segment.code);
                characters += segment.code->code.size();
            }
    PreparedCode prepared;
    if (characters < LayoutThreads::kWorthCharacters || segments.size() < 2)
        return prepared;
    std::vector<CodeBlockView::Prepared> made(segments.size());
    std::vector<LayoutThreads::Job> jobs;
    for (size_t i = 0; i < segments.size(); ++i)
        jobs.push_back({[segment = segments[i], out = &made[i], textColor](QThread *home) {
                            *out = CodeBlockView::prepare(
                                segment->code, segment->language, textColor);
                            out->document->moveToThread(home);
                        },
            segments[i]->code.size(), segments[i]->code.size() >= LayoutThreads::kMaxSharedLayout});
    LayoutThreads::run(jobs, LayoutThreads::kWorthCharacters);
    for (size_t i = 0; i < segments.size(); ++i)
        prepared.emplace(segments[i], std::move(made[i]));
    return prepared;
}

// A top-level block made of several pieces: a list item or a quote holding a code block.
class BlockStack : public QWidget {
public:
    struct Part {
        QWidget *widget = nullptr;
        RichTextView *text = nullptr;
        CodeBlockView *code = nullptr;
        CodeSegment segment; // for code parts
    };

    BlockStack(std::vector<MarkdownSegment> &segments, const MarkdownTheme &theme,
        PreparedCode &prepared, QWidget *parent)
        : QWidget(parent)
        , m_theme(theme)
    {
        for (MarkdownSegment &segment : segments) {
            Part part;
            if (segment.code) {
                part.code = new CodeBlockView(segment.code->code, segment.code->language,
                    takePrepared(prepared, *segment.code), this);
                part.segment = *segment.code;
                part.widget = part.code;
            } else {
                part.text = new RichTextView(this);
                part.text->setDocument(std::move(segment.document), theme);
                part.widget = part.text;
            }
            m_parts.push_back(part);
        }
    }

    const std::vector<Part> &parts() const { return m_parts; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        int height = 0;
        for (size_t i = 0; i < m_parts.size(); ++i)
            height += gap(i) + partHeight(m_parts[i], width);
        return height;
    }
    QSize sizeHint() const override
    {
        const int width = this->width() > 0 ? this->width() : 480;
        return {width, heightForWidth(width)};
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        int y = 0;
        for (size_t i = 0; i < m_parts.size(); ++i) {
            y += gap(i);
            const Part &part = m_parts[i];
            const int x = part.code ? int(part.segment.indent) : 0;
            const int height = partHeight(part, width());
            part.widget->setGeometry(x, y, std::max(0, width() - x), height);
            y += height;
        }
    }

    // Quote bars run on beside code blocks inside a quote.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        for (size_t i = 0; i < m_parts.size(); ++i) {
            const Part &part = m_parts[i];
            if (!part.code)
                continue;
            const int top
                = i > 0 ? m_parts[i - 1].widget->geometry().bottom() + 1 : part.widget->y();
            const int bottom = i + 1 < m_parts.size() ? m_parts[i + 1].widget->y()
                                                      : part.widget->geometry().bottom() + 1;
            for (qreal x : part.segment.quoteBars)
                painter.fillRect(
                    QRectF(std::round(x), top, std::round(std::max<qreal>(3, m_theme.em() * 0.2)),
                        bottom - top),
                    m_theme.ruleColor);
        }
    }

private:
    int gap(size_t index) const
    {
        if (index == 0)
            return 0;
        const bool code = m_parts[index].code || m_parts[index - 1].code;
        return int(std::round(m_theme.paragraphGap())) + (code ? kCodeMargin : 0);
    }

    static int partHeight(const Part &part, int width)
    {
        if (part.code)
            return part.code->heightForWidth(width - int(part.segment.indent));
        return part.text->heightForWidth(width);
    }

    MarkdownTheme m_theme;
    std::vector<Part> m_parts;
};

// A code block standing alone, not inside a list item or a quote.
bool isPlainCode(const MarkdownBlock &block)
{
    if (block.segments.size() != 1 || !block.segments.front().code)
        return false;
    const CodeSegment &code = *block.segments.front().code;
    return code.indent == 0 && code.quoteBars.isEmpty();
}

qsizetype commonPrefixLength(QStringView a, QStringView b)
{
    // Stretches are compared with memcmp, which is vectorised: a reply streaming in is compared
    // whole at every update, and character by character that was most of an update's cost.
    constexpr qsizetype kStretch = 4096;
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype same = 0;
    while (same < n) {
        const qsizetype length = std::min(kStretch, n - same);
        if (std::memcmp(a.data() + same, b.data() + same, size_t(length) * sizeof(QChar)) != 0)
            break;
        same += length;
    }
    const auto mismatch = std::mismatch(a.begin() + same, a.begin() + n, b.begin() + same);
    return mismatch.first - a.begin();
}

// Just past the line break that ends the line beginning at `start`; -1 when the line has none
// yet.
qsizetype lineEnd(QStringView text, qsizetype start)
{
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] == u'\n')
            return i + 1;
        if (text[i] == u'\r')
            return i + 1 < text.size() && text[i + 1] == u'\n' ? i + 2 : i + 1;
    }
    return -1;
}

// Like lineEnd, but a CR at the very end may still be the first half of a CR LF.
qsizetype completeLineEnd(QStringView text, qsizetype start)
{
    const qsizetype end = lineEnd(text, start);
    return end == text.size() && text.endsWith(u'\r') ? -1 : end;
}

} // namespace

MarkdownText::MarkdownText(QWidget *parent)
    : MarkdownText(QString(), 14, QColor(), parent)
{
}

MarkdownText::MarkdownText(
    const QString &content, qreal fontSize, const QColor &textColor, QWidget *parent)
    : QWidget(parent)
    , m_fontSize(fontSize)
    , m_textColor(textColor)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // It draws nothing itself: growing (a reply streaming in) repaints only the new part, and
    // the blocks repaint what changed in them.
    setAttribute(Qt::WA_StaticContents);
    m_theme = theme(m_fontSize, m_textColor, palette());
    setMarkdown(content);
}

MarkdownText::~MarkdownText() = default;

MarkdownTheme MarkdownText::theme(qreal fontSize, const QColor &textColor, const QPalette &palette)
{
    MarkdownTheme theme;
    theme.fontSize = fontSize;
    theme.textColor = textColor.isValid() ? textColor : palette.color(QPalette::WindowText);
    const bool dark = theme.textColor.lightnessF() > 0.5;
    theme.mutedColor = theme.textColor;
    theme.mutedColor.setAlphaF(0.68f);
    theme.linkColor = dark ? QColor(0x44, 0x93, 0xf8) : QColor(0x09, 0x69, 0xda);
    theme.ruleColor = dark ? QColor(0x3d, 0x44, 0x4d) : QColor(0xd1, 0xd9, 0xe0);
    theme.codeBackground = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.18f);
    theme.tableHeaderBackground = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.10f);
    theme.tableStripeBackground = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.05f);
    theme.selectionBackground = palette.color(QPalette::Highlight);
    theme.selectionText = palette.color(QPalette::HighlightedText);
    theme.bodyFont = MarkdownTheme::fontOfSize(QGuiApplication::font(), fontSize);
    theme.monoFont = ViewStyle::monospaceFont();
    theme.emPixels = QFontInfo(theme.bodyFont).pixelSize();
    return theme;
}

void MarkdownText::setFontSize(qreal fontSize)
{
    if (qFuzzyCompare(fontSize, m_fontSize))
        return;
    m_fontSize = fontSize;
    rebuild();
}

void MarkdownText::setTextColor(const QColor &color)
{
    if (color == m_textColor)
        return;
    m_textColor = color;
    rebuild();
}

void MarkdownText::rebuild()
{
    m_theme = theme(m_fontSize, m_textColor, palette());
    const QString content = std::exchange(m_content, QString());
    for (Block &block : m_blocks) {
        block.widget->hide();
        block.widget->deleteLater();
    }
    m_blocks.clear();
    setMarkdown(content);
}

void MarkdownText::setMarkdown(const QString &content)
{
    if (content == m_content && !(content.isEmpty() && !m_blocks.empty()))
        return;

    // Blocks before the last one whose first line is complete can no longer change, as long as
    // the text up to the end of that line is the same.
    const qsizetype common = commonPrefixLength(m_content, content);
    const bool wholeText = m_definitions.update(content, common);
    // Where the text after a long paragraph that a blank line ended begins, when it is parsed
    // alone: the paragraph stays as it was built.
    qsizetype closedAt = -1;
    if (!wholeText && !m_wholeText && growLastParagraph(content, common, closedAt)) {
        m_content = content;
        contentChanged();
        return;
    }
    size_t keep = closedAt >= 0 ? m_blocks.size() : 0;
    if (!wholeText && !m_wholeText && closedAt < 0) {
        for (size_t i = 1; i < m_blocks.size(); ++i) {
            if (m_blocks[i - 1].endedThrough >= 0 && m_blocks[i - 1].endedThrough <= common) {
                keep = i;
                continue;
            }
            if (m_blocks[i].firstLineEnd < 0 || m_blocks[i].firstLineEnd > common)
                break;
            // A table's header was the paragraph's last line until its delimiter row came; until
            // that row is complete a change to it can give the line back, so the paragraph is
            // read again with it.
            if (m_blocks[i].kind == MarkdownBlockKind::Table
                && m_blocks[i - 1].kind == MarkdownBlockKind::Paragraph) {
                const qsizetype delimiterEnd = lineEnd(m_content, m_blocks[i].firstLineEnd);
                if (delimiterEnd < 0 || delimiterEnd > common)
                    break;
            }
            keep = i;
        }
    }
    m_wholeText = wholeText;

    // A table streaming in keeps its complete rows: only the text after them is parsed, behind
    // the table's header and delimiter rows, and its rows go into the table shown.
    std::vector<MarkdownBlock> parsed;
    std::vector<qsizetype> starts; // where each line of the parsed text begins in `content`
    bool grown = false;
    if (!wholeText && keep < m_blocks.size() && m_blocks[keep].tableRowsDone > 0
        && m_blocks[keep].tableRowsEnd <= common) {
        const Block &table = m_blocks[keep];
        auto *view = qobject_cast<RichTextView *>(table.widget);
        TableGrowth growth {view ? view->document() : nullptr, table.tableRowsDone};
        QString text = content.sliced(table.start, table.delimiterEnd - table.start);
        text += QStringView(content).sliced(table.tableRowsEnd);
        if (growth.document)
            parsed = MarkdownBlocks::parse(text, m_theme, &growth);
        grown = growth.grown;
        if (grown) {
            const std::vector<qsizetype> lines = MarkdownBlocks::lineStarts(text);
            starts = {table.start, table.firstLineEnd};
            for (size_t i = 2; i < lines.size(); ++i)
                starts.push_back(table.tableRowsEnd + lines[i] - lines[2]);
        }
    }
    if (!grown) {
        const qsizetype tailStart = closedAt >= 0 ? closedAt : keep > 0 ? m_blocks[keep].start : 0;
        const QString tail = content.sliced(tailStart);
        parsed = MarkdownBlocks::parse(tail, m_theme);
        starts = MarkdownBlocks::lineStarts(tail);
        for (qsizetype &start : starts)
            start += tailStart;
    }

    PreparedCode prepared = prepareCode(parsed, palette().color(QPalette::WindowText));
    m_documentsDone = std::min(m_documentsDone, keep);
    m_measured = std::min(m_measured, keep);
    m_placed = std::min(m_placed, keep);
    std::vector<Block> previous(m_blocks.begin() + qsizetype(keep), m_blocks.end());
    m_blocks.resize(keep);
    for (size_t i = 0; i < parsed.size(); ++i) {
        MarkdownBlock &block = parsed[i];
        Block entry;
        entry.start = starts[std::min<size_t>(size_t(block.startLine), starts.size() - 1)];
        entry.firstLineEnd = lineEnd(content, entry.start);
        entry.kind = block.kind;
        if (i == 0 && grown) {
            entry.widget = std::exchange(previous[0].widget, nullptr);
        } else if (i < previous.size() && previous[i].kind == block.kind
            && updateWidget(previous[i].widget, block)) {
            entry.widget = std::exchange(previous[i].widget, nullptr);
        } else {
            entry.widget = createWidget(block, prepared);
        }
        trackTableRows(entry, block.tableRows, content, i == 0 && grown ? &previous[0] : nullptr);
        m_blocks.push_back(entry);
    }
    if (!m_blocks.empty()) {
        Block &last = m_blocks.back();
        const auto *view = qobject_cast<RichTextView *>(last.widget);
        const QStringView text = QStringView(content).sliced(last.start);
        if (last.kind == MarkdownBlockKind::Paragraph && view && view->document()
            && view->document()->blockCount() == 1 && text.size() >= kGrowingParagraph
            && !text.contains(u'\n') && !text.contains(u'\r')) {
            last.growing.emplace(last.start);
            last.lineReadTo = content.size();
        }
    }
    for (Block &old : previous) {
        if (old.widget) {
            // The widget may be the one whose click led here: let its handler finish first.
            old.widget->hide();
            old.widget->deleteLater();
        }
    }
    m_content = content;
    contentChanged();
}

bool MarkdownText::growLastParagraph(const QString &content, qsizetype common, qsizetype &closedAt)
{
    if (m_blocks.empty() || !m_blocks.back().growing)
        return false;
    Block &last = m_blocks.back();
    auto *view = qobject_cast<RichTextView *>(last.widget);
    if (!view)
        return false;
    // After the paragraph's line only blank lines may come: a line with text may go on with the
    // paragraph (or turn it into a heading or a table's header), and the paragraph is parsed
    // again with it. The line is searched for its break from where the last update stopped.
    const qsizetype end = lineEnd(
        content, std::clamp(std::min(last.lineReadTo, common), last.start, content.size()));
    qsizetype blankEnd = -1;
    if (end >= 0) {
        for (qsizetype i = end; i < content.size(); ++i) {
            const QChar c = content[i];
            if (c == u'\n' || c == u'\r') {
                blankEnd = i;
                break;
            }
            if (c != u' ' && c != u'\t')
                return false;
        }
    }
    qsizetype textEnd = end < 0 ? content.size() : end - 1;
    if (end >= 2 && content[end - 1] == u'\n' && content[end - 2] == u'\r')
        --textEnd;
    if (!last.growing->grow(
            QStringView(content).first(textEnd), std::min(common, textEnd), m_theme, *view))
        return false;
    last.lineReadTo = textEnd;
    const size_t index = m_blocks.size() - 1;
    m_documentsDone = std::min(m_documentsDone, index);
    m_measured = std::min(m_measured, index);
    m_placed = std::min(m_placed, index);
    if (blankEnd < 0)
        return true;
    // A blank line ended it: what follows is parsed alone, after it.
    last.growing.reset();
    last.firstLineEnd = end;
    last.endedThrough = lineEnd(content, end);
    closedAt = end;
    return false;
}

void MarkdownText::trackTableRows(
    Block &entry, int rows, const QString &content, const Block *grownFrom)
{
    entry.tableRowsDone = 0;
    if (rows <= 0 || !qobject_cast<RichTextView *>(entry.widget))
        return;
    // Every row is one line, the header's first, then the delimiter row's, then the others.
    int done = 1;
    qsizetype end = -1;
    if (grownFrom) {
        entry.delimiterEnd = grownFrom->delimiterEnd;
        done = grownFrom->tableRowsDone;
        end = grownFrom->tableRowsEnd;
    } else if (entry.firstLineEnd >= 0) {
        entry.delimiterEnd = completeLineEnd(content, entry.firstLineEnd);
        end = entry.delimiterEnd;
    }
    if (end < 0)
        return;
    for (; done < rows; ++done) {
        const qsizetype next = completeLineEnd(content, end);
        if (next < 0)
            break;
        end = next;
    }
    entry.tableRowsDone = done;
    entry.tableRowsEnd = end;
}

QWidget *MarkdownText::createWidget(MarkdownBlock &block, PreparedCode &prepared)
{
    QWidget *widget = nullptr;
    if (isPlainCode(block)) {
        const CodeSegment &code = *block.segments.front().code;
        widget = new CodeBlockView(code.code, code.language, takePrepared(prepared, code), this);
    } else if (block.segments.size() == 1 && block.segments.front().document) {
        auto *text = new RichTextView(this);
        text->setDocument(std::move(block.segments.front().document), m_theme);
        connect(text, &RichTextView::linkActivated, this, &MarkdownText::openLink);
        widget = text;
    } else {
        auto *stack = new BlockStack(block.segments, m_theme, prepared, this);
        for (const BlockStack::Part &part : stack->parts())
            if (part.text)
                connect(part.text, &RichTextView::linkActivated, this, &MarkdownText::openLink);
        widget = stack;
    }
    // Sized before it is shown, so it is never laid out at a guessed width.
    widget->resize(std::max(1, width()), 1);
    widget->show();
    return widget;
}

bool MarkdownText::updateWidget(QWidget *widget, MarkdownBlock &block)
{
    if (block.segments.size() != 1 || dynamic_cast<BlockStack *>(widget))
        return false;
    MarkdownSegment &segment = block.segments.front();
    if (auto *code = qobject_cast<CodeBlockView *>(widget); code && isPlainCode(block)) {
        code->setCode(segment.code->code, segment.code->language);
        return true;
    }
    if (auto *text = qobject_cast<RichTextView *>(widget); text && segment.document) {
        text->setDocument(std::move(segment.document), m_theme);
        return true;
    }
    return false;
}

void MarkdownText::openLink(const QUrl &url)
{
    if (!MarkdownBlocks::isOpenableLink(url.toString()))
        return;
    Q_EMIT linkActivated(url);
    QDesktopServices::openUrl(url);
}

QList<QWidget *> MarkdownText::blockWidgets() const
{
    QList<QWidget *> widgets;
    for (const Block &block : m_blocks)
        widgets.append(block.widget);
    return widgets;
}

QList<CodeBlockView *> MarkdownText::codeBlocks() const
{
    QList<CodeBlockView *> codes;
    for (const Block &block : m_blocks) {
        if (auto *code = qobject_cast<CodeBlockView *>(block.widget))
            codes.append(code);
        else if (auto *stack = dynamic_cast<BlockStack *>(block.widget))
            for (const BlockStack::Part &part : stack->parts())
                if (part.code)
                    codes.append(part.code);
    }
    return codes;
}

QString MarkdownText::describe() const
{
    QStringList lines;
    for (const Block &block : m_blocks) {
        if (auto *code = qobject_cast<CodeBlockView *>(block.widget)) {
            lines << MarkdownBlocks::describe(CodeSegment {code->code(), code->language()});
        } else if (auto *text = qobject_cast<RichTextView *>(block.widget)) {
            lines << MarkdownBlocks::describe(*text->document());
        } else if (auto *stack = dynamic_cast<BlockStack *>(block.widget)) {
            for (const BlockStack::Part &part : stack->parts()) {
                if (part.code) {
                    CodeSegment segment = part.segment;
                    segment.code = part.code->code();
                    lines << MarkdownBlocks::describe(segment);
                } else {
                    lines << MarkdownBlocks::describe(*part.text->document());
                }
            }
        }
    }
    return lines.join(u'\n');
}

int MarkdownText::gapBefore(qsizetype index) const
{
    if (index <= 0)
        return 0;
    const MarkdownBlockKind previous = m_blocks[size_t(index - 1)].kind;
    const MarkdownBlockKind next = m_blocks[size_t(index)].kind;
    qreal gap = m_theme.paragraphGap();
    if (next == MarkdownBlockKind::Heading)
        gap = 1.25 * m_theme.em();
    else if (previous == MarkdownBlockKind::Heading)
        gap = 0.5 * m_theme.em();
    int extra = 0;
    if (previous == MarkdownBlockKind::Code)
        extra += kCodeMargin;
    if (next == MarkdownBlockKind::Code)
        extra += kCodeMargin;
    return int(std::round(gap)) + extra;
}

void MarkdownText::layOutDocuments(int width) const
{
    std::vector<LayoutThreads::Job> jobs;
    const auto add = [&jobs, width](const RichTextView *view) {
        QTextDocument *document = view->documentToLayOut(width);
        if (!document)
            return;
        const int characters = document->characterCount();
        jobs.push_back({[document, width](QThread *) { RichTextView::layOut(*document, width); },
            characters, characters > LayoutThreads::kMaxSharedLayout});
    };
    // A reply streaming in changes only its last blocks: those before were laid out already.
    if (width != m_documentsWidth)
        m_documentsDone = 0;
    for (size_t i = m_documentsDone; i < m_blocks.size(); ++i) {
        const Block &block = m_blocks[i];
        if (auto *text = qobject_cast<RichTextView *>(block.widget))
            add(text);
        else if (auto *stack = dynamic_cast<BlockStack *>(block.widget))
            for (const BlockStack::Part &part : stack->parts())
                if (part.text)
                    add(part.text);
    }
    LayoutThreads::run(jobs, LayoutThreads::kWorthCharacters);
    m_documentsWidth = width;
    m_documentsDone = m_blocks.size();
}

int MarkdownText::measureBlocks(int width) const
{
    // A reply streaming in changes only its last blocks: those before keep their heights.
    if (width != m_measuredWidth) {
        m_measuredWidth = width;
        m_measured = 0;
    }
    m_measured = std::min(m_measured, m_blocks.size());
    if (m_measured == m_blocks.size() && !m_blocks.empty())
        return m_tops.back() + m_blockHeights.back();
    layOutDocuments(width);
    m_tops.resize(m_blocks.size());
    m_blockHeights.resize(m_blocks.size());
    int y = m_measured > 0 ? m_tops[m_measured - 1] + m_blockHeights[m_measured - 1] : 0;
    for (size_t i = m_measured; i < m_blocks.size(); ++i) {
        y += gapBefore(qsizetype(i));
        m_tops[i] = y;
        m_blockHeights[i] = m_blocks[i].widget->heightForWidth(width);
        y += m_blockHeights[i];
    }
    m_measured = m_blocks.size();
    return y;
}

int MarkdownText::heightForWidth(int width) const
{
    if (width == m_measuredWidth)
        return measureBlocks(width);
    const auto known = m_heights.find(width);
    if (known != m_heights.end())
        return known->second;
    const int height = measureBlocks(width);
    if (m_heights.size() > 8)
        m_heights.clear();
    m_heights.emplace(width, height);
    return height;
}

QSize MarkdownText::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 480;
    return {width, heightForWidth(width)};
}

QSize MarkdownText::minimumSizeHint() const
{
    return {0, 0};
}

void MarkdownText::layoutBlocks()
{
    measureBlocks(width());
    if (width() != m_placedWidth) {
        m_placedWidth = width();
        m_placed = 0;
    }
    m_placed = std::min(m_placed, m_blocks.size());
    for (size_t i = m_placed; i < m_blocks.size(); ++i)
        m_blocks[i].widget->setGeometry(0, m_tops[i], width(), m_blockHeights[i]);
    m_placed = m_blocks.size();
}

void MarkdownText::contentChanged()
{
    m_heights.clear();
    // A hidden view is laid out when it shows: its width may not be the one it will have, and
    // laying out every block twice (tables most of all) was most of the cost of a long reply.
    m_layoutPending = !isVisible();
    if (!m_layoutPending)
        layoutBlocks();
    updateGeometry();
}

void MarkdownText::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (std::exchange(m_layoutPending, false))
        layoutBlocks();
}

void MarkdownText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_layoutPending = false;
    layoutBlocks();
}

void MarkdownText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        rebuild();
}
