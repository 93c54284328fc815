/*
 * Draws one template as a clickable card and animates it while the pointer is over it. The mouse
 * handlers feed `setHovering()`, which starts an animation that moves `m_hover` between 0 and 1
 * and repaints; paintEvent() derives growth, shadow and border from that number. The widget is
 * larger than the card it shows, leaving room for the shadow, and both hover and clicks are tested
 * against the card alone.
 */
#include "views/prompts/PromptCard.h"

#include "views/widgets/ClampedText.h"
#include "views/widgets/Icons.h"
#include "views/widgets/ViewStyle.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;
using ViewStyle::TextStyle;

namespace {

constexpr double kPadding = 12;
constexpr double kRadius = 12;
constexpr int kContentLines = 3;

// Blends each channel in a straight line, alpha included: `t` 0 gives `a`, 1 gives `b`, and alphas
// of 0.2 and 0.6 at 0.5 give 0.4.
QColor mix(const QColor &a, const QColor &b, double t)
{
    const QColor x = a.toRgb(), y = b.toRgb();
    return QColor::fromRgbF(float(x.redF() + (y.redF() - x.redF()) * t),
        float(x.greenF() + (y.greenF() - x.greenF()) * t),
        float(x.blueF() + (y.blueF() - x.blueF()) * t),
        float(x.alphaF() + (y.alphaF() - x.alphaF()) * t));
}

// A soft shadow under `shape`: rings of falling opacity, as wide as the blur radius.
void paintShadow(QPainter &painter, const QRectF &shape, const QColor &color, double radius)
{
    if (color.alpha() == 0)
        return;
    painter.save();
    painter.setPen(Qt::NoPen);
    const int steps = int(radius);
    for (int i = steps; i >= 1; --i) {
        const double grow = i;
        QColor ring = color;
        // The rings are stacked, so each is faint and the outer ones faintest. With 8 steps the
        // weights add up to (8 - 36/9) * 2/8 = 1, so where all rings overlap the strength comes
        // close to the colour's own alpha.
        ring.setAlphaF(float(color.alphaF() * (1.0 - double(i) / (steps + 1)) * 2.0 / steps));
        painter.setBrush(ring);
        painter.drawRoundedRect(
            shape.adjusted(-grow, -grow, grow, grow), kRadius + grow, kRadius + grow);
    }
    painter.restore();
}

} // namespace

PromptCard::PromptCard(PromptTemplate tmpl, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent)
    , m_template(std::move(tmpl))
    , m_accent(palette().color(QPalette::Highlight))
{
    setObjectName(u"promptCard"_s);
    // Without tracking, moves arrive only while a button is held, and hover would keep the value
    // it got on entry.
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    // paintEvent() draws the name from the template; the button text gives Qt the accessible name.
    setText(m_template.name);
    m_animation.setDuration(120);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_hover = value.toDouble();
        update();
    });
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

void PromptCard::setPromptTemplate(const PromptTemplate &tmpl)
{
    if (tmpl == m_template)
        return;
    m_template = tmpl;
    setText(m_template.name);
    update();
}

void PromptCard::setAccent(const QColor &accent)
{
    m_accent = accent;
    update();
}

QSize PromptCard::sizeHint() const
{
    return {240 + 2 * kOverhang, kHeight + 2 * kOverhang};
}

bool PromptCard::hitButton(const QPoint &pos) const
{
    // Presses in the margin kept for the shadow are not clicks.
    return cardRect().contains(pos);
}

void PromptCard::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    // Entering the widget may mean entering only its margin, so the position decides.
    setHovering(cardRect().contains(event->position().toPoint()));
}

void PromptCard::mouseMoveEvent(QMouseEvent *event)
{
    setHovering(cardRect().contains(event->position().toPoint()));
    QAbstractButton::mouseMoveEvent(event);
}

