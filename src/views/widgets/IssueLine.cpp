/*
 * Paints a symbol beside wrapped text on a rounded tinted fill and reports clicks. textRect() is
 * the shared ground: heightForWidth() and paintEvent() both take the text's place from it, so the
 * height asked for is the height the text is drawn in. Measuring and drawing must keep using the
 * same font and wrapping().
 */
#include "views/widgets/IssueLine.h"

#include "views/widgets/Icons.h"
#include "views/widgets/ViewStyle.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace {

constexpr int kInset = 10;
constexpr int kSymbolGap = 6;
constexpr qreal kRadius = 8;

QFont lineFont()
{
    return ViewStyle::font(QGuiApplication::font(), ViewStyle::TextStyle::caption);
}

int symbolSide()
{
    return int(Icons::sideFor(10));
}

} // namespace

IssueLine::IssueLine(const QString &symbol, Tone tone, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_tone(tone)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void IssueLine::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void IssueLine::setTone(const QString &symbol, Tone tone)
{
    m_symbol = symbol;
    m_tone = tone;
    // No new layout is needed: the symbol's side is fixed, so neither symbol nor tone affects the
    // height.
    update();
}

QColor IssueLine::color() const
{
    switch (m_tone) {
    case Tone::warning:
        return ViewStyle::orange(palette());
    case Tone::done:
        return ViewStyle::green(palette());
    case Tone::error:
        break;
    }
    // Errors, and any value outside the enum, end here.
    return ViewStyle::red(palette());
}

namespace {

// At words, and inside a word too long for a line (a URL, a reply body without spaces): no part
// of an error is drawn out of sight.
QTextOption wrapping()
{
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

int wrappedHeight(const QString &text, int room)
{
    QString lines = text;
    // QTextLayout breaks at U+2028, not at a plain newline; unreplaced, a text of several lines
    // would measure too short.
    lines.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(lines, lineFont());
    layout.setTextOption(wrapping());
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        height += line.height();
    }
    layout.endLayout();
    return int(std::ceil(height));
}

} // namespace

QRect IssueLine::textRect(int width) const
{
    const int left = kInset + symbolSide() + kSymbolGap;
    // With a 12-pixel symbol the text starts at 28, so a width of 480 leaves 442. The floor of 1
    // keeps a very narrow row measurable.
    const int room = std::max(1, width - left - kInset);
    // At least as high as the symbol, so an empty text still gives a row that holds it.
    return QRect(left, kInset, room, std::max(wrappedHeight(m_text, room), symbolSide()));
}

int IssueLine::heightForWidth(int width) const
{
    return textRect(width).height() + 2 * kInset;
}

QSize IssueLine::sizeHint() const
{
    // A row that has no width yet is measured as if 480 wide.
    const int width = this->width() > 0 ? this->width() : 480;
    return {width, heightForWidth(width)};
}

void IssueLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor ink = color();
    painter.setBrush(ViewStyle::faded(ink, 0.08));
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    const QRect text = textRect(width());
    const int side = symbolSide();
    const QFontMetrics metrics(lineFont());
    // The symbol sits on the first line of the text.
    const qreal firstLine = text.top() + metrics.height() / 2.0;
    Icons::paint(painter, m_symbol, QRectF(kInset, firstLine - side / 2.0, side, side), ink);
    painter.setFont(lineFont());
    painter.setPen(ink);
    painter.drawText(QRectF(text), m_text, wrapping());
}

void IssueLine::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the line cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
    QWidget::mouseReleaseEvent(event);
}
