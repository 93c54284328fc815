/*
 * Shows the placeholder of an empty conversation by painting a badge, a heading and a counts line
 * and placing child buttons below them. layoutFor works out all vertical positions from a width,
 * and the painting, the height hint and the chip placement all read it, so they agree. chipRows
 * decides how chips wrap, which makes the height depend on the width. A click on a chip travels
 * through a lambda to suggestionChosen. The accent colour is held once, in the view, and the chips
 * fetch it through a callback when they paint.
 */
#include "views/widgets/WelcomeView.h"

#include "core/L10n.h"
#include "models/AIProviderCatalog.h"
#include "views/widgets/Icons.h"
#include "views/widgets/ViewStyle.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

using namespace Qt::StringLiterals;
using ViewStyle::TextStyle;

namespace {

constexpr int kSpacing = 18;
constexpr int kHeadingSpacing = 4;
constexpr int kBadgeSize = 64;
constexpr int kChipSpacing = 8;
constexpr int kChipInsetX = 12;
constexpr int kChipInsetY = 8;
constexpr int kChipSymbolGap = 6;

// Null-terminated UTF-16 literals, which keep the table constexpr; QString::fromUtf16 finds their
// length by that terminator.
struct Suggestion {
    const char16_t *symbol;
    const char16_t *title;
};

constexpr Suggestion kSuggestions[] = {
    {u"lightbulb.fill", u"Explain a concept"},
    {u"chevron.left.forwardslash.chevron.right", u"Write some code"},
    {u"doc.text.fill", u"Summarize a text"},
    {u"envelope.fill", u"Draft an email"},
};

QFont headingFont()
{
    return ViewStyle::font(QGuiApplication::font(), TextStyle::title2, QFont::Bold);
}

QFont countsFont()
{
    return ViewStyle::font(QGuiApplication::font(), TextStyle::caption);
}

// One suggestion: its symbol in the accent colour and its title, on a translucent capsule.
class SuggestionChip : public QAbstractButton {
public:
    SuggestionChip(const QString &symbol, const QString &title, std::function<QColor()> accent,
        QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(symbol)
        , m_accent(std::move(accent))
    {
        setText(title);
        setFont(ViewStyle::font(QGuiApplication::font(), TextStyle::callout));
        setCursor(Qt::PointingHandCursor);
        // Reached by Tab but not by a click, so clicking a chip does not move focus to it.
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        const int side = int(Icons::sideFor(10));
        // Adds up the same parts paintEvent draws: inset, symbol, gap, text, inset. With a 12
        // pixel symbol and a 100 pixel title the width is 12 + 12 + 6 + 100 + 12 = 142. A change
        // here needs the matching change in the drawing offsets.
        return {
            kChipInsetX + side + kChipSymbolGap + metrics.horizontalAdvance(text()) + kChipInsetX,
            kChipInsetY + std::max(metrics.height(), side) + kChipInsetY};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = palette();
        // Half a pixel in on each side, so the one outline serves both the fill and a thin stroke
        // that stays inside the widget.
        const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = capsule.height() / 2;
        painter.setPen(Qt::NoPen);
        // Pressed wins over hovered. Hovering only makes the resting fill more opaque, capped at
        // 1: an alpha of 0.5 becomes 0.75, and 0.9 becomes 1.
        QColor fill = ViewStyle::ultraThinMaterial(pal);
        if (isDown())
            fill = ViewStyle::quaternary(pal);
        else if (underMouse())
            fill.setAlphaF(std::min(1.0f, fill.alphaF() + 0.25f));
        painter.setBrush(fill);
        painter.drawRoundedRect(capsule, radius, radius);
        // Keyboard focus shows only here, as an outline in the accent colour.
        painter.setPen(ViewStyle::hairline(hasFocus() ? m_accent() : ViewStyle::quaternary(pal)));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(capsule, radius, radius);

        const int side = int(Icons::sideFor(10));
        Icons::paint(painter, m_symbol, QRectF(kChipInsetX, (height() - side) / 2.0, side, side),
            m_accent());
        painter.setPen(pal.color(QPalette::WindowText));
        painter.setFont(font());
        // At the hinted width this leaves the title its measured advance plus one pixel of slack.
        painter.drawText(QRectF(kChipInsetX + side + kChipSymbolGap, 0,
                             width() - kChipInsetX * 2 - side - kChipSymbolGap + 1, height()),
            Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QString m_symbol;
    std::function<QColor()> m_accent;
};

} // namespace

WelcomeView::WelcomeView(const Accent &colors, QWidget *parent)
    : QWidget(parent)
    , m_accent(colors)
{
    // The chips wrap, so a narrower view can be taller; the flag tells layouts that height follows
    // width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const QStringList titles = suggestionTitles();
    // suggestionTitles keeps the order of kSuggestions, so one index finds both the symbol and its
    // title.
    for (qsizetype i = 0; i < titles.size(); ++i) {
        // The chip asks for the accent at each paint instead of keeping a copy, so it follows both
        // setAccent and the palette. Capturing the view is sound because the view is the chip's
        // parent and outlives its painting.
        auto *chip = new SuggestionChip(
            QString::fromUtf16(kSuggestions[i].symbol), titles[i], [this] { return accent(); },
            this);
        // Copied into the lambda, since the list of titles is gone once the constructor returns.
        const QString title = titles[i];
        connect(chip, &QAbstractButton::clicked, this,
            [this, title] { Q_EMIT suggestionChosen(title + u": "_s); });
        m_chips << chip;
    }
}

void WelcomeView::setAccent(const Accent &accent)
{
    if (accent == m_accent)
        return;
    m_accent = accent;
    update();
    for (QAbstractButton *chip : std::as_const(m_chips))
        chip->update();
}

QStringList WelcomeView::suggestionTitles()
{
    QStringList titles;
    for (const Suggestion &suggestion : kSuggestions)
        titles << L10n::localized(QString::fromUtf16(suggestion.title));
    return titles;
}

QString WelcomeView::countsText()
{
    const QList<AIProviderSpec> providers = AIProviderCatalog::allProviders();
    qsizetype models = 0;
    for (const AIProviderSpec &provider : providers)
        models += provider.models.size();
    return QString::number(providers.size()) + u" providers \u00b7 "_s + QString::number(models)
        + u" models"_s;
}

QColor WelcomeView::accent() const
{
    return m_accent.primaryOn(palette());
}

QColor WelcomeView::accentSecondary() const
{
    return m_accent.secondaryOn(palette());
}

// Stacks the parts from kTopSpace down. At width 640 the badge lies at x = (640 - 64) / 2 = 288
// and y = 70, and the heading starts at 70 + 64 + 18 = 152.
WelcomeView::Layout WelcomeView::layoutFor(int width) const
{
    Layout l;
    qreal y = kTopSpace;
    l.badge = QRectF((width - kBadgeSize) / 2.0, y, kBadgeSize, kBadgeSize);
    y += kBadgeSize + kSpacing;
    const int heading = QFontMetrics(headingFont()).height();
    l.heading = QRectF(0, y, width, heading);
    y += heading + kHeadingSpacing;
    const int counts = QFontMetrics(countsFont()).height();
    l.counts = QRectF(0, y, width, counts);
    y += counts + kSpacing;
    l.chipsTop = int(y);
    int chips = 0;
    // The tallest chip sets the height of every row.
    for (const QAbstractButton *chip : m_chips)
        chips = std::max(chips, chip->sizeHint().height());
    const auto rows = int(chipRows(width).size());
    l.chipHeight = chips;
    // Gaps lie only between rows: two rows of 32 pixels add 2 * 32 + 8 = 72. Nothing is added
    // below the last row.
    l.height = int(y) + rows * chips + (rows - 1) * kChipSpacing;
    return l;
}

QList<QList<QAbstractButton *>> WelcomeView::chipRows(int width) const
{
    // One row where the chips fit side by side; in a narrow list (beside the canvas) they go on
    // over as many rows as they need rather than past its edges.
    QList<QList<QAbstractButton *>> rows {{}};
    int used = 0;
    for (QAbstractButton *chip : m_chips) {
        const int chipWidth = chip->sizeHint().width();
        // A chip wider than the view still gets a row, because an empty row takes any chip. With
        // chips of 140 at width 300, two fit (140 + 8 + 140 = 288) and the third would reach 436,
        // so it starts a new row.
        if (!rows.last().isEmpty() && used + kChipSpacing + chipWidth > width) {
            rows.append(QList<QAbstractButton *>());
            used = 0;
        }
        used += (rows.last().isEmpty() ? 0 : kChipSpacing) + chipWidth;
        rows.last().append(chip);
    }
    return rows;
}

int WelcomeView::heightForWidth(int width) const
{
    return layoutFor(width).height;
}

QSize WelcomeView::sizeHint() const
{
    // Before the view has a width, 640 stands in for it, so the height is still worked out for a
    // real row arrangement.
    const int width = this->width() > 0 ? this->width() : 640;
    return {width, heightForWidth(width)};
}

void WelcomeView::placeChips()
{
    const Layout l = layoutFor(width());
    int y = l.chipsTop;
    for (const QList<QAbstractButton *> &row : chipRows(width())) {
        // Starts one gap below zero to cancel the gap added after the last chip: two chips of 140
        // give -8 + 148 + 148 = 288, centred at x = 6 in a width of 300.
        int total = -kChipSpacing;
        for (const QAbstractButton *chip : row)
            total += chip->sizeHint().width() + kChipSpacing;
        int x = (width() - total) / 2;
        for (QAbstractButton *chip : row) {
            const QSize size = chip->sizeHint();
            chip->setGeometry(x, y, size.width(), size.height());
            x += size.width() + kChipSpacing;
        }
        y += l.chipHeight + kChipSpacing;
    }
}

void WelcomeView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChips();
}

void WelcomeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const Layout l = layoutFor(width());

    // Painted first, so that the badge covers the middle of its shadow.
    ViewStyle::paintShadow(
        painter, l.badge, kBadgeSize / 2.0, ViewStyle::faded(accent(), 0.35), 16, QPointF(0, 5));
    QLinearGradient gradient(l.badge.topLeft(), l.badge.bottomRight());
    gradient.setColorAt(0, accent());
    gradient.setColorAt(1, accentSecondary());
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(l.badge);
    const qreal side = Icons::sideFor(28);
    Icons::paint(painter, u"sparkles"_s,
        QRectF(l.badge.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), Qt::white);

    painter.setFont(headingFont());
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(l.heading, Qt::AlignCenter, L10n::localized(u"What can I help with?"_s));
    painter.setFont(countsFont());
    painter.setPen(ViewStyle::secondary(pal));
    // Counted at each paint, so a repaint is enough to show a changed provider list.
    painter.drawText(l.counts, Qt::AlignCenter, countsText());
}
