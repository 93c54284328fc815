/*
 * Draws a short emoji text in a fixed-size widget whose size follows the text. setText() asks for
 * a new layout as well as a repaint, since another emoji may be wider.
 */
#include "views/widgets/EmojiLabel.h"

#include "views/widgets/ViewStyle.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

EmojiLabel::EmojiLabel(const QString &emoji, const QFont &font, QWidget *parent)
    : QWidget(parent)
    , m_text(emoji)
{
    setFont(ViewStyle::emojiFont(font));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void EmojiLabel::setText(const QString &emoji)
{
    if (emoji == m_text)
        return;
    m_text = emoji;
    updateGeometry();
    update();
}

QSize EmojiLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const double width = m_text.isEmpty() ? 0.0 : metrics.horizontalAdvance(m_text);
    // Bounded by the text's own height per character, whatever the font reports.
    const double height = metrics.height();
    // Two UTF-16 units at a font height of 20 allow at most 20 * 2 * 2 = 80 pixels.
    const double bounded = std::min(width, height * 2.0 * double(m_text.size()));
    return {int(std::ceil(bounded)), int(std::ceil(height))};
}

void EmojiLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}
