/*
 * Paints a list of remembered facts as rows in one widget, each with a symbol, wrapped text, a
 * caption line and three buttons, and turns clicks and keys on those buttons into one signal. Row
 * heights are measured once per width and kept in a small cache of layouts; painting, hit testing
 * and the size hints all read their geometry from it. Mouse and keyboard both end in the same
 * press step, which emits the fact's id and the button, and the rows change only when the owner
 * passes items in again. Whatever alters rows, text or font has to refresh the cached layouts
 * before geometry is asked for again.
 */
#include "views/settings/MemoryRowList.h"

#include "core/L10n.h"
#include "views/settings/MemorySettingsView.h"
#include "views/widgets/Icons.h"
#include "views/widgets/ViewStyle.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolTip>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMargin = 2; // above and below a row
constexpr int kSpacing = 8; // between the symbol, the texts and each button
constexpr int kSymbolWidth = 18;
constexpr int kLineSpacing = 2; // between the text and the line under it
// The order is the order on screen from left to right, and the Left and Right keys step through
// it.
constexpr std::array kButtons {
    MemoryRowList::Button::pin, MemoryRowList::Button::edit, MemoryRowList::Button::remove};
// Measuring and painting share these flags; if they differed, the text could wrap into more lines
// than its row has room for.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
// Room around each button for the keyboard's focus ring.
constexpr int kRing = 3;
// A parent layout may ask for the height at several widths in one pass, so a few are kept instead
// of only the current one.
constexpr size_t kKeptLayouts = 4;

QString pinHelp(bool pinned)
{
    return L10n::localized(
        pinned ? u"Unpin (always injected when pinned)"_s : u"Pin (always inject)"_s);
}

} // namespace

// The colour function is called with the current palette whenever a profile row is painted, so its
// result follows a palette change. The height-for-width flag is what makes a parent layout ask for
// the wrapped height.
MemoryRowList::MemoryRowList(ProfileColor profileColor, QWidget *parent)
    : QWidget(parent)
    , m_profileColor(std::move(profileColor))
{
    setObjectName(u"memoryRows"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::StrongFocus);
}

// Replaces all rows. Layouts are indexed by row, so they are dropped together with the old rows
// and made again on the next request.
void MemoryRowList::setItems(QList<MemoryItem> items)
{
    m_rows.clear();
    m_rows.reserve(size_t(items.size()));
    for (MemoryItem &item : items)
        m_rows.push_back({std::move(item), {}});
    // A button held down during the replacement is forgotten, so its release can't act on another
    // fact that now has the same row number.
    m_pressed = {};
    // The keyboard stays on the same place: after a delete, on the fact that moved up into it.
    if (m_rows.empty())
        m_current = {};
    else if (m_current.row >= count())
        m_current.row = count() - 1;
    m_layouts.clear();
    updateGeometry();
    update();
}

// Updates one row in place, without measuring the others. A new pin state or kind needs just a
// repaint of the row; a new text is measured again in each kept layout, because those layouts stay
// in use. An index out of range is ignored.
void MemoryRowList::setItem(qsizetype row, const MemoryItem &item)
{
    if (row < 0 || row >= count())
        return;
    Row &shown = m_rows[size_t(row)];
    const bool remeasure = shown.item.text != item.text;
    shown.item = item;
    // An empty caption makes the next paint build it again from the new item.
    shown.meta.clear();
    bool moved = false;
    if (remeasure) {
        for (Layout &kept : m_layouts) {
            int &height = kept.heights[size_t(row)];
            const int before = height;
            height = measure(shown, Metrics(*this, kept.width));
            if (height == before)
                continue;
            placeFrom(kept, row);
            // Only a change at the width on display shifts what is on screen; the other layouts
            // are merely kept correct for later.
            moved = moved || kept.width == width();
        }
    }
    if (!moved) {
        update(rowRect(row));
        return;
    }
    updateGeometry();
    // The rows below have moved too, so everything from this row's top downwards is repainted. The
    // top itself is unchanged, as only later rows shift.
    update(QRect(0, rowRect(row).top(), width(), height()));
}

QRect MemoryRowList::rowRect(qsizetype row) const
{
    if (row < 0 || row >= count())
        return {};
    const Layout &shown = layout(width());
    return QRect(0, shown.tops[size_t(row)], width(), shown.heights[size_t(row)]);
}

