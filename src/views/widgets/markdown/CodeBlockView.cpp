#include "views/widgets/markdown/CodeBlockView.h"

#include "core/L10n.h"
#include "views/widgets/ViewStyle.h"
#include "views/widgets/markdown/RichTextView.h"
#include "views/widgets/markdown/SyntaxHighlighter.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>

#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kHeaderSideInset = 12;
constexpr int kHeaderVerticalInset = 7;
constexpr int kCodeInset = 12;
constexpr qreal kCornerRadius = 10;
constexpr qreal kCaptionSize = 10; // the caption-2 text style
constexpr qreal kCodeSize = 12;

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Base).lightnessF() < 0.5;
}

QColor secondaryColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(isDark(palette) ? 0.55f : 0.5f);
    return color;
}

QColor confirmationGreen(const QPalette &palette)
{
    return isDark(palette) ? QColor(48, 209, 88) : QColor(40, 167, 69);
}

QFont captionFont()
{
    return MarkdownTheme::fontOfSize(QGuiApplication::font(), kCaptionSize);
}

QFont monospaceFont(qreal size)
{
    return MarkdownTheme::fontOfSize(ViewStyle::monospaceFont(), size);
}

// The two symbols of the copy button, drawn as outlines in the text colour.
void drawSymbol(QPainter &painter, const QRectF &box, bool checkmark, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const qreal s = box.width();
    if (checkmark) {
        painter.setPen(QPen(
            color, std::max<qreal>(1.3, s * 0.13), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(box.left() + s * 0.14, box.top() + s * 0.55);
        tick.lineTo(box.left() + s * 0.40, box.top() + s * 0.80);
        tick.lineTo(box.left() + s * 0.88, box.top() + s * 0.22);
        painter.drawPath(tick);
    } else {
        // Two sheets, the one behind cut by the one in front; the cut is costly and every code
        // block on screen draws its button at each scroll, so it is made once per size.
        static qreal shapedSize = -1;
        static QPainterPath behind, ahead;
        if (s != shapedSize) {
            QPainterPath back;
            back.addRoundedRect(QRectF(s * 0.30, s * 0.06, s * 0.58, s * 0.66), s * 0.12, s * 0.12);
            ahead = QPainterPath();
            ahead.addRoundedRect(
                QRectF(s * 0.10, s * 0.28, s * 0.58, s * 0.66), s * 0.12, s * 0.12);
            behind = back.subtracted(ahead);
            shapedSize = s;
        }
        painter.setPen(QPen(color, std::max<qreal>(1.0, s * 0.09)));
        painter.translate(box.topLeft());
        painter.drawPath(behind);
        painter.drawPath(ahead);
    }
    painter.restore();
}

// The copy button: a symbol and a word, without button chrome. The block draws it with its kept
// header (`drawIn`); the button itself draws nothing and has its place drawn again through
// `changed` when its look changes.
class CopyButton : public QAbstractButton {
public:
    CopyButton(
        const CodeBlockView *block, std::function<void(const QRect &)> changed, QWidget *parent)
        : QAbstractButton(parent)
        , m_block(block)
        , m_changed(std::move(changed))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFont(captionFont());
        refresh();
    }

    //! Takes the word that fits the block's state, in the interface language.
    void refresh()
    {
        setText(L10n::localized(m_block->copied() ? u"Copied"_s : u"Copy"_s));
        m_changed(geometry());
    }

    QSize sizeHint() const override
    {
        if (m_hint.isEmpty()) {
            const QFontMetrics metrics(font());
            const int symbol = metrics.height();
            // Wide enough for either word, so the header does not jump on a tap.
            const int words = std::max(metrics.horizontalAdvance(L10n::localized(u"Copy"_s)),
                metrics.horizontalAdvance(L10n::localized(u"Copied"_s)));
            m_hint = QSize(symbol + 4 + words, metrics.height());
        }
        return m_hint;
    }

    //! Draws the button where it lies, with `painter` on its parent.
    void drawIn(QPainter &painter) const
    {
        painter.save();
        painter.translate(pos());
        painter.setFont(font());
        const bool done = m_block->copied();
        QColor color = done ? confirmationGreen(palette()) : secondaryColor(palette());
        if (!done && underMouse())
            color.setAlphaF(std::min<float>(1.0f, color.alphaF() + 0.25f));
        const QFontMetrics metrics(font());
        const int symbol = metrics.height();
        const qreal side = std::round(symbol * 0.8);
        drawSymbol(
            painter, QRectF((symbol - side) / 2, (height() - side) / 2, side, side), done, color);
        painter.setPen(color);
        painter.drawText(QRect(symbol + 4, 0, width() - symbol - 4, height()),
            Qt::AlignLeft | Qt::AlignVCenter, text());
        painter.restore();
    }

protected:
    void paintEvent(QPaintEvent *) override { }
    void enterEvent(QEnterEvent *) override { m_changed(geometry()); }
    void leaveEvent(QEvent *) override { m_changed(geometry()); }

    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::FontChange)
            m_hint = QSize();
        QAbstractButton::changeEvent(event);
    }

