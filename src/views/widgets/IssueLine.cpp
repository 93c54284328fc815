#include "views/widgets/IssueLine.h"

#include "views/widgets/Icons.h"
#include "views/widgets/ViewStyle.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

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
    return ViewStyle::red(palette());
}

QRect IssueLine::textRect(int width) const
{
    const int left = kInset + symbolSide() + kSymbolGap;
    const int room = std::max(1, width - left - kInset);
    const QRect bounds = QFontMetrics(lineFont())
                             .boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, m_text);
    return QRect(left, kInset, room, std::max(bounds.height(), symbolSide()));
}

int IssueLine::heightForWidth(int width) const
{
    return textRect(width).height() + 2 * kInset;
}

QSize IssueLine::sizeHint() const
{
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
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_text);
}

void IssueLine::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
    QWidget::mouseReleaseEvent(event);
}
