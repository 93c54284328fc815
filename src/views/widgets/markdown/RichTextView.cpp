#include "views/widgets/markdown/RichTextView.h"

#include "core/L10n.h"
#include "views/widgets/markdown/MarkdownBlocks.h"
#include "views/widgets/markdown/MarkdownBuilder.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTextTable>
#include <QToolTip>

#include <cmath>

using namespace Qt::StringLiterals;
namespace MF = MarkdownFormat;

RichTextView::RichTextView(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A text that grows at its end (a reply streaming in) repaints only what it gained.
    setAttribute(Qt::WA_StaticContents);
}

RichTextView::~RichTextView() = default;

namespace {

bool sameBlock(const QTextBlock &a, const QTextBlock &b)
{
    return a.text() == b.text() && a.blockFormat() == b.blockFormat()
        && a.charFormat() == b.charFormat() && a.textFormats() == b.textFormats();
}

//! The first block of `next` that may draw differently from `previous` (an invalid block when
//! none does), or nullopt when the two cannot be compared block by block (tables, other
//! settings).
std::optional<QTextBlock> firstChangedBlock(
    const QTextDocument &previous, const QTextDocument &next)
{
    if (!previous.rootFrame()->childFrames().isEmpty() || !next.rootFrame()->childFrames().isEmpty()
        || previous.defaultFont() != next.defaultFont()
        || previous.documentMargin() != next.documentMargin()
        || previous.defaultTextOption().wrapMode() != next.defaultTextOption().wrapMode()
        || previous.defaultTextOption().tabStopDistance()
            != next.defaultTextOption().tabStopDistance())
        return std::nullopt;
    QTextBlock a = previous.begin(), b = next.begin();
    for (; a.isValid() && b.isValid(); a = a.next(), b = b.next())
        if (!sameBlock(a, b))
            return b;
    if (a.isValid() && !b.isValid())
        return std::nullopt; // shorter: what was below goes
    return b;
}

} // namespace

void RichTextView::setDocument(
    std::unique_ptr<QTextDocument> document, const MarkdownTheme &theme, bool wrap)
{
    // The next version of a text streaming in mostly repeats the last one: what it repeats keeps
    // its pixels, only what follows is drawn again.
    std::optional<QTextBlock> changed;
    if (m_document && document && theme == m_theme && wrap == m_wrap
        && (m_selection.isNull() || !m_selection.hasSelection()))
        changed = firstChangedBlock(*m_document, *document);
    m_document = std::move(document);
    m_pieces = false;
    m_laidOut = false;
    m_theme = theme;
    m_wrap = wrap;
    m_selection = QTextCursor();
    m_selecting = false;
    m_pressedLink.reset();
    m_heights.clear();
    if (m_wrap && m_document) {
        // Its root frame and layout are made here, so that they belong to this thread as the
        // document does (it may be laid out on another), the layout with no size yet: made with
        // one, it would lay the whole document out at once, unwrapped.
        m_document->rootFrame();
        m_document->setPageSize(QSizeF(0, 0));
        m_document->documentLayout();
    }
    // Text added to the document later (a reply streaming in as plain text) changes its height
    // and what is drawn from the changed block down.
    connect(m_document.get(), &QTextDocument::contentsChange, this, [this](int position) {
        const QTextBlock block = m_document->findBlock(position);
        // Rows added to a table may move all of it (wider columns): it is drawn again whole.
        const bool inTable = block.isValid() && QTextCursor(block).currentTable();
        const qreal top = block.isValid() && !inTable
            ? m_document->documentLayout()->blockBoundingRect(block).top()
            : 0;
        const QRect changed(0, int(top), width(), std::max(0, height() - int(top)));
        m_layer.refresh(changed);
    });
    connect(m_document.get(), &QTextDocument::contentsChanged, this, [this] {
        m_heights.clear();
        updateGeometry();
    });
    // Each of these lays the whole document out again, even when it changes nothing.
    if (!m_wrap && m_document->defaultTextOption().wrapMode() != QTextOption::NoWrap) {
        QTextOption option = m_document->defaultTextOption();
        option.setWrapMode(QTextOption::NoWrap);
        m_document->setDefaultTextOption(option);
    }
    if (!m_wrap && m_document->textWidth() != -1)
        m_document->setTextWidth(-1);
    updateGeometry();
    if (!changed) {
        m_layer.refresh();
    } else if (changed->isValid()) {
        layoutToWidth(width());
        const int top = int(m_document->documentLayout()->blockBoundingRect(*changed).top());
        const QRect area(0, top, width(), std::max(0, height() - top));
        m_layer.refresh(area);
    }
}

