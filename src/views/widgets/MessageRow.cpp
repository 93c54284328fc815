/*
 * Builds, places and paints one chat message as a user bubble, an assistant card or a tool row,
 * chosen by the role. refreshFace() creates or deletes the child views to match message and
 * settings; layoutFor() then computes rectangles without touching a widget, and the height, the
 * placing of children and the painting are each taken from it, so they agree. Text, dots and
 * attached views are child widgets; bubble, card, logo, header and chips are painted underneath. A
 * change goes refresh first, relayout() after, because the layout asks the children for their
 * heights.
 */
#include "views/widgets/MessageRow.h"

#include "core/ColorHex.h"
#include "core/L10n.h"
#include "core/TextUtil.h"
#include "core/UserDefaults.h"
#include "views/widgets/HeightTransition.h"
#include "views/widgets/Icons.h"
#include "views/widgets/PictureStrip.h"
#include "views/widgets/PlainTextView.h"
#include "views/widgets/ProviderLogo.h"
#include "views/widgets/ToolCallRow.h"
#include "views/widgets/TypingDots.h"
#include "views/widgets/ViewStyle.h"
#include "views/widgets/markdown/MarkdownText.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QResizeEvent>

using namespace Qt::StringLiterals;
using ViewStyle::TextStyle;

namespace {

// User row: a flexible space of at least 80, the row's spacing, then the bubble column.
constexpr int kUserLeadingSpace = 80;
constexpr int kUserRowSpacing = 8;
constexpr int kUserColumnSpacing = 4;
constexpr int kBubbleInsetX = 14;
constexpr int kBubbleInsetY = 10;
constexpr int kCompactUserInset = 4;
constexpr qreal kBubbleRadius = 18;
// Assistant row: the logo, the row's spacing, then the card.
constexpr int kAssistantRowSpacing = 11;
constexpr int kCardInset = 14;
constexpr int kCompactCardInset = 6;
constexpr int kCardSpacing = 6;
constexpr qreal kCardRadius = 14;
constexpr int kHeaderSpacing = 8;
// Kept free above and below the placeholder dots; the trailing dots go without it.
constexpr int kDotsSpace = 4;
// Attachment chips.
constexpr int kChipInsetX = 7;
constexpr int kChipInsetY = 3;
constexpr int kChipSpacing = 4;
constexpr int kChipSymbolGap = 4;

// A missing view and a negative hint, which Qt uses for no preference, both count as 0, and
// layoutFor() gives a view of height 0 no rectangle.
int viewHeight(QWidget *view, int width)
{
    if (!view)
        return 0;
    const int height
        = view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
    return std::max(0, height);
}

int dotsWidth()
{
    return 3 * TypingDots::kDotSize + 2 * TypingDots::kSpacing;
}

QFont chipFont()
{
    return ViewStyle::font(QGuiApplication::font(), TextStyle::caption2);
}

int chipHeight()
{
    return std::max(QFontMetrics(chipFont()).height(), int(Icons::sideFor(10))) + 2 * kChipInsetY;
}

// paintUser() adds these up to right-align the chips and then steps by them, so inset, symbol and
// gap must match what it draws. With a 12-pixel symbol a name 50 wide gives 7 + 12 + 4 + 50 + 7 =
// 80.
int chipWidth(const QString &name)
{
    return kChipInsetX + int(Icons::sideFor(10)) + kChipSymbolGap
        + QFontMetrics(chipFont()).horizontalAdvance(name) + kChipInsetX;
}

QFont providerNameFont()
{
    return ViewStyle::font(QGuiApplication::font(), TextStyle::caption, QFont::DemiBold);
}

// "Show more" / "Show less": a borderless text button in the accent colour.
class CollapseButton : public QAbstractButton {
public:
    explicit CollapseButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        // Reached by Tab but not by a click, so the focus underline shows for keyboard users and
        // not after a press with the mouse.
        setFocusPolicy(Qt::TabFocus);
        setFont(ViewStyle::font(QGuiApplication::font(), TextStyle::caption, QFont::DemiBold));
    }

    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2, metrics.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor color = m_color;
        if (isDown())
            color.setAlphaF(0.6f);
        painter.setPen(color);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus()) {
            painter.setPen(QPen(color, 1));
            painter.drawLine(0, height() - 1, width(), height() - 1);
        }
    }

private:
    QColor m_color;
};

