/*
 * Builds the settings pane for agents, the folders open to file tools, and MCP servers, with one
 * section and one list for each. The lists hold no state of their own: each show method empties
 * its list and fills it again from the service or the stored setting. Buttons pass changes to
 * those sources, and change signals then bring the rows up to date. The sections must exist before
 * anything is shown, since the show methods write into layouts the sections create. The functions
 * at the top turn the text of the add-server form into a configuration without touching any
 * widget. File and folder pickers open without blocking, so their results are handled in connected
 * slots.
 */
#include "views/settings/AgentSettings.h"

#include "core/AtomicFile.h"
#include "core/FileNames.h"
#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "core/UserDefaults.h"
#include "models/AIProviderCatalog.h"
#include "services/agents/AgentService.h"
#include "services/mcp/MCPManager.h"
#include "services/tools/FileTools.h"
#include "theme/ThemeManager.h"
#include "views/settings/AgentEditor.h"
#include "views/settings/PaneParts.h"
#include "views/settings/SettingsBinding.h"
#include "views/widgets/EmojiLabel.h"
#include "views/widgets/Icons.h"
#include "views/widgets/SymbolButton.h"
#include "views/widgets/WindowDialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using PaneParts::hbox;
using PaneParts::hlayout;
using PaneParts::setTextColor;
using ViewStyle::TextStyle;

// --- The add form's rules ---------------------------------------------------------------------

namespace MCPServerForm {

// Reads comma-separated pairs: "A=1, B=2" gives A with 1 and B with 2, the space before B being
// trimmed. Pieces that do not form a pair are skipped without an error. A comma always ends a
// piece, so "A=1,2" gives only A with 1, as "2" has no equals sign.
QMap<QString, QString> parseEnvironment(QStringView text)
{
    QMap<QString, QString> out;
    for (QStringView piece : text.split(u',', Qt::SkipEmptyParts)) {
        // Equals signs in front of the name are dropped, so "==A=1" reads the same as "A=1".
        while (piece.startsWith(u'='))
            piece = piece.mid(1);
        // Only the first equals sign separates, so a value may contain more of them: "OPTS=x=y"
        // gives OPTS with "x=y".
        const qsizetype at = piece.indexOf(u'=');
        // Skips a piece without an equals sign, and one with nothing after it: for "KEY=" the sign
        // is at 3 and the size is 4, so the variable is left out rather than set to empty.
        if (at < 0 || at + 1 >= piece.size())
            continue;
        const QString name = TextUtil::trimSpacesAndTabs(piece.left(at));
        // A variable without a name cannot be set in a child's environment.
        if (name.isEmpty())
            continue;
        // A repeated name overwrites the earlier value, so "A=1,A=2" ends with 2.
        out.insert(name, TextUtil::trimSpacesAndTabs(piece.mid(at + 1)));
    }
    return out;
}

// Splits at spaces only, and a run of spaces counts as one break. Quotes have no special meaning:
// "a b" typed in quotes becomes two arguments, each keeping its quote character.
QStringList parseArguments(QStringView text)
{
    QStringList out;
    for (QStringView piece : text.split(u' ', Qt::SkipEmptyParts))
        out.append(piece.toString());
    return out;
}

// Arguments and environment are optional, so only the name and command are tested. Both the
// button's state and addServer() use this test, which keeps them in agreement.
bool canAdd(QStringView name, QStringView command)
{
    return !TextUtil::trimSpacesAndTabs(name).isEmpty()
        && !TextUtil::trimSpacesAndTabs(command).isEmpty();
}

// Does not check its input; the caller is expected to have asked canAdd() first. The name and
// command are trimmed here, so the stored values match what canAdd() judged.
MCPServerConfig build(
    QStringView name, QStringView command, QStringView arguments, QStringView environment)
{
    MCPServerConfig config;
    config.environment = parseEnvironment(environment);
    config.name = TextUtil::trimSpacesAndTabs(name);
    config.command = TextUtil::trimSpacesAndTabs(command);
    config.arguments = parseArguments(arguments);
    config.enabled = true;
    return config;
}

} // namespace MCPServerForm

// --- Pieces -----------------------------------------------------------------------------------

