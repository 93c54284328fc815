/*
 * Builds the pane that turns tools in regular chat on or off, limits the rounds and sets a
 * permission for each tool. Changes go to the stored settings at once, and showPermissions() then
 * fills the pickers from the store, so they also follow changes made elsewhere. Rows for built-in
 * tools are made once, while those for MCP tools are thrown away and rebuilt whenever the manager
 * reports a change. The constructor adds the sections first, because showEnabled() and
 * showPermissions() work on the widgets created there.
 */
#include "views/settings/ChatToolsSettings.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/mcp/MCPManager.h"
#include "services/tools/BuiltinTools.h"
#include "services/tools/ChatToolsConfig.h"
#include "views/settings/PaneParts.h"
#include "views/settings/PermissionPicker.h"
#include "views/settings/SettingsBinding.h"

#include <QCheckBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
constexpr int kPickerWidth = 170;

QString roundsText(qint64 rounds)
{
    // The text is looked up with its %1 still in place and the number goes in afterwards, so one
    // translation serves all counts.
    return L10n::localized(u"Max tool rounds per message: %1"_s).arg(rounds);
}
} // namespace

ChatToolsSettings::ChatToolsSettings(MCPManager *mcp, QWidget *parent)
    : SettingsForm(parent)
    , m_mcp(mcp)
{
    setObjectName(u"chatToolsSettings"_s);
    addMainSection();
    addGroupSections();
    addMCPSection();
    showEnabled();
    showPermissions();
    // A permission written elsewhere (the seeding, another window) shows at once.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        // The signal carries the key that changed; changes to other settings are passed over.
        if (key == SettingsKeys::chatToolPermissions.name)
            showPermissions();
    });
}

const QList<ChatToolsSettings::Group> &ChatToolsSettings::groups()
{
    // Built on the first call and shared from then on, which makes returning a reference valid.
    // The order here is the order of the sections and rows in the pane.
    static const QList<Group> table {
        {u"Web"_s, u"globe"_s,
            {u"web_search"_s, u"serp_search"_s, u"exa_search"_s, u"exa_get_contents"_s,
                u"exa_answer"_s, u"firecrawl_scrape"_s, u"firecrawl_search"_s, u"firecrawl_crawl"_s,
                u"firecrawl_map"_s}},
        {u"Files"_s, u"folder"_s,
            {u"read_file"_s, u"list_directory"_s, u"search_files"_s, u"write_file"_s,
                u"create_directory"_s, u"edit_file"_s}},
        {u"System"_s, u"terminal"_s, {u"run_shell"_s, u"run_applescript"_s, u"run_shortcut"_s}},
    };
    return table;
}

QList<ToolPermissionRow *> ChatToolsSettings::toolRows() const
{
    // A new list on each call, built-in rows first. The MCP part is valid only until the next
    // rebuildMCPRows().
    return m_builtinRows + m_mcpRows;
}

void ChatToolsSettings::addMainSection()
{
    SettingsSection *section = addSection();
    m_enabled = new QCheckBox;
    m_enabled->setObjectName(SettingsKeys::chatToolsEnabled.name);
    // Set before the connection, so that showing the stored state does not run enabledChanged(),
    // which would write it back and might seed permissions.
    m_enabled->setChecked(ChatToolsConfig::enabled());
    connect(m_enabled, &QCheckBox::toggled, this, &ChatToolsSettings::enabledChanged);
    section->addRow(L10n::localized(u"Enable tools in regular chat"_s), m_enabled);
    section->addCaption(L10n::localized(
        u"The model can search the web, read files or call MCP tools mid-conversation, streaming "
        u"its answer around the results. Tool calls appear as collapsible rows. Providers without "
        u"function calling (Perplexity, local MLX) chat normally."_s));

    m_rounds = new CountStepper(ChatToolsConfig::maxRounds(), 1, 15);
    m_rounds->setObjectName(SettingsKeys::chatToolsMaxRounds.name);
    // The label takes its number from the stepper and not from the store, so the two agree from
    // the start.
    m_roundsLabel = new QLabel(roundsText(m_rounds->value()));
    m_roundsLabel->setObjectName(u"chatToolsMaxRoundsLabel"_s);
    connect(m_rounds, &CountStepper::stepped, this, [this](qint64 rounds) {
        m_roundsLabel->setText(roundsText(rounds));
        UserDefaults::standard().setValue(SettingsKeys::chatToolsMaxRounds, rounds);
    });
    m_roundsRow = section->addRow(m_roundsLabel, m_rounds);
}

ToolPermissionRow *ChatToolsSettings::makeRow(const ToolSpec &tool)
{
    auto *row = new ToolPermissionRow(tool, kPickerWidth, false);
    // The id is copied into the lambda because `tool` is only a reference and may be gone by the
    // time the user chooses.
    connect(
        row->picker(), &PermissionPicker::chosen, this, [id = tool.id](ToolPermission permission) {
            // "Off" is stored as "deny", not by removing the entry.
            ChatToolsConfig::setPermission(permission, id);
        });
    return row;
}

