/*
 * Draws one prompt variable as a capsule and reports the fixed size that capsule needs. sizeHint()
 * and paintEvent() take their strings from texts() and their fonts and symbol size from the same
 * helpers, and both walk one row: padding, symbol, gap, name, then gap and default. A gap, font or
 * part changed in one has to change in the other, or the text no longer fits the capsule.
 */
#include "views/prompts/VariableChip.h"

#include "views/widgets/Icons.h"
#include "views/widgets/ViewStyle.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;
using ViewStyle::TextStyle;

namespace {
constexpr int kSpacing = 3;
constexpr int kPadH = 8;
constexpr int kPadV = 4;
} // namespace

VariableChip::VariableChip(PromptVariable variable, QColor accent, QWidget *parent)
    : QWidget(parent)
    , m_variable(std::move(variable))
    , m_accent(std::move(accent))
{
    setObjectName(u"variableChip"_s);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QStringList VariableChip::texts() const
{
    // A name "city" with the default "Paris" gives {"city", "= Paris"}. A default that is present
    // but empty still gives a second part, "= ".
    QStringList out {m_variable.name};
    if (m_variable.defaultValue)
        out.append(u"= "_s + *m_variable.defaultValue);
    return out;
}

QFont VariableChip::nameFont() const
{
    return ViewStyle::font(font(), TextStyle::caption, QFont::Medium);
}

QFont VariableChip::defaultFont() const
{
    return ViewStyle::font(font(), TextStyle::caption2);
}

// Integer arithmetic: a symbol size of 14 gives 112 / 10 = 11, while 12 gives 9 and is raised to
// 10.
int VariableChip::symbolSize() const
{
    // The braces at 8 points beside 10-point caption text, kept legible on small fonts.
    return std::max(10, ViewStyle::symbolSize(nameFont()) * 8 / 10);
}

QSize VariableChip::sizeHint() const
{
    const QStringList parts = texts();
    double width = symbolSize() + kSpacing + QFontMetricsF(nameFont()).horizontalAdvance(parts[0]);
    if (parts.size() > 1)
        width += kSpacing + QFontMetricsF(defaultFont()).horizontalAdvance(parts[1]);
    const double height = QFontMetricsF(nameFont()).height();
    // Rounded up before the padding is added, so a fraction of a pixel is not lost: a width of
    // 52.3 becomes 53 + 16 = 69.
    return {int(std::ceil(width)) + 2 * kPadH, int(std::ceil(height)) + 2 * kPadV};
}

void VariableChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(ViewStyle::faded(m_accent, 0.12));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);

    const QStringList parts = texts();
    double x = kPadH;
    const int symbol = symbolSize();
    painter.drawPixmap(QRectF(x, (box.height() - symbol) / 2, symbol, symbol).toRect(),
        Icons::pixmap(u"curlybraces"_s, symbol, m_accent));
    x += symbol + kSpacing;
    const QRectF textRow(0, kPadV, 0, box.height() - 2 * kPadV);
    painter.setFont(nameFont());
    painter.setPen(m_accent);
    const double nameWidth = QFontMetricsF(nameFont()).horizontalAdvance(parts[0]);
    // The extra pixel is slack for a fractional advance, which could otherwise clip the last
    // letter.
    painter.drawText(QRectF(x, textRow.top(), nameWidth + 1, textRow.height()),
        Qt::AlignLeft | Qt::AlignVCenter, parts[0]);
    if (parts.size() > 1) {
        x += nameWidth + kSpacing;
        painter.setFont(defaultFont());
        painter.setPen(ViewStyle::secondary(palette()));
        painter.drawText(QRectF(x, textRow.top(), box.width() - x, textRow.height()),
            Qt::AlignLeft | Qt::AlignVCenter, parts[1]);
    }
}
