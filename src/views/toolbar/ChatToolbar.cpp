/*
 * Builds the bar's widgets once and from then on only updates them. Service signals, palette
 * changes and the language setting lead to refresh(), which reads the selected conversation and
 * updates menus, status, buttons and finally widths. refreshStatus() works out the pill's text and
 * two widths, the wanted and the least, and fitLabels() uses both to decide which menu names stay
 * and how far the status area shrinks. Clicks go out to the services or the link callbacks, and
 * the bar follows through the connected signals, except for the canvas button, which refreshes
 * directly.
 */
#include "views/toolbar/ChatToolbar.h"

#include "core/ColorHex.h"
#include "core/L10n.h"
#include "core/Saturating.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "services/agents/AgentService.h"
#include "services/chat/LiveTurn.h"
#include "services/images/ImageGenService.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "services/web/WebToolsService.h"
#include "theme/ThemeManager.h"
#include "views/toolbar/MenuCapsule.h"
#include "views/toolbar/TemperaturePopover.h"
#include "views/widgets/EmojiLabel.h"
#include "views/widgets/ProgressSpinner.h"
#include "views/widgets/ProviderLogo.h"
#include "views/widgets/RoundSymbolButton.h"
#include "views/widgets/ViewStyle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr int kIconFrame = 28;
// Shared by every button made with plainButton(), whatever its frame (28, 26, 24 or 18), so the
// symbols keep one size.
constexpr int kIconSymbol = 15;

QLabel *label(const QFont &font, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // QLabel otherwise detects rich text by itself, and a name or status containing tags would be
    // rendered as markup.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    return l;
}

//! A plain symbol button of the bar's right side.
RoundSymbolButton *plainButton(const QString &name, int frame, QWidget *parent)
{
    auto *button = new RoundSymbolButton(frame, kIconSymbol, parent);
    button->setObjectName(name);
    return button;
}

//! `widget` keeps its room in the row while hidden.
void keepRoomWhenHidden(QWidget *widget)
{
    // sizePolicy() returns a copy, so the change takes effect only once it is set back.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

} // namespace