namespace {

QColor secondary(const QPalette &palette)
{
    return ViewStyle::secondary(palette);
}

// Wraps the returned layout in a widget of its own and adds that to the section as a row. clear()
// and append() depend on this nesting, as they climb two parents from the layout to reach the row
// they hide or show.
QVBoxLayout *listIn(SettingsSection *section, const QString &name)
{
    auto *list = new QWidget;
    list->setObjectName(name);
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    section->addRow(list);
    return layout;
}

void clear(QVBoxLayout *list)
{
    PaneParts::discardAll(list);
    // An empty list takes no room, and its row goes with it.
    list->parentWidget()->parentWidget()->setVisible(false);
}

void append(QVBoxLayout *list, QWidget *row)
{
    // The first row added after clear() makes the section row visible again; for later rows the
    // call changes nothing.
    list->addWidget(row);
    list->parentWidget()->parentWidget()->setVisible(true);
}

QPushButton *smallButton(const QString &text, const QString &name)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    QFont small = button->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    button->setFont(small);
    return button;
}

SymbolButton *iconButton(const QString &symbol, const QString &name, const QFont &font)
{
    auto *button = new SymbolButton(symbol, ViewStyle::symbolSize(font), secondary);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The manager words a server's state in English; the pane shows it in the interface's language.
QString shownStatus(const QString &status)
{
    // Only the number is taken from the English text and put into the translated pattern, so
    // "connected (3 tools)" is looked up as one phrase for every count. The expression is static
    // so that it is built once, not for each server on each redraw.
    static const QRegularExpression connected(u"^connected \\((\\d+) tools\\)$"_s);
    if (const QRegularExpressionMatch match = connected.match(status); match.hasMatch())
        return L10n::localized(u"connected (%1 tools)"_s).arg(match.captured(1));
    // An error text made from an empty message yields the prefix to look for, which keeps this
    // test tied to the manager's wording. What follows the prefix is the message itself and is
    // shown untranslated.
    const QString errorPrefix = MCPManager::errorText({});
    if (status.startsWith(errorPrefix))
        return L10n::localized(u"error: %1"_s).arg(status.mid(errorPrefix.size()));
    // Other states, such as "not connected", are fixed phrases and serve as translation keys
    // whole.
    return L10n::localized(status);
}

} // namespace

// --- The pane ---------------------------------------------------------------------------------

AgentSettings::AgentSettings(
    AgentService *agents, MCPManager *mcp, ThemeManager *theme, QWidget *parent)
    : SettingsForm(parent)
    , m_agents(agents)
    , m_mcp(mcp)
    , m_theme(theme)
{
    setObjectName(u"agentSettings"_s);
    // The three sections come first because the show methods use the list layouts without checking
    // them. Either service may be null: its section still appears, but its list stays empty and
    // hidden.
    addAgentsSection();
    addFoldersSection();
    addServersSection();
    if (agents)
        connect(agents, &AgentService::agentsChanged, this, &AgentSettings::showAgents);
    if (mcp) {
        connect(mcp, &MCPManager::serversChanged, this, &AgentSettings::showServers);
        connect(mcp, &MCPManager::connectionStatusChanged, this, &AgentSettings::showServers);
    }
    SettingsBinding::follow(this, SettingsKeys::agentAllowedFolders, [this] { showFolders(); });
    showAgents();
    showServers();
}

void AgentSettings::addAgentsSection()
{
    SettingsSection *section = addSection(u"Agents"_s);
    section->addCaption(
        L10n::localized(u"An agent combines instructions, tools (with per-tool permissions) and "
                        u"step limits to accomplish tasks autonomously \u2014 not just answer "
                        u"text."_s));
    m_agentList = listIn(section, u"agentList"_s);
    auto *buttons = hbox(8);
    auto *import = new QPushButton(L10n::localized(u"Import Agent\u2026"_s));
    import->setObjectName(u"importAgent"_s);
    connect(import, &QPushButton::clicked, this, &AgentSettings::importAgent);
    hlayout(buttons)->addWidget(import);
    hlayout(buttons)->addStretch(1);
    auto *create = new QPushButton(L10n::localized(u"New Agent"_s));
    create->setObjectName(u"newAgent"_s);
    // Without a theme manager the accent falls back to the palette's highlight colour, as it does
    // in edit().
    ViewStyle::makeProminent(
        create, m_theme ? m_theme->accent() : palette().color(QPalette::Highlight));
    create->setIcon(Icons::symbol(u"plus"_s, Qt::white));
    connect(create, &QPushButton::clicked, this, &AgentSettings::newAgent);
    hlayout(buttons)->addWidget(create);
    section->addRow(buttons);
}

