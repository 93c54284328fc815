#pragma once

#include "models/AgentModels.h"
#include "views/settings/SettingsForm.h"

#include <QList>
#include <QPointer>

class CountStepper;
class MCPManager;
class QCheckBox;
class QVBoxLayout;
class ToolPermissionRow;

//! The Tools pane: whether regular chat offers tools, how many tool rounds a reply may take, and
//! the permission of each built-in and MCP tool. Permissions are read from the store whenever
//! they may have changed, never kept; the switch and the round limit are read once, when the
//! pane is made, and stored only when the user changes them.
class ChatToolsSettings : public SettingsForm {
    Q_OBJECT
public:
    explicit ChatToolsSettings(MCPManager *mcp, QWidget *parent = nullptr);

    //! The built-in groups: title, symbol and tool ids.
    struct Group {
        QString title;
        QString symbol;
        QStringList toolIDs;
    };
    static const QList<Group> &groups();

    QCheckBox *enabledSwitch() const { return m_enabled; }
    CountStepper *roundsStepper() const { return m_rounds; }
    //! Every tool row shown or hidden, built-in ones first.
    QList<ToolPermissionRow *> toolRows() const;

private:
    void addMainSection();
    void addGroupSections();
    void addMCPSection();
    void rebuildMCPRows();
    void enabledChanged(bool enabled);
    void showPermissions();
    void showEnabled();
    ToolPermissionRow *makeRow(const ToolSpec &tool);

    QPointer<MCPManager> m_mcp;
    QCheckBox *m_enabled = nullptr;
    QLabel *m_roundsLabel = nullptr;
    QWidget *m_roundsRow = nullptr;
    CountStepper *m_rounds = nullptr;
    QList<SettingsSection *> m_toolSections;
    QList<ToolPermissionRow *> m_builtinRows;
    QList<ToolPermissionRow *> m_mcpRows;
    QLabel *m_noMCP = nullptr;
    QVBoxLayout *m_mcpList = nullptr;
};