QTextDocument *RichTextView::document() const
{
    joinPieces();
    return m_document.get();
}

namespace {

// Whether the spaces a wrapped line ends with would leave it as tall as it is, were a block to
// end after them: there they count for the line's height, at a wrap they do not.
bool spacesFit(QTextDocument &document, int blockStart, const QTextLine &line)
{
    QTextCursor cursor(&document);
    for (int p = blockStart + line.textStart() + line.textLength() - 1;
         p > blockStart + line.textStart() && document.characterAt(p).isSpace(); --p) {
        cursor.setPosition(p + 1);
        const QFontMetricsF metrics(cursor.charFormat().font().resolve(document.defaultFont()));
        if (metrics.ascent() > line.ascent() + 0.01 || metrics.descent() > line.descent() + 0.01)
            return false;
    }
    return true;
}

// After a line wider than the width (a glyph's overhang may make one a pixel too wide), the
// toolkit lays the rest of the block out without breaking inside words, where a block of its
// own would break a word longer than the width: a block is split no later than that line.
int firstWideLine(const QTextDocument &document, const QTextBlock &block)
{
    const QTextLayout *layout = block.layout();
    if (layout->textOption().wrapMode() != QTextOption::WordWrap
        || document.defaultTextOption().wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere)
        return layout->lineCount();
    const QTextBlockFormat format = block.blockFormat();
    const qreal width = document.textWidth() - 2 * document.documentMargin() - format.leftMargin()
        - format.rightMargin();
    // As the toolkit compares them, in 64ths of a pixel.
    const auto fixed = [](qreal pixels) { return std::lround(pixels * 64); };
    for (int i = 0; i < layout->lineCount(); ++i) {
        if (fixed(layout->lineAt(i).naturalTextWidth()) > fixed(width))
            return i;
    }
    return layout->lineCount();
}

// The fragments of the pieces, in order.
std::vector<QTextFragment> fragmentsOf(const std::vector<const QTextDocument *> &pieces)
{
    std::vector<QTextFragment> fragments;
    for (const QTextDocument *piece : pieces) {
        for (auto it = piece->begin().begin(); !it.atEnd(); ++it) {
            if (it.fragment().isValid())
                fragments.push_back(it.fragment());
        }
    }
    return fragments;
}

// Whether the first word from `start` on ends before `end` (lines wrapping at spaces).
bool firstWordEnds(const QTextDocument &document, int start, int end)
{
    for (int p = start; p + 1 < end; ++p) {
        if (document.characterAt(p) == u' ' && document.characterAt(p + 1) != u' ')
            return true;
    }
    return false;
}

// Whether the first line of `block`, as last laid out, ends before `end`.
bool lineEnds(const QTextBlock &block, int end)
{
    const QTextLayout *layout = block.layout();
    return layout && layout->lineCount() >= 2
        && block.position() + layout->lineAt(1).textStart() <= end;
}

// Where the document's text from `at` on first differs from the fragments' (in a character or
// its format; block breaks in the document are passed over unless `inBlock`), and how many of
// the fragments' characters come before that.
std::pair<int, int> firstDifference(const QTextDocument &document, int at,
    const std::vector<QTextFragment> &fragments, bool inBlock)
{
    int same = 0;
    size_t piece = 0;
    int pieceOffset = 0;
    const QTextBlock first = document.findBlock(at);
    for (QTextBlock block = first; block.isValid() && (!inBlock || block == first);
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment shown = it.fragment();
            if (!shown.isValid() || shown.position() + shown.length() <= at)
                continue;
            const QString text = shown.text();
            int offset = std::max(0, at - shown.position());
            while (offset < text.size()) {
                if (piece == fragments.size())
                    return {shown.position() + offset, same};
                const QTextFragment &next = fragments[piece];
                if (next.charFormat() != shown.charFormat())
                    return {shown.position() + offset, same};
                const QString nextText = next.text();
                const int n
                    = std::min(int(text.size()) - offset, int(nextText.size()) - pieceOffset);
                int k = 0;
                while (k < n && text[offset + k] == nextText[pieceOffset + k])
                    ++k;
                offset += k;
                pieceOffset += k;
                same += k;
                if (k < n)
                    return {shown.position() + offset, same};
                if (pieceOffset == nextText.size()) {
                    ++piece;
                    pieceOffset = 0;
                }
            }
            at = shown.position() + shown.length();
        }
    }
    return {inBlock ? first.position() + first.length() - 1 : document.characterCount() - 1, same};
}

} // namespace