void AgentSettings::showAgents()
{
    // Clearing comes before the null check, so a missing service leaves an empty, hidden list
    // rather than old rows.
    clear(m_agentList);
    if (!m_agents)
        return;
    for (const AgentDefinition &agent : m_agents->agents()) {
        auto *row = hbox(10);
        row->setObjectName(u"agentRow_"_s + agent.id.toString(QUuid::WithoutBraces));
        hlayout(row)->addWidget(new EmojiLabel(agent.emoji, font()));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = ViewStyle::plainLabel(
            agent.name, ViewStyle::font(font(), TextStyle::callout, QFont::Medium));
        name->setObjectName(u"agentName"_s);
        texts->addWidget(name);
        const QString dot = u" \u00B7 "_s;
        // The arg() calls bind to the translated part alone, before the pieces are joined. A
        // percent sign and digit in a provider or model name is therefore shown as it is and not
        // taken for a placeholder.
        auto *caption = new ElidedLabel(AIProviderCatalog::provider(agent.provider).name + dot
                + agent.model + dot
                + L10n::localized(u"%1 tools \u00B7 max %2 steps"_s)
                      .arg(agent.enabledToolIDs().size())
                      .arg(agent.maxIterations),
            TextStyle::caption, Qt::ElideRight);
        caption->setObjectName(u"agentCaption"_s);
        texts->addWidget(caption);
        hlayout(row)->addLayout(texts, 1);
        QPushButton *edit = smallButton(L10n::localized(u"Edit"_s), u"editAgent"_s);
        // The handler keeps its own copy of the agent, since the loop variable is gone by the time
        // of a click. The this-> is needed because the local button named edit hides the method.
        connect(edit, &QPushButton::clicked, this, [this, agent] { this->edit(agent); });
        hlayout(row)->addWidget(edit);
        SymbolButton *share = iconButton(u"square.and.arrow.up"_s, u"exportAgent"_s, font());
        share->setToolTip(L10n::localized(u"Export as JSON"_s));
        connect(share, &QAbstractButton::clicked, this, [this, agent] { exportAgent(agent); });
        hlayout(row)->addWidget(share);
        SymbolButton *trash = iconButton(u"trash"_s, u"deleteAgent"_s, font());
        connect(trash, &QAbstractButton::clicked, this, [this, id = agent.id] { deleteAgent(id); });
        hlayout(row)->addWidget(trash);
        append(m_agentList, row);
    }
}

void AgentSettings::newAgent()
{
    AgentDefinition agent;
    // The new agent has an id from the start but is not given to the service here. Cancelling the
    // sheet therefore leaves nothing behind, and on saving save() finds the id unlisted and adds
    // the agent.
    agent.id = QUuid::createUuid();
    agent.createdAt = Clock::system().timestamp();
    edit(agent);
}

void AgentSettings::edit(const AgentDefinition &agent)
{
    const QColor accent = m_theme ? m_theme->accent() : palette().color(QPalette::Highlight);
    auto *editor = new AgentEditor(
        agent, m_mcp, accent,
        [this](const AgentDefinition &saved) {
            // The reference points into the editor's own copy, so the agent must be saved before
            // the editor is closed.
            save(saved);
            closeEditor();
        },
        [this] { closeEditor(); }, this);
    openSheet(m_editor, editor);
}

void AgentSettings::closeEditor()
{
    dismissSheet(m_editor);
}

void AgentSettings::save(const AgentDefinition &agent)
{
    if (!m_agents)
        return;
    // The id alone decides between updating and adding, so new and existing agents share one path.
    // An agent removed from the service while its sheet was open is no longer listed, and saving
    // adds it again.
    const QList<AgentDefinition> &agents = m_agents->agents();
    const bool listed = std::any_of(
        agents.begin(), agents.end(), [&](const AgentDefinition &a) { return a.id == agent.id; });
    if (listed)
        m_agents->update(agent);
    else
        m_agents->add(agent);
}