// Creates the widgets, then the menus, the row and the connections, and ends with refresh(), which
// needs the widgets to exist. A service pointer may be null; its signals are then not connected,
// and the methods below test for it again at each use.
ChatToolbar::ChatToolbar(const AppServices &services, Links links, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_links(std::move(links))
{
    setObjectName(u"chatToolbar"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(8);

    const QFont callout = ViewStyle::font(font(), ViewStyle::TextStyle::callout);
    // Used as both frame and symbol size of the model and agent symbols, so they match the caption
    // text and add no frame wider than the symbol.
    const int captionSymbol
        = ViewStyle::symbolSize(ViewStyle::font(font(), ViewStyle::TextStyle::caption));

    m_provider = new MenuCapsule(7, this);
    m_provider->setObjectName(u"providerMenu"_s);
    m_providerLogo = new ProviderLogo(AIProviderCatalog::cloud().first(), 22);
    m_provider->addContent(m_providerLogo);
    m_providerName
        = label(ViewStyle::font(font(), ViewStyle::TextStyle::callout, QFont::DemiBold), nullptr);
    m_provider->addContent(m_providerName);

    m_model = new MenuCapsule(6, this);
    m_model->setObjectName(u"modelMenu"_s);
    m_modelSymbol = new RoundSymbolButton(captionSymbol, captionSymbol);
    m_modelSymbol->setSymbol(u"cpu"_s);
    m_model->addContent(m_modelSymbol);
    m_modelName = label(callout, nullptr);
    m_model->addContent(m_modelName);

    m_agent = new MenuCapsule(5, this);
    m_agent->setObjectName(u"agentMenu"_s);
    m_agent->setToolTip(L10n::localized(u"Run this conversation through an agent"_s));
    m_agentSymbol = new RoundSymbolButton(captionSymbol, captionSymbol);
    m_agentSymbol->setSymbol(u"gearshape.2.fill"_s);
    m_agent->addContent(m_agentSymbol);
    m_agentName = label(callout, nullptr);
    m_agent->addContent(m_agentName);

    m_occupation = new MenuCapsule(5, this);
    m_occupation->setObjectName(u"occupationMenu"_s);
    m_occupation->setToolTip(L10n::localized(u"AI Occupation"_s));
    m_occupationEmoji
        = new EmojiLabel(u"\U0001F9E0"_s, ViewStyle::font(font(), ViewStyle::TextStyle::body));
    m_occupation->addContent(m_occupationEmoji);
    m_occupationName = label(callout, nullptr);
    m_occupation->addContent(m_occupationName);

    m_style = plainButton(u"styleButton"_s, kIconFrame, this);
    // The header gives this pointer no default, so it is set before anything can read it;
    // m_exportMenu is treated the same way.
    m_styleMenu = nullptr;
    m_temperature = plainButton(u"temperatureButton"_s, kIconFrame, this);
    m_temperature->setSymbol(u"thermometer.medium"_s);
    connect(m_temperature, &QAbstractButton::clicked, this, &ChatToolbar::toggleTemperature);

    m_status = new QWidget(this);
    m_status->setObjectName(u"statusArea"_s);
    auto *statusRow = new QHBoxLayout(m_status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(5);
    m_spinner = new ProgressSpinner(14, m_status);
    m_statusLabel = label(ViewStyle::font(font(), ViewStyle::TextStyle::caption), m_status);
    m_statusLabel->setObjectName(u"statusText"_s);
    m_agentStop = plainButton(u"agentStopButton"_s, 18, m_status);
    m_agentStop->setSymbol(u"stop.circle.fill"_s);
    // The service is looked up at each click, since there may be none.
    connect(m_agentStop, &QAbstractButton::clicked, this, [this] {
        if (m_services.agentService)
            m_services.agentService->stop();
    });
    m_cost = label(ViewStyle::font(font(), ViewStyle::TextStyle::caption), m_status);
    m_cost->setObjectName(u"costText"_s);
    // The area keeps the room of the widest pill whatever it shows (see refreshStatus): what
    // it holds sits at its trailing edge, beside the buttons.
    statusRow->addStretch(1);
    statusRow->addWidget(m_spinner);
    statusRow->addWidget(m_statusLabel);
    statusRow->addWidget(m_agentStop);
    statusRow->addWidget(m_cost);
    // Without this, hiding the area would free its width in the row, and menu names could reappear
    // each time work ends.
    keepRoomWhenHidden(m_status);

    m_canvas = plainButton(u"canvasButton"_s, 26, this);
    m_canvas->setSymbol(u"square.split.2x1"_s);
    m_canvas->setToolTip(L10n::localized(u"Canvas \u2014 editable artifacts"_s));
    connect(m_canvas, &QAbstractButton::clicked, this, [this] {
        // Either callback may be empty, and calling an empty std::function throws
        // std::bad_function_call.
        if (m_links.canvas && m_links.canvas->isOpen && m_links.canvas->setOpen)
            m_links.canvas->setOpen(!m_links.canvas->isOpen());
        // The link is made of plain callbacks without a signal, so the click has to update the
        // button's tint itself.
        refresh();
    });
    m_memory = plainButton(u"memoryButton"_s, 24, this);
    connect(m_memory, &QAbstractButton::clicked, this, &ChatToolbar::toggleMemory);
    m_favourite = plainButton(u"favouriteButton"_s, 24, this);
    connect(m_favourite, &QAbstractButton::clicked, this, &ChatToolbar::toggleFavourite);
    m_export = plainButton(u"exportButton"_s, 24, this);
    m_export->setSymbol(u"square.and.arrow.up"_s);
    m_export->setToolTip(L10n::localized(u"Export"_s));
    m_exportMenu = nullptr;

    buildMenus();

    // The casts give the braced list a single element type; pointers to different classes would
    // leave it undeducible. The order here is the order on screen.
    for (QWidget *w : {static_cast<QWidget *>(m_provider), static_cast<QWidget *>(m_model),
             static_cast<QWidget *>(m_agent), static_cast<QWidget *>(m_occupation),
             static_cast<QWidget *>(m_style), static_cast<QWidget *>(m_temperature)})
        row->addWidget(w, 0, Qt::AlignVCenter);
    // Spare width gathers here, which keeps the menus at the left edge and the status area and
    // buttons at the right.
    row->addStretch(1);
    for (QWidget *w : {m_status, static_cast<QWidget *>(m_canvas), static_cast<QWidget *>(m_memory),
             static_cast<QWidget *>(m_favourite), static_cast<QWidget *>(m_export)})
        row->addWidget(w, 0, Qt::AlignVCenter);

    if (ConversationSelection *selection = services.selection)
        connect(selection, &ConversationSelection::changed, this, &ChatToolbar::refresh);
    if (ConversationStore *store = services.store) {
        connect(store, &ConversationStore::conversationsReset, this, &ChatToolbar::refresh);
        // Changes to other conversations are ignored. With nothing selected the optional id is
        // empty and equals no id, so nothing is refreshed either.
        connect(store, &ConversationStore::conversationChanged, this, [this](const QUuid &id) {
            if (m_services.selection && m_services.selection->id() == id)
                refresh();
        });
    }
    // Three signals, because refreshStatus() reads the streaming flag, the running flag and the
    // status text separately, and each can change without the others.
    if (LiveTurn *live = services.live) {
        connect(live, &LiveTurn::streamingChanged, this, &ChatToolbar::refresh);
        connect(live, &LiveTurn::runningChanged, this, &ChatToolbar::refresh);
        connect(live, &LiveTurn::statusChanged, this, &ChatToolbar::refresh);
    }
    if (ThemeManager *theme = services.themeManager) {
        connect(theme, &ThemeManager::accentChanged, this, &ChatToolbar::refresh);
        connect(theme, &ThemeManager::paletteChanged, this, &ChatToolbar::refresh);
    }
    if (AgentService *agents = services.agentService)
        connect(agents, &AgentService::agentsChanged, this, &ChatToolbar::refresh);
    if (OccupationLibrary *occupations = services.occupations)
        connect(occupations, &OccupationLibrary::occupationsChanged, this, &ChatToolbar::refresh);
    if (ImageGenService *imageGen = services.imageGen)
        connect(imageGen, &ImageGenService::isGeneratingChanged, this, &ChatToolbar::refresh);
    if (WebToolsService *webTools = services.webTools)
        connect(webTools, &WebToolsService::isSearchingChanged, this, &ChatToolbar::refresh);
    // The signal carries the changed key; only the language matters here, because refresh() sets
    // localized texts again.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == SettingsKeys::appLanguage.name)
            refresh();
    });
    // The first fill: the connections above only report later changes.
    refresh();
}

// The popover is tracked by a QPointer, so one already destroyed reads as null here. deleteLater()
// waits for the event loop, so a popover in the middle of handling an event is not destroyed
// beneath it.
ChatToolbar::~ChatToolbar()
{
    if (m_temperaturePopover)
        m_temperaturePopover->deleteLater();
}

// Without a theme manager the palette's highlight colour stands in, so callers need no check.
QColor ChatToolbar::accent() const
{
    return m_services.themeManager ? m_services.themeManager->accent()
                                   : palette().color(QPalette::Highlight);
}

// A given link replaces the service's flag altogether: if the link says false while the service is
// searching, the answer is false.
bool ChatToolbar::isSearching() const
{
    if (m_links.isSearching)
        return m_links.isSearching();
    return m_services.webTools && m_services.webTools->isSearching();
}

// A running turn alone is not enough, because other work can own the live turn too; comparing the
// owner with the agent service tells them apart. Both services must exist, otherwise the answer is
// false.
bool ChatToolbar::agentRunning() const
{
    return m_services.agentService && m_services.live && m_services.live->isRunning()
        && m_services.live->owner() == m_services.agentService.data();
}

QString ChatToolbar::costText(double total)
{
    // Two decimals would show a small cost as nothing: 0.0042 becomes "$0.0042" instead of
    // "$0.00", while 1.5 becomes "$1.50".
    return total >= 0.01 ? TextUtil::cformat("$%.2f", total) : TextUtil::cformat("$%.4f", total);
}

QString ChatToolbar::tokensHelp(qint64 inputTokens, qint64 outputTokens)
{
    // arg() replaces the lowest-numbered marker left, so a translation may put %2 before %1 and
    // still get the right counts.
    return L10n::localized(u"This conversation"_s) + u": "_s
        + L10n::localized(u"%1 in / %2 out tokens"_s).arg(inputTokens).arg(outputTokens);
}

QString ChatToolbar::statusText() const
{
    // isHidden() reads the label's own flag, so the answer also holds while the window is not on
    // screen, where isVisible() would be false. The whole pill is returned, not the text as cut in
    // the label.
    if (!m_statusLabel->isHidden())
        return m_statusPill;
    if (!m_cost->isHidden())
        return m_cost->text();
    return {};
}

void ChatToolbar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Symbols and status texts hold colours taken from the palette.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void ChatToolbar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the width has changed, not the values, so fitting again is enough.
    fitLabels();
}