//! The hairline around a reply's card.
QColor cardEdgeColor()
{
    return ViewStyle::faded(QColor(0x8E, 0x8E, 0x93), 0.16);
}

} // namespace

// A role that is neither tool nor user, known or not, is shown as an assistant's.
MessageRow::Face MessageRow::faceFor(const QString &role)
{
    if (role == u"tool")
        return Face::tool;
    if (role == u"user")
        return Face::user;
    return Face::assistant;
}

MessageRow::MessageRow(const ClaudeChatMessage &message, const AIProviderSpec &provider,
    const QUuid &conversationID, bool isStreaming, const Accent &colors, QWidget *parent)
    : QWidget(parent)
    , m_message(message)
    , m_provider(provider)
    , m_conversationID(conversationID)
    , m_isStreaming(isStreaming)
    , m_accent(colors)
    , m_settings(MessageDisplaySettings::read())
    , m_transition(new HeightTransition(this))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // With static contents Qt keeps the pixels already shown when the row grows and exposes just
    // the new area, which suits a reply that grows downwards as it streams in.
    setAttribute(Qt::WA_StaticContents);
    connect(m_transition, &HeightTransition::stepped, this, [this] { relayout(); });
    // This row is the connection's context, so the connection ends with it. Other keys are dropped
    // here, and setDisplaySettings() ignores a read that changed nothing.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (MessageDisplaySettings::isDisplayKey(key))
            setDisplaySettings(MessageDisplaySettings::read());
    });
    // Last, since it creates children from the members set above.
    refreshFace();
}

void MessageRow::setAccent(const Accent &accent)
{
    if (accent == m_accent)
        return;
    m_accent = accent;
    // The cast holds because refreshFace() stores nothing but a CollapseButton in this member; a
    // null stays null.
    if (auto *button = static_cast<CollapseButton *>(m_collapse))
        button->setColor(this->accent());
    if (m_tool)
        m_tool->setAccent(accent);
    m_layer.refresh();
}

MessageRow::~MessageRow() = default;

void MessageRow::setMessage(const ClaudeChatMessage &message)
{
    // Both comparisons need the old message, so they come before it is overwritten.
    const bool sameRole = message.role == m_message.role;
    const bool sameText = sameRole && message.content == m_message.content;
    m_message = message;
    // The same text can still bring new pictures, a like, token counts or sources, which affect
    // the layout or the header but not the text views or dots.
    if (sameText) {
        if (m_tool)
            m_tool->setMessage(m_message);
        refreshPictures();
        relayout();
    } else {
        // The live row's next text: its text views repaint what changed in them, and the row
        // only what its card gained.
        refreshFace(sameRole && m_isStreaming ? Repaint::grownPart : Repaint::all);
    }
    Q_EMIT messageChanged();
}

// No relayout: the header's height comes from the fonts and the name is elided to the room it
// gets, so a new provider changes painting alone. The dots carry their own colour and have to be
// told.
void MessageRow::setProvider(const AIProviderSpec &provider)
{
    m_provider = provider;
    if (m_placeholderDots)
        m_placeholderDots->setColor(colorFromHex(m_provider.brandHex));
    if (m_trailingDots)
        m_trailingDots->setColor(colorFromHex(m_provider.brandHex));
    m_layer.refresh();
}

void MessageRow::setDisplaySettings(const MessageDisplaySettings &settings)
{
    if (settings == m_settings)
        return;
    m_settings = settings;
    refreshFace();
}

void MessageRow::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    // refreshText() shows the cut or full text that refreshContent() has just chosen, so this
    // order matters.
    refreshContent();
    refreshText();
    relayout();
    Q_EMIT expandedChanged(m_expanded);
}

void MessageRow::toggleExpanded()
{
    // Taken before the change, as the transition starts from what is on screen. A hidden row skips
    // the transition and takes its new height at once.
    const int from = height();
    setExpanded(!m_expanded);
    if (isVisible())
        m_transition->start(from);
}