void AgentSettings::deleteAgent(const QUuid &id)
{
    if (m_agents)
        m_agents->remove(id);
}

// Prepares a picker for export, import or granting a folder, and closes the previous one so that
// only one is open at a time. The caller still sets the mode, connects the result and calls
// open(). The dialog deletes itself when closed, so callers must not keep the pointer.
QFileDialog *AgentSettings::openDialog(const QString &name)
{
    if (m_dialog)
        m_dialog->close();
    auto *dialog = new QFileDialog(window());
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Never the working folder, which is wherever the program was started from.
    dialog->setDirectory(
        WindowDialogs::startFolder(m_lastFolder, QStandardPaths::DocumentsLocation));
    m_dialog = dialog;
    return dialog;
}

void AgentSettings::rememberFolderOf(const QString &picked)
{
    // Keeps the folder that contains the pick: "/data/work/a.json" gives "/data/work". A picked
    // folder gives its parent, so the next picker opens beside that folder rather than inside it.
    m_lastFolder = QFileInfo(picked).absolutePath();
}

QString AgentSettings::proposedExportName(const AgentDefinition &agent)
{
    return FileNames::stem(agent.name, u"agent"_s) + u".agent.json"_s;
}

void AgentSettings::exportAgent(const AgentDefinition &agent)
{
    // The agent is encoded before the dialog opens. If that fails no dialog appears, and otherwise
    // the file holds the agent as it was when the button was pressed, whatever changes while a
    // name is being chosen.
    const std::optional<QByteArray> data = AgentService::exportAgent(agent);
    if (!data)
        return;
    QFileDialog *dialog = openDialog(u"exportPanel"_s);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(u"JSON (*.json)"_s);
    dialog->selectFile(proposedExportName(agent));
    // The dialog, not the pane, carries the write: the pane may be rebuilt while it is open.
    connect(dialog, &QFileDialog::fileSelected, this, &AgentSettings::rememberFolderOf);
    connect(dialog, &QFileDialog::fileSelected, dialog,
        [bytes = *data, window = QPointer<QWidget>(window())](const QString &path) {
            // The user's own file, like the other exports.
            const AtomicFile::Result written = AtomicFile::write(path, bytes, 0644);
            // The write happens after a wait for the user, so the window is held by a guarded
            // pointer and the message is shown only if the window still exists.
            if (!written && window)
                WindowDialogs::warn(window, u"agentExportError"_s,
                    u"The agent could not be exported."_s, written.error->text);
        });
    dialog->open();
}

void AgentSettings::importAgent()
{
    QFileDialog *dialog = openDialog(u"importPanel"_s);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(u"JSON (*.json)"_s);
    // Unlike the export, this slot is bound to the pane, because it uses the pane's members; if
    // the pane is destroyed first, the choice has no effect.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        rememberFolderOf(path);
        QFile file(path);
        // The folder has already been remembered at this point, so even a file that cannot be read
        // moves the next picker there.
        if (!file.open(QIODevice::ReadOnly) || !m_agents)
            return;
        // Bytes that are not one agent change nothing.
        m_agents->importAgent(file.readAll());
    });
    dialog->open();
}

void AgentSettings::addFoldersSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Allowed Folders (file tools scope)"_s));
    m_folderList = listIn(section, u"folderList"_s);
    auto *grant = new QPushButton(L10n::localized(u"Grant Folder Access\u2026"_s));
    grant->setObjectName(u"grantFolder"_s);
    connect(grant, &QPushButton::clicked, this, &AgentSettings::grantFolder);
    auto *row = hbox(0);
    hlayout(row)->addWidget(grant);
    hlayout(row)->addStretch(1);
    section->addRow(row);
}