// Starts from the widest state and takes names away one by one, so a bar that grows gets them back
// without any record of what was hidden. For example, at a width of 600 and a wish for 690,
// dropping an occupation name that frees 60 leaves 630, so the agent name goes as well.
void ChatToolbar::fitLabels()
{
    const std::array<QLabel *, 4> leastNeededFirst {
        m_occupationName, m_agentName, m_providerName, m_modelName};
    // Layouts cache their size hints, and a label's change of visibility reaches them only with a
    // later event. Dropping the caches of the capsules and then of the bar makes the next
    // sizeHint() count the change at once.
    auto relayout = [this] {
        for (MenuCapsule *c : {m_provider, m_model, m_agent, m_occupation}) {
            c->layout()->invalidate();
            c->updateGeometry();
        }
        layout()->invalidate();
    };
    for (QLabel *l : leastNeededFirst)
        l->setVisible(true);
    // An earlier pass in a narrower bar may have cut the area, so its full room is restored before
    // measuring.
    setStatusRoom(m_statusRoom);
    relayout();
    for (QLabel *l : leastNeededFirst) {
        // Returning here leaves the status area at its full room; it shrinks only after the last
        // name is gone.
        if (layout()->sizeHint().width() <= width())
            return;
        l->setVisible(false);
        relayout();
    }
    // Still too wide with every name gone (the chat at its least width): the status area
    // gives up the room it keeps for the widest pill.
    if (const int excess = layout()->sizeHint().width() - width(); excess > 0) {
        // With a room of 180, a least of 60 and an excess of 50, the area becomes 130; an excess
        // of 150 would give 30, so it stops at 60.
        setStatusRoom(std::max(m_statusLeast, m_statusRoom - excess));
        layout()->invalidate();
    }
}

