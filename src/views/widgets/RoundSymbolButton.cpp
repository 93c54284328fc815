/*
 * Paints a fixed-size square button in layers: an optional filled circle, the symbol centred on
 * it, then an optional badge. The setters store a value and schedule a repaint only when it
 * differs, so owners may call them freely with unchanged state. A click also opens the menu, if
 * one is set at that moment.
 */
#include "views/widgets/RoundSymbolButton.h"

#include "views/widgets/Icons.h"
#include "views/widgets/SymbolMenu.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

#include <algorithm>

RoundSymbolButton::RoundSymbolButton(int frame, int symbolSize, QWidget *parent)
    : QAbstractButton(parent)
    , m_frame(frame)
    , m_symbolSize(symbolSize)
{
    setFixedSize(frame, frame);
    setCursor(Qt::PointingHandCursor);
    // Tab can reach the button, but a mouse click does not take the focus from the widget being
    // typed in.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_menu)
            SymbolMenu::popUp(m_menu, this);
    });
}

void RoundSymbolButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void RoundSymbolButton::setSymbolColor(const QColor &color)
{
    if (color == m_symbolColor)
        return;
    m_symbolColor = color;
    update();
}

void RoundSymbolButton::setFill(const QBrush &fill)
{
    if (fill == m_fill)
        return;
    m_fill = fill;
    update();
}

void RoundSymbolButton::setBadge(const QString &text, const QColor &fill)
{
    if (text == m_badge && fill == m_badgeFill)
        return;
    m_badge = text;
    m_badgeFill = fill;
    update();
}

void RoundSymbolButton::setMenu(QMenu *menu)
{
    // Held by a guarded pointer and not owned: a menu deleted elsewhere reads as null, and a click
    // then opens nothing. The click handler reads it anew, so it may be replaced at any time.
    m_menu = menu;
}

void RoundSymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity set here applies to circle, symbol and badge alike. The disabled fade comes
    // before the pressed one.
    if (!isEnabled() && m_fadesWhenDisabled)
        painter.setOpacity(0.4);
    else if (isDown())
        painter.setOpacity(0.7);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_fill.style() != Qt::NoBrush) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawEllipse(frame);
    }
    const QRectF box(frame.center() - QPointF(m_symbolSize / 2.0, m_symbolSize / 2.0),
        QSizeF(m_symbolSize, m_symbolSize));
    Icons::paint(painter, m_symbol, box, m_symbolColor);
    if (m_badge.isEmpty())
        return;
    QFont small = font();
    small.setPixelSize(8);
    small.setBold(true);
    const QFontMetricsF metrics(small);
    // The larger of text width and height keeps the badge a circle: text 5 wide and 10 high gives
    // a side of 13.
    const double side = std::max(metrics.horizontalAdvance(m_badge), metrics.height()) + 3;
    // Centred on the symbol's top-right corner, kept inside the frame.
    QPointF centre = box.topRight() + QPointF(2, -2);
    // In a frame of 24 with a symbol of 14, the centre starts at (21, 3). A badge of 13 moves it
    // to (17.5, 6.5), so the disc touches the frame's top and right edges without being cut.
    centre.setX(std::min(centre.x(), width() - side / 2));
    centre.setY(std::max(centre.y(), side / 2));
    const QRectF disc(centre - QPointF(side / 2, side / 2), QSizeF(side, side));
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_badgeFill);
    painter.drawEllipse(disc);
    painter.setPen(Qt::white);
    painter.setFont(small);
    painter.drawText(disc, Qt::AlignCenter, m_badge);
}