private:
    const CodeBlockView *m_block;
    std::function<void(const QRect &)> m_changed;
    mutable QSize m_hint;
};

// Scrolls only sideways: vertical wheel turns go on to the list around the block; Shift turns
// the wheel sideways, as on the reference platform.
class CodeScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint delta = event->angleDelta();
        QScrollBar *bar = horizontalScrollBar();
        int step = 0;
        if (delta.x() != 0)
            step = delta.x();
        else if (event->modifiers() & Qt::ShiftModifier)
            step = delta.y();
        if (step == 0 || bar->maximum() == 0) {
            event->ignore();
            return;
        }
        const int before = bar->value();
        bar->setValue(before - step / 2);
        event->setAccepted(bar->value() != before);
    }
};

// The code area's scroll bar, slim, over the margin below the code: a long line shows that
// there is more to it. Only its handle is drawn, where the style places it (so clicks and drags
// act where they are seen). Vertical wheel turns go on to the list around the block.
class CodeScrollBar : public QScrollBar {
public:
    static constexpr int kThickness = 8;

    explicit CodeScrollBar(QWidget *parent)
        : QScrollBar(Qt::Horizontal, parent)
    {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle = style()->subControlRect(
            QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        if (handle.isEmpty())
            return;
        QColor color = palette().color(QPalette::WindowText);
        const bool active
            = isSliderDown() || (option.activeSubControls & QStyle::SC_ScrollBarSlider);
        color.setAlphaF(active ? 0.5f : 0.3f);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const qreal radius = handle.height() / 2.0;
        painter.drawRoundedRect(QRectF(handle), radius, radius);
    }

    void wheelEvent(QWheelEvent *event) override
    {
        if (event->angleDelta().x() == 0 && !(event->modifiers() & Qt::ShiftModifier)) {
            event->ignore();
            return;
        }
        QScrollBar::wheelEvent(event);
    }
};

} // namespace

CodeBlockView::CodeBlockView(const QString &code, const QString &language, QWidget *parent)
    : CodeBlockView(code, language, Prepared(), parent)
{
}

CodeBlockView::CodeBlockView(
    const QString &code, const QString &language, Prepared prepared, QWidget *parent)
    : QWidget(parent)
    , m_code(code)
    , m_language(language)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A block of code streaming in grows at its bottom: only its lower corners and the new
    // part are drawn again.
    setAttribute(Qt::WA_StaticContents);

    // The language is drawn with the header (kept), not by a label of its own: a list draws
    // every code block in view at each streamed frame.
    m_labelFont = monospaceFont(kCaptionSize);
    m_labelFont.setWeight(QFont::DemiBold);

    m_button = new CopyButton(
        this, [this](const QRect &place) { m_layer.refresh(place); }, this);
    connect(m_button, &QAbstractButton::clicked, this, &CodeBlockView::copy);

    m_scroll = new CodeScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(false);
    m_content = new QWidget;
    m_text = new RichTextView(m_content);
    m_scroll->setWidget(m_content);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);

    m_bar = new CodeScrollBar(this);
    QScrollBar *inner = m_scroll->horizontalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, this, &CodeBlockView::followScroll);
    connect(inner, &QScrollBar::valueChanged, m_bar, &QScrollBar::setValue);
    connect(m_bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);

    if (prepared.document && prepared.runs.text == m_code)
        rebuild(std::move(prepared));
    else
        rebuild();
}

