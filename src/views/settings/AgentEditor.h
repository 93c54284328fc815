#pragma once

#include "models/AIProviderCatalog.h"
#include "models/AgentModels.h"
#include "views/widgets/SheetFrame.h"

#include <QList>
#include <QPointer>

#include <functional>

class CountStepper;
class MCPManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class ToolPermissionRow;

//! The sheet that creates or changes one agent. It edits its own copy: nothing is stored until
//! "Save Agent" hands the copy to `onSave`, and "Cancel" drops it. A field keeps the value it came
//! with until the user changes that control: showing a provider, model, step count or permission
//! that the controls cannot represent never rewrites it.
class AgentEditor : public EditorSheet {
    Q_OBJECT
public:
    AgentEditor(AgentDefinition agent, MCPManager *mcp, QColor accent,
        std::function<void(const AgentDefinition &)> onSave, std::function<void()> onCancel,
        QWidget *parent = nullptr);

    //! The copy as edited so far.
    const AgentDefinition &agent() const { return m_agent; }

    //! The models the picker offers for `providerID`: the provider's (the first provider's for
    //! an unknown id) without those reachable only through the Responses dialect.
    static QList<AIModelInfo> models(const QString &providerID);

    QComboBox *providerPicker() const { return m_provider; }
    QComboBox *modelPicker() const { return m_model; }
    CountStepper *stepsStepper() const { return m_steps; }
    QList<ToolPermissionRow *> toolRows() const { return m_builtinRows + m_mcpRows; }

private:
    void save() override;
    QWidget *buildForm();
    ToolPermissionRow *makeRow(const ToolSpec &tool);
    void rebuildMCPRows();
    void fillProviders();
    void fillModels();
    void refresh();

    AgentDefinition m_agent;
    QPointer<MCPManager> m_mcp;
    QColor m_accent;
    std::function<void(const AgentDefinition &)> m_onSave;
    QList<AIProviderSpec> m_providers;

    QComboBox *m_provider = nullptr;
    QComboBox *m_model = nullptr;
    QLabel *m_stepsLabel = nullptr;
    CountStepper *m_steps = nullptr;
    QVBoxLayout *m_mcpList = nullptr;
    QLabel *m_mcpHint = nullptr;
    QList<ToolPermissionRow *> m_builtinRows;
    QList<ToolPermissionRow *> m_mcpRows;
};