void AgentSettings::showFolders()
{
    clear(m_folderList);
    // The setting is read afresh on each call and no copy is kept in the pane, so the list matches
    // what is stored at that moment.
    const QStringList folders
        = UserDefaults::standard().stringList(SettingsKeys::agentAllowedFolders);
    // The warning is added as an ordinary row, so the next clear() removes it and it never appears
    // next to folders.
    if (folders.isEmpty()) {
        auto *warning = ViewStyle::plainLabel(
            L10n::localized(
                u"No folders granted \u2014 file tools (read/write/list/search) will refuse every path."_s),
            ViewStyle::font(font(), TextStyle::caption), ViewStyle::orange);
        warning->setObjectName(u"noFolders"_s);
        warning->setWordWrap(true);
        append(m_folderList, warning);
        return;
    }
    for (const QString &folder : folders) {
        auto *row = hbox(8);
        row->setObjectName(u"folderRow"_s);
        hlayout(row)->addWidget(PaneParts::symbol(u"folder.fill"_s, font(), secondary));
        auto *path = new ElidedLabel(folder, TextStyle::caption, Qt::ElideMiddle);
        path->setObjectName(u"folderPath"_s);
        hlayout(row)->addWidget(path, 1);
        SymbolButton *remove = iconButton(u"xmark.circle"_s, u"removeFolder"_s, font());
        connect(remove, &QAbstractButton::clicked, this, [this, folder] { removeFolder(folder); });
        hlayout(row)->addWidget(remove);
        append(m_folderList, row);
    }
}

void AgentSettings::grantFolder()
{
    QFileDialog *dialog = openDialog(u"folderPanel"_s);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, L10n::localized(u"Grant Access"_s));
    // This signal comes only when the dialog is accepted, so cancelling grants nothing.
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList &folders) {
        if (!folders.isEmpty())
            rememberFolderOf(folders.first());
        // The grant function asks for its folders through a callback. The user has already chosen
        // by now, so the callback just returns that choice instead of opening a dialog.
        BuiltinTools::grantFolder([folders] { return std::optional<QStringList>(folders); });
    });
    dialog->open();
}

void AgentSettings::removeFolder(const QString &path)
{
    QStringList folders = UserDefaults::standard().stringList(SettingsKeys::agentAllowedFolders);
    // Removes exact matches only, including duplicates. Taking out "/data" leaves a separately
    // granted "/data/logs" in the list.
    folders.removeAll(path);
    UserDefaults::standard().setValue(
        SettingsKeys::agentAllowedFolders, QJsonArray::fromStringList(folders));
    // Redraws from the stored value, so it has to come after setValue(). The path may belong to
    // the handler of a button in a discarded row, so it should not be read after this call.
    showFolders();
}

void AgentSettings::addServersSection()
{
    SettingsSection *section
        = addSection(L10n::localized(u"MCP Servers (Model Context Protocol)"_s));
    QLabel *caption = section->addCaption(QString());
    // The text contains a code tag, so the label is set to rich text explicitly rather than left
    // to detect the format.
    caption->setTextFormat(Qt::RichText);
    caption->setText(
        L10n::localized(u"Connect any MCP server \u2014 its tools become available to your agents "
                        u"automatically (stdio transport, e.g. <code>npx -y "
                        u"@modelcontextprotocol/server-filesystem ~/Documents</code>)."_s));
    m_serverList = listIn(section, u"serverList"_s);

    auto *form = new QWidget;
    form->setObjectName(u"addServerForm"_s);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Each call appends to m_serverFields, and other methods find the fields by position: 0 is the
    // name, 1 the command, 2 the arguments and 3 the environment. The calls below must keep that
    // order, or text would end up in the wrong part of the configuration.
    const auto field = [this](const QString &placeholder, const QString &name) {
        auto *edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        // textChanged also fires when code changes the text, so clearing the fields after adding a
        // server disables the button again.
        connect(edit, &QLineEdit::textChanged, this, &AgentSettings::showAddEnabled);
        m_serverFields.append(edit);
        return edit;
    };
    auto *names = new QHBoxLayout;
    QLineEdit *name = field(L10n::localized(u"Name (e.g. filesystem)"_s), u"serverName"_s);
    name->setFixedWidth(150);
    names->addWidget(name);
    names->addWidget(field(L10n::localized(u"Command (e.g. npx)"_s), u"serverCommand"_s), 1);
    column->addLayout(names);
    column->addWidget(field(
        L10n::localized(
            u"Arguments (space-separated, e.g. -y @modelcontextprotocol/server-filesystem /Users/me/Documents)"_s),
        u"serverArguments"_s));
    column->addWidget(
        field(L10n::localized(u"Environment (KEY=value, comma-separated \u2014 optional)"_s),
            u"serverEnvironment"_s));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_addServer = new QPushButton(L10n::localized(u"Add MCP Server"_s));
    m_addServer->setObjectName(u"addServer"_s);
    connect(m_addServer, &QPushButton::clicked, this, &AgentSettings::addServer);
    buttons->addWidget(m_addServer);
    column->addLayout(buttons);
    section->addRow(form);
    // Sets the button's first state, which is disabled as the fields are empty. It needs both the
    // fields and m_addServer to exist, so it comes last.
    showAddEnabled();
}

