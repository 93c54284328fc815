#pragma once

#include "models/AgentModels.h"
#include "views/settings/AgentEditor.h"
#include "views/settings/SettingsForm.h"

#include <QFileDialog>
#include <QMap>
#include <QPointer>
#include <QStringList>

class AgentService;
class MCPManager;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ThemeManager;

//! The add form's texts made into a server: pure, so the parsing rules can be checked alone.
namespace MCPServerForm {

//! "KEY=value" pieces separated by commas. Leading "=" of a piece are skipped; a piece without
//! a further "=", with nothing after it, or without a name is ignored; names and values are
//! trimmed of spaces and tabs; "=" after the first stay in the value; a later name wins.
QMap<QString, QString> parseEnvironment(QStringView text);

//! The arguments split at every space, empty pieces dropped; nothing else is interpreted
//! (no quoting: a tab or a quote stays inside its argument).
QStringList parseArguments(QStringView text);

//! Whether the name and the command hold more than spaces and tabs.
bool canAdd(QStringView name, QStringView command);

//! A new enabled server from the four fields.
MCPServerConfig build(
    QStringView name, QStringView command, QStringView arguments, QStringView environment);

} // namespace MCPServerForm

//! The Agents pane: the user's agents (edit, export, delete, import, new), the folders the file
//! tools may touch, and the MCP servers with their status and the form that adds one. Every
//! change is stored at once.
class AgentSettings : public SettingsForm {
    Q_OBJECT
public:
    AgentSettings(AgentService *agents, MCPManager *mcp, ThemeManager *theme = nullptr,
        QWidget *parent = nullptr);

    //! Opens the editor on `agent` (a new one or a copy of a listed one).
    void edit(const AgentDefinition &agent);
    //! Opens the editor on a new agent, made now.
    void newAgent();

    //! The file name the export proposes: the agent's name made safe for a file name, then
    //! ".agent.json".
    static QString proposedExportName(const AgentDefinition &agent);

    AgentEditor *editor() const { return m_editor; }
    QFileDialog *fileDialog() const { return m_dialog; }
    QPushButton *addServerButton() const { return m_addServer; }
    QLineEdit *serverField(int index) const { return m_serverFields.value(index); }

private:
    void addAgentsSection();
    void addFoldersSection();
    void addServersSection();
    void showAgents();
    void showFolders();
    void showServers();
    void save(const AgentDefinition &agent);
    void closeEditor();
    void deleteAgent(const QUuid &id);
    void exportAgent(const AgentDefinition &agent);
    void importAgent();
    void grantFolder();
    void removeFolder(const QString &path);
    void addServer();
    void showAddEnabled();
    //! A dialog of the pane, starting in the folder of what was last picked in one of them,
    //! else in Documents, else in the home folder.
    QFileDialog *openDialog(const QString &name);
    void rememberFolderOf(const QString &picked);

    QPointer<AgentService> m_agents;
    QPointer<MCPManager> m_mcp;
    QPointer<ThemeManager> m_theme;
    QPointer<AgentEditor> m_editor;
    QPointer<QFileDialog> m_dialog;
    QString m_lastFolder;
    QVBoxLayout *m_agentList = nullptr;
    QVBoxLayout *m_folderList = nullptr;
    QVBoxLayout *m_serverList = nullptr;
    QList<QLineEdit *> m_serverFields;
    QPushButton *m_addServer = nullptr;
};
