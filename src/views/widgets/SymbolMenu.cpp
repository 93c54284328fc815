/*
 * Draws menu rows with extra parts by storing a Row as a dynamic property of each QAction and
 * letting a proxy style read it back. The style finds the action by its text when it measures and
 * by its position when it paints. Both steps add up the same paddings and gaps, so a change to one
 * must be made in the other. Action texts are stored with ampersands doubled, which is undone
 * before they are measured or drawn. The menus made here share one style object.
 */
#include "views/widgets/SymbolMenu.h"

#include "views/widgets/Icons.h"
#include "views/widgets/ViewStyle.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include <algorithm>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(SymbolMenu::Row)

namespace SymbolMenu {

namespace {

constexpr int kPadding = 10;
constexpr int kSymbol = 15;
constexpr int kGap = 8;
constexpr int kMinHeight = 24;
const char *const kRowProperty = "symbolMenuRow";

// Drops an ampersand that has a character after it and keeps that character, whatever it is:
// "&Open" gives "Open" and "A && B" gives "A & B". An ampersand at the very end stays.
QString withoutMnemonics(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out.append(text[i]);
    }
    return out;
}

// One row with a symbol or an emoji indents the whole menu, so that the texts stay aligned.
// Measuring and painting both ask this, or the text would not fit the width reserved for it.
bool hasLeadingColumn(const QMenu *menu)
{
    if (!menu)
        return false;
    for (const QAction *action : menu->actions()) {
        const Row r = row(action);
        if (!r.leadingSymbol.isEmpty() || !r.emoji.isEmpty())
            return true;
    }
    return false;
}

//! The row of the action with this option's text (sizes are asked for before rows have places).
Row rowForText(const QMenu *menu, const QString &text)
{
    if (menu) {
        for (const QAction *action : menu->actions())
            if (action->text() == text)
                return row(action);
    }
    return {};
}

//! Draws and measures the rows of our menus; everything else is the application style's.
class RowStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
        const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (type != CT_MenuItem || !item || item->menuItemType == QStyleOptionMenuItem::Separator)
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto *menu = qobject_cast<const QMenu *>(widget);
        const Row r = rowForText(menu, item->text);
        const QFontMetrics metrics(item->font);
        // With a text 100 wide, a leading column and a detail 40 wide, the sum is 20 + 100 + 23 +
        // 56 + 23 + 2 = 224.
        int width = 2 * kPadding + metrics.horizontalAdvance(withoutMnemonics(item->text));
        if (hasLeadingColumn(menu))
            width += kSymbol + kGap;
        if (!r.detail.isEmpty())
            width += 2 * kGap + metrics.horizontalAdvance(r.detail);
        // Room for a trailing mark on every row, so that rows line up whichever carries one.
        width += kSymbol + kGap;
        // Rounding slack: the widest row must not be elided by the pixel QRect::right() drops.
        width += 2;
        return {width, std::max(kMinHeight, metrics.height() + 8)};
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (element != CE_MenuItem || !item
            || item->menuItemType == QStyleOptionMenuItem::Separator) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const auto *menu = qobject_cast<const QMenu *>(widget);
        // The rows have places by now, so the action under the item's centre is the right one even
        // if two rows share a text. Without a menu or a hit, the row is drawn with its text alone.
        const QAction *action = menu ? menu->actionAt(item->rect.center()) : nullptr;
        const Row r = action ? row(action) : Row {};
        const bool enabled = item->state & State_Enabled;
        // A disabled row under the pointer counts as unselected, so it gets neither the highlight
        // nor its text colour.
        const bool selected = enabled && (item->state & State_Selected);
        const QPalette &palette = item->palette;
        const QColor text = selected ? palette.color(QPalette::HighlightedText)
            : enabled                ? palette.color(QPalette::Text)
                                     : palette.color(QPalette::Disabled, QPalette::Text);
        const QColor detail = selected ? text : ViewStyle::secondary(palette);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette.color(QPalette::Highlight));
            painter->drawRoundedRect(QRectF(item->rect).adjusted(3, 1, -3, -1), 5, 5);
        }
        const QRect rect = item->rect.adjusted(kPadding, 0, -kPadding, 0);
        const int middle = rect.center().y();
        int left = rect.left();
        int right = rect.right();
        // The half pixel centres the box on the middle of a pixel row: in a row 24 high starting
        // at 0, `middle` is 11 and the box spans 4 to 19.
        auto symbolBox
            = [middle](int x) { return QRectF(x, middle - kSymbol / 2.0 + 0.5, kSymbol, kSymbol); };

        if (hasLeadingColumn(menu)) {
            if (!r.emoji.isEmpty()) {
                painter->setFont(ViewStyle::emojiFont(item->font));
                painter->setPen(text);
                // The box grows by 2 on each side around the same centre, which gives the emoji 19
                // pixels instead of 15.
                painter->drawText(symbolBox(left).adjusted(-2, -2, 2, 2), Qt::AlignCenter, r.emoji);
            } else if (!r.leadingSymbol.isEmpty()) {
                // On a selected row the tint gives way to the highlighted text colour, which is
                // meant to be read on the highlight.
                const QColor tint = r.leadingTint.isValid() && !selected ? r.leadingTint : text;
                Icons::paint(*painter, r.leadingSymbol, symbolBox(left), tint);
            }
            left += kSymbol + kGap;
        }
        if (!r.trailingSymbol.isEmpty()) {
            const QColor tint = r.trailingTint.isValid() && !selected ? r.trailingTint : text;
            // QRect::right() is the last pixel inside, so the + 1 makes the symbol end flush with
            // the padding.
            Icons::paint(*painter, r.trailingSymbol, symbolBox(right - kSymbol + 1), tint);
        }
        // Taken off even when the row has no mark, to match the width sizeFromContents reserves.
        right -= kSymbol + kGap;

        painter->setFont(item->font);
        const QFontMetrics metrics(item->font);
        if (!r.detail.isEmpty()) {
            painter->setPen(detail);
            const int width = metrics.horizontalAdvance(r.detail);
            painter->drawText(QRect(right - width, rect.top(), width, rect.height()),
                Qt::AlignRight | Qt::AlignVCenter, r.detail);
            right -= width + 2 * kGap;
        }
        painter->setPen(text);
        // A menu narrower than its hint cuts the text, not the detail or the mark; the floor of 0
        // covers the case where those leave nothing.
        const QString label = metrics.elidedText(
            withoutMnemonics(item->text), Qt::ElideRight, std::max(0, right - left));
        painter->drawText(QRect(left, rect.top(), std::max(0, right - left), rect.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
        painter->restore();
    }
};

