/*
 * Draws a tool call as a card with a clickable header line and, when expanded, its arguments and
 * result below. setMessage parses the message's JSON text into m_record; without a record the row
 * has height 0 and paints nothing. layoutFor computes the vertical positions, and heightForWidth,
 * placeChildren and paintEvent all rely on it, so the child views and the painted labels agree.
 * The text views are created at the first expansion and kept. setExpanded changes the state at
 * once, and toggle adds the animation, whose steps update the height and place the children again.
 */
#include "views/widgets/ToolCallRow.h"

#include "views/widgets/HeightTransition.h"
#include "views/widgets/Icons.h"
#include "views/widgets/PlainTextView.h"
#include "views/widgets/ViewStyle.h"
#include "views/widgets/markdown/MarkdownFormat.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

using namespace Qt::StringLiterals;
using ViewStyle::TextStyle;

namespace {

constexpr int kSideInset = 12;
constexpr int kHeaderVerticalInset = 8;
constexpr int kHeaderSpacing = 8;
constexpr int kDetailsInset = 12;
constexpr int kDetailsSpacing = 6;
constexpr int kResultExtraSpace = 4;
constexpr qreal kCornerRadius = 10;
constexpr qreal kDetailsTextSize = 11;

QFont nameFont()
{
    QFont font = MarkdownTheme::fontOfSize(ViewStyle::monospaceFont(), 10);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont tagFont()
{
    return ViewStyle::font(QGuiApplication::font(), TextStyle::caption2, QFont::Bold);
}

QFont sectionLabelFont()
{
    return ViewStyle::font(QGuiApplication::font(), TextStyle::caption2, QFont::Bold);
}

int symbolSide()
{
    return int(Icons::sideFor(10));
}

// The header line: icon, tool name, error tag, chevron; the whole line is the button.
class ToolHeader : public QAbstractButton {
public:
    explicit ToolHeader(ToolCallRow *row)
        : QAbstractButton(row)
        , m_row(row)
    {
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the header but a click does not focus it, so the ring drawn in paintEvent
        // stays away from mouse users.
        setFocusPolicy(Qt::TabFocus);
    }

    // The tallest of the name, the tag with its capsule and the icon. The tag counts even when
    // there is no error, so the header keeps its height if one appears.
    static int lineHeight()
    {
        return std::max({QFontMetrics(nameFont()).height(), QFontMetrics(tagFont()).height() + 2,
            symbolSide()});
    }

    // The width is nominal: placeChildren gives the header the card's real width.
    QSize sizeHint() const override { return {200, kHeaderVerticalInset * 2 + lineHeight()}; }

    void setAccent(const QColor &accent)
    {
        m_accent = accent;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Asked of the row at each paint, so a new message needs no copy here, just a repaint.
        const auto &record = m_row->record();
        if (!record)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = palette();
        const qreal midY = height() / 2.0;
        qreal x = kSideInset;

        const int side = symbolSide();
        const QColor red = ViewStyle::red(pal);
        Icons::paint(painter,
            record->isError ? u"wrench.and.screwdriver"_s : u"wrench.and.screwdriver.fill"_s,
            QRectF(x, midY - side / 2.0, side, side), record->isError ? red : m_accent);
        x += side + kHeaderSpacing;

        // The chevron at the trailing end; the name takes what is left before it.
        const int chevron = int(Icons::sideFor(10) * 0.8);
        const qreal chevronX = width() - kSideInset - chevron;
        Icons::paint(painter, m_row->expanded() ? u"chevron.up"_s : u"chevron.down"_s,
            QRectF(chevronX, midY - chevron / 2.0, chevron, chevron), ViewStyle::secondary(pal));

        QString tag;
        int tagWidth = 0;
        const QFontMetrics tagMetrics(tagFont());
        // Without an error the width stays 0, which also drops the tag's gap from the sum below.
        // The 10 leaves five pixels at each end of the capsule.
        if (record->isError) {
            tag = u"error"_s;
            tagWidth = tagMetrics.horizontalAdvance(tag) + 10;
        }
        const QFontMetrics nameMetrics(nameFont());
        // With chevronX at 370, x at 32 and a tag 40 wide, the name gets 370 - 8 - 32 - 48 = 282;
        // without a tag, 330. In a very narrow row the room stops at 0.
        const int room = std::max(
            0, int(chevronX - kHeaderSpacing - x - (tagWidth ? tagWidth + kHeaderSpacing : 0)));
        const QString name = nameMetrics.elidedText(record->toolName, Qt::ElideRight, room);
        painter.setFont(nameFont());
        painter.setPen(pal.color(QPalette::WindowText));
        // Measured after eliding, so that the tag follows the visible name and does not sit at the
        // far end of the room.
        const int nameWidth = nameMetrics.horizontalAdvance(name);
        painter.drawText(
            QRectF(x, 0, nameWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += nameWidth + kHeaderSpacing;

        if (!tag.isEmpty()) {
            const qreal tagHeight = tagMetrics.height() + 2;
            const QRectF capsule(x, midY - tagHeight / 2, tagWidth, tagHeight);
            painter.setPen(Qt::NoPen);
            painter.setBrush(ViewStyle::faded(red, 0.15));
            painter.drawRoundedRect(capsule, tagHeight / 2, tagHeight / 2);
            painter.setFont(tagFont());
            painter.setPen(red);
            painter.drawText(capsule, Qt::AlignCenter, tag);
        }
        if (hasFocus()) {
            painter.setPen(QPen(m_accent, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(
                QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius - 1, kCornerRadius - 1);
        }
    }

private:
    ToolCallRow *m_row;
    QColor m_accent;
};

} // namespace

ToolCallRow::ToolCallRow(const ClaudeChatMessage &message, const Accent &colors, QWidget *parent)
    : QWidget(parent)
    , m_accent(colors)
    , m_header(new ToolHeader(this))
    , m_transition(new HeightTransition(this))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth; with the size hint alone the row would not grow when a
    // narrower width wraps its text onto more lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(m_header, &QAbstractButton::clicked, this, &ToolCallRow::toggle);
    // The row's height depends on the transition, so at each step the parent layout must ask for
    // it again and the children and card must follow.
    connect(m_transition, &HeightTransition::stepped, this, [this] {
        updateGeometry();
        placeChildren();
        update();
    });
    static_cast<ToolHeader *>(m_header)->setAccent(accent());
    setMessage(message);
}

ToolCallRow::~ToolCallRow() = default;

void ToolCallRow::setAccent(const Accent &accent)
{
    m_accent = accent;
    // `this->` is needed because the parameter hides the method; the header takes the resolved
    // colour, not the Accent.
    static_cast<ToolHeader *>(m_header)->setAccent(this->accent());
}

QColor ToolCallRow::accent() const
{
    return m_accent.primaryOn(palette());
}

QAbstractButton *ToolCallRow::header() const
{
    return m_header;
}

void ToolCallRow::setMessage(const ClaudeChatMessage &message)
{
    // Unchanged content is not parsed again. Without a record it is, which covers the first
    // message and another try after a failed parse.
    const bool contentChanged = message.content != m_message.content || !m_record;
    m_message = message;
    if (contentChanged) {
        m_record = ToolCallRecord::fromJsonText(m_message.content);
        // Views that do not exist yet take their text from the record in ensureDetails.
        if (m_arguments)
            fillDetails();
    }
    m_header->setVisible(m_record.has_value());
    updateGeometry();
    placeChildren();
    update();
}

void ToolCallRow::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    // The views must exist before the geometry is asked for: layoutFor treats a row without them
    // as closed.
    if (m_expanded)
        ensureDetails();
    updateGeometry();
    placeChildren();
    update();
    m_header->update();
    // Emitted last, so a listener finds the new state and layout in place.
    Q_EMIT expandedChanged(m_expanded);
}

void ToolCallRow::toggle()
{
    // The starting height has to be read before setExpanded changes the state.
    const int from = height();
    setExpanded(!m_expanded);
    // A hidden row takes its new height without an animation.
    if (isVisible()) {
        m_transition->start(from);
        // When collapsing, setExpanded has already hidden the details because no transition was
        // running; now that one is, this shows them again for the closing.
        placeChildren();
    }
}

// Builds the views once, at the first expansion, so a row that stays closed never pays for them.
void ToolCallRow::ensureDetails()
{
    if (m_arguments)
        return;
    const QFont font = MarkdownTheme::fontOfSize(ViewStyle::monospaceFont(), kDetailsTextSize);
    m_arguments = new PlainTextView(this);
    m_arguments->setTextFont(font);
    m_arguments->setBreakAnywhere(true);

    m_resultArea = new QScrollArea(this);
    m_resultArea->setFrameShape(QFrame::NoFrame);
    // The result takes the area's width and wraps within it, which is why the horizontal bar can
    // be off.
    m_resultArea->setWidgetResizable(true);
    m_resultArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_resultArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_resultArea->viewport()->setAutoFillBackground(false);
    m_resultArea->setAutoFillBackground(false);
    // Made without a parent because setWidget takes ownership.
    m_result = new PlainTextView;
    m_result->setTextFont(font);
    m_result->setBreakAnywhere(true);
    m_resultArea->setWidget(m_result);
    // setWidget fills the widget's background; the card shows through instead.
    m_result->setAutoFillBackground(false);
    fillDetails();
    // A child created under a parent that is already visible stays hidden until it is shown
    // explicitly.
    m_arguments->show();
    m_resultArea->show();
}

// Both views must exist. A message that no longer parses empties them, so the old text does not
// linger.
void ToolCallRow::fillDetails()
{
    m_arguments->setText(m_record ? m_record->arguments : QString());
    m_result->setText(m_record ? m_record->result : QString());
}

// Measures the state given in `open`, whatever m_expanded says: placeChildren needs the open
// layout during a collapse. A row whose views are not built gets the header's height in either
// state.
ToolCallRow::Geometry ToolCallRow::layoutFor(int width, bool open) const
{
    Geometry g;
    if (!m_record)
        return g;
    g.headerHeight = kHeaderVerticalInset * 2 + ToolHeader::lineHeight();
    g.height = g.headerHeight;
    if (!open || !m_arguments)
        return g;
    // At least 1, so that the views are not asked for a height at a zero or negative width when
    // the row is very narrow.
    const int inner = std::max(1, width - kLeadingIndent - 2 * kDetailsInset);
    const int label = QFontMetrics(sectionLabelFont()).height();
    int y = g.headerHeight + 1; // the divider
    g.detailsTop = y;
    // With a header of 36, labels of 14, arguments 50 high and a result 100 high within its limit,
    // the arguments label is at 49 and its text at 69, the result label at 129 and its text at
    // 149, and the row ends at 261.
    y += kDetailsInset;
    g.argumentsLabelTop = y;
    y += label + kDetailsSpacing;
    g.argumentsTop = y;
    g.argumentsHeight = m_arguments->heightForWidth(inner);
    y += g.argumentsHeight + kDetailsSpacing + kResultExtraSpace;
    g.resultLabelTop = y;
    y += label + kDetailsSpacing;
    g.resultTop = y;
    // A longer result scrolls inside its area; the arguments have no limit and are shown in full.
    g.resultHeight = std::min(kResultMaxHeight, m_result->heightForWidth(inner));
    y += g.resultHeight + kDetailsInset;
    g.height = y;
    return g;
}

int ToolCallRow::heightForWidth(int width) const
{
    if (!m_record)
        return 0;
    // The target height goes through the transition, so layouts see the heights in between while
    // it runs.
    return m_transition->height(layoutFor(width, m_expanded).height);
}

QSize ToolCallRow::sizeHint() const
{
    // Without a width yet, 600 stands in; measuring at 0 would wrap the text at one pixel and give
    // a huge height.
    const int width = this->width() > 0 ? this->width() : 600;
    return {width, heightForWidth(width)};
}

void ToolCallRow::placeChildren()
{
    const int cardWidth = std::max(0, width() - kLeadingIndent);
    // The header is equally high in both states, so the closed layout is enough and saves
    // measuring the texts.
    m_header->setGeometry(kLeadingIndent, 0, cardWidth, layoutFor(width(), false).headerHeight);
    if (!m_arguments)
        return;
    // While collapsing, the details stay where they were and the row closes over them.
    const bool showDetails = m_expanded || m_transition->running();
    if (showDetails) {
        const Geometry open = layoutFor(width(), true);
        const int inner = cardWidth - 2 * kDetailsInset;
        m_arguments->setGeometry(
            kLeadingIndent + kDetailsInset, open.argumentsTop, inner, open.argumentsHeight);
        m_resultArea->setGeometry(
            kLeadingIndent + kDetailsInset, open.resultTop, inner, open.resultHeight);
    }
    m_arguments->setVisible(showDetails);
    m_resultArea->setVisible(showDetails);
}

void ToolCallRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void ToolCallRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The header holds a resolved colour that depends on the palette, so it has to be handed over
    // again.
    if (event->type() == QEvent::PaletteChange)
        static_cast<ToolHeader *>(m_header)->setAccent(accent());
}

void ToolCallRow::paintEvent(QPaintEvent *)
{
    if (!m_record)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    // Uses the row's current height, so the card grows and shrinks with the animation.
    const QRectF card(kLeadingIndent, 0, std::max(0, width() - kLeadingIndent), height());
    const QColor quaternary = ViewStyle::quaternary(pal);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ViewStyle::faded(quaternary, 0.35));
    painter.drawRoundedRect(card, kCornerRadius, kCornerRadius);
    painter.setPen(ViewStyle::hairline(quaternary));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset puts a one-pixel outline on pixel centres, which keeps it sharp and
    // inside the row; the radius shrinks with it so the curves stay parallel.
    painter.drawRoundedRect(
        card.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5, kCornerRadius - 0.5);

    // Asks the view, not m_expanded: placeChildren keeps it visible during a collapse, so the
    // divider and labels stay until the row has closed over them.
    if (!m_arguments || !m_arguments->isVisible())
        return;
    const Geometry g = layoutFor(width(), true);
    painter.setPen(ViewStyle::hairline(ViewStyle::faded(pal.color(QPalette::WindowText), 0.12)));
    // The line fills the one pixel that layoutFor adds below the header.
    painter.drawLine(
        QPointF(card.left(), g.headerHeight + 0.5), QPointF(card.right(), g.headerHeight + 0.5));
    painter.setFont(sectionLabelFont());
    painter.setPen(ViewStyle::secondary(pal));
    const int label = QFontMetrics(sectionLabelFont()).height();
    const qreal x = card.left() + kDetailsInset;
    painter.drawText(QRectF(x, g.argumentsLabelTop, card.width() - 2 * kDetailsInset, label),
        Qt::AlignLeft | Qt::AlignVCenter, u"Arguments"_s);
    painter.drawText(QRectF(x, g.resultLabelTop, card.width() - 2 * kDetailsInset, label),
        Qt::AlignLeft | Qt::AlignVCenter, u"Result"_s);
}
