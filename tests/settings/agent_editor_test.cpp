/*
 * Drives an AgentEditor through its widgets and checks what that does to an AgentDefinition. A
 * test fills in an agent, opens an editor on it, then clicks, types or emits picker signals. The
 * agent being edited is read back with editor->agent(), and the finished one arrives through the
 * save callback, which the fixture copies into its saved field. The rule behind much of this is
 * that showing a value must not change it; only a choice by the user does.
 */
#include "TestSupport.h"

#include "../mcp/McpTestSupport.h"
#include "services/mcp/MCPManager.h"
#include "services/tools/BuiltinTools.h"
#include "views/settings/AgentEditor.h"
#include "views/settings/PaneParts.h"
#include "views/settings/PermissionPicker.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

class AgentEditorTest : public testsupport::TempEnvTest {
protected:
    // Empty until a save callback runs. It keeps the last agent after that, so a test that saves
    // twice has to reset it in between.
    std::optional<AgentDefinition> saved;
    int cancelled = 0;
    // The product's waits: a sanitized stand-in server starts slowly on a busy machine.
    MCPManager mcp {MCPManager::Options {MCPLimits {}, false}};

    // The callbacks capture this fixture, so the editor must not outlive it. Without a manager the
    // editor lists the built-in tools alone.
    std::unique_ptr<AgentEditor> open(const AgentDefinition &agent, MCPManager *manager = nullptr)
    {
        return std::make_unique<AgentEditor>(
            agent, manager, QColor(Qt::blue), [this](const AgentDefinition &a) { saved = a; },
            [this] { ++cancelled; });
    }
    static ToolPermissionRow *row(AgentEditor &editor, const QString &id)
    {
        for (ToolPermissionRow *row : editor.toolRows())
            if (row->toolID() == id)
                return row;
        return nullptr;
    }
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
    // line.
    void save(AgentEditor &editor)
    {
        ASSERT_TRUE(editor.saveButton()->isEnabled());
        editor.saveButton()->click();
        ASSERT_TRUE(saved.has_value());
    }
};

// An imported or hand-written agent can hold values the controls cannot show; saving without
// touching them must give back exactly what came in.
TEST_F(AgentEditorTest, UntouchedControlsNeverRewriteTheAgent)
{
    AgentDefinition agent;
    agent.name = u"Imported"_s;
    agent.instructions = u"Do things."_s;
    agent.provider = u"no-such-provider"_s;
    agent.model = u"no-such-model"_s;
    // Above the stepper's top of 30, so clamping on load or on save would show in the final
    // comparison.
    agent.maxIterations = 50;
    agent.customTemperature = 0.3;
    agent.toolPermissions
        = {{u"read_file"_s, ToolPermission::autoRun}, {u"mcp__gone__tool"_s, ToolPermission::ask}};
    auto editor = open(agent);

    EXPECT_EQ(editor->providerPicker()->currentIndex(), -1)
        << "an unknown provider shows no selection";
    const QList<AIModelInfo> firstModels
        = AgentEditor::models(AIProviderCatalog::cloud().first().id);
    EXPECT_EQ(editor->modelPicker()->count(), firstModels.size())
        << "the first provider's models are offered";
    EXPECT_EQ(editor->modelPicker()->currentIndex(), -1);
    EXPECT_EQ(row(*editor, u"read_file"_s)->picker()->permission(), ToolPermission::autoRun);
    // There is no entry for write_file, so deny is only how the gap is shown. The comparison after
    // saving proves that it is not written into the map.
    EXPECT_EQ(row(*editor, u"write_file"_s)->picker()->permission(), ToolPermission::deny);
    EXPECT_EQ(editor->toolRows().size(), BuiltinTools::all().size());
    // The editor is not shown, so isVisible() would be false for its children. isVisibleTo() asks
    // whether the label would appear if the editor did.
    EXPECT_TRUE(editor->findChild<QLabel *>(u"mcpHint"_s)->isVisibleTo(editor.get()));

    save(*editor);
    EXPECT_EQ(*saved, agent);

    // A responses-only model of a known provider is not offered, and stays.
    AgentDefinition openAI = agent;
    openAI.provider = u"openai"_s;
    openAI.model = u"gpt-5.5-pro"_s;
    auto second = open(openAI);
    EXPECT_EQ(second->providerPicker()->currentData().toString(), u"openai"_s);
    EXPECT_EQ(second->modelPicker()->currentIndex(), -1);
    EXPECT_EQ(second->modelPicker()->findData(u"gpt-5.5-pro"_s), -1);
    // The first agent is still in here; left in place, it would satisfy has_value() even if the
    // second editor handed over nothing.
    saved.reset();
    save(*second);
    EXPECT_EQ(*saved, openAI);
}