void AgentSettings::showServers()
{
    clear(m_serverList);
    if (!m_mcp)
        return;
    // The states are keyed by server name, not id, so servers that share a name show the same
    // state. A server without an entry counts as not connected.
    const QMap<QString, QString> status = m_mcp->connectionStatus();
    for (const MCPServerConfig &server : m_mcp->servers()) {
        auto *row = hbox(10);
        row->setObjectName(u"serverRow_"_s + server.name);
        hlayout(row)->addWidget(PaneParts::symbol(u"server.rack"_s, font(), secondary));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(ViewStyle::plainLabel(
            server.name, ViewStyle::font(font(), TextStyle::callout, QFont::Medium)));
        auto *command = new ElidedLabel(server.command + u' ' + server.arguments.join(u' '),
            TextStyle::caption, Qt::ElideRight);
        command->setObjectName(u"serverCommandLine"_s);
        texts->addWidget(command);
        const QString text = status.value(server.name, u"not connected"_s);
        auto *state = ViewStyle::plainLabel(
            shownStatus(text), ViewStyle::font(font(), TextStyle::caption2));
        state->setObjectName(u"serverStatus"_s);
        // The colour is chosen from the manager's English text, not the translated one, so it does
        // not depend on the interface language. "connected (3 tools)" turns green, while "not
        // connected" begins differently and turns orange.
        setTextColor(state, text.startsWith(u"connected"_s) ? ViewStyle::green : ViewStyle::orange);
        texts->addWidget(state);
        hlayout(row)->addLayout(texts, 1);
        QPushButton *reconnect = smallButton(L10n::localized(u"Reconnect"_s), u"reconnectServer"_s);
        // The configuration is captured by value, so the button reconnects with the one its row
        // was built from.
        connect(reconnect, &QPushButton::clicked, this, [this, server] {
            // The task runs on by itself; the status shows how it ends.
            if (m_mcp) [[maybe_unused]]
                QCoro::Task<> running = m_mcp->connect(server);
        });
        hlayout(row)->addWidget(reconnect);
        SymbolButton *trash = iconButton(u"trash"_s, u"deleteServer"_s, font());
        connect(trash, &QAbstractButton::clicked, this, [this, id = server.id] {
            if (m_mcp)
                m_mcp->remove(id);
        });
        hlayout(row)->addWidget(trash);
        append(m_serverList, row);
    }
}

void AgentSettings::showAddEnabled()
{
    // Runs on a change to any of the four fields, although only the name and the command affect
    // the result.
    m_addServer->setEnabled(
        MCPServerForm::canAdd(m_serverFields.value(0)->text(), m_serverFields.value(1)->text()));
}

void AgentSettings::addServer()
{
    // The conditions are tested again here rather than relying on the button's state. Returning
    // early leaves the fields as they are, so nothing typed is lost.
    if (!m_mcp
        || !MCPServerForm::canAdd(m_serverFields.at(0)->text(), m_serverFields.at(1)->text()))
        return;
    m_mcp->add(MCPServerForm::build(m_serverFields.at(0)->text(), m_serverFields.at(1)->text(),
        m_serverFields.at(2)->text(), m_serverFields.at(3)->text()));
    // Cleared only after build() has read the texts. Clearing the name already makes canAdd()
    // fail, so the button is disabled and the same server cannot be added twice by a second click.
    for (QLineEdit *field : std::as_const(m_serverFields))
        field->clear();
}
