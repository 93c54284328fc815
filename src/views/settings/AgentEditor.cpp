/*
 * Builds the form that edits one agent and keeps a private copy in step with it. Controls are
 * filled from the copy, and their handlers write user changes straight back into it, so saving
 * only hands the copy over. The name, emoji, instructions and step handlers then call refresh(),
 * which derives the title, the step label and the Save button's state from the copy. The rows for
 * MCP tools are the one part rebuilt while the sheet is open, whenever the manager reports a
 * changed tool list. The form has to be built first, because the rebuild and refresh steps write
 * into widgets it creates.
 */
#include "views/settings/AgentEditor.h"

#include "core/L10n.h"
#include "core/TextUtil.h"
#include "models/MLXLocal.h"
#include "services/mcp/MCPManager.h"
#include "services/tools/BuiltinTools.h"
#include "views/settings/PaneParts.h"
#include "views/settings/PermissionPicker.h"
#include "views/widgets/ViewStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;
using ViewStyle::TextStyle;

namespace {
constexpr int kWidth = 640;
constexpr int kHeight = 640;
constexpr int kPickerWidth = 160;
} // namespace

// The base class receives a copy of the accent before the parameter is moved into m_accent. After
// the initializer list the parameters are moved-from, so the body reads m_agent and never agent.
AgentEditor::AgentEditor(AgentDefinition agent, MCPManager *mcp, QColor accent,
    std::function<void(const AgentDefinition &)> onSave, std::function<void()> onCancel,
    QWidget *parent)
    : EditorSheet(QSize(kWidth, kHeight), L10n::localized(u"Save Agent"_s), accent,
        std::move(onCancel), parent)
    , m_agent(std::move(agent))
    , m_mcp(mcp)
    , m_accent(std::move(accent))
    , m_onSave(std::move(onSave))
{
    setObjectName(u"agentEditor"_s);
    setWindowTitle(m_agent.name.isEmpty() ? L10n::localized(u"New Agent"_s)
                                          : L10n::localized(u"Edit Agent"_s));
    // buildForm() creates m_mcpList, m_mcpHint and m_stepsLabel, which rebuildMCPRows() and
    // refresh() use without a null check, so it must stay ahead of both calls.
    setForm(buildForm())->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (m_mcp)
        connect(m_mcp, &MCPManager::mcpToolsChanged, this, &AgentEditor::rebuildMCPRows);
    rebuildMCPRows();
    refresh();
}

QList<AIModelInfo> AgentEditor::models(const QString &providerID)
{
    // Works on a copy of the provider's list, so the filtering does not touch the catalog. The
    // result can be empty, and callers must allow for that before taking the first model.
    QList<AIModelInfo> out = AIProviderCatalog::provider(providerID).models;
    out.removeIf([](const AIModelInfo &model) { return model.responsesOnly; });
    return out;
}

ToolPermissionRow *AgentEditor::makeRow(const ToolSpec &tool)
{
    // The row starts from the entry in m_agent and writes each choice back there at once. Rows can
    // therefore be thrown away and made again without losing a choice made earlier in the same
    // sheet.
    auto *row = new ToolPermissionRow(tool, kPickerWidth, true);
    const auto it = m_agent.toolPermissions.constFind(tool.id);
    // A tool without an entry gets nullopt, which keeps "nothing chosen" distinct from a stored
    // permission.
    row->picker()->setPermission(
        it == m_agent.toolPermissions.cend() ? std::nullopt : std::optional(*it));
    // An explicit "Off" is kept as an entry.
    connect(row->picker(), &PermissionPicker::chosen, this,
        [this, id = tool.id](
            ToolPermission permission) { m_agent.toolPermissions.insert(id, permission); });
    return row;
}