TEST_F(AgentEditorTest, ChoicesWriteOnlyWhatTheUserPicked)
{
    AgentDefinition agent;
    agent.name = u"A"_s;
    agent.instructions = u"x"_s;
    agent.maxIterations = 50;
    auto editor = open(agent);

    // "Off" on a tool without an entry stores an explicit deny; Auto and Ask store themselves.
    row(*editor, u"write_file"_s)->picker()->segment(ToolPermission::deny)->click();
    row(*editor, u"read_file"_s)->picker()->segment(ToolPermission::ask)->click();
    row(*editor, u"run_shell"_s)->picker()->segment(ToolPermission::autoRun)->click();
    EXPECT_EQ(editor->agent().toolPermissions,
        (QMap<QString, ToolPermission> {{u"write_file"_s, ToolPermission::deny},
            {u"read_file"_s, ToolPermission::ask}, {u"run_shell"_s, ToolPermission::autoRun}}));

    // The stepper moves an out-of-range count into range, and stops at 1 and 30.
    editor->stepsStepper()->downButton()->click();
    // One step down from 50 gives 30, not 49: the count is brought into the range 1 to 30 first.
    EXPECT_EQ(editor->agent().maxIterations, 30);
    EXPECT_FALSE(editor->stepsStepper()->upButton()->isEnabled());
    // Going from 30 to 1 takes 29 clicks. The other 11 reach a disabled button, where click() does
    // nothing.
    for (int i = 0; i < 40; ++i)
        editor->stepsStepper()->downButton()->click();
    EXPECT_EQ(editor->agent().maxIterations, 1);
    EXPECT_FALSE(editor->stepsStepper()->downButton()->isEnabled());
    EXPECT_EQ(editor->findChild<QLabel *>(u"stepsLabel"_s)->text(), u"Max steps: 1"_s);

    // Choosing the provider already selected changes nothing; another one takes its first model.
    QComboBox *providers = editor->providerPicker();
    // Setting the index from code does not emit activated, which stands for a user's choice. It is
    // emitted by hand, with the index looked up from the provider's id.
    Q_EMIT providers->activated(providers->findData(u"anthropic"_s));
    EXPECT_EQ(editor->agent().model, u"claude-opus-4-8"_s);
    Q_EMIT providers->activated(providers->findData(u"openai"_s));
    EXPECT_EQ(editor->agent().provider, u"openai"_s);
    EXPECT_EQ(editor->agent().model, AgentEditor::models(u"openai"_s).first().id);
    EXPECT_EQ(editor->modelPicker()->currentData().toString(), editor->agent().model);
    // The local provider with nothing installed: no model.
    Q_EMIT providers->activated(providers->findData(u"mlx"_s));
    EXPECT_EQ(editor->agent().model, QString());
    EXPECT_EQ(editor->modelPicker()->count(), 0);
    Q_EMIT providers->activated(providers->findData(u"openai"_s));
    QComboBox *models = editor->modelPicker();
    Q_EMIT models->activated(2);
    EXPECT_EQ(editor->agent().model, models->itemData(2).toString());
}