void MessageRow::refreshContent()
{
    const QString &content = m_message.content;
    // Counting characters is needed only past the limits in code units: a text of at most n
    // code units never holds more than n characters.
    m_longContent = !m_isStreaming && content.size() > kCollapseLimit
        && TextUtil::graphemeCount(content) > kCollapseLimit;
    // m_longContent stays true when expanded, so the button can offer the way back; it is m_cut
    // that follows m_expanded.
    m_cut = m_settings.collapseLongMessages && !m_isStreaming && m_longContent && !m_expanded;
    // Cutting by graphemes keeps an emoji or accented letter whole where a cut by code units could
    // split it.
    m_displayContent
        = m_cut ? TextUtil::graphemePrefix(content, kCollapseLimit) + u"\u2026"_s : content;

    // Outside streaming, or at a size that can't exceed the limit, the check is reset;
    // showsPlainText() then follows the Markdown setting alone.
    if (!m_isStreaming || content.size() <= kPlainStreamingLimit) {
        m_overPlainLimit = false;
        m_overLimitText.clear();
    } else if (!(m_overPlainLimit && content.startsWith(m_overLimitText))) {
        // A text that extends one over the limit is over it too: appending never lowers the
        // count of characters.
        m_overPlainLimit = TextUtil::graphemeCount(content) > kPlainStreamingLimit;
        // Remembers the text that went over, so the next longer version matches startsWith() and
        // skips the count. A rewritten text doesn't match and is counted afresh.
        m_overLimitText = m_overPlainLimit ? content : QString();
    }
}

bool MessageRow::showsPlainText() const
{
    return !m_settings.markdownEnabled || m_overPlainLimit;
}

bool MessageRow::showsCollapseButton() const
{
    return m_face == Face::assistant && m_settings.collapseLongMessages && !m_isStreaming
        && m_longContent;
}

QColor MessageRow::accent() const
{
    return m_accent.primaryOn(palette());
}

QColor MessageRow::accentSecondary() const
{
    return m_accent.secondaryOn(palette());
}

QColor MessageRow::textColor() const
{
    if (m_face == Face::user && m_settings.bubbles())
        return Qt::white;
    return palette().color(QPalette::WindowText);
}

void MessageRow::refreshFace(Repaint repaint)
{
    m_face = faceFor(m_message.role);
    if (m_face == Face::tool) {
        // std::exchange() clears the member before the delete runs, so anything reacting to the
        // child's removal finds null and not a dying widget.
        delete std::exchange(m_markdown, nullptr);
        delete std::exchange(m_plain, nullptr);
        delete std::exchange(m_collapse, nullptr);
        delete std::exchange(m_placeholderDots, nullptr);
        delete std::exchange(m_trailingDots, nullptr);
        delete std::exchange(m_pictures, nullptr);
        if (!m_tool) {
            m_tool = new ToolCallRow(m_message, m_accent, this);
            // A child created while its parent is already visible stays hidden until shown, so new
            // views are shown explicitly.
            m_tool->show();
        } else {
            m_tool->setMessage(m_message);
        }
        // The action bar is not offered on a tool row, so a hover left from another face is ended,
        // which also reports it through hoveringChanged().
        setHovering(false);
        relayout();
        return;
    }
    delete std::exchange(m_tool, nullptr);
    refreshContent();
    refreshText();
    refreshPictures();

    if (showsCollapseButton() && !m_collapse) {
        auto *button = new CollapseButton(this);
        button->setColor(accent());
        connect(button, &QAbstractButton::clicked, this, &MessageRow::toggleExpanded);
        m_collapse = button;
        m_collapse->show();
    } else if (!showsCollapseButton()) {
        delete std::exchange(m_collapse, nullptr);
    }
    // refreshText() ran before a new button existed, so its label is set here.
    if (m_collapse)
        m_collapse->setText(L10n::localized(m_expanded ? u"Show less"_s : u"Show more"_s));

    const bool assistant = m_face == Face::assistant;
    // At most one of the two is true: dots stand in for the text while none has come and follow it
    // afterwards.
    const bool placeholder = assistant && m_isStreaming && m_message.content.isEmpty();
    const bool trailing = assistant && m_isStreaming && !m_message.content.isEmpty();
    const QColor brand = colorFromHex(m_provider.brandHex);
    const auto keepDots = [&](TypingDots *&dots, bool wanted) {
        // Dots still wanted are left as they are rather than rebuilt at each piece of text.
        if (wanted && !dots) {
            dots = new TypingDots(brand, this);
            dots->show();
        } else if (!wanted) {
            delete std::exchange(dots, nullptr);
        }
    };
    keepDots(m_placeholderDots, placeholder);
    keepDots(m_trailingDots, trailing);
    relayout(repaint);
}

