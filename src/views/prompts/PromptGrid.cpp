/*
 * Lays prompt cards out in a grid and keeps widgets just for the rows near the visible area.
 * columnsFor() is the single source of the column arithmetic, shared by the height calculation,
 * the card positions and the choice of visible rows, so these agree. Resizing, scrolling, showing
 * and new templates all lead to updateCards(), which drops cards out of range and builds missing
 * ones. Cards are keyed by list position, not by template.
 */
#include "views/prompts/PromptGrid.h"

#include "views/prompts/PromptCard.h"

#include <QEvent>

PromptGrid::PromptGrid(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("promptGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The list is replaced first, as everything below reads it. Existing cards are reused for whatever
// template now has their position; those past the new end are skipped here and removed by
// updateCards(). That call is explicit because an unchanged grid size brings no resize event.
void PromptGrid::setTemplates(const QList<PromptTemplate> &templates)
{
    m_templates = templates;
    for (auto it = m_cards.begin(); it != m_cards.end(); ++it) {
        if (it.key() < m_templates.size())
            it.value()->setPromptTemplate(m_templates.at(it.key()));
    }
    updateGeometry();
    updateCards();
}

// Stored as well as passed on, because cards built later by makeCard() need it too.
void PromptGrid::setAccent(const QColor &accent)
{
    m_accent = accent;
    for (PromptCard *card : std::as_const(m_cards))
        card->setAccent(accent);
}

// At width 700, 672 are available: (672 + 12) / 222 = 3 columns of (672 - 24) / 3 = 216, starting
// at 14. At 450 one column fits and is capped at 280, so the spare 142 is halved and left becomes
// 85. A grid narrower than one column still gets one of 210.
PromptGrid::Columns PromptGrid::columnsFor(int width) const
{
    const int available = std::max(kMinColumn, width - 2 * kPadding);
    const int count = std::max(1, (available + kSpacing) / (kMinColumn + kSpacing));
    const int columnWidth = std::min(kMaxColumn, (available - (count - 1) * kSpacing) / count);
    // Columns that reach their widest leave the rest of the row as equal margins.
    const int used = count * columnWidth + (count - 1) * kSpacing;
    return {count, columnWidth, kPadding + std::max(0, (width - 2 * kPadding - used) / 2)};
}

int PromptGrid::columnCount() const
{
    return columnsFor(width()).count;
}

// Seven templates in 3 columns need (7 + 2) / 3 = 3 rows, giving 28 + 3 * 132 + 2 * 12 = 448. No
// rows is handled apart, since the formula would subtract a spacing.
int PromptGrid::heightForWidth(int width) const
{
    const int count = columnsFor(width).count;
    const qsizetype rows = (m_templates.size() + count - 1) / count;
    if (rows == 0)
        return 2 * kPadding;
    return int(2 * kPadding + rows * PromptCard::kHeight + (rows - 1) * kSpacing);
}

QSize PromptGrid::sizeHint() const
{
    const int width = 3 * kMinColumn + 2 * kSpacing + 2 * kPadding;
    return {width, heightForWidth(width)};
}

// Returns the widget's rectangle, larger than the card by the overhang. Adjacent cards are 12
// apart but overhang by 10 each, so their widgets overlap by 8.
QRect PromptGrid::cardGeometry(qsizetype index, const Columns &columns) const
{
    const qsizetype row = index / columns.count;
    const qsizetype column = index % columns.count;
    const QRect card(int(columns.left + column * (columns.width + kSpacing)),
        int(kPadding + row * (PromptCard::kHeight + kSpacing)), columns.width, PromptCard::kHeight);
    const int o = PromptCard::kOverhang;
    return card.adjusted(-o, -o, o, o);
}

bool PromptGrid::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move: // the scroll area moves the grid as it scrolls
    case QEvent::Show:
        updateCards();
        break;
    default:
        break;
    }
    return handled;
}

void PromptGrid::updateCards()
{
    const Columns columns = columnsFor(width());
    const int rowHeight = PromptCard::kHeight + kSpacing;
    // What of the grid is in view: the viewport of the scroll area it sits in, else all of it.
    int top = 0;
    int bottom = height();
    if (QWidget *viewport = parentWidget()) {
        // Scrolling gives the grid a negative y. Scrolled by 500 in a viewport 600 high, the view
        // spans 500 to 1100, so rows 2 to 8 are kept, one spare row at each end included.
        top = -y();
        bottom = top + viewport->height();
    }
    const qsizetype firstRow = std::max(0, (top - kPadding) / rowHeight - 1);
    const qsizetype lastRow = std::max(0, (bottom - kPadding) / rowHeight + 1);
    // Capping both bounds at the list size makes the range empty for an empty list, which removes
    // all cards.
    const qsizetype first = std::min(m_templates.size(), firstRow * columns.count);
    const qsizetype end = std::min(m_templates.size(), (lastRow + 1) * columns.count);

    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (it.key() < first || it.key() >= end) {
            // Later: the card may be the one whose click or menu led here.
            it.value()->hide();
            it.value()->deleteLater();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    for (qsizetype i = first; i < end; ++i) {
        PromptCard *card = m_cards.value(i);
        if (!card) {
            card = makeCard(i);
            m_cards.insert(i, card);
        }
        // Kept cards are placed again too, since a new width can change their column and size.
        card->setGeometry(cardGeometry(i, columns));
    }
}

// The handlers capture the position rather than the template, so a reused card reports what it
// currently shows. They check it against the list because a card awaiting deletion can outlive its
// entry.
PromptCard *PromptGrid::makeCard(qsizetype index)
{
    auto *card = new PromptCard(
        m_templates.at(index),
        [this, index] {
            if (index < m_templates.size())
                Q_EMIT activated(m_templates.at(index));
        },
        this);
    if (m_accent.isValid())
        card->setAccent(m_accent);
    card->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(card, &QWidget::customContextMenuRequested, this, [this, card, index](QPoint pos) {
        if (index < m_templates.size())
            Q_EMIT contextMenuRequested(m_templates.at(index), card->mapToGlobal(pos));
    });
    card->show();
    return card;
}