void ChatToolbar::refresh()
{
    // One copy of the conversation and one reading of the streaming flag serve the steps below, so
    // menus and buttons describe the same moment.
    const std::optional<ChatConversation> selected = shownConversation();
    const bool streaming = m_services.live && m_services.live->isStreaming();
    refreshMenus(selected, streaming);
    refreshStatus(selected);
    refreshButtons(selected, streaming);
    // Last: with the status area and the buttons as they now stand.
    fitLabels();
}

// Chooses between pill and cost, then computes the widths from the choice, and only then changes
// the widgets. It has to run before fitLabels(), which relies on m_statusRoom and m_statusLeast.
void ChatToolbar::refreshStatus(const std::optional<ChatConversation> &selected)
{
    const QPalette &pal = palette();
    auto secondaryText = [&pal](QLabel *l) {
        // Starts from the label's own palette, so only the text colour changes. Setting it on the
        // label also keeps the palette event away from this widget's changeEvent(), which would
        // call refresh() again.
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, ViewStyle::secondary(pal));
        l->setPalette(p);
    };
    secondaryText(m_statusLabel);
    secondaryText(m_cost);
    m_agentStop->setSymbolColor(ViewStyle::red(pal));

    // The first case that holds decides.
    QString pill;
    // Tested first, so an agent's own status line wins over the general texts when its turn also
    // streams.
    const bool agentRunning = this->agentRunning();
    if (agentRunning)
        pill = m_services.live->status();
    else if (m_services.imageGen && m_services.imageGen->isGenerating())
        pill = u"Generating image\u2026"_s;
    else if (isSearching())
        pill = L10n::localized(u"Searching the web\u2026"_s);
    else if (m_services.live && m_services.live->isStreaming())
        pill = L10n::localized(u"Generating\u2026"_s);
    // A turn that waits before it streams (for the keyring) says what for.
    else if (m_services.live && m_services.live->isBusy() && !m_services.live->status().isEmpty())
        pill = L10n::localized(m_services.live->status());
    // An agent run counts as work even while its status is empty, which keeps the spinner and the
    // stop button; otherwise a non-empty pill is what marks work.
    const bool working = agentRunning || !pill.isEmpty();

    double total = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    if (selected) {
        for (const ClaudeChatMessage &m : selected->messages) {
            // The sums go through Saturating::add, as overflow of plain signed addition is
            // undefined for the token counts.
            total = Saturating::add(total, m.cost);
            inputTokens = Saturating::add(inputTokens, m.inputTokens);
            outputTokens = Saturating::add(outputTokens, m.outputTokens);
        }
    }
    // The cost gives way to running work, and a conversation whose messages cost nothing shows no
    // "$0.0000".
    const bool showCost = !working && selected && total > 0;

    // The room of the widest pill a turn shows, whatever is shown now: no name of the menus
    // comes or goes, and nothing moves, as a reply, a search or an image starts and ends.
    const QFontMetrics metrics(m_statusLabel->font());
    int widest = 0;
    // Only these fixed texts are measured. An agent's status or the text of a waiting turn can
    // have any length and must fit the same room.
    for (const QString &text : {u"Generating image\u2026"_s,
             L10n::localized(u"Searching the web\u2026"_s), L10n::localized(u"Generating\u2026"_s)})
        widest = std::max(widest, metrics.horizontalAdvance(text));
    const int spacing = m_status->layout()->spacing();
    const QString cost = showCost ? costText(total) : QString();
    const int costWidth = QFontMetrics(m_cost->font()).horizontalAdvance(cost);
    // With a spinner 14 wide, spacing 5, a widest text of 120 and a cost of 40, this gives
    // max(139, 40) + 1 = 140.
    m_statusRoom = std::max(m_spinner->sizeHint().width() + spacing + widest, costWidth) + 1;
    // Where even that is too wide, the pill's text is cut short; the cost and the agent's stop
    // button never are.
    m_statusLeast = std::max(costWidth + 1,
        m_spinner->sizeHint().width() + spacing + metrics.horizontalAdvance(u"\u2026"_s)
            + (agentRunning ? m_agentStop->sizeHint().width() + spacing : 0));
    // Takes the tallest of all the parts, shown or not, so the bar's height stays the same when
    // pill, stop button and cost replace one another.
    m_status->setFixedHeight(std::max({m_spinner->sizeHint().height(), metrics.height(),
        m_agentStop->sizeHint().height(), QFontMetrics(m_cost->font()).height()}));
    // Must be stored before setStatusRoom() below, which cuts the label's text from it.
    m_statusPill = pill;
    m_spinner->setVisible(working);
    m_statusLabel->setVisible(working);
    // Also has to come before setStatusRoom(), which leaves room for the stop button only if it is
    // not hidden.
    m_agentStop->setVisible(agentRunning);
    setStatusRoom(m_statusRoom);
    m_cost->setVisible(showCost);
    m_cost->setText(cost);
    m_cost->setToolTip(showCost ? tokensHelp(inputTokens, outputTokens) : QString());
    m_status->setVisible(working || showCost);
}