void RichTextView::replaceEnd(
    int from, const std::vector<const QTextDocument *> &pieces, bool longWord)
{
    QTextDocument &document = *m_document;
    // Wrapping anywhere moves every line: the blocks split where they wrapped go.
    if (longWord != MarkdownBlocks::hasLongWord(document)) {
        joinPieces();
        m_laidOut = false;
    }
    // What the document already shows of the pieces, in the same formats, stays: the edit, and
    // the layout after it, begin where they first differ.
    const std::vector<QTextFragment> fragments = fragmentsOf(pieces);
    const std::pair<int, int> difference
        = firstDifference(document, positionOfShown(from), fragments, longWord);
    int at = difference.first;
    int skip = difference.second;
    bool joined = false;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // A block break before `at` stays only while the line before it cannot change: while the
    // first word after it (or with long words, the whole line as laid out) ends before `at`.
    // Otherwise the two blocks are one again, and laid out anew (with long words the block
    // before then stays: its whole first line ended before the break).
    const bool laidOut = std::exchange(m_laidOut, false);
    for (QTextBlock block = document.findBlock(at);
         block.blockFormat().boolProperty(MarkdownFormat::Continuation)
         && !(longWord ? joined || (laidOut && lineEnds(block, at))
                       : firstWordEnds(document, block.position(), at));
         block = document.findBlock(at)) {
        const QTextBlockFormat format = block.previous().blockFormat();
        cursor.setPosition(block.position() - 1);
        cursor.deleteChar();
        cursor.setBlockFormat(format);
        --at;
        joined = true;
    }
    // The last block is split where a line begins whose line before cannot change, so that
    // only the new block is laid out again. A line ends where it does for what the first word of
    // the next line is: the line before stays when that word ends before `at` (wrapping at
    // spaces), or when the whole next line does.
    const QTextBlock last = document.lastBlock();
    const QTextLayout *layout = last.layout();
    // Its lines are where the last layout put them: split only after the last edit was laid out.
    std::vector<int> keptLines; // where the lines of the block split off begin, as laid out
    int keptBlock = -1;
    if (laidOut && !joined && layout && layout->lineCount() >= 2 && document.textWidth() > 0) {
        const int base = last.position();
        const int lines = layout->lineCount();
        int split = -1;
        for (int i = std::min(lines - 1, firstWideLine(document, last)); i >= 1 && split < 0; --i) {
            const int start = base + layout->lineAt(i).textStart();
            if (start > at)
                continue;
            const bool stays = (i + 1 < lines && base + layout->lineAt(i + 1).textStart() <= at)
                || (!longWord && firstWordEnds(document, start, at));
            if (stays && spacesFit(document, base, layout->lineAt(i - 1))) {
                split = start;
                keptLines.clear();
                for (int k = 0; k < i; ++k)
                    keptLines.push_back(layout->lineAt(k).textStart());
            }
        }
        if (split > last.position()) {
            keptBlock = base;
            QTextBlockFormat format = last.blockFormat();
            format.setTopMargin(0);
            format.setProperty(MarkdownFormat::Continuation, true);
            // The break closes the line before it, in the format of its last character: a
            // bigger font there would make that line taller.
            cursor.setPosition(split);
            cursor.insertBlock(format, cursor.charFormat());
            m_pieces = true;
            ++at;
        }
    }
    cursor.setPosition(at);
    // An edited block is laid out anew after the edit anyway; each fragment removed or inserted
    // would otherwise walk all of its old lines.
    int added = -skip;
    for (const QTextFragment &fragment : fragments)
        added += fragment.length();
    if (added > 0 || at < document.characterCount() - 1)
        cursor.block().clearLayout();
    const QTextBlockFormat format = cursor.blockFormat();
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // Removing from a block's start, the toolkit may leave it the format of the last block.
    if (cursor.blockFormat() != format)
        cursor.setBlockFormat(format);
    for (const QTextFragment &fragment : fragments) {
        const QString text = fragment.text();
        if (skip < text.size())
            cursor.insertText(text.sliced(skip), fragment.charFormat());
        skip = std::max(0, skip - int(text.size()));
    }
    cursor.endEditBlock();
    MarkdownBlocks::setLongWord(document, longWord);
    MarkdownBlocks::settleWrap(document, document.textWidth());
    // A line that all but filled the width may not fit once a block ends after it (its last
    // glyph is measured otherwise there): then the split goes.
    if (keptBlock >= 0) {
        const QTextBlock kept = document.findBlock(keptBlock);
        document.documentLayout()->blockBoundingRect(kept);
        const QTextLayout *keptLayout = kept.layout();
        bool same = keptLayout && keptLayout->lineCount() == int(keptLines.size());
        for (int k = 0; same && k < keptLayout->lineCount(); ++k)
            same = keptLayout->lineAt(k).textStart() == keptLines[size_t(k)];
        if (!same) {
            const QTextBlockFormat format = kept.blockFormat();
            QTextCursor join(&document);
            join.setPosition(kept.position() + kept.length() - 1);
            join.deleteChar();
            join.setBlockFormat(format);
        }
    }
}