void ChatToolsSettings::addGroupSections()
{
    for (const Group &group : groups()) {
        SettingsSection *section
            = PaneParts::addSection(this, L10n::localized(group.title), group.symbol);
        // The untranslated title is used, giving names such as "toolGroup_Web" in every language.
        section->setObjectName(u"toolGroup_"_s + group.title);
        for (const QString &id : group.toolIDs) {
            const std::optional<ToolSpec> tool = BuiltinTools::find(id);
            // An id that BuiltinTools does not know gets no row, and the rest of the group is
            // still shown.
            if (!tool)
                continue;
            ToolPermissionRow *row = makeRow(*tool);
            m_builtinRows.append(row);
            section->addRow(row);
        }
        m_toolSections.append(section);
    }
}

void ChatToolsSettings::addMCPSection()
{
    SettingsSection *section = PaneParts::addSection(
        this, L10n::localized(u"MCP Servers"_s), u"puzzlepiece.extension"_s);
    section->setObjectName(u"toolGroup_MCP"_s);
    // The rows have a container and layout of their own, so they can be replaced without
    // disturbing the rest of the section.
    auto *list = new QWidget;
    m_mcpList = new QVBoxLayout(list);
    m_mcpList->setContentsMargins(0, 0, 0, 0);
    m_mcpList->setSpacing(10);
    m_noMCP = new SecondaryLabel(
        L10n::localized(u"No MCP server connected \u2014 add servers in Settings \u2192 Agents."_s),
        ViewStyle::TextStyle::caption);
    m_noMCP->setObjectName(u"noMCPTools"_s);
    // The notice stays in the layout for good; rebuildMCPRows() only shows or hides it.
    m_mcpList->addWidget(m_noMCP);
    section->addRow(list);
    // The shell, AppleScript and Shortcuts tools run wherever they are told: only the file
    // tools are held to the folders.
    PaneParts::addFooter(section,
        L10n::localized(u"File tools obey the same Allowed Folders as agents (Settings \u2192 "
                        u"Agents); shell, AppleScript and Shortcuts tools are not limited to them. "
                        u"\u201CAsk\u201D shows a confirmation before every call."_s))
        ->setObjectName(u"mcpFooter"_s);
    m_toolSections.append(section);
    if (m_mcp)
        connect(m_mcp, &MCPManager::mcpToolsChanged, this, &ChatToolsSettings::rebuildMCPRows);
    // The first filling is done by hand. It runs without a manager too, and then shows the notice.
    rebuildMCPRows();
}

void ChatToolsSettings::rebuildMCPRows()
{
    // The old rows are discarded and the list emptied before anything else, since
    // showPermissions() below goes through toolRows() and must not meet a discarded row.
    for (ToolPermissionRow *row : std::as_const(m_mcpRows))
        PaneParts::discard(row);
    m_mcpRows.clear();
    const QList<ToolSpec> tools = m_mcp ? m_mcp->mcpTools() : QList<ToolSpec>();
    m_noMCP->setVisible(tools.isEmpty());
    for (const ToolSpec &tool : tools) {
        ToolPermissionRow *row = makeRow(tool);
        m_mcpRows.append(row);
        m_mcpList->addWidget(row);
    }
    // New rows do not know their stored permission yet, so the pickers are filled here.
    showPermissions();
}

void ChatToolsSettings::enabledChanged(bool enabled)
{
    UserDefaults::standard().setValue(SettingsKeys::chatToolsEnabled, enabled);
    // Seeding happens only when tools are switched on, and before showPermissions(), so the
    // pickers show the seeded values at once.
    if (enabled)
        ChatToolsConfig::seedRecommendedDefaultsIfEmpty();
    showEnabled();
    showPermissions();
}

void ChatToolsSettings::showEnabled()
{
    // The checkbox decides, not the store. Hidden sections keep their rows, so switching back on
    // has nothing to rebuild.
    const bool enabled = m_enabled->isChecked();
    m_roundsRow->setVisible(enabled);
    for (SettingsSection *section : std::as_const(m_toolSections))
        section->setVisible(enabled);
}

void ChatToolsSettings::showPermissions()
{
    // Read once for all rows, so they show the same state of the store.
    const QMap<QString, ToolPermission> stored = ChatToolsConfig::permissions();
    for (ToolPermissionRow *row : toolRows()) {
        const auto it = stored.constFind(row->toolID());
        // A tool without an entry is passed on as nullopt, which keeps "nothing stored" apart from
        // a stored "deny". The explicit optional gives both branches of the conditional the same
        // type.
        row->picker()->setPermission(it == stored.cend() ? std::nullopt : std::optional(*it));
    }
}
