/*
 * Offers the first waiting memory suggestion in a one-line box and passes the user's answer to
 * MemoryService. The buttons don't change the banner themselves: it reads the list again in
 * refresh when the service reports suggestionsChanged, and also when the theme changes. Each
 * request to show it passes through setVisible, which refuses while nothing waits. The whole
 * sentence is kept in m_fullText and cut anew whenever the label's width changes. The box is
 * painted by the banner around m_row, whose place comes from placeColumn.
 */
#include "views/main/MemoryBanner.h"

#include "services/memory/MemoryService.h"
#include "theme/ThemeManager.h"
#include "views/chat/MessageListView.h"
#include "views/widgets/Icons.h"
#include "views/widgets/SidebarStyle.h"
#include "views/widgets/ViewStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kVerticalMargin = 4;
constexpr double kRadius = 10;

} // namespace

MemoryBanner::MemoryBanner(MemoryService *memory, ThemeManager *theme, QWidget *parent)
    : QWidget(parent)
    , m_memory(memory)
    , m_theme(theme)
{
    setObjectName(u"memoryBanner"_s);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(placeColumn(0));
    m_row = new QWidget(this);
    m_row->setObjectName(u"memoryBannerBox"_s);
    outer->addWidget(m_row);

    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(8);
    auto *bulb = new QLabel(m_row);
    const int symbol = ViewStyle::symbolSize(font());
    bulb->setPixmap(Icons::pixmap(u"lightbulb.fill"_s, symbol, SidebarStyle::yellow()));
    row->addWidget(bulb);

    m_text = new QLabel(m_row);
    m_text->setObjectName(u"suggestionText"_s);
    // The suggestion is shown letter for letter; markup in it is not rendered.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    // Cut to the room left: the buttons always stay visible.
    m_text->setMinimumWidth(40);
    // Ignored makes the layout disregard the text's own length, so a long suggestion can't widen
    // the row, and setting the cut text can't change the width it was cut for.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_text, 1);

    m_keep = new QPushButton(u"Keep"_s, m_row);
    m_keep->setObjectName(u"keepSuggestion"_s);
    m_dismiss = new QPushButton(u"Dismiss"_s, m_row);
    m_dismiss->setObjectName(u"dismissSuggestion"_s);
    for (QPushButton *button : {m_keep, m_dismiss}) {
        button->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
    }
    m_counter = new QLabel(m_row);
    m_counter->setObjectName(u"suggestionCount"_s);
    m_counter->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption2));
    row->addWidget(m_counter);

    // Looks up the suggestion at the time of the click and returns a copy, which stays valid while
    // the service changes its list. Empty when the service is gone or nothing waits.
    const auto shown = [this]() -> std::optional<MemorySuggestion> {
        if (!m_memory || m_memory->suggestions().isEmpty())
            return std::nullopt;
        return m_memory->suggestions().first();
    };
    connect(m_keep, &QPushButton::clicked, this, [this, shown] {
        if (const std::optional<MemorySuggestion> s = shown())
            m_memory->acceptSuggestion(*s);
    });
    connect(m_dismiss, &QPushButton::clicked, this, [this, shown] {
        if (const std::optional<MemorySuggestion> s = shown())
            m_memory->dismissSuggestion(s->id);
    });
    if (memory)
        connect(memory, &MemoryService::suggestionsChanged, this, &MemoryBanner::refresh);
    if (theme) {
        connect(theme, &ThemeManager::themeIDChanged, this, &MemoryBanner::refresh);
        connect(theme, &ThemeManager::customPrimaryHexChanged, this, &MemoryBanner::refresh);
    }
    // The label's width is settled by the layout only later, so the text is cut again on each of
    // its resizes.
    m_text->installEventFilter(this);
    refresh();
}

QMargins MemoryBanner::placeColumn(int width)
{
    // The message list's column at any width of the pane; an odd pixel left over goes to the
    // right margin, as the list leaves it.
    const int column = std::min(MessageListView::kMaxColumnWidth, width);
    // With 5 pixels to spare beside the column, the integer division puts 2 on the left and leaves
    // 3 for the right, each on top of the side inset.
    const int left = (width - column) / 2 + MessageListView::kSideInset;
    // In a pane narrower than both insets the box shrinks to 0 rather than below it; the right
    // margin is kept from going negative in the same way.
    const int box = std::max(0, column - 2 * MessageListView::kSideInset);
    return {left, kVerticalMargin, std::max(0, width - left - box), kVerticalMargin};
}

void MemoryBanner::resizeEvent(QResizeEvent *event)
{
    layout()->setContentsMargins(placeColumn(width()));
    QWidget::resizeEvent(event);
}

bool MemoryBanner::hasSuggestions() const
{
    return m_memory && !m_memory->suggestions().isEmpty();
}

// Hiding always works; showing needs a waiting suggestion. Since show() also comes through here, a
// caller can't bring up an empty banner.
void MemoryBanner::setVisible(bool visible)
{
    QWidget::setVisible(visible && hasSuggestions());
}

void MemoryBanner::refresh()
{
    // Goes by the list alone, so a refresh shows the banner again even if a caller hid it while
    // suggestions wait.
    setVisible(hasSuggestions());
    // Past this point the service exists and the list has a first entry, which first() requires.
    if (!hasSuggestions())
        return;
    const QList<MemorySuggestion> &suggestions = m_memory->suggestions();
    m_fullText = u"Remember: \u201c"_s + suggestions.first().text + u"\u201d"_s;
    elideText();
    // Counts the suggestions behind the shown one: three waiting give "+2". With a single one the
    // label is hidden, so its "+0" isn't seen.
    m_counter->setVisible(suggestions.size() >= 2);
    m_counter->setText(u"+"_s + QString::number(suggestions.size() - 1));
    ViewStyle::setColor(m_counter, ViewStyle::secondary);
    // Applied on each refresh, which is how a new theme or custom colour reaches the button.
    ViewStyle::makeProminent(
        m_keep, m_theme ? m_theme->accent() : palette().color(QPalette::Highlight));
}

void MemoryBanner::elideText()
{
    // Cut from the full text, never from what the label shows, so words come back when the banner
    // widens. The tooltip holds the whole sentence.
    m_text->setText(
        m_text->fontMetrics().elidedText(m_fullText, Qt::ElideRight, std::max(0, m_text->width())));
    m_text->setToolTip(m_fullText);
}

bool MemoryBanner::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches: the event still goes on to the label.
    if (watched == m_text && event->type() == QEvent::Resize)
        elideText();
    return QWidget::eventFilter(watched, event);
}

void MemoryBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel edge sharp and inside the row's bounds.
    const QRectF box = QRectF(m_row->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = SidebarStyle::yellow();
    fill.setAlphaF(0.08f);
    QColor edge = SidebarStyle::yellow();
    edge.setAlphaF(0.3f);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, kRadius, kRadius);
}