QWidget *AgentEditor::buildForm()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    // Every field writes only what the user types: the texts are stored exactly as typed.
    auto *names = new QHBoxLayout;
    auto *emoji = new QLineEdit(m_agent.emoji);
    emoji->setObjectName(u"emojiField"_s);
    emoji->setPlaceholderText(L10n::localized(u"Emoji"_s));
    emoji->setFixedWidth(56);
    emoji->setFont(ViewStyle::emojiFont(emoji->font()));
    // textEdited fires for typing but not for setText(), so only the user's own changes reach the
    // copy. The title shows the emoji, hence the refresh.
    connect(emoji, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_agent.emoji = text;
        refresh();
    });
    names->addWidget(emoji);
    auto *name = new QLineEdit(m_agent.name);
    name->setObjectName(u"nameField"_s);
    name->setPlaceholderText(L10n::localized(u"Agent name"_s));
    connect(name, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_agent.name = text;
        refresh();
    });
    names->addWidget(name, 1);
    column->addLayout(names);

    auto *description = new QLineEdit(m_agent.description);
    description->setObjectName(u"descriptionField"_s);
    description->setPlaceholderText(L10n::localized(u"Description (optional)"_s));
    connect(description, &QLineEdit::textEdited, this,
        [this](const QString &text) { m_agent.description = text; });
    column->addWidget(description);

    auto *pickers = new QHBoxLayout;
    pickers->addWidget(new QLabel(L10n::localized(u"Provider"_s)));
    m_provider = new QComboBox;
    m_provider->setObjectName(u"providerPicker"_s);
    // activated comes only from a user's choice. The clear() and setCurrentIndex() calls in the
    // fill methods therefore never run this handler, and opening the sheet cannot change the
    // stored provider.
    connect(m_provider, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= m_providers.size())
            return;
        const QString chosen = m_providers.at(index).id;
        // Picking the provider that is already set must leave the model alone; going on would
        // reset it to the first one offered.
        if (chosen == m_agent.provider)
            return;
        m_agent.provider = chosen;
        const QList<AIModelInfo> offered = models(chosen);
        // A model id belongs to its provider, so the old one is replaced by the first offered
        // model, or by an empty id when the new provider offers none.
        m_agent.model = offered.isEmpty() ? QString() : offered.first().id;
        fillProviders();
        fillModels();
    });
    pickers->addWidget(m_provider, 1);
    pickers->addSpacing(12);
    pickers->addWidget(new QLabel(L10n::localized(u"Model"_s)));
    m_model = new QComboBox;
    m_model->setObjectName(u"modelPicker"_s);
    connect(m_model, &QComboBox::activated, this, [this](int index) {
        // The item's data holds the model id, while its text is only the display name.
        const QString id = m_model->itemData(index).toString();
        if (index >= 0)
            m_agent.model = id;
    });
    pickers->addWidget(m_model, 1);
    column->addLayout(pickers);
    fillProviders();
    fillModels();

    auto *panel = new RoundedPanel(
        [](const QPalette &palette) {
            return ViewStyle::faded(ViewStyle::quaternary(palette), 0.4);
        },
        8);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(6, 6, 6, 6);
    auto *instructions = new QPlainTextEdit;
    instructions->setObjectName(u"instructionsEditor"_s);
    instructions->setPlainText(m_agent.instructions);
    instructions->setFont(ViewStyle::font(font(), TextStyle::callout));
    instructions->setFrameShape(QFrame::NoFrame);
    instructions->setFixedHeight(100);
    // The base colour and the viewport's own fill are both switched off so that the rounded panel
    // behind the editor shows through.
    QPalette transparent = instructions->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    instructions->setPalette(transparent);
    instructions->viewport()->setAutoFillBackground(false);
    // This signal also fires for formatting changes, and unlike a line edit there is no signal for
    // typed text alone, so the handler compares the text first. Connecting after setPlainText()
    // keeps the initial fill from triggering it.
    connect(instructions, &QPlainTextEdit::textChanged, this, [this, instructions] {
        if (instructions->toPlainText() == m_agent.instructions)
            return;
        m_agent.instructions = instructions->toPlainText();
        refresh();
    });
    panelLayout->addWidget(instructions);
    column->addWidget(captioned(u"Instructions"_s, panel, 4));

    auto *stepsRow = new QHBoxLayout;
    m_stepsLabel = new QLabel;
    m_stepsLabel->setObjectName(u"stepsLabel"_s);
    stepsRow->addWidget(m_stepsLabel);
    // The range 1 to 30 limits what the user can step to, not what is stored. An agent that
    // arrives with 50 steps keeps 50, and the label says 50, because refresh() prints the stored
    // number and only a step overwrites it.
    m_steps = new CountStepper(m_agent.maxIterations, 1, 30);
    m_steps->setObjectName(u"stepsStepper"_s);
    connect(m_steps, &CountStepper::stepped, this, [this](qint64 steps) {
        m_agent.maxIterations = steps;
        refresh();
    });
    stepsRow->addWidget(m_steps);
    stepsRow->addStretch(1);
    column->addLayout(stepsRow);

    auto *tools = new QWidget;
    auto *toolsColumn = new QVBoxLayout(tools);
    toolsColumn->setContentsMargins(0, 0, 0, 0);
    toolsColumn->setSpacing(6);
    for (const ToolSpec &tool : BuiltinTools::all()) {
        ToolPermissionRow *row = makeRow(tool);
        m_builtinRows.append(row);
        toolsColumn->addWidget(row);
    }
    // MCP rows get a layout of their own between the built-in rows and the hint, so a rebuild can
    // replace them without disturbing the order of the rest.
    m_mcpList = new QVBoxLayout;
    m_mcpList->setSpacing(6);
    toolsColumn->addLayout(m_mcpList);
    m_mcpHint = ViewStyle::plainLabel(
        L10n::localized(u"Tip: add MCP servers in the Agents tab to expose more tools here."_s),
        ViewStyle::font(font(), TextStyle::caption2), ViewStyle::tertiary);
    m_mcpHint->setObjectName(u"mcpHint"_s);
    toolsColumn->addWidget(m_mcpHint);
    column->addWidget(captioned(L10n::localized(u"Tools & permissions"_s), tools, 6));
    column->addStretch(1);
    return content;
}

