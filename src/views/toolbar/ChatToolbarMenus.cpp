// The toolbar's menus: provider, model, agent, persona, style and export, and what their
// choices do to the selected conversation.

#include "views/toolbar/ChatToolbar.h"

#include "core/ColorHex.h"
#include "core/L10n.h"
#include "core/TextUtil.h"
#include "services/AIChatService.h"
#include "services/agents/AgentService.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/toolbar/MenuCapsule.h"
#include "views/widgets/EmojiLabel.h"
#include "views/widgets/ProviderLogo.h"
#include "views/widgets/RoundSymbolButton.h"
#include "views/widgets/SymbolMenu.h"
#include "views/widgets/ViewStyle.h"

#include <QLabel>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace {

// refreshMenus() and fillStyleMenu() both take their symbol from here, so the toolbar button and
// the menu row for a style match. A value outside the three cases gives an empty name.
QString styleSymbol(ConversationStyle style)
{
    switch (style) {
    case ConversationStyle::precise:
        return u"scope"_s;
    case ConversationStyle::balanced:
        return u"scale.3d"_s;
    case ConversationStyle::creative:
        return u"paintbrush.pointed.fill"_s;
    }
    return {};
}

const QString kCheck = QStringLiteral("checkmark");

} // namespace

// ---- derived values

AIProviderSpec ChatToolbar::currentProvider() const
{
    // With no conversation shown, the first cloud provider stands in, so the provider list must
    // not be empty. The string views point into `selected` or the catalog's entry and are used
    // only within the return expression, while both are still alive.
    const std::optional<ChatConversation> selected = shownConversation();
    return AIProviderCatalog::provider(selected
            ? QStringView(selected->provider)
            : QStringView(AIProviderCatalog::cloud().first().id));
}

// The stored model counts only if the current provider lists it; otherwise the provider's first
// model is taken. If the provider lists "a" and "b" and the conversation stores "c", the result is
// "a". It is empty only when the provider lists no models or a listed id is itself empty.
QString ChatToolbar::currentModelID() const
{
    const std::optional<ChatConversation> selected = shownConversation();
    const QString model = selected ? selected->model : QString();
    const AIProviderSpec provider = currentProvider();
    for (const AIModelInfo &m : provider.models)
        if (m.id == model)
            return model;
    return provider.models.isEmpty() ? QString() : provider.models.first().id;
}

// Looks the stored id up in the library at each call. An id the library does not hold gives the
// same empty result as no choice at all, and the label then falls back to its general text.
std::optional<AIOccupation> ChatToolbar::currentOccupation() const
{
    const std::optional<ChatConversation> selected = shownConversation();
    if (!selected || !selected->occupationID || !m_services.occupations)
        return std::nullopt;
    for (const AIOccupation &o : m_services.occupations->occupations())
        if (o.id == *selected->occupationID)
            return o;
    return std::nullopt;
}

// Resolves the stored id against the agent service's present list, so callers get the full
// definition with its name and emoji. No conversation, no id, no service and an unknown id all end
// in nullopt.
std::optional<AgentDefinition> ChatToolbar::currentAgent() const
{
    const std::optional<ChatConversation> selected = shownConversation();
    if (!selected || !selected->agentID || !m_services.agentService)
        return std::nullopt;
    for (const AgentDefinition &a : m_services.agentService->agents())
        if (a.id == *selected->agentID)
            return a;
    return std::nullopt;
}

bool ChatToolbar::temperatureSupported() const
{
    const std::optional<ChatConversation> selected = shownConversation();
    // Asks about the model as stored, not about the fallback that currentModelID() may put in its
    // place. Without a conversation the answer is false, which makes refreshMenus() disable the
    // temperature button.
    return selected && AIProviderCatalog::supportsTemperature(selected->provider, selected->model);
}

QString ChatToolbar::priceText(const AIModelInfo &model)
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // prices; the model's row then gets an empty detail. Prices of 2.5 and 10 give "$2.50/$10".
    if (!(model.inputPrice > 0))
        return {};
    return TextUtil::cformat("$%.2f/$%.0f", model.inputPrice, model.outputPrice);
}

QMenu *ChatToolbar::providerMenu() const
{
    return m_provider->menu();
}

QMenu *ChatToolbar::modelMenu() const
{
    return m_model->menu();
}

QMenu *ChatToolbar::agentMenu() const
{
    return m_agent->menu();
}

QMenu *ChatToolbar::occupationMenu() const
{
    return m_occupation->menu();
}

QString ChatToolbar::providerLabel() const
{
    return m_providerName->text();
}

QString ChatToolbar::modelLabel() const
{
    return m_modelName->text();
}

QString ChatToolbar::agentLabel() const
{
    return m_agentName->text();
}