void MessageRow::refreshText()
{
    if (m_face == Face::tool)
        return;
    if (m_collapse)
        m_collapse->setText(L10n::localized(m_expanded ? u"Show less"_s : u"Show more"_s));
    // An assistant card without text has no text view; a user bubble always has one.
    const bool wanted = m_face == Face::user || !m_message.content.isEmpty();
    if (!wanted) {
        delete std::exchange(m_markdown, nullptr);
        delete std::exchange(m_plain, nullptr);
        return;
    }
    // One text view exists from here on: the other kind is deleted before this one is made, and
    // textHeight() relies on that by asking the first it finds.
    if (showsPlainText()) {
        delete std::exchange(m_markdown, nullptr);
        if (!m_plain) {
            m_plain = new PlainTextView(this);
            m_plain->show();
        }
        m_plain->setTextFont(
            MarkdownTheme::fontOfSize(QGuiApplication::font(), m_settings.fontSize));
        m_plain->setTextColor(textColor());
        m_plain->setAlignment(m_face == Face::user ? Qt::AlignRight : Qt::AlignLeft);
        m_plain->setText(m_displayContent);
    } else {
        delete std::exchange(m_plain, nullptr);
        if (!m_markdown) {
            m_markdown = new MarkdownText(m_displayContent, m_settings.fontSize, textColor(), this);
            m_markdown->show();
        } else {
            // An existing view is updated in place, so a streaming reply isn't rebuilt with each
            // addition.
            m_markdown->setFontSize(m_settings.fontSize);
            m_markdown->setTextColor(textColor());
            m_markdown->setMarkdown(m_displayContent);
        }
    }
}

void MessageRow::refreshPictures()
{
    // A user's own pictures; an assistant's images come through the images view.
    if (m_face != Face::user || m_message.imagePaths.isEmpty()) {
        delete std::exchange(m_pictures, nullptr);
        return;
    }
    if (!m_pictures) {
        m_pictures = new PictureStrip(this);
        m_pictures->show();
    }
    m_pictures->setPaths(m_message.imagePaths);
}

bool MessageRow::actionBarShown() const
{
    if (!m_actionBar || !m_hovering || m_face == Face::tool)
        return false;
    // A reply gets its bar only when it is not streaming; a user's message has no such wait.
    return m_face == Face::user || !m_isStreaming;
}

bool MessageRow::imagesShown() const
{
    return m_images && m_face == Face::assistant && !m_message.imagePaths.isEmpty();
}

bool MessageRow::sourcesShown() const
{
    return m_sources && m_face == Face::assistant && !m_message.sources.isEmpty() && !m_isStreaming;
}

bool MessageRow::infoBarShown() const
{
    // One non-zero token count is enough.
    return m_infoBar && m_face == Face::assistant && m_settings.showInfoBar && !m_isStreaming
        && (m_message.inputTokens > 0 || m_message.outputTokens > 0);
}

int MessageRow::textHeight(int width) const
{
    if (m_markdown)
        return m_markdown->heightForWidth(width);
    if (m_plain)
        return m_plain->heightForWidth(width);
    return 0;
}

