/*
 * Measures and paints the rows of the list according to the kind the model gives for each. Heights
 * are fixed per kind and never read the row's text, while painting lays down the selection or
 * hover mark first and the row's content on top. The accent and the cost switch are read at each
 * paint, so after a change of either the view needs only a repaint.
 */
#include "views/sidebar/SidebarDelegate.h"

#include "theme/ThemeManager.h"
#include "views/sidebar/ConversationRow.h"
#include "views/sidebar/SidebarModel.h"
#include "views/widgets/Icons.h"
#include "views/widgets/SidebarStyle.h"

#include <QFontMetrics>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFolderHeight = 28;
constexpr int kHeaderHeight = 26;
constexpr int kInsetH = 6;

} // namespace

SidebarDelegate::SidebarDelegate(SidebarModel *model, ThemeManager *theme, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_theme(theme)
{
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    switch (m_model->kind(index)) {
    case SidebarModel::Kind::favouritesHeader:
        return {option.rect.width(), kHeaderHeight};
    case SidebarModel::Kind::folder:
        return {option.rect.width(), kFolderHeight};
    case SidebarModel::Kind::conversation:
        break;
    }
    // The height takes no argument from the row, which the list counts on when it treats search
    // results as uniform and measures just one.
    return {option.rect.width(), ConversationRow::height()};
}

void SidebarDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QPalette &palette = option.palette;
    const QColor accent = m_theme ? m_theme->accent() : palette.color(QPalette::Highlight);
    // One pixel off the top and bottom leaves a gap of two between the marks of neighbouring rows.
    const QRect cell = option.rect.adjusted(2, 1, -4, -1);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const SidebarModel::Kind kind = m_model->kind(index);
    if (kind != SidebarModel::Kind::favouritesHeader) {
        // Stays invalid when the row is neither selected nor hovered, and then no mark is drawn.
        // Selection is tested first, so a selected row under the pointer keeps the accent.
        QColor fill;
        if (option.state & QStyle::State_Selected) {
            fill = accent;
            fill.setAlphaF(0.24f);
        } else if (option.state & QStyle::State_MouseOver) {
            fill = SidebarStyle::quaternaryFill(palette);
        }
        if (fill.isValid()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(cell, 6, 6);
        }
    }

    const QRect content = cell.adjusted(kInsetH, 0, -kInsetH, 0);
    switch (kind) {
    case SidebarModel::Kind::favouritesHeader: {
        painter->setFont(SidebarStyle::font(SidebarStyle::TextStyle::caption, QFont::DemiBold));
        painter->setPen(SidebarStyle::secondary(palette));
        painter->drawText(content.adjusted(0, 4, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
            index.data(Qt::DisplayRole).toString());
        break;
    }
    case SidebarModel::Kind::folder: {
        const int icon = 15;
        const QPixmap folder = Icons::pixmap(u"folder.fill"_s, icon, accent);
        // For a 28 pixel row at y 0 the cell runs from 1 to 26 with its centre at 13, so the icon
        // starts at 13 - 7 + 1 = 7.
        painter->drawPixmap(content.left(), content.center().y() - icon / 2 + 1, folder);
        const QFont font = SidebarStyle::font(SidebarStyle::TextStyle::callout);
        painter->setFont(font);
        painter->setPen(palette.color(QPalette::Text));
        const QRect text = content.adjusted(icon + 7, 0, 0, 0);
        // simplified() turns line breaks and runs of spaces in the name into single spaces, which
        // keeps it on one line. The metrics must use the painter's font, or the elided text would
        // not fit.
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font).elidedText(
                index.data(Qt::DisplayRole).toString().simplified(), Qt::ElideRight, text.width()));
        break;
    }
    case SidebarModel::Kind::conversation:
        if (const ConversationEntry *c = m_model->conversation(index)) {
            // The model is asked for the cost only when it will be shown; otherwise 0 goes along
            // with the flag.
            const double cost = m_showCost ? m_model->cost(index) : 0;
            ConversationRow::paint(*painter, content, *c, cost, m_showCost, palette);
        }
        break;
    }
    painter->restore();
}