int RichTextView::positionOfShown(int shown) const
{
    int before = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const int length = block.length() - 1;
        if (shown < before + length || !block.next().isValid())
            return block.position() + std::min(shown - before, length);
        before += length;
    }
    return 0;
}

void RichTextView::joinPieces() const
{
    if (!m_pieces || !m_document)
        return;
    m_pieces = false;
    m_laidOut = false;
    QTextCursor cursor(m_document.get());
    cursor.beginEditBlock();
    for (QTextBlock block = m_document->begin(); block.isValid();) {
        const QTextBlock next = block.next();
        if (!next.isValid() || !next.blockFormat().boolProperty(MarkdownFormat::Continuation)) {
            block = next;
            continue;
        }
        const int position = block.position();
        const QTextBlockFormat format = block.blockFormat();
        cursor.setPosition(next.position() - 1);
        cursor.deleteChar();
        // The toolkit may keep the second block's format for the two.
        cursor.setBlockFormat(format);
        block = m_document->findBlock(position);
    }
    cursor.endEditBlock();
}

QTextDocument *RichTextView::documentToLayOut(int width) const
{
    if (!m_document || !m_wrap || qFuzzyCompare(m_document->textWidth(), qreal(width)))
        return nullptr;
    // A paragraph split where its lines wrapped at the old width is whole again at the new one.
    joinPieces();
    return m_document.get();
}

void RichTextView::layOut(QTextDocument &document, qreal width)
{
    // Before the layout the new width starts: how the document wraps may depend on it.
    MarkdownBlocks::settleWrap(document, width);
    document.setTextWidth(width);
    // The toolkit lays out a long document a step at a time from a timer: all of it, now.
    document.size();
}

void RichTextView::layoutToWidth(qreal width) const
{
    if (!m_document || !m_wrap || qFuzzyCompare(m_document->textWidth(), width))
        return;
    joinPieces();
    layOut(*m_document, width);
}

int RichTextView::heightForWidth(int width) const
{
    if (!m_document)
        return 0;
    if (!m_wrap)
        return int(std::ceil(m_document->size().height()));
    const auto known = m_heights.find(width);
    if (known != m_heights.end())
        return known->second;
    layoutToWidth(width);
    const int height = int(std::ceil(m_document->size().height()));
    m_laidOut = true;
    if (m_heights.size() > 8)
        m_heights.clear();
    m_heights.emplace(width, height);
    return height;
}

QSize RichTextView::sizeHint() const
{
    if (!m_document)
        return {0, 0};
    if (!m_wrap) {
        const QSizeF size = m_document->size();
        return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
    }
    const int width = this->width() > 0 ? this->width() : 480;
    return {width, heightForWidth(width)};
}

QSize RichTextView::minimumSizeHint() const
{
    return m_wrap ? QSize(0, 0) : sizeHint();
}

void RichTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutToWidth(width());
    if (event->size().width() != event->oldSize().width())
        m_layer.refresh();
}