CodeBlockView::~CodeBlockView()
{
    m_gone.cancel();
}

QAbstractButton *CodeBlockView::copyButton() const
{
    return m_button;
}

QString CodeBlockView::headerText() const
{
    return m_language.isEmpty() ? u"code"_s : m_language;
}

void CodeBlockView::setCode(const QString &code, const QString &language)
{
    if (code == m_code && language == m_language)
        return;
    const bool grown = language == m_language && code.startsWith(m_code);
    m_code = code;
    m_language = language;
    if (!grown || !extendInPlace())
        rebuild();
}

bool CodeBlockView::extendInPlace()
{
    // A block streaming in only grows: the document keeps what it shows up to where the new
    // colouring first differs, instead of being built and laid out anew at every frame.
    QTextDocument *document = m_text->document();
    if (!document || m_shownColour != palette().color(QPalette::WindowText)
        || document->characterCount() - 1 != m_shownRuns.text.size())
        return false;
    SyntaxHighlighter::HighlightedCode coloured = SyntaxHighlighter::highlight(m_code, m_language);
    qsizetype from = m_shownRuns.text.size();
    qsizetype same = 0;
    while (same < m_shownRuns.runs.size() && same < coloured.runs.size()
        && m_shownRuns.runs[same] == coloured.runs[same])
        ++same;
    if (same < m_shownRuns.runs.size())
        from = std::min(from, m_shownRuns.runs[same].start);
    if (same < coloured.runs.size())
        from = std::min(from, coloured.runs[same].start);
    // The document makes one line end of CR LF: a CR that ended the last piece goes in again
    // with what follows it.
    if (m_shownRuns.text.endsWith(u'\r'))
        from = std::min(from, m_shownRuns.text.size() - 1);

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(int(from));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertColoured(cursor, coloured, from, m_shownColour);
    cursor.endEditBlock();
    m_shownRuns = std::move(coloured);

    m_codeHeight = m_text->sizeHint().height() + 2 * kCodeInset;
    layoutParts();
    updateGeometry();
    return true;
}

QTextCharFormat CodeBlockView::plainFormat(const QColor &textColor)
{
    QTextCharFormat plain;
    plain.setFont(monospaceFont(kCodeSize), QTextCharFormat::FontPropertiesAll);
    plain.setForeground(textColor);
    return plain;
}

void CodeBlockView::insertColoured(QTextCursor &cursor,
    const SyntaxHighlighter::HighlightedCode &coloured, qsizetype from, const QColor &textColor)
{
    const QTextCharFormat plain = plainFormat(textColor);
    const QString &code = coloured.text;
    qsizetype at = from;
    for (const SyntaxHighlighter::Run &run : coloured.runs) {
        const qsizetype end = run.start + run.length;
        if (end <= at)
            continue;
        const qsizetype start = std::max(run.start, at);
        if (start > at)
            cursor.insertText(code.sliced(at, start - at), plain);
        QTextCharFormat format = plain;
        format.setForeground(SyntaxHighlighter::colorFor(run.role));
        cursor.insertText(code.sliced(start, end - start), format);
        at = end;
    }
    if (at < code.size())
        cursor.insertText(code.sliced(at), plain);
}

CodeBlockView::Prepared CodeBlockView::prepare(
    const QString &code, const QString &language, const QColor &textColor)
{
    const QFont font = MarkdownTheme::ownFont(monospaceFont(kCodeSize));
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    document->setDefaultFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(u' '));
    document->setDefaultTextOption(option);

    QTextCursor cursor(document.get());
    // In one edit block: otherwise each run inserted lays out its line again to place the cursor.
    cursor.beginEditBlock();
    QTextBlockFormat lines;
    lines.setLineHeight(112, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(lines);
    cursor.setBlockCharFormat(plainFormat(textColor));

    Prepared prepared;
    prepared.runs = SyntaxHighlighter::highlight(code, language);
    prepared.textColor = textColor;
    insertColoured(cursor, prepared.runs, 0, textColor);
    cursor.endEditBlock();
    // Laid out here: lines never wrap, so this is the layout the view shows.
    document->setTextWidth(-1);
    document->size();
    prepared.document = std::move(document);
    return prepared;
}