MessageRow::Layout MessageRow::layoutFor(int width) const
{
    Layout l;
    if (m_face == Face::tool) {
        l.height = m_tool ? m_tool->heightForWidth(width) : 0;
        return l;
    }
    if (m_face == Face::user) {
        const int columnX = kUserLeadingSpace + kUserRowSpacing;
        // Worked through for a row 600 wide with bubbles: the column starts at 88 and is 512 wide,
        // the text starts at 102 and is 484 wide, and a text 40 high gives a frame 60 high. Very
        // narrow rows stop at a width of 1.
        const int columnWidth = std::max(1, width - columnX);
        int y = 0;
        if (const int height = viewHeight(m_pictures, columnWidth); height > 0) {
            l.pictures = QRect(columnX, 0, columnWidth, height);
            y = height + kUserColumnSpacing;
        }
        if (!m_message.attachmentNames.isEmpty()) {
            // One line of chips however many names there are.
            l.chips = QRect(columnX, y, columnWidth, chipHeight());
            y += l.chips.height() + kUserColumnSpacing;
        }
        const bool bubbles = m_settings.bubbles();
        const int insetX = bubbles ? kBubbleInsetX : kCompactUserInset;
        const int insetY = bubbles ? kBubbleInsetY : kCompactUserInset;
        const int textWidth = std::max(1, columnWidth - 2 * insetX);
        const int text = textHeight(textWidth);
        l.text = QRect(columnX + insetX, y + insetY, textWidth, text);
        l.frame = QRect(columnX, y, columnWidth, text + 2 * insetY);
        y += l.frame.height();
        if (actionBarShown()) {
            // An invalid hint of -1 becomes 0 here. The bar adds to the row's height, so a user
            // row grows while the pointer is over it and shrinks again after.
            const QSize bar = m_actionBar->sizeHint().expandedTo(QSize(0, 0));
            y += kUserColumnSpacing;
            l.actionBar = QRect(width - bar.width(), y, bar.width(), bar.height());
            y += bar.height();
        }
        l.height = y;
        return l;
    }

    const int cardX = kLogoSize + kAssistantRowSpacing;
    const int cardWidth = std::max(1, width - cardX);
    const int inset = m_settings.bubbles() ? kCardInset : kCompactCardInset;
    const int innerX = cardX + inset;
    const int innerWidth = std::max(1, cardWidth - 2 * inset);
    int y = inset;
    bool first = true;
    // Returns the top of the next piece and moves y past it, with spacing before each piece but
    // the first. With bubbles a header 16 high sits at 14 and the next piece at 14 + 16 + 6 = 36.
    // Pieces stack in the order of the calls, and a call made for a piece that isn't shown would
    // leave a gap.
    const auto place = [&](int height) {
        if (!first)
            y += kCardSpacing;
        first = false;
        const int top = y;
        y += height;
        return top;
    };

    int header = std::max(QFontMetrics(providerNameFont()).height(),
        QFontMetrics(ViewStyle::font(QGuiApplication::font(), TextStyle::caption2)).height());
    QSize bar;
    if (actionBarShown()) {
        bar = m_actionBar->sizeHint().expandedTo(QSize(0, 0));
        // On hover the bar shares the header's line, so the card grows only if the bar is taller
        // than the text.
        header = std::max(header, bar.height());
    }
    l.header = QRect(innerX, place(header), innerWidth, header);
    if (actionBarShown())
        l.actionBar = QRect(l.header.right() + 1 - bar.width(),
            l.header.top() + (header - bar.height()) / 2, bar.width(), bar.height());
    if (imagesShown()) {
        if (const int height = viewHeight(m_images, innerWidth); height > 0)
            l.images = QRect(innerX, place(height), innerWidth, height);
    }
    if (!m_message.content.isEmpty()) {
        const int text = textHeight(innerWidth);
        l.text = QRect(innerX, place(text), innerWidth, text);
    } else if (m_isStreaming) {
        const int top = place(TypingDots::kDotSize + 2 * kDotsSpace);
        l.placeholderDots = QRect(innerX, top + kDotsSpace, dotsWidth(), TypingDots::kDotSize);
    }
    if (m_collapse) {
        const QSize size = m_collapse->sizeHint();
        l.collapse = QRect(innerX, place(size.height()), size.width(), size.height());
    }
    if (m_trailingDots)
        l.trailingDots
            = QRect(innerX, place(TypingDots::kDotSize), dotsWidth(), TypingDots::kDotSize);
    if (sourcesShown()) {
        if (const int height = viewHeight(m_sources, innerWidth); height > 0)
            l.sources = QRect(innerX, place(height), innerWidth, height);
    }
    if (infoBarShown()) {
        if (const int height = viewHeight(m_infoBar, innerWidth); height > 0)
            l.infoBar = QRect(innerX, place(height), innerWidth, height);
    }
    y += inset;
    l.frame = QRect(cardX, 0, cardWidth, y);
    // A short card must still leave room for the whole logo beside it.
    l.height = std::max(kLogoSize, y);
    return l;
}

int MessageRow::heightForWidth(int width) const
{
    // During a transition the row reports a height on its way to the full one, while layoutFor()
    // and the children keep the full layout and the row's edge clips them.
    return m_transition->height(layoutFor(width).height);
}

QSize MessageRow::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 640;
    return {width, heightForWidth(width)};
}

QRect MessageRow::contentFrame() const
{
    return layoutFor(width()).frame;
}

QString MessageRow::timeText() const
{
    if (m_face != Face::assistant || m_isStreaming)
        return {};
    // The locale's short time form, without seconds where the locale's form has them (C).
    static const QRegularExpression seconds(u"[:.]ss?"_s);
    const QLocale locale;
    // Takes the separator along with the seconds: HH:mm:ss becomes HH:mm.
    const QString format = locale.timeFormat(QLocale::ShortFormat).remove(seconds);
    return locale.toString(m_message.timestamp.toDateTime().toLocalTime().time(), format);
}