int RichTextView::hitPosition(const QPointF &position) const
{
    layoutToWidth(width());
    return m_document->documentLayout()->hitTest(position, Qt::FuzzyHit);
}

std::optional<RichTextView::LinkHit> RichTextView::linkAt(const QPointF &position) const
{
    if (!m_document)
        return std::nullopt;
    layoutToWidth(width());
    const QTextFormat format = m_document->documentLayout()->formatAt(position);
    const QString address = format.stringProperty(MF::LinkAddress);
    if (address.isEmpty())
        return std::nullopt;
    return LinkHit {address, format.boolProperty(MF::LinkOpenable)};
}

QRectF RichTextView::characterRect(int position) const
{
    if (!m_document)
        return {};
    layoutToWidth(width());
    const QTextBlock block = m_document->findBlock(position);
    const QTextLayout *layout = block.layout();
    if (!layout)
        return {};
    const int inBlock = position - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return {};
    const qreal x1 = line.cursorToX(inBlock);
    const qreal x2 = line.cursorToX(inBlock + 1);
    return QRectF(layout->position() + QPointF(x1, line.y()),
        QSizeF(std::max<qreal>(1, x2 - x1), line.height()));
}

QString RichTextView::selectedText() const
{
    if (m_selection.isNull() || !m_selection.hasSelection())
        return {};
    if (!m_pieces)
        return QTextDocumentFragment(m_selection).toPlainText();
    // The blocks of a split paragraph go on one another, with no line break between.
    const int end = m_selection.selectionEnd();
    QString out;
    QTextCursor cursor(m_document.get());
    int from = m_selection.selectionStart();
    for (QTextBlock block = m_document->findBlock(from).next();
         block.isValid() && block.position() <= end; block = block.next()) {
        cursor.setPosition(from);
        cursor.setPosition(block.position() - 1, QTextCursor::KeepAnchor);
        out += QTextDocumentFragment(cursor).toPlainText();
        from = block.position();
    }
    cursor.setPosition(from);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    return out + QTextDocumentFragment(cursor).toPlainText();
}

void RichTextView::selectAll()
{
    if (!m_document)
        return;
    m_selection = QTextCursor(m_document.get());
    m_selection.select(QTextCursor::Document);
    m_layer.refresh();
}

void RichTextView::clearSelection()
{
    if (m_selection.isNull())
        return;
    m_selection = QTextCursor();
    m_layer.refresh();
}

void RichTextView::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

bool RichTextView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (const auto link = linkAt(help->pos())) {
            // Shown as plain text: an address is never read as markup.
            QToolTip::showText(help->globalPos(),
                u"<p style='white-space:pre'>"_s + link->address.toHtmlEscaped() + u"</p>"_s, this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void RichTextView::mousePressEvent(QMouseEvent *event)
{
    if (!m_document || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressPosition = event->position();
    m_pressedLink = linkAt(event->position());
    if (m_pressedLink && !m_pressedLink->openable)
        m_pressedLink.reset();
    const int position = hitPosition(event->position());
    if (event->modifiers() & Qt::ShiftModifier && !m_selection.isNull()) {
        m_selection.setPosition(position, QTextCursor::KeepAnchor);
    } else {
        m_selection = QTextCursor(m_document.get());
        m_selection.setPosition(position);
    }
    m_selecting = true;
    m_layer.refresh();
}

void RichTextView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_document)
        return;
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        if ((event->position() - m_pressPosition).manhattanLength()
            >= QApplication::startDragDistance())
            m_pressedLink.reset();
        m_selection.setPosition(hitPosition(event->position()), QTextCursor::KeepAnchor);
        m_layer.refresh();
        return;
    }
    const auto link = linkAt(event->position());
    setCursor(link && link->openable ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void RichTextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    const auto pressed = std::exchange(m_pressedLink, std::nullopt);
    if (!pressed || (!m_selection.isNull() && m_selection.hasSelection()))
        return;
    const auto released = linkAt(event->position());
    if (released && released->address == pressed->address && released->openable)
        Q_EMIT linkActivated(QUrl(released->address));
}

void RichTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!m_document || event->button() != Qt::LeftButton)
        return;
    m_selection = QTextCursor(m_document.get());
    m_selection.setPosition(hitPosition(event->position()));
    m_selection.select(QTextCursor::WordUnderCursor);
    m_pressedLink.reset();
    m_layer.refresh();
}

void RichTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RichTextView::focusOutEvent(QFocusEvent *event)
{
    // A context menu or a switch of windows keeps the selection; a click elsewhere drops it.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        clearSelection();
    QWidget::focusOutEvent(event);
}

void RichTextView::contextMenuEvent(QContextMenuEvent *event)
{
    // Not a nested loop: a reply streaming in may replace this view while the menu is open,
    // and the menu, its child, then goes with it.
    auto *menu = new QMenu(this);
    menu->setObjectName(u"textMenu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy = menu->addAction(L10n::localized(u"Copy"_s), this, [this] { copySelection(); });
    copy->setEnabled(!selectedText().isEmpty());
    menu->addAction(u"Select All"_s, this, [this] { selectAll(); });
    menu->popup(event->globalPos());
}

void RichTextView::paintEvent(QPaintEvent *event)
{
    if (!m_document)
        return;
    layoutToWidth(width());
    QPainter painter(this);
    m_layer.paint(
        painter, event->rect(), [this](QPainter &p, const QRect &area) { paintText(p, area); });
}

void RichTextView::paintText(QPainter &painter, const QRect &area)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const auto [first, last] = blocksIn(QRectF(area));
    paintInlineCode(painter, first, last);

    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, m_theme.textColor);
    context.clip = QRectF(area);
    if (!m_selection.isNull() && m_selection.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = m_selection;
        selection.format.setBackground(m_theme.selectionBackground);
        selection.format.setForeground(m_theme.selectionText);
        context.selections.append(selection);
    }
    m_document->documentLayout()->draw(&painter, context);
    paintTableGrids(painter, QRectF(area));
    paintDecorations(painter, first, last);
}

std::pair<QTextBlock, QTextBlock> RichTextView::blocksIn(const QRectF &area) const
{
    // A long plain document (a reply streaming in) holds thousands of blocks, of which a paint
    // shows a few: find them by their position. Blocks in tables are not in top-to-bottom
    // order, so a document with tables is walked whole.
    QTextBlock first = m_document->begin();
    QTextBlock last = m_document->lastBlock();
    if (!m_document->rootFrame()->childFrames().isEmpty() || m_document->blockCount() < 64)
        return {first, last};
    const QAbstractTextDocumentLayout *layout = m_document->documentLayout();
    const auto bottomOf = [&](int number) {
        return layout->blockBoundingRect(m_document->findBlockByNumber(number)).bottom();
    };
    const auto topOf = [&](int number) {
        return layout->blockBoundingRect(m_document->findBlockByNumber(number)).top();
    };
    int low = 0;
    int high = m_document->blockCount() - 1;
    while (low < high) { // the first block reaching below the top of the area
        const int middle = (low + high) / 2;
        if (bottomOf(middle) < area.top())
            low = middle + 1;
        else
            high = middle;
    }
    const int from = low;
    high = m_document->blockCount() - 1;
    while (low < high) { // the last block beginning above the bottom of the area
        const int middle = (low + high + 1) / 2;
        if (topOf(middle) > area.bottom())
            high = middle - 1;
        else
            low = middle;
    }
    // One block more: a quote bar runs on from the end of the previous block to its own top.
    const int to = std::min(low + 1, m_document->blockCount() - 1);
    return {m_document->findBlockByNumber(from), m_document->findBlockByNumber(to)};
}

void RichTextView::paintInlineCode(
    QPainter &painter, const QTextBlock &first, const QTextBlock &last) const
{
    painter.setPen(Qt::NoPen);
    const QTextBlock end = last.next();
    for (QTextBlock block = first; block.isValid() && block != end; block = block.next()) {
        const QTextLayout *layout = block.layout();
        if (!layout || layout->lineCount() == 0)
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.hasProperty(MF::CodeBackground))
                continue;
            painter.setBrush(format.colorProperty(MF::CodeBackground));
            // Inside a table cell the layout's position is relative to the cell.
            const QPointF origin = m_document->documentLayout()->blockBoundingRect(block).topLeft();
            const QFontMetricsF metrics(format.font());
            const int start = fragment.position() - block.position();
            const int end = start + fragment.length();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int from = std::max(start, line.textStart());
                const int to = std::min(end, line.textStart() + line.textLength());
                if (from >= to)
                    continue;
                const qreal x1 = line.cursorToX(from);
                const qreal x2 = line.cursorToX(to);
                const qreal baseline = origin.y() + line.y() + line.ascent();
                const qreal pad = metrics.height() * 0.14;
                const QRectF box(origin.x() + x1 - pad, baseline - metrics.ascent() - pad * 0.5,
                    x2 - x1 + 2 * pad, metrics.ascent() + metrics.descent() + pad);
                painter.drawRoundedRect(box, 3.5, 3.5);
            }
        }
    }
}