void CodeBlockView::rebuild(std::optional<Prepared> prepared)
{
    // Measured and drawn again only when it changes: a block streaming in is rebuilt at every
    // frame.
    if (m_labelText != headerText() || m_labelSize.isEmpty()) {
        m_labelText = headerText();
        // Drawn, not a label: a screen reader finds the language on the block itself.
        setAccessibleName(m_labelText);
        m_labelSize = QFontMetrics(m_labelFont)
                          .boundingRect(QRect(0, 0, 2000, 2000),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs, m_labelText)
                          .size();
        m_layer.refresh(QRect(0, 0, width(), m_headerHeight));
    }

    const QColor textColor = palette().color(QPalette::WindowText);
    if (!prepared || prepared->textColor != textColor)
        prepared = prepare(m_code, m_language, textColor);
    m_shownRuns = std::move(prepared->runs);
    m_shownColour = textColor;

    const QFont font = monospaceFont(kCodeSize);
    MarkdownTheme theme;
    theme.fontSize = kCodeSize;
    theme.textColor = textColor;
    theme.mutedColor = secondaryColor(palette());
    theme.bodyFont = font;
    theme.emPixels = QFontInfo(font).pixelSize();
    theme.monoFont = font;
    theme.selectionBackground = palette().color(QPalette::Highlight);
    theme.selectionText = palette().color(QPalette::HighlightedText);
    m_text->setDocument(std::move(prepared->document), theme, false);

    const int headerHeight = kHeaderVerticalInset
        + std::max(m_labelSize.height(), m_button->sizeHint().height()) + kHeaderVerticalInset;
    if (headerHeight != m_headerHeight)
        m_layer.refresh();
    m_headerHeight = headerHeight;
    m_codeHeight = m_text->sizeHint().height() + 2 * kCodeInset;
    layoutParts();
    updateGeometry();
}

int CodeBlockView::headerHeight() const
{
    return m_headerHeight;
}

int CodeBlockView::codeHeight() const
{
    return m_codeHeight;
}

int CodeBlockView::heightForWidth(int) const
{
    return headerHeight() + codeHeight();
}

QSize CodeBlockView::sizeHint() const
{
    return {m_text->sizeHint().width() + 2 * kCodeInset, heightForWidth(0)};
}

QSize CodeBlockView::minimumSizeHint() const
{
    return {0, heightForWidth(0)};
}

void CodeBlockView::layoutParts()
{
    const int header = headerHeight();
    const QSize buttonSize = m_button->sizeHint();
    m_button->setGeometry(width() - kHeaderSideInset - buttonSize.width(),
        (header - buttonSize.height()) / 2, buttonSize.width(), buttonSize.height());

    const int code = codeHeight();
    m_scroll->setGeometry(0, header, width(), code);
    const QSize text = m_text->sizeHint();
    const int contentWidth = std::max(width(), text.width() + 2 * kCodeInset);
    m_content->resize(contentWidth, code);
    m_text->setGeometry(kCodeInset, kCodeInset, contentWidth - 2 * kCodeInset, text.height());
    const int inset = kCodeInset / 2;
    m_bar->setGeometry(inset, header + code - CodeScrollBar::kThickness - 2,
        std::max(0, width() - 2 * inset), CodeScrollBar::kThickness);
    followScroll();
}

void CodeBlockView::followScroll()
{
    const QScrollBar *inner = m_scroll->horizontalScrollBar();
    m_bar->setRange(inner->minimum(), inner->maximum());
    m_bar->setPageStep(inner->pageStep());
    m_bar->setSingleStep(inner->singleStep());
    m_bar->setValue(inner->value());
    m_bar->setVisible(inner->maximum() > inner->minimum());
}

void CodeBlockView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutParts();
    const QSize before = event->oldSize(), now = event->size();
    if (before.width() != now.width()) {
        m_layer.refresh();
    } else if (before.height() != now.height()) {
        // The lower corners moved.
        const int top = std::min(before.height(), now.height()) - int(kCornerRadius) - 2;
        m_layer.refresh(QRect(0, top, width(), std::max(before.height(), now.height()) - top));
    }
}

void CodeBlockView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        rebuild();
        m_layer.refresh();
    }
}