QStyle *rowStyle()
{
    // Over a fresh copy of the application's style, made once the application has chosen it.
    static QPointer<QStyle> style;
    if (!style) {
        // A proxy style takes ownership of its base, so handing over the application's own style
        // would take it away from the application; a second instance of the same name is made
        // instead.
        QStyle *base = QStyleFactory::create(QApplication::style()->name());
        style = new RowStyle(base);
        // QWidget::setStyle does not take ownership, so the application object owns the style. The
        // QPointer turns null if the style is destroyed, and the next call builds another.
        style->setParent(qApp);
    }
    return style;
}

} // namespace

QMenu *create(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setStyle(rowStyle());
    return menu;
}

QAction *addRow(QMenu *menu, const QString &text, const Row &row)
{
    // Qt reads a single ampersand as a mnemonic: "R&D" is stored as "R&&D", and text() gives "R&D"
    // back. The menu owns the action.
    auto *action = new QAction(QString(text).replace(u'&', u"&&"_s), menu);
    action->setProperty(kRowProperty, QVariant::fromValue(row));
    menu->addAction(action);
    return action;
}

// An action without the property, such as one added to the menu directly, gives an empty Row and
// is drawn as plain text.
Row row(const QAction *action)
{
    return action ? action->property(kRowProperty).value<Row>() : Row {};
}

QString text(const QAction *action)
{
    return action ? withoutMnemonics(action->text()) : QString();
}

QPoint placement(
    const QSize &size, const QRect &anchor, const QRect &window, const QRect &available)
{
    constexpr int gap = 4;
    // QRect::bottom() is the last row inside. An anchor at top 100 with height 20 has bottom 119,
    // so a menu below starts at 124; one 60 high above starts at 36 and ends at 95, the same gap
    // of 4 away.
    const int belowTop = anchor.bottom() + 1 + gap;
    const int aboveTop = anchor.top() - gap - size.height();
    const int floor = std::min(window.bottom(), available.bottom());
    int top = belowTop;
    if (belowTop + size.height() - 1 > floor) {
        // Opening above is tested against the screen alone, so the menu may reach past the
        // window's top. When neither side fits, the clamp below pulls the menu back on screen,
        // even over the anchor.
        if (aboveTop >= available.top())
            top = aboveTop;
        else if (anchor.top() - available.top() > available.bottom() - anchor.bottom())
            top = aboveTop;
    }
    // The inner max keeps the bounds in order when the menu is wider than the screen, as
    // std::clamp is undefined with its high bound below its low one. Such a menu starts at the
    // left edge.
    const int left = std::clamp(anchor.left(), available.left(),
        std::max(available.left(), available.right() + 1 - size.width()));
    top = std::clamp(
        top, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {left, top};
}

void popUp(QMenu *menu, QWidget *anchor)
{
    const QRect global(anchor->mapToGlobal(QPoint()), anchor->size());
    const QWidget *window = anchor->window();
    const QRect windowRect(window->mapToGlobal(QPoint()), window->size());
    const QScreen *screen = anchor->screen();
    const QRect available = screen ? screen->availableGeometry() : windowRect;
    // Many menus fill themselves as they are about to show, so the size is known only then;
    // the move comes before anything is painted.
    menu->popup(placement(menu->sizeHint(), global, windowRect, available));
    // A menu above its anchor has a top that depends on its height, so rows added while showing
    // would make it cover the anchor if it were not placed again.
    const QPoint at = placement(menu->size(), global, windowRect, available);
    if (menu->pos() != at)
        menu->move(at);
}

} // namespace SymbolMenu
