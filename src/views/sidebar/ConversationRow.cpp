/*
 * Formats and paints one conversation's row, with the logo at the left and two lines of text
 * beside it. paint() works out the layout from the row's rectangle and the font metrics, then
 * draws the logo, the title and the second line in turn, shortening a title or model name that
 * does not fit. The total cost is passed in, not computed here, and goes through costSuffix(),
 * whose empty result means that no cost is drawn.
 */
#include "views/sidebar/ConversationRow.h"

#include "core/TextUtil.h"
#include "views/widgets/Icons.h"
#include "views/widgets/ProviderLogo.h"
#include "views/widgets/SidebarStyle.h"

#include <QFontMetrics>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace ConversationRow {

namespace {

constexpr int kLogo = 28;
constexpr int kSpacing = 9;
constexpr int kPaddingV = 3;
constexpr int kLineSpacing = 2;
constexpr int kStar = 8;

} // namespace

QString costText(double dollars)
{
    // 1.234 reads $1.23 and 0.0042 reads $0.0042, where two decimals would show $0.00.
    return dollars >= 0.01 ? TextUtil::cformat("$%.2f", dollars)
                           : TextUtil::cformat("$%.4f", dollars);
}

QString modelName(const ConversationEntry &conversation, const AIProviderSpec &provider)
{
    for (const AIModelInfo &m : provider.models)
        if (m.id == conversation.model)
            return m.displayName;
    return conversation.model;
}

QString costSuffix(double totalCost, bool showCost)
{
    return showCost && totalCost > 0 ? costText(totalCost) : QString();
}

// 28 + 2 * 3 + 6 gives 40 pixels. The text lines are not counted, so larger fonts do not make the
// row taller.
int height()
{
    // The logo and the padding around it, plus the list's own inset above and below.
    return kLogo + 2 * kPaddingV + 6;
}

void paint(QPainter &painter, const QRect &rect, const ConversationEntry &conversation,
    double totalCost, bool showCost, const QPalette &palette)
{
    const AIProviderSpec provider = AIProviderCatalog::provider(conversation.provider);
    painter.save();

    const QRectF logo(rect.left(), rect.center().y() - kLogo / 2.0 + 0.5, kLogo, kLogo);
    ProviderLogo::paint(painter, logo, provider);

    const QFont titleFont = SidebarStyle::font(SidebarStyle::TextStyle::callout, QFont::Medium);
    const QFont smallFont = SidebarStyle::font(SidebarStyle::TextStyle::caption2);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics smallMetrics(smallFont);
    const int textLeft = rect.left() + kLogo + kSpacing;
    const int textWidth = qMax(0, rect.right() - textLeft);
    const int block = titleMetrics.height() + kLineSpacing + smallMetrics.height();
    // Centres both lines as one block: with font heights 17 and 13 the block is 32, and around a
    // centre of 19 it starts at 4.
    const int top = rect.center().y() - block / 2 + 1;

    // Line 1: the star, then the title on one line.
    int x = textLeft;
    const QRect line1(x, top, textWidth, titleMetrics.height());
    if (conversation.favourite) {
        const QPixmap star = Icons::pixmap(u"star.fill"_s, kStar, SidebarStyle::yellow());
        painter.drawPixmap(x, line1.center().y() - kStar / 2 + 1, star);
        x += kStar + 4;
    }
    painter.setFont(titleFont);
    painter.setPen(palette.color(QPalette::Text));
    const int titleWidth = qMax(0, rect.right() - x);
    // simplified() turns line breaks and runs of whitespace into single spaces, so the title stays
    // on one line.
    painter.drawText(QRect(x, line1.top(), titleWidth, line1.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(conversation.title.simplified(), Qt::ElideRight, titleWidth));

    // Line 2: the model's name, then "· $cost" in a fainter colour.
    const QRect line2(
        textLeft, line1.bottom() + 1 + kLineSpacing, textWidth, smallMetrics.height());
    painter.setFont(smallFont);
    const QString cost = costSuffix(totalCost, showCost);
    const QString costPart = cost.isEmpty() ? QString() : u"\u00B7 "_s + cost;
    const int costWidth = cost.isEmpty() ? 0 : smallMetrics.horizontalAdvance(costPart) + 4;
    // The cost gets its room first and the name is cut to what is left: of 200 pixels, a cost text
    // of 50 plus the gap of 4 leaves 146.
    const int nameWidth = qMax(0, textWidth - costWidth);
    const QString name
        = smallMetrics.elidedText(modelName(conversation, provider), Qt::ElideRight, nameWidth);
    painter.setPen(SidebarStyle::secondary(palette));
    painter.drawText(QRect(line2.left(), line2.top(), nameWidth, line2.height()),
        Qt::AlignLeft | Qt::AlignVCenter, name);
    if (!cost.isEmpty()) {
        painter.setPen(SidebarStyle::tertiary(palette));
        // Measured from the name as shortened, so the cost follows it directly instead of standing
        // at the right edge.
        const int after = line2.left() + smallMetrics.horizontalAdvance(name) + 4;
        painter.drawText(QRect(after, line2.top(), costWidth, line2.height()),
            Qt::AlignLeft | Qt::AlignVCenter, costPart);
    }
    painter.restore();
}

} // namespace ConversationRow