// Places buttons from the right edge inwards, leaving room there for the focus ring. With a width
// of 400 and a symbol of 16, the right edges are 349 for pin, 373 for edit and 397 for remove. An
// invalid row gives an empty rectangle.
QRect MemoryRowList::buttonRect(qsizetype row, Button button) const
{
    const QRect box = rowRect(row);
    if (box.isEmpty())
        return {};
    const int size = symbol();
    const int index = int(std::find(kButtons.begin(), kButtons.end(), button) - kButtons.begin());
    const int right
        = box.right() + 1 - kRing - (int(kButtons.size()) - 1 - index) * (size + kSpacing);
    return QRect(right - size, box.top() + kMargin, size, size);
}

int MemoryRowList::heightForWidth(int width) const
{
    // The last entry of the tops is the bottom of the last row, or 0 for an empty list.
    return layout(width).tops.back();
}

QSize MemoryRowList::sizeHint() const
{
    // Before the widget has a width, 400 stands in, so that wrapped text gets a plausible height.
    const int shownWidth = width() > 0 ? width() : 400;
    return {shownWidth, heightForWidth(shownWidth)};
}

int MemoryRowList::symbol() const
{
    return ViewStyle::symbolSize(font());
}

// The width left for text between the symbol and the buttons, at least 1. With a width of 400 and
// a symbol of 16 it is 400 - 18 - 8 - 75 = 299, so the text ends 8 pixels before the pin button.
int MemoryRowList::textWidth(int width) const
{
    const int buttons = int(kButtons.size()) * (symbol() + kSpacing) + kRing;
    return std::max(1, width - kSymbolWidth - kSpacing - buttons);
}

// Holds what is the same for every row at one width, so fonts and their metrics are set up once
// per pass and not once per row.
MemoryRowList::Metrics::Metrics(const MemoryRowList &list, int width)
    : text(ViewStyle::font(list.font(), ViewStyle::TextStyle::callout))
    , metaHeight(
          QFontMetrics(ViewStyle::font(list.font(), ViewStyle::TextStyle::caption2)).height())
    , symbol(list.symbol())
    , available(list.textWidth(width))
{
}

int MemoryRowList::measure(const Row &row, const Metrics &metrics) const
{
    ++m_measured;
    const QString &text = row.item.text;
    // Most facts fit on one line: no need to lay the text out.
    const bool oneLine
        = !text.contains(u'\n') && metrics.text.horizontalAdvance(text) <= metrics.available;
    // The very tall rectangle leaves the height open, so the result is that of the wrapped text.
    const int textHeight = oneLine
        ? metrics.text.height()
        : metrics.text.boundingRect(QRect(0, 0, metrics.available, 1 << 24), kTextFlags, text)
              .height();
    // With a text of 16, a caption of 12 and a symbol of 16, the row is 2 + max(16, 30) + 2 = 34
    // high. Painting subtracts the same parts again, so both places must change together.
    return kMargin + std::max(metrics.symbol, textHeight + kLineSpacing + metrics.metaHeight)
        + kMargin;
}

// Returns the layout for a width, measuring all rows if it isn't kept. The latest one used moves
// to the front, so the one dropped at the limit is the one unused for longest. The reference holds
// only until a call with another width, which may reorder or replace the entries.
const MemoryRowList::Layout &MemoryRowList::layout(int width) const
{
    const auto found = std::find_if(m_layouts.begin(), m_layouts.end(),
        [width](const Layout &kept) { return kept.width == width; });
    if (found != m_layouts.end()) {
        std::rotate(m_layouts.begin(), found, found + 1);
        return m_layouts.front();
    }
    Layout made;
    made.width = width;
    made.heights.reserve(m_rows.size());
    const Metrics metrics(*this, width);
    for (const Row &row : m_rows)
        made.heights.push_back(measure(row, metrics));
    // One entry more than there are rows: the first is 0 and the last is the total height.
    made.tops.assign(m_rows.size() + 1, 0);
    placeFrom(made, 0);
    if (m_layouts.size() == kKeptLayouts)
        m_layouts.pop_back();
    m_layouts.insert(m_layouts.begin(), std::move(made));
    return m_layouts.front();
}

// Makes the tops a running sum of the heights, starting after the given row, whose own top must
// already be right. Heights of 30 and 44 give tops of 0, 30 and 74.
void MemoryRowList::placeFrom(Layout &layout, qsizetype from)
{
    for (size_t r = size_t(from); r < layout.heights.size(); ++r)
        layout.tops[r + 1] = layout.tops[r] + layout.heights[r];
}