void MessageRow::relayout(Repaint repaint)
{
    updateGeometry();
    // Done at once and not left to resizeEvent(), since a change inside may leave the row's size
    // as it is.
    placeChildren();
    if (repaint == Repaint::all) {
        m_layer.refresh();
        return;
    }
    const QRect frame = layoutFor(width()).frame;
    if (frame == m_paintedFrame)
        return;
    // A moved or widened card differs along its whole length, so a strip at the bottom would not
    // do.
    if (frame.top() != m_paintedFrame.top() || frame.left() != m_paintedFrame.left()
        || frame.width() != m_paintedFrame.width()) {
        m_layer.refresh();
        return;
    }
    // The card grew or shrank at its bottom: its old and new lower corners.
    const int reach = int(kCardRadius) + 8;
    // The strip spans both bottoms with room for corners and edges: from bottom 299 to 319 with a
    // reach of 22 it runs from 277 to 341.
    const int top = std::min(frame.bottom(), m_paintedFrame.bottom()) - reach;
    const int bottom = std::max(frame.bottom(), m_paintedFrame.bottom()) + reach;
    m_layer.refresh(QRect(0, top, width(), bottom - top + 1));
}

void MessageRow::placeChildren()
{
    const Layout l = layoutFor(width());
    if (m_tool) {
        m_tool->setGeometry(0, 0, width(), std::max(l.height, m_tool->heightForWidth(width())));
        return;
    }
    const auto put = [](QWidget *widget, const QRect &frame) {
        if (!widget)
            return;
        // An empty rectangle means the layout left this piece out, so the visibility of these
        // views follows from layoutFor() alone.
        if (frame.isEmpty()) {
            widget->hide();
            return;
        }
        widget->setGeometry(frame);
        widget->show();
    };
    if (m_markdown)
        m_markdown->setGeometry(l.text);
    if (m_plain)
        m_plain->setGeometry(l.text);
    put(m_collapse, l.collapse);
    put(m_placeholderDots, l.placeholderDots);
    put(m_trailingDots, l.trailingDots);
    put(m_actionBar, l.actionBar);
    put(m_images, l.images);
    put(m_pictures, l.pictures);
    put(m_sources, l.sources);
    put(m_infoBar, l.infoBar);
}

void MessageRow::adopt(QWidget *&slot, QWidget *view)
{
    // Without this test, setting the same view again would delete it.
    if (slot == view)
        return;
    delete std::exchange(slot, view);
    if (slot) {
        // The row owns the view from here and deletes it when another takes its slot. hide() keeps
        // it from appearing with the row before relayout() has given it a place.
        slot->setParent(this);
        slot->hide();
    }
    relayout();
}

void MessageRow::setActionBar(QWidget *bar)
{
    adopt(m_actionBar, bar);
}

void MessageRow::setImagesView(QWidget *view)
{
    adopt(m_images, view);
}

void MessageRow::setSourcesView(QWidget *view)
{
    adopt(m_sources, view);
}

void MessageRow::setInfoBarView(QWidget *view)
{
    adopt(m_infoBar, view);
}

void MessageRow::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    // Showing or hiding the bar may change the row's height; listeners are told after the layout
    // is current.
    relayout();
    Q_EMIT hoveringChanged(m_hovering);
}

void MessageRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (m_face != Face::tool)
        setHovering(true);
}

void MessageRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

bool MessageRow::event(QEvent *event)
{
    // A piece inside (a Markdown block, a tool row, an attached view) changed its height; it
    // repaints itself.
    if (event->type() == QEvent::LayoutRequest) {
        // The row places its children by hand, so it has to answer the request itself. relayout()
        // calls updateGeometry(), which passes the request on to the row's parent, so a height
        // change deep inside climbs further up.
        relayout(Repaint::grownPart);
        return true;
    }
    return QWidget::event(event);
}

void MessageRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
    // Static contents: a row that only grew repaints only its new part.
    if (event->size().width() != event->oldSize().width())
        m_layer.refresh();
}

void MessageRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_face != Face::tool) {
        if (m_markdown)
            m_markdown->setTextColor(textColor());
        if (m_plain)
            m_plain->setTextColor(textColor());
    }
}

