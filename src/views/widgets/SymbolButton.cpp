/*
 * Paints a single icon over a fixed square, asking the colour function for its colour at each
 * paint instead of keeping one.
 */
#include "views/widgets/SymbolButton.h"

#include "views/widgets/Icons.h"

#include <QPainter>

SymbolButton::SymbolButton(QString name, int size, SymbolColor color, QWidget *parent)
    : QAbstractButton(parent)
    , m_name(std::move(name))
    , m_size(size)
    , m_color(std::move(color))
{
    setFixedSize(size, size);
}

SymbolButton *SymbolButton::decoration(QString name, int size, SymbolColor color)
{
    auto *symbol = new SymbolButton(std::move(name), size, std::move(color));
    symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    symbol->setFocusPolicy(Qt::NoFocus);
    return symbol;
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor color = m_color(palette());
    // While pressed, the colour's own alpha is scaled, not replaced: 0.5 drops to 0.3.
    if (isDown())
        color.setAlphaF(color.alphaF() * 0.6f);
    painter.drawPixmap(rect(), Icons::pixmap(m_name, m_size, color));
}