qsizetype MemoryRowList::rowAt(int y) const
{
    const std::vector<int> &tops = layout(width()).tops;
    if (m_rows.empty() || y < 0 || y >= tops.back())
        return -1;
    // Finds the first top beyond y and steps back one. With tops of 0, 30 and 74, y = 29 gives row
    // 0 and y = 30 gives row 1.
    return qsizetype(std::upper_bound(tops.begin(), tops.end(), y) - tops.begin()) - 1;
}

// Only buttons count as hits; a point on the text, the symbol or a gap gives a hit without a row.
MemoryRowList::Hit MemoryRowList::hitAt(QPoint point) const
{
    const qsizetype row = rowAt(point.y());
    for (const Button button : kButtons)
        if (row >= 0 && buttonRect(row, button).contains(point))
            return {row, button};
    return {};
}

bool MemoryRowList::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const Hit hit = hitAt(help->pos());
        if (hit.row >= 0 && hit.button == Button::pin)
            QToolTip::showText(help->globalPos(), pinHelp(item(hit.row).pinned), this,
                buttonRect(hit.row, hit.button));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void MemoryRowList::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_layouts.clear();
        updateGeometry();
    }
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        update();
}

void MemoryRowList::paintEvent(QPaintEvent *event)
{
    // This reference stays valid while rows are painted, because they ask for the same width,
    // which is already at the front of the cache.
    const std::vector<int> &tops = layout(width()).tops;
    QPainter painter(this);
    const QRect exposed = event->rect();
    // Painting starts at the row that contains the top of the exposed area and stops past its
    // bottom, so a long list costs only its visible rows. The total at the end is left out of the
    // search, as no row starts there.
    const auto after = std::upper_bound(tops.begin(), tops.end() - 1, exposed.top());
    for (qsizetype row = std::max<qsizetype>(0, (after - tops.begin()) - 1);
         row < count() && tops[size_t(row)] <= exposed.bottom(); ++row)
        paintRow(painter, row);
    if (hasFocus() && m_current.row >= 0 && ringRect(m_current).intersects(exposed)) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(ringRect(m_current)).adjusted(1, 1, -1, -1), 4, 4);
    }
}

QRect MemoryRowList::ringRect(const Hit &hit) const
{
    return buttonRect(hit.row, hit.button).adjusted(-kRing, -kRing, kRing, kRing);
}

void MemoryRowList::setCurrent(Hit hit)
{
    if (hit.row < 0 || hit.row >= count())
        return;
    // The ring is repainted at the old place and at the new one, otherwise the old ring would stay
    // on screen.
    update(ringRect(m_current));
    m_current = hit;
    update(ringRect(m_current));
    reveal(rowRect(hit.row).united(ringRect(hit)));
}

// Scrolls the nearest enclosing scroll area that holds this list. The margins are half the area
// plus 8, so making its centre visible brings the whole area into view if it fits.
void MemoryRowList::reveal(const QRect &area)
{
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        auto *scroll = qobject_cast<QScrollArea *>(up);
        if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(this))
            continue;
        const QPoint centre = mapTo(scroll->widget(), area.center());
        scroll->ensureVisible(centre.x(), centre.y(), area.width() / 2 + 8, area.height() / 2 + 8);
        return;
    }
}

void MemoryRowList::press(const Hit &hit)
{
    if (hit.row < 0 || hit.row >= count())
        return;
    // Last: the pane may change the rows in answer.
    const QUuid id = item(hit.row).id;
    Q_EMIT activated(id, hit.button);
}

void MemoryRowList::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    if (m_current.row < 0 && count() > 0)
        m_current = {0, Button::pin};
    if (m_current.row >= 0) {
        update(ringRect(m_current));
        // Only focus arriving by Tab scrolls; after a click or a window switch the view stays
        // where it was.
        if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
            reveal(rowRect(m_current.row));
    }
}

void MemoryRowList::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    if (m_current.row >= 0)
        update(ringRect(m_current));
}