void RichTextView::paintTableGrids(QPainter &painter, const QRectF &area) const
{
    // A line of one pixel ends at each cell's edge, on the side of the cell before it, as the
    // toolkit's collapsed border lies; the cells' padding holds half a pixel of it each side.
    const QAbstractTextDocumentLayout *layout = m_document->documentLayout();
    for (QTextFrame *frame : m_document->rootFrame()->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table || !table->format().hasProperty(MF::TableGrid) || table->rows() == 0
            || table->columns() == 0)
            continue;
        // A table outside the area is passed by without looking at its cells: a long reply is
        // repainted a strip at a time. The grid lies within the table's margins.
        if (!area.intersects(layout->frameBoundingRect(table).adjusted(-1, -1, 1, 1)))
            continue;
        // The space between a cell's edges and its text: its padding, else the table's.
        const qreal padding = table->format().cellPadding();
        struct Content {
            QRectF rect;
            qreal left, top, right, bottom;
        };
        const auto content = [&](int row, int column) {
            const QTextTableCell cell = table->cellAt(row, column);
            const QTextBlock block = m_document->findBlock(cell.firstPosition());
            const QTextCharFormat format = cell.format();
            const auto side = [&](QTextFormat::Property property) {
                return format.hasProperty(property) ? format.doubleProperty(property) : padding;
            };
            return Content {layout->blockBoundingRect(block),
                side(QTextFormat::TableCellLeftPadding), side(QTextFormat::TableCellTopPadding),
                side(QTextFormat::TableCellRightPadding),
                side(QTextFormat::TableCellBottomPadding)};
        };
        const int rows = table->rows();
        const int columns = table->columns();
        std::vector<qreal> xs(size_t(columns) + 1);
        for (int c = 0; c < columns; ++c) {
            const Content cell = content(0, c);
            xs[size_t(c)] = cell.rect.left() - cell.left;
            if (c == columns - 1)
                xs[size_t(columns)] = cell.rect.right() + cell.right;
        }
        std::vector<qreal> ys(size_t(rows) + 1);
        for (int r = 0; r < rows; ++r) {
            const Content cell = content(r, 0);
            ys[size_t(r)] = cell.rect.top() - cell.top;
        }
        // The last row is as tall as its tallest cell, rounded to whole pixels as the layout
        // rounds every row (its paddings in its 64ths of a pixel).
        const qreal last = ys[size_t(rows) - 1];
        qreal height = 0;
        for (int c = 0; c < columns; ++c) {
            const Content cell = content(rows - 1, c);
            const auto fixed = [](qreal v) { return std::round(v * 64) / 64; };
            height = std::max(height,
                cell.rect.bottom() - cell.rect.top() + fixed(cell.top) + fixed(cell.bottom));
        }
        ys[size_t(rows)] = last + std::floor(height + 0.5);

        const QColor color = table->format().colorProperty(MF::TableGrid);
        const qreal top = ys.front() - 1;
        const qreal left = xs.front() - 1;
        if (!area.intersects(QRectF(left, top, xs.back() - left, ys.back() - top)))
            continue;
        // Whole pixels, as the toolkit draws a border: a table below a gap sits between two.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (const qreal x : xs)
            if (x >= area.left() && x - 1 <= area.right())
                painter.fillRect(QRectF(x - 1, top, 1, ys.back() - top), color);
        for (const qreal y : ys)
            if (y >= area.top() && y - 1 <= area.bottom())
                painter.fillRect(QRectF(left, y - 1, xs.back() - left, 1), color);
        painter.restore();
    }
}