// Called both by refreshStatus() and, with smaller values, by fitLabels(). It always cuts from
// m_statusPill, so text lost in a narrow bar comes back when the room grows.
void ChatToolbar::setStatusRoom(int room)
{
    m_status->setFixedWidth(room);
    // An agent's status line, or a pill in a narrow bar, is cut to that room.
    const int spacing = m_status->layout()->spacing();
    // A room of 140 with a spinner of 14 and spacing 5 leaves 121 for the text; a stop button 18
    // wide takes another 23, leaving 98.
    const int textRoom = room - m_spinner->sizeHint().width() - spacing
        - (m_agentStop->isHidden() ? 0 : m_agentStop->sizeHint().width() + spacing);
    // The subtraction can go below zero in a very small room, hence the lower bound of 0.
    const QString shown = QFontMetrics(m_statusLabel->font())
                              .elidedText(m_statusPill, Qt::ElideRight, std::max(0, textRoom));
    m_statusLabel->setText(shown);
    // The whole text is offered as help only when the label shows it cut; otherwise an empty
    // string clears an earlier one.
    m_statusLabel->setToolTip(shown == m_statusPill ? QString() : m_statusPill);
}

// Sets symbol, colour and help of each button before deciding its visibility. A button whose block
// is skipped may keep old values, but it is then hidden.
void ChatToolbar::refreshButtons(const std::optional<ChatConversation> &selected, bool streaming)
{
    const QPalette &pal = palette();
    const QColor secondary = ViewStyle::secondary(pal);
    const QColor tint = accent();

    // Canvas: always there once the artifact service is.
    if (m_links.canvas) {
        // Each callback of the link may be empty: the canvas then counts as closed and the number
        // of artifacts as 0.
        const CanvasLink &canvas = *m_links.canvas;
        const bool open = canvas.isOpen && canvas.isOpen();
        const qsizetype count = canvas.artifactCount
            ? canvas.artifactCount(selected ? std::optional(selected->id) : std::nullopt)
            : 0;
        m_canvas->setSymbolColor(open ? tint : secondary);
        // A count of 0 passes an empty text rather than "0".
        m_canvas->setBadge(count > 0 ? QString::number(count) : QString(), tint);
    }
    m_canvas->setVisible(m_links.canvas.has_value());

    if (selected && m_links.memory) {
        const bool global = m_links.memory->globalEnabled && m_links.memory->globalEnabled();
        // The filled, tinted symbol needs both switches: a conversation with memory on still gets
        // the outline while the global switch is off.
        const bool both = selected->memoryEnabled && global;
        m_memory->setSymbol(both ? u"brain.head.profile.fill"_s : u"brain.head.profile"_s);
        m_memory->setSymbolColor(both ? tint : secondary);
        const int injected
            = m_links.memory->lastInjectedCount ? m_links.memory->lastInjectedCount() : 0;
        m_memory->setToolTip(selected->memoryEnabled
                ? u"Memory on \u2014 "_s + QString::number(injected)
                    + u" memories injected last turn. Click for incognito."_s
                : u"Memory off for this conversation (incognito)"_s);
    }
    m_memory->setVisible(selected && m_links.memory);

    if (selected) {
        m_favourite->setSymbol(selected->favourite ? u"star.fill"_s : u"star"_s);
        // A favourite's star has its own fixed yellow and does not follow the accent colour.
        m_favourite->setSymbolColor(selected->favourite ? QColor(0xFF, 0xCC, 0x00) : secondary);
        m_favourite->setToolTip(
            L10n::localized(selected->favourite ? u"Unfavourite"_s : u"Favourite"_s));
    }
    m_favourite->setVisible(selected.has_value());

    m_export->setSymbolColor(secondary);
    // Hidden for a conversation without messages, which has nothing to write, and while a reply
    // streams and its text is unfinished.
    m_export->setVisible(
        selected && !selected->messages.isEmpty() && !streaming && m_links.exportConversation);
    // While a conversation is shown the export menu's place stays, shown or not: the status
    // beside it does not move when a reply starts or ends.
    QSizePolicy exportPolicy = m_export->sizePolicy();
    // Set again at each refresh, unlike the status area's lasting policy, so the place closes up
    // when nothing is selected.
    exportPolicy.setRetainSizeWhenHidden(selected && m_links.exportConversation);
    m_export->setSizePolicy(exportPolicy);
}