// Arrows, Home and End move the current button and stop at the edges. Space and Enter press it,
// while Delete and Backspace press remove whichever button is current. Other keys go to the base
// class.
void MemoryRowList::keyPressEvent(QKeyEvent *event)
{
    if (m_rows.empty() || m_current.row < 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int button
        = int(std::find(kButtons.begin(), kButtons.end(), m_current.button) - kButtons.begin());
    const qsizetype last = count() - 1;
    Hit next = m_current;
    switch (event->key()) {
    case Qt::Key_Up:
        next.row = std::max<qsizetype>(0, next.row - 1);
        break;
    case Qt::Key_Down:
        next.row = std::min(last, next.row + 1);
        break;
    case Qt::Key_Home:
        next.row = 0;
        break;
    case Qt::Key_End:
        next.row = last;
        break;
    case Qt::Key_Left:
        next.button = kButtons[size_t(std::max(0, button - 1))];
        break;
    case Qt::Key_Right:
        next.button = kButtons[size_t(std::min(int(kButtons.size()) - 1, button + 1))];
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->isAutoRepeat())
            return;
        press(m_current);
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // The current place stays put after a delete, so a held key would otherwise remove one
        // fact after another.
        if (event->isAutoRepeat())
            return;
        press({m_current.row, Button::remove});
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    setCurrent(next);
}

void MemoryRowList::paintRow(QPainter &painter, qsizetype row) const
{
    const Row &shown = m_rows[size_t(row)];
    const QRect box = rowRect(row);
    const QPalette &palette = this->palette();
    const int size = symbol();

    const QColor kindColor = shown.item.kind == MemoryKind::profile ? m_profileColor(palette)
                                                                    : ViewStyle::secondary(palette);
    const QRect symbolBox(box.left() + (kSymbolWidth - size) / 2, box.top() + kMargin, size, size);
    painter.drawPixmap(
        symbolBox, Icons::pixmap(MemoryPaneRules::symbol(shown.item.kind), size, kindColor));

    const QFont textFont = ViewStyle::font(font(), ViewStyle::TextStyle::callout);
    const QFont metaFont = ViewStyle::font(font(), ViewStyle::TextStyle::caption2);
    const int left = box.left() + kSymbolWidth + kSpacing;
    const int available = textWidth(box.width());
    // Recovers the text's height from the measured row, so the text needn't be laid out again: a
    // row of 34 with a caption of 12 gives 34 - 4 - 2 - 12 = 16.
    const int textHeight
        = box.height() - 2 * kMargin - kLineSpacing - QFontMetrics(metaFont).height();
    painter.setFont(textFont);
    painter.setPen(palette.color(QPalette::WindowText));
    painter.drawText(QRect(left, box.top() + kMargin, available, std::max(textHeight, 0)),
        kTextFlags, shown.item.text);
    painter.setFont(metaFont);
    painter.setPen(ViewStyle::tertiary(palette));
    const QFontMetrics meta(metaFont);
    const int metaTop = box.top() + kMargin + std::max(textHeight, 0) + kLineSpacing;
    // The caption is built on the first paint and kept until the item changes, so rows never
    // scrolled into view don't need one.
    if (shown.meta.isEmpty())
        shown.meta = MemoryPaneRules::metaLine(shown.item);
    painter.drawText(QRect(left, metaTop, available, meta.height()), Qt::AlignLeft | Qt::AlignTop,
        meta.elidedText(shown.meta, Qt::ElideRight, available));

    for (const Button button : kButtons) {
        QString name = button == Button::edit ? u"pencil"_s : u"trash"_s;
        QColor color = ViewStyle::secondary(palette);
        if (button == Button::pin) {
            name = shown.item.pinned ? u"pin.fill"_s : u"pin"_s;
            if (shown.item.pinned)
                color = ViewStyle::orange(palette);
        }
        if (m_pressed == Hit {row, button})
            color.setAlphaF(color.alphaF() * 0.6f);
        painter.drawPixmap(buttonRect(row, button), Icons::pixmap(name, size, color));
    }
}

void MemoryRowList::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = hitAt(event->position().toPoint());
    if (m_pressed.row >= 0) {
        update(buttonRect(m_pressed.row, m_pressed.button));
        setCurrent(m_pressed);
    }
}

// A press counts only if the release lands on the same button of the same row; dragging away
// cancels it.
void MemoryRowList::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_pressed.row < 0) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const Hit pressed = m_pressed;
    // Cleared before the signal goes out, so the button no longer paints as pressed and a receiver
    // that changes the rows finds no press pending.
    m_pressed = {};
    update(buttonRect(pressed.row, pressed.button));
    if (hitAt(event->position().toPoint()) != pressed)
        return;
    press(pressed);
}