TEST_F(AgentEditorTest, TitleAndSaveFollowTheNameAndInstructions)
{
    AgentDefinition agent;
    auto editor = open(agent);
    EXPECT_EQ(editor->title()->text(), u"New Agent"_s);
    EXPECT_FALSE(editor->saveButton()->isEnabled());

    QLineEdit *name = editor->findChild<QLineEdit *>(u"nameField"_s);
    QTest::keyClicks(name, u"  "_s);
    // The title is the emoji, one space and the name as typed, so two typed spaces show as three
    // after the emoji.
    EXPECT_EQ(editor->title()->text(), u"\U0001F916   "_s)
        << "a name of spaces is a name for the title";
    auto *instructions = editor->findChild<QPlainTextEdit *>(u"instructionsEditor"_s);
    // The same line breaks pass with a real name below, so here the blank name alone keeps Save
    // off.
    instructions->setPlainText(u"\n\n"_s);
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "a name of spaces cannot be saved";

    name->clear();
    QTest::keyClicks(name, u" Scout "_s);
    EXPECT_TRUE(editor->saveButton()->isEnabled()) << "instructions of line breaks count as filled";
    instructions->setPlainText(u" \t"_s);
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    instructions->setPlainText(u"Go."_s);
    save(*editor);
    EXPECT_EQ(saved->name, u" Scout "_s) << "saved exactly as typed";
    EXPECT_EQ(editor->title()->text(), u"\U0001F916  Scout "_s);

    editor->findChild<QPushButton *>(u"cancelButton"_s)->click();
    EXPECT_EQ(cancelled, 1);
}

// The editor is a sheet of the settings window, named for what it does rather than the program.
TEST_F(AgentEditorTest, IsAWindowModalSheetTitledForNewOrEdit)
{
    // Declared before both editors, so it is destroyed after them. They live on the stack and must
    // leave their parent first; a parent destroyed earlier would delete them itself.
    QWidget settings;
    AgentDefinition agent;
    AgentEditor fresh(agent, nullptr, QColor(Qt::blue), {}, {}, &settings);
    EXPECT_EQ(fresh.windowModality(), Qt::WindowModal);
    EXPECT_EQ(fresh.parentWidget(), &settings);
    EXPECT_EQ(fresh.windowTitle(), u"New Agent"_s);
    // Nothing but the name changes between the two editors, so a filled name is what turns New
    // into Edit.
    agent.name = u"Scout"_s;
    AgentEditor existing(agent, nullptr, QColor(Qt::blue), {}, {}, &settings);
    EXPECT_EQ(existing.windowTitle(), u"Edit Agent"_s);
}

TEST_F(AgentEditorTest, MCPToolsAppearAfterTheBuiltInOnesAndKeepUnseenPermissions)
{
    AgentDefinition agent;
    agent.name = u"A"_s;
    agent.instructions = u"x"_s;
    // One entry belongs to the server started below, the other to a server that is not added here
    // and so gets no row.
    agent.toolPermissions = {{u"mcp__srv__echo"_s, ToolPermission::autoRun},
        {u"mcp__other__tool"_s, ToolPermission::ask}};
    auto editor = open(agent, &mcp);
    EXPECT_EQ(row(*editor, u"mcp__srv__echo"_s), nullptr);

    mcp.add(mcptest::fakeConfig(u"srv"_s, {u"--tools=echo"_s}));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return row(*editor, u"mcp__srv__echo"_s) != nullptr; }, 60s))
        << mcp.connectionStatus().value(u"srv"_s).toStdString();
    EXPECT_EQ(editor->toolRows().last()->toolID(), u"mcp__srv__echo"_s);
    // The row came after the editor was opened, yet it shows the stored permission and not the
    // deny of a tool without an entry.
    EXPECT_EQ(row(*editor, u"mcp__srv__echo"_s)->picker()->permission(), ToolPermission::autoRun);
    EXPECT_FALSE(editor->findChild<QLabel *>(u"mcpHint"_s)->isVisibleTo(editor.get()));

    row(*editor, u"mcp__srv__echo"_s)->picker()->segment(ToolPermission::ask)->click();
    save(*editor);
    EXPECT_EQ(saved->toolPermissions.value(u"mcp__srv__echo"_s), ToolPermission::ask);
    EXPECT_EQ(saved->toolPermissions.value(u"mcp__other__tool"_s), ToolPermission::ask)
        << "a tool of a server not connected keeps its entry";
    EXPECT_FALSE(testsupport::saveScreenshot(editor.get(), u"settings-agent-editor"_s).isEmpty());
}

} // namespace