void MessageRow::paintEvent(QPaintEvent *event)
{
    if (m_face == Face::tool)
        return;
    QPainter painter(this);
    const Layout l = layoutFor(width());
    // relayout() compares against this to find out what a grown card has to repaint.
    m_paintedFrame = l.frame;
    const auto paintKept = [&](const QRect &exposed) {
        m_layer.paint(painter, exposed, [this, &l](QPainter &p, const QRect &area) {
            p.setRenderHint(QPainter::Antialiasing);
            if (m_face == Face::user)
                paintUser(p, l, area);
            else
                paintAssistant(p, l, area);
        });
    };
    const QRect exposed = event->rect();
    const QRect band = plainBand(l);
    // Between its header and its lower corners a reply's card is a flat translucent fill with
    // a hairline at each side (or nothing, without cards), and its lower corners are a small
    // shape that moves at every line of a reply streaming in: both are drawn directly, which
    // costs less than blending kept copies. Only the header part is kept.
    m_layer.setExtent(band.isEmpty() ? QRect() : QRect(0, 0, width(), band.top()));
    paintKept(exposed);
    if (band.isEmpty())
        return;
    const QRect plain = band.intersected(exposed);
    const QRect below = QRect(0, band.bottom() + 1, width(), height()).intersected(exposed);
    if (!below.isEmpty()) {
        painter.save();
        // paintAssistant() draws a rounded card that starts above this area; without the clip its
        // translucent fill would be blended over the band a second time.
        painter.setClipRect(below);
        painter.setRenderHint(QPainter::Antialiasing);
        paintAssistant(painter, l, below);
        painter.restore();
    }
    if (plain.isEmpty() || !m_settings.bubbles())
        return;
    const QRect card(l.frame.left(), plain.top(), l.frame.width(), plain.height());
    ViewStyle::fillUnsplit(
        painter, card.intersected(plain), ViewStyle::ultraThinMaterial(palette()));
    const QColor edge = cardEdgeColor();
    ViewStyle::fillUnsplit(
        painter, QRect(l.frame.left(), plain.top(), 1, plain.height()).intersected(plain), edge);
    ViewStyle::fillUnsplit(
        painter, QRect(l.frame.right(), plain.top(), 1, plain.height()).intersected(plain), edge);
}

QRect MessageRow::plainBand(const Layout &l) const
{
    if (m_face != Face::assistant || l.frame.isEmpty())
        return {};
    // Clear of the logo and its shadow, the header, and the card's rounded corners.
    const int reach = int(kCardRadius) + 2;
    // For a frame ending at 299 the band stops at 283, 16 above the edge. A card too short to
    // clear header and corners gives no band and is painted as one piece.
    const int top = std::max({kLogoSize + 8, l.header.bottom() + 2, l.frame.top() + reach});
    const int bottom = l.frame.bottom() - reach;
    if (bottom < top)
        return {};
    return QRect(0, top, width(), bottom - top + 1);
}

QRectF MessageRow::trimmedTo(const QRectF &shape, const QRect &exposed, qreal radius)
{
    // A reply many screens long: drawing its whole rounded card would rasterise all of it.
    // Edges far outside the exposed part are moved to just outside it, corners and all.
    const qreal margin = radius + 8;
    // A card from 0 to 5000 with rows 2000 to 2099 exposed and a radius of 14 becomes 1978 to
    // 2122. The false corners take up the outer 14 pixels of the 22-pixel margin, so they stay out
    // of view.
    QRectF trimmed = shape;
    trimmed.setTop(std::max(shape.top(), exposed.top() - margin));
    trimmed.setBottom(std::min(shape.bottom(), exposed.bottom() + 1 + margin));
    return trimmed;
}