// Does nothing without a store, a selection service or a selected conversation. It touches no
// widget: the symbol follows when the store reports the conversation as changed.
void ChatToolbar::toggleMemory()
{
    if (!m_services.store || !m_services.selection)
        return;
    if (const std::optional<QUuid> id = m_services.selection->id())
        m_services.store->toggleMemory(*id);
}

void ChatToolbar::toggleFavourite()
{
    if (!m_services.store || !m_services.selection)
        return;
    // The id is read at the click, so the change goes to the conversation selected at that moment.
    if (const std::optional<QUuid> id = m_services.selection->id())
        m_services.store->toggleFavourite(*id);
}

bool ChatToolbar::showTemperature() const
{
    // The QPointer turns null by itself if the popover is destroyed in some other way, so no
    // dangling pointer counts as shown.
    return m_temperaturePopover != nullptr;
}

TemperaturePopover *ChatToolbar::temperaturePopover() const
{
    return m_temperaturePopover;
}

// Closes the popover if there is one, else opens a new one, so at most one is tracked at a time.
void ChatToolbar::toggleTemperature()
{
    if (TemperaturePopover *open = m_temperaturePopover) {
        // The pointer is not cleared here; the closed handler below does that, or the QPointer
        // when the popover is destroyed.
        open->close();
        return;
    }
    auto *popover = new TemperaturePopover(m_services.store, m_services.selection, this);
    m_temperaturePopover = popover;
    connect(popover, &TemperaturePopover::closed, this, [this, popover] {
        // A late signal from an earlier popover must not clear the pointer to a newer one.
        if (m_temperaturePopover == popover)
            m_temperaturePopover = nullptr;
    });
    // Sizing before showing lets it appear at its final size instead of resizing on screen.
    popover->adjustSize();
    // The button's lower left corner plus a gap of 4, in screen coordinates: for a button 28 high
    // the offset is (0, 32).
    popover->move(m_temperature->mapToGlobal(QPoint(0, m_temperature->height() + 4)));
    popover->show();
}

// Paints only the background; the child widgets draw themselves on top afterwards.
void ChatToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ViewStyle::ultraThinMaterial(palette()));
}