QString ChatToolbar::occupationLabel() const
{
    return m_occupationEmoji->text() + u' ' + m_occupationName->text();
}

// ---- labels

void ChatToolbar::buildMenus()
{
    // The menu getters go through the capsules, so those and the style and export buttons must
    // exist before this runs. Rows are built when a menu is about to show, which lets them reflect
    // the conversation at that moment. Call this once: a second call would connect every fill
    // again and create further style and export menus.
    connect(providerMenu(), &QMenu::aboutToShow, this, &ChatToolbar::fillProviderMenu);
    connect(modelMenu(), &QMenu::aboutToShow, this, &ChatToolbar::fillModelMenu);
    connect(agentMenu(), &QMenu::aboutToShow, this, &ChatToolbar::fillAgentMenu);
    connect(occupationMenu(), &QMenu::aboutToShow, this, &ChatToolbar::fillOccupationMenu);
    m_styleMenu = SymbolMenu::create(this);
    m_styleMenu->setObjectName(u"styleMenu"_s);
    m_style->setMenu(m_styleMenu);
    connect(m_styleMenu, &QMenu::aboutToShow, this, &ChatToolbar::fillStyleMenu);
    m_exportMenu = SymbolMenu::create(this);
    m_exportMenu->setObjectName(u"exportMenu"_s);
    m_export->setMenu(m_exportMenu);
    connect(m_exportMenu, &QMenu::aboutToShow, this, &ChatToolbar::fillExportMenu);
}

// Style and custom temperature are read from `selected`, but provider, model, agent and occupation
// come from the current...() methods, which ask the selection themselves. Pass the conversation
// the selection holds, or the toolbar would mix two conversations.
void ChatToolbar::refreshMenus(const std::optional<ChatConversation> &selected, bool streaming)
{
    const QPalette &pal = palette();
    const QColor tint = accent();
    const QColor secondary = ViewStyle::secondary(pal);
    const AIProviderSpec provider = currentProvider();

    m_providerLogo->setProvider(provider);
    m_providerName->setText(provider.name);

    const QString modelID = currentModelID();
    // The id is only a stand-by text: currentModelID() returns either an id from this provider's
    // list, which the loop turns into its display name, or an empty string for "No model".
    QString modelText = modelID.isEmpty() ? L10n::localized(u"No model"_s) : modelID;
    for (const AIModelInfo &m : provider.models) {
        if (m.id == modelID) {
            modelText = m.displayName;
            break;
        }
    }
    m_modelName->setText(modelText);
    m_modelSymbol->setSymbolColor(colorFromHex(provider.brandHex));

    const std::optional<AgentDefinition> agent = currentAgent();
    m_agentName->setText(agent ? agent->emoji + u' ' + agent->name : u"Agent"_s);
    m_agentSymbol->setSymbolColor(agent ? tint : secondary);
    // The invalid colour puts the capsule back on its common fill once no agent is assigned;
    // skipping the call in that case would leave the previous agent's tint.
    m_agent->setCapsuleFill(agent ? ViewStyle::faded(tint, 0.12) : QColor());

    const std::optional<AIOccupation> occupation = currentOccupation();
    m_occupationEmoji->setText(occupation ? occupation->emoji : u"\U0001F9E0"_s);
    m_occupationName->setText(occupation ? occupation->name : L10n::localized(u"Occupations"_s));

    for (QLabel *l : {m_providerName, m_modelName, m_agentName, m_occupationName})
        l->adjustSize();

    // `this->` is needed because the new variable hides the method of the same name from its own
    // initializer. The agent menu has this second lock: it stays disabled while an agent runs,
    // even when nothing is streaming.
    const bool agentRunning = this->agentRunning();
    m_provider->setEnabled(!streaming);
    m_model->setEnabled(!streaming);
    m_occupation->setEnabled(!streaming);
    m_agent->setEnabled(!streaming && !agentRunning);

    // Style and temperature share the toolbar icon look.
    const QBrush iconFill(ViewStyle::faded(ViewStyle::quaternary(pal), 0.5));
    // The same half-opacity quaternary fill that MenuCapsule paints by default, so a change here
    // needs its counterpart there to keep icons and capsules alike.
    m_style->setFill(iconFill);
    m_style->setSymbol(styleSymbol(selected ? selected->style : ConversationStyle::balanced));
    m_style->setSymbolColor(tint);
    m_style->setEnabled(!streaming);
    m_style->setToolTip(L10n::localized(u"Style"_s) + u": "_s
        + (selected ? displayName(selected->style) : QString()));

    const bool supported = temperatureSupported();
    m_temperature->setFill(iconFill);
    // The accent tint marks a custom temperature stored in the conversation; without one the
    // symbol stays in the secondary colour.
    m_temperature->setSymbolColor(selected && selected->customTemperature ? tint : secondary);
    m_temperature->setEnabled(supported && !streaming);
    m_temperature->setToolTip(supported
            ? L10n::localized(u"Temperature"_s)
            : L10n::localized(u"Temperature"_s) + u" \u2014 not supported by this model"_s);
}