void AgentEditor::save()
{
    // The callback may dismiss this sheet, so nothing that uses members should follow the call.
    if (m_onSave)
        m_onSave(m_agent);
}

// Replaces all MCP rows with the manager's current tools; a missing manager counts as having none.
// Permissions of tools that have disappeared stay in m_agent, so they apply again if the tool
// returns while the sheet is open.
void AgentEditor::rebuildMCPRows()
{
    for (ToolPermissionRow *row : std::as_const(m_mcpRows))
        PaneParts::discard(row);
    // The list holds plain pointers and toolRows() hands them out, so discarded rows must leave it
    // at once.
    m_mcpRows.clear();
    const QList<ToolSpec> tools = m_mcp ? m_mcp->mcpTools() : QList<ToolSpec>();
    for (const ToolSpec &tool : tools) {
        ToolPermissionRow *row = makeRow(tool);
        m_mcpRows.append(row);
        m_mcpList->addWidget(row);
    }
    m_mcpHint->setVisible(tools.isEmpty());
}

void AgentEditor::fillProviders()
{
    // m_providers and the combo box are filled together in the same order, because the picker's
    // handler uses the chosen index to look up m_providers.
    m_providers = AIProviderCatalog::allProviders();
    m_provider->clear();
    int current = -1;
    for (const AIProviderSpec &provider : std::as_const(m_providers)) {
        // The count is read before the item is added, so it equals the index that item will get: 0
        // for the first provider, 1 for the second.
        if (provider.id == m_agent.provider)
            current = m_provider->count();
        m_provider->addItem(provider.name, provider.id);
    }
    // An unknown provider shows no selection; the stored id stays.
    m_provider->setCurrentIndex(current);
}

void AgentEditor::fillModels()
{
    // A stored model that is not among those offered, such as one models() filters out, leaves the
    // picker without a selection. m_agent.model is not touched, so saving keeps the id.
    m_model->clear();
    int current = -1;
    for (const AIModelInfo &model : models(m_agent.provider)) {
        if (model.id == m_agent.model)
            current = m_model->count();
        m_model->addItem(model.displayName, model.id);
    }
    m_model->setCurrentIndex(current);
}

void AgentEditor::refresh()
{
    // A name of spaces is still a name for the title; it is not one for saving.
    title()->setText(m_agent.name.isEmpty() ? L10n::localized(u"New Agent"_s)
                                            : m_agent.emoji + u' ' + m_agent.name);
    m_stepsLabel->setText(L10n::localized(u"Max steps: %1"_s).arg(m_agent.maxIterations));
    // Both a name and instructions are required. The trimming serves this test only; the copy
    // keeps the text with its spaces.
    saveButton()->setEnabled(!TextUtil::trimSpacesAndTabs(m_agent.name).isEmpty()
        && !TextUtil::trimSpacesAndTabs(m_agent.instructions).isEmpty());
}