void PromptCard::leaveEvent(QEvent *event)
{
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void PromptCard::setHovering(bool hovering)
{
    // Mouse moves call this again and again; without the return each one would restart the
    // animation.
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    // Above its neighbours, so its shadow and growth are not painted over.
    if (hovering)
        raise();
    m_animation.stop();
    // Starts from the current value, so a reversal doesn't jump: left at 0.4, the card goes from
    // 0.4 back to 0.
    m_animation.setStartValue(m_hover);
    m_animation.setEndValue(hovering ? 1.0 : 0.0);
    m_animation.start();
}

QRectF PromptCard::contentBox() const
{
    return QRectF(cardRect()).adjusted(kPadding, kPadding, -kPadding, -kPadding);
}

QStringList PromptCard::contentLines() const
{
    // Uses the font, content width and line limit that paintEvent() passes to ClampedText, so
    // change both together.
    return ClampedText::lines(m_template.content, ViewStyle::font(font(), TextStyle::caption),
        int(contentBox().width()), kContentLines);
}

void PromptCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Grown about the centre while lifted.
    const QRectF card = QRectF(cardRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double scale = 1.0 + 0.02 * m_hover;
    // Scaling works about the origin, so the centre is moved there and back. At full hover a
    // 240-wide card gains 4.8, which is 2.4 on each side.
    painter.translate(card.center());
    painter.scale(scale, scale);
    painter.translate(-card.center());

    QPainterPath shape;
    shape.addRoundedRect(card, kRadius, kRadius);
    QColor shadow = m_accent;
    shadow.setAlphaF(float(0.15 * m_hover));
    if (shadow.alpha() > 0) {
        // Only around the card: its fill is see-through.
        QPainterPath outside;
        outside.addRect(QRectF(rect()).adjusted(-kOverhang, -kOverhang, kOverhang, kOverhang));
        painter.save();
        painter.setClipPath(outside.subtracted(shape));
        paintShadow(painter, card.translated(0, 3), shadow, 8);
        painter.restore();
    }

    // A card keyboard focus rests on looks lifted too, so Tab shows where it is.
    const double lift = hasFocus() ? 1.0 : m_hover;
    const QColor border
        = mix(ViewStyle::faded(QColor(128, 128, 128), 0.18), ViewStyle::faded(m_accent, 0.6), lift);
    const double borderWidth = 1.0 + 0.5 * lift;
    painter.fillPath(shape, ViewStyle::faded(palette().color(QPalette::Base), 0.6));
    painter.setPen(QPen(border, borderWidth));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen so the stroke stays within the card; at full lift that is 0.75, and
    // the radius shrinks from 12 to 11.25 to keep the corners parallel.
    painter.drawRoundedRect(
        card.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2),
        kRadius - borderWidth / 2, kRadius - borderWidth / 2);

    const QRectF box = contentBox();
    const QColor text = palette().color(QPalette::WindowText);

    // Top row: emoji, then the category capsule at the right.
    const QFont emojiFont = ViewStyle::emojiFont(ViewStyle::font(font(), TextStyle::title2));
    const QFontMetricsF emojiMetrics(emojiFont);
    painter.setFont(emojiFont);
    painter.setPen(text);
    const double topHeight = emojiMetrics.height();
    painter.drawText(QRectF(box.left(), box.top(), box.width() / 2, topHeight),
        Qt::AlignLeft | Qt::AlignVCenter, m_template.emoji);

    const QFont categoryFont = ViewStyle::font(font(), TextStyle::caption2, QFont::DemiBold);
    const QFontMetricsF categoryMetrics(categoryFont);
    // On a 240-wide card the box is 216 wide, so the category is elided past 129.6; with 14 of
    // padding the capsule takes at most 143.6 and leaves 72.4 for the emoji.
    const double maxCategory = box.width() * 0.6;
    const QString category
        = categoryMetrics.elidedText(m_template.category, Qt::ElideRight, maxCategory);
    const QSizeF capsule(
        categoryMetrics.horizontalAdvance(category) + 14, categoryMetrics.height() + 4);
    const QRectF capsuleRect(box.right() - capsule.width(),
        box.top() + (topHeight - capsule.height()) / 2, capsule.width(), capsule.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(ViewStyle::faded(m_accent, 0.12));
    painter.drawRoundedRect(capsuleRect, capsule.height() / 2, capsule.height() / 2);
    painter.setFont(categoryFont);
    painter.setPen(m_accent);
    painter.drawText(capsuleRect, Qt::AlignCenter, category);

    // The name on one line.
    double y = box.top() + topHeight + 8;
    const QFont nameFont = ViewStyle::font(font(), TextStyle::callout, QFont::DemiBold);
    const QFontMetricsF nameMetrics(nameFont);
    painter.setFont(nameFont);
    painter.setPen(text);
    painter.drawText(QRectF(box.left(), y, box.width(), nameMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        nameMetrics.elidedText(m_template.name, Qt::ElideRight, box.width()));
    y += nameMetrics.height() + 8;

    // Up to three lines of content, above the bottom row.
    const QFont insertFont = ViewStyle::font(font(), TextStyle::caption2, QFont::DemiBold);
    const QFontMetricsF insertMetrics(insertFont);
    const double bottomTop = box.bottom() - insertMetrics.height();
    const QFont contentFont = ViewStyle::font(font(), TextStyle::caption);
    painter.save();
    // Text that would reach into the 8-pixel gap above the bottom row is cut. A tall font can use
    // up the room altogether, and the 0 keeps the height from going negative. The restore below
    // lifts the clip for the bottom row.
    painter.setClipRect(QRectF(box.left(), y, box.width(), std::max(0.0, bottomTop - 8 - y)));
    ClampedText::paint(painter, QRectF(box.left(), y, box.width(), bottomTop - y),
        m_template.content, contentFont, ViewStyle::secondary(palette()), kContentLines);
    painter.restore();

    // Bottom row: "Insert" at the right, in the accent while the pointer is over the card.
    const QColor insertColor = m_hovering ? m_accent : ViewStyle::tertiary(palette());
    const QString insert = u"Insert"_s;
    const double symbol = insertMetrics.height();
    const double insertWidth = insertMetrics.horizontalAdvance(insert);
    // Laid out from the right edge: the text, a gap of 3, then the symbol, a square as tall as the
    // text line.
    const double left = box.right() - insertWidth - symbol - 3;
    painter.drawPixmap(QRectF(left, bottomTop, symbol, symbol).toRect(),
        Icons::pixmap(u"arrow.down.doc"_s, int(symbol), insertColor));
    painter.setFont(insertFont);
    painter.setPen(insertColor);
    painter.drawText(QRectF(left + symbol + 3, bottomTop, insertWidth + 1, insertMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, insert);
}