// ---- menu rows

void ChatToolbar::fillProviderMenu()
{
    QMenu *menu = providerMenu();
    // The menu is refilled at each opening, so old rows go first; otherwise they would pile up.
    menu->clear();
    for (const AIProviderSpec &entry : AIProviderCatalog::allProviders()) {
        SymbolMenu::Row row {entry.symbol};
        // This mark tells that a key is present for the provider. It does not show the current
        // choice, as `kCheck` does in the other menus.
        if (m_services.chat && m_services.chat->hasKey(entry.id))
            row.trailingSymbol = u"checkmark.circle.fill"_s;
        // The id is copied into the handler because the loop's `entry` is long out of reach when
        // the row is clicked.
        connect(SymbolMenu::addRow(menu, entry.name, row), &QAction::triggered, this,
            [this, id = entry.id] { setProvider(id); });
    }
}

void ChatToolbar::fillModelMenu()
{
    QMenu *menu = modelMenu();
    menu->clear();
    const AIProviderSpec provider = currentProvider();
    const QString modelID = currentModelID();
    // A local provider without models gets one row that leads to the settings instead of choosing
    // a model; the loop below then adds nothing.
    if (provider.isLocal && provider.models.isEmpty()) {
        connect(SymbolMenu::addRow(menu,
                    u"No local model yet \u2014 download one in Settings \u2192 Local MLX"_s,
                    {u"arrow.down.circle"_s}),
            &QAction::triggered, this, &ChatToolbar::settingsRequested);
    }
    for (const AIModelInfo &model : provider.models) {
        SymbolMenu::Row row;
        row.detail = priceText(model);
        // Compares with the resolved id, so the first model is checked when the stored one is not
        // in the list or nothing is selected, in step with the capsule's label.
        if (model.id == modelID)
            row.trailingSymbol = kCheck;
        connect(SymbolMenu::addRow(menu, model.displayName, row), &QAction::triggered, this,
            [this, id = model.id] { chooseModel(id); });
    }
}

void ChatToolbar::fillAgentMenu()
{
    QMenu *menu = agentMenu();
    menu->clear();
    const std::optional<ChatConversation> selected = shownConversation();
    const std::optional<QUuid> agentID = selected ? selected->agentID : std::nullopt;
    SymbolMenu::Row none;
    // The mark follows the stored id: this row is checked when the conversation has no agent or no
    // conversation is selected.
    if (!agentID)
        none.trailingSymbol = kCheck;
    connect(SymbolMenu::addRow(menu, L10n::localized(u"No agent (plain chat)"_s), none),
        &QAction::triggered, this, [this] { chooseAgent(std::nullopt); });
    menu->addSeparator();
    // Checked only after the "No agent" row is in place, so an agent can still be taken off when
    // there is no agent service.
    if (!m_services.agentService)
        return;
    for (const AgentDefinition &agent : m_services.agentService->agents()) {
        SymbolMenu::Row row;
        row.emoji = agent.emoji;
        if (agentID && *agentID == agent.id)
            row.trailingSymbol = kCheck;
        // Captures the whole definition, since chooseAgent() hands it on to the store. The agent
        // is therefore assigned as it was when the menu opened.
        connect(SymbolMenu::addRow(menu, agent.name, row), &QAction::triggered, this,
            [this, agent] { chooseAgent(agent); });
    }
}

void ChatToolbar::fillOccupationMenu()
{
    QMenu *menu = occupationMenu();
    menu->clear();
    const std::optional<ChatConversation> selected = shownConversation();
    const std::optional<QUuid> occupationID = selected ? selected->occupationID : std::nullopt;
    SymbolMenu::Row none;
    if (!occupationID)
        none.trailingSymbol = kCheck;
    connect(SymbolMenu::addRow(menu, L10n::localized(u"Default"_s), none), &QAction::triggered,
        this, [this] { chooseOccupation(std::nullopt); });
    menu->addSeparator();
    // As in the agent menu, the "Default" row comes before this check and stays available without
    // a library.
    if (!m_services.occupations)
        return;
    for (const AIOccupation &occupation : m_services.occupations->occupations()) {
        SymbolMenu::Row row;
        row.emoji = occupation.emoji;
        if (occupationID && *occupationID == occupation.id)
            row.trailingSymbol = kCheck;
        connect(SymbolMenu::addRow(menu, occupation.name, row), &QAction::triggered, this,
            [this, id = occupation.id] { chooseOccupation(id); });
    }
}