void MessageRow::paintUser(QPainter &painter, const Layout &l, const QRect &exposed)
{
    const QPalette &pal = palette();
    if (!l.chips.isEmpty()) {
        // Each chip counts its gap, and the last gap is taken off again: widths 80 and 60 give 80
        // + 4 + 60 = 144. The chips end at the column's right edge, so names too long for it run
        // out to the left.
        int total = 0;
        for (const QString &name : m_message.attachmentNames)
            total += chipWidth(name) + kChipSpacing;
        total -= kChipSpacing;
        int x = l.chips.right() + 1 - total;
        const QFontMetrics metrics(chipFont());
        const int side = int(Icons::sideFor(10));
        painter.setFont(chipFont());
        for (const QString &name : m_message.attachmentNames) {
            const int w = chipWidth(name);
            const QRectF chip(x, l.chips.top(), w, l.chips.height());
            painter.setPen(Qt::NoPen);
            painter.setBrush(ViewStyle::faded(ViewStyle::quaternary(pal), 0.6));
            painter.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
            const QColor ink = pal.color(QPalette::WindowText);
            Icons::paint(painter, u"doc.fill"_s,
                QRectF(x + kChipInsetX, chip.center().y() - side / 2.0, side, side), ink);
            painter.setPen(ink);
            painter.drawText(QRectF(x + kChipInsetX + side + kChipSymbolGap, chip.top(),
                                 metrics.horizontalAdvance(name) + 1, chip.height()),
                Qt::AlignLeft | Qt::AlignVCenter, name);
            x += w + kChipSpacing;
        }
    }
    if (m_settings.bubbles()) {
        const QRectF frame = l.frame;
        const QRectF bubble = trimmedTo(frame, exposed, kBubbleRadius);
        ViewStyle::paintShadow(
            painter, bubble, kBubbleRadius, ViewStyle::faded(accent(), 0.25), 6, QPointF(0, 2));
        // Spans the full frame and not the trimmed bubble; otherwise the colours at a given point
        // would shift with the part being painted.
        QLinearGradient gradient(frame.topLeft(), frame.bottomRight());
        gradient.setColorAt(0, accent());
        gradient.setColorAt(1, accentSecondary());
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(bubble, kBubbleRadius, kBubbleRadius);
    }
}

void MessageRow::paintAssistant(QPainter &painter, const Layout &l, const QRect &exposed)
{
    const QPalette &pal = palette();
    const QColor brand = colorFromHex(m_provider.brandHex);
    const QRectF logo(0, 0, kLogoSize, kLogoSize);
    // A reply growing repaints only its lower part: what lies above it is not drawn again.
    if (logo.adjusted(-5, -5, 5, 6).intersects(exposed)) {
        ViewStyle::paintShadow(
            painter, logo, kLogoSize / 2.0, ViewStyle::faded(brand, 0.3), 4, QPointF(0, 1));
        ProviderLogo::paint(painter, logo, m_provider);
    }

    if (m_settings.bubbles()) {
        const QRectF card = trimmedTo(l.frame, exposed, kCardRadius);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ViewStyle::ultraThinMaterial(pal));
        painter.drawRoundedRect(card, kCardRadius, kCardRadius);
        painter.setPen(ViewStyle::hairline(cardEdgeColor()));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel in, so the outline runs inside the card's edge, with the radius reduced to
        // match.
        painter.drawRoundedRect(
            card.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius - 0.5, kCardRadius - 0.5);
    }

    // The pass for the lower corners in paintEvent() ends here.
    if (!l.header.intersects(exposed))
        return;
    // Header: provider name, heart when liked, time when stored.
    qreal x = l.header.left();
    const QFontMetrics nameMetrics(providerNameFont());
    // The bar sits at the header's right end, so the name gives up that width and may be elided
    // sooner on hover.
    const int room
        = std::max(0, l.header.width() - (l.actionBar.isEmpty() ? 0 : l.actionBar.width()));
    const QString name = nameMetrics.elidedText(m_provider.name, Qt::ElideRight, room);
    painter.setFont(providerNameFont());
    painter.setPen(brand);
    const int nameWidth = nameMetrics.horizontalAdvance(name);
    painter.drawText(QRectF(x, l.header.top(), nameWidth + 1, l.header.height()),
        Qt::AlignLeft | Qt::AlignVCenter, name);
    x += nameWidth + kHeaderSpacing;
    if (m_message.liked) {
        const qreal side = Icons::sideFor(10) * 0.85;
        // center() of a QRect rounds to a whole pixel: a height of 15 from 0 gives 7, and the
        // added half restores 7.5.
        Icons::paint(painter, u"heart.fill"_s,
            QRectF(x, l.header.center().y() + 0.5 - side / 2, side, side), ViewStyle::pink(pal));
        x += side + kHeaderSpacing;
    }
    if (const QString time = timeText(); !time.isEmpty()) {
        painter.setFont(ViewStyle::font(QGuiApplication::font(), TextStyle::caption2));
        painter.setPen(ViewStyle::tertiary(pal));
        // A long name can use up the line; the width is then 0 and not negative.
        painter.drawText(
            QRectF(x, l.header.top(), std::max<qreal>(0, l.header.right() - x), l.header.height()),
            Qt::AlignLeft | Qt::AlignVCenter, time);
    }
}