void CodeBlockView::paintEvent(QPaintEvent *event)
{
    QPainter target(this);
    const QRect exposed = event->rect();
    // Only the header is kept. Below it the frame is one flat translucent fill with a hairline
    // at each side, down to the lower corners: drawn directly, that costs less than blending a
    // kept copy, which a list scrolling over the backdrop does at every frame.
    const QRect header(0, 0, width(), headerHeight());
    m_layer.setExtent(header);
    m_layer.paint(
        target, exposed, [this](QPainter &painter, const QRect &) { paintFrame(painter); });
    const QRect body = QRect(0, header.height(), width(), height() - header.height());
    const int reach = int(kCornerRadius) + 2;
    const QRect flat = QRect(0, body.top(), width(), body.height() - reach).intersected(exposed);
    if (!flat.isEmpty()) {
        ViewStyle::fillUnsplit(target, flat, bodyColor());
        const QColor edge = borderColor();
        ViewStyle::fillUnsplit(target, QRect(0, flat.top(), 1, flat.height()), edge);
        ViewStyle::fillUnsplit(target, QRect(width() - 1, flat.top(), 1, flat.height()), edge);
    }
    const QRect lower = QRect(0, std::max(body.top(), body.bottom() + 1 - reach), width(), reach)
                            .intersected(body)
                            .intersected(exposed);
    if (!lower.isEmpty()) {
        target.save();
        target.setClipRect(lower);
        paintFrame(target);
        target.restore();
    }
}

QColor CodeBlockView::bodyColor() const
{
    // The frame's two fills, the dark one and the base colour over it, as one colour.
    const QColor base = palette().color(QPalette::Base);
    constexpr float dark = 0.35f, over = 0.6f;
    const float alpha = over + dark * (1 - over);
    return QColor::fromRgbF(base.redF() * over / alpha, base.greenF() * over / alpha,
        base.blueF() * over / alpha, alpha);
}

QColor CodeBlockView::borderColor() const
{
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.12f);
    return border;
}

void CodeBlockView::paintFrame(QPainter &painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Filled shapes and rectangular clips only: a path clip or a wide stroke is rasterised
    // whole at every paint, and a list repaints its code blocks at every streamed frame.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.35f));
    QColor base = palette().color(QPalette::Base);
    base.setAlphaF(0.6f);
    painter.fillPath(shape, base);
    painter.save();
    // Within the part being drawn: a kept header drawn over again would darken.
    painter.setClipRect(QRect(0, 0, width(), headerHeight()), Qt::IntersectClip);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.25f));
    painter.restore();

    // The language, clipped to its room beside the copy button, and the button.
    const int header = headerHeight();
    const bool inHeader = !painter.hasClipping()
        || painter.clipBoundingRect().toAlignedRect().intersects(QRect(0, 0, width(), header));
    const QRect label(kHeaderSideInset, (header - m_labelSize.height()) / 2,
        std::min(m_labelSize.width(),
            std::max(0, width() - 2 * kHeaderSideInset - m_button->sizeHint().width() - 8)),
        m_labelSize.height());
    if (inHeader && !label.isEmpty()) {
        painter.save();
        painter.setFont(m_labelFont);
        painter.setPen(secondaryColor(palette()));
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs, m_labelText);
        painter.restore();
    }

    if (inHeader)
        static_cast<const CopyButton *>(m_button)->drawIn(painter);

    QPen pen(borderColor(), 1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(
        QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5, kCornerRadius - 0.5);
}

void CodeBlockView::copy()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_code);
    setCopied(true);
    endConfirmation(this, m_sleeper, m_gone);
}

QCoro::Task<> CodeBlockView::endConfirmation(
    QPointer<CodeBlockView> view, Sleeper *sleeper, CancelToken gone)
{
    QCoro::Task<bool> shown = sleeper->sleep(kCopiedDuration, gone);
    const bool ended = co_await shown;
    if (ended && view)
        view->setCopied(false);
}

void CodeBlockView::setCopied(bool copied)
{
    if (m_copied == copied)
        return;
    m_copied = copied;
    static_cast<CopyButton *>(m_button)->refresh();
    Q_EMIT copiedChanged(copied);
}