void ChatToolbar::fillStyleMenu()
{
    m_styleMenu->clear();
    const std::optional<ChatConversation> selected = shownConversation();
    for (const ConversationStyle style : allCases<ConversationStyle>()) {
        SymbolMenu::Row row {styleSymbol(style)};
        if (selected && selected->style == style)
            row.trailingSymbol = kCheck;
        connect(SymbolMenu::addRow(m_styleMenu, displayName(style), row), &QAction::triggered, this,
            [this, style] { chooseStyle(style); });
    }
}

void ChatToolbar::fillExportMenu()
{
    m_exportMenu->clear();
    const std::optional<ChatConversation> selected = shownConversation();
    // Leaves the menu empty, as there is nothing to export.
    if (!selected)
        return;
    // The row labels are fixed English texts.
    for (const auto &c : RawEnumTable<ExportFormat>::cases) {
        // The handler holds a copy of the conversation taken when the menu opened, so a later
        // change of selection or messages does not alter what is exported. The link is tested only
        // on the click; if it is unset, the choice does nothing.
        connect(SymbolMenu::addRow(m_exportMenu, c.displayName.toString()), &QAction::triggered,
            this, [this, conversation = *selected, format = c.value] {
                if (m_links.exportConversation)
                    m_links.exportConversation(conversation, format);
            });
    }
}

// ---- choices

std::optional<ChatConversation> ChatToolbar::shownConversation() const
{
    // The one place where the menus and derived values read the shown conversation. It returns a
    // copy, so changes must go through the store, and a toolbar without a selection behaves like
    // one with nothing selected.
    return m_services.selection ? m_services.selection->conversation() : std::nullopt;
}

void ChatToolbar::setProvider(const QString &id)
{
    ConversationStore *store = m_services.store;
    ConversationSelection *selection = m_services.selection;
    if (!store || !selection)
        return;
    // An empty conversation changes provider; one with messages keeps its own, and the
    // choice starts a new conversation.
    const std::optional<ChatConversation> selected = selection->conversation();
    if (selected && selected->messages.isEmpty()) {
        store->setProvider(selected->id, id);
        return;
    }
    // Also reached when nothing is selected. The conversation is created first because its id is
    // what gets selected.
    selection->setID(store->newConversation(id, std::nullopt, std::nullopt).id);
}

void ChatToolbar::chooseModel(const QString &modelID)
{
    ConversationStore *store = m_services.store;
    ConversationSelection *selection = m_services.selection;
    if (!store || !selection)
        return;
    // Unlike a change of provider, a change of model stays in the same conversation even if it has
    // messages. With nothing selected, the new conversation takes currentProvider(), the provider
    // whose models the menu listed.
    if (const std::optional<QUuid> id = selection->id())
        store->setModel(*id, modelID);
    else
        selection->setID(store->newConversation(currentProvider().id, modelID, std::nullopt).id);
}

void ChatToolbar::chooseAgent(const std::optional<AgentDefinition> &agent)
{
    ConversationStore *store = m_services.store;
    ConversationSelection *selection = m_services.selection;
    if (!store || !selection)
        return;
    // Taking the agent off never creates a conversation; with nothing selected there is nothing to
    // clear.
    if (!agent) {
        if (const std::optional<QUuid> id = selection->id())
            setAgent(std::nullopt, *id);
        return;
    }
    if (!selection->id())
        selection->setID(store->newConversation().id);
    // The id is read back from the selection, so a conversation just created and one already
    // selected take the same path, and nothing is assigned if the selection is still empty.
    if (const std::optional<QUuid> id = selection->id())
        setAgent(agent, *id);
}

// Works on the given conversation, which need not be the selected one. An empty `agent` is how
// chooseAgent() asks for the assignment to be removed.
void ChatToolbar::setAgent(const std::optional<AgentDefinition> &agent, const QUuid &conversationID)
{
    if (ConversationStore *store = m_services.store)
        store->assignAgent(conversationID, agent);
}

void ChatToolbar::chooseOccupation(std::optional<QUuid> occupationID)
{
    if (!m_services.store || !m_services.selection)
        return;
    // Unlike a model or an agent, an occupation starts no conversation: with nothing selected the
    // choice is dropped. An empty `occupationID` comes from the "Default" row.
    if (const std::optional<QUuid> id = m_services.selection->id())
        m_services.store->setOccupation(*id, occupationID);
}

void ChatToolbar::chooseStyle(ConversationStyle style)
{
    if (!m_services.store || !m_services.selection)
        return;
    // Applies to a selected conversation only; without one nothing is stored and refreshMenus()
    // goes on showing the balanced symbol.
    if (const std::optional<QUuid> id = m_services.selection->id())
        m_services.store->setStyle(*id, style);
}