void RichTextView::paintDecorations(
    QPainter &painter, const QTextBlock &first, const QTextBlock &last) const
{
    const qreal em = m_theme.em();
    QList<qreal> previousBars;
    qreal previousBottom = 0;
    if (const QTextBlock before = first.previous(); before.isValid()) {
        previousBars = before.blockFormat().property(MF::QuoteBars).value<QList<qreal>>();
        if (const QTextLayout *layout = before.layout(); layout && layout->lineCount() > 0) {
            const QTextLine line = layout->lineAt(layout->lineCount() - 1);
            previousBottom = layout->position().y() + line.y() + line.height();
        }
    }
    const QTextBlock end = last.next();
    for (QTextBlock block = first; block.isValid() && block != end; block = block.next()) {
        const QTextLayout *layout = block.layout();
        const QTextBlockFormat format = block.blockFormat();
        const auto bars = format.property(MF::QuoteBars).value<QList<qreal>>();
        if (!layout || layout->lineCount() == 0) {
            previousBars = bars;
            continue;
        }
        const QPointF origin = layout->position();
        const QTextLine first = layout->lineAt(0);
        const QTextLine last = layout->lineAt(layout->lineCount() - 1);
        const qreal top = origin.y() + first.y();
        const qreal bottom = origin.y() + last.y() + last.height();

        painter.setPen(Qt::NoPen);
        for (qsizetype i = 0; i < bars.size(); ++i) {
            const bool continues = i < previousBars.size() && previousBars[i] == bars[i];
            const qreal from = continues ? previousBottom : top;
            painter.fillRect(QRectF(std::round(bars[i]), from,
                                 std::round(std::max<qreal>(3, em * 0.2)), bottom - from),
                m_theme.ruleColor);
        }
        previousBars = bars;
        previousBottom = bottom;

        const int kind = format.intProperty(MF::BlockKind);
        if (kind == MF::Rule) {
            const qreal y = std::round(top + first.height() / 2) + 0.5;
            painter.setPen(QPen(m_theme.ruleColor, 1));
            painter.drawLine(
                QPointF(format.leftMargin(), y), QPointF(m_document->size().width(), y));
        } else if (kind == MF::Heading && format.intProperty(MF::HeadingLevel) <= 2) {
            const qreal y = std::round(bottom + format.bottomMargin() * 0.55) + 0.5;
            painter.setPen(QPen(m_theme.ruleColor, 1));
            painter.drawLine(
                QPointF(format.leftMargin(), y), QPointF(m_document->size().width(), y));
        }

        const MF::ItemMarker marker {format.stringProperty(MF::ListMarker),
            format.doubleProperty(MF::MarkerRight), format.intProperty(MF::TaskState)};
        if (marker.task == 0 && marker.text.isEmpty())
            continue;
        const QFont font = block.charFormat().font();
        const qreal baseline = origin.y() + first.y() + first.ascent();
        for (const MF::ItemMarker &outer :
            format.property(MF::OuterMarkers).value<QList<MF::ItemMarker>>())
            paintMarker(painter, outer, font, baseline);
        paintMarker(painter, marker, font, baseline);
    }
}

void RichTextView::paintMarker(
    QPainter &painter, const MF::ItemMarker &marker, const QFont &font, qreal baseline) const
{
    const qreal em = m_theme.em();
    const QFontMetricsF metrics(font);
    if (marker.task != 0) {
        const qreal side = std::round(em * 0.9);
        const QRectF box(marker.right - side,
            std::round(baseline - metrics.xHeight() / 2 - side / 2), side, side);
        const bool done = marker.task == 2;
        painter.setPen(done ? Qt::NoPen : QPen(m_theme.mutedColor, 1.2));
        painter.setBrush(done ? m_theme.linkColor : Qt::transparent);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        if (done) {
            QPainterPath tick;
            tick.moveTo(box.left() + side * 0.24, box.top() + side * 0.52);
            tick.lineTo(box.left() + side * 0.43, box.top() + side * 0.71);
            tick.lineTo(box.left() + side * 0.77, box.top() + side * 0.31);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(Qt::white, std::max<qreal>(1.5, side * 0.13), Qt::SolidLine,
                Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(tick);
        }
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setFont(font);
        painter.setPen(m_theme.mutedColor);
        const qreal width = metrics.horizontalAdvance(marker.text);
        painter.drawText(QPointF(marker.right - width, baseline), marker.text);
    }
}
