/*
 * Checks the agent settings pane together with the services behind it. The form's parsing
 * functions and the export name are tested first hand with tables of cases. The rest clicks
 * buttons on a pane wired to an AgentService and an MCPManager, then looks at three places that
 * must agree: the service's list, the rows of the pane, and what was stored. File dialogs are not
 * operated; a test takes the open one from the pane, emits the signal a confirmation would send,
 * and closes it before going on.
 */
#include "TestSupport.h"

#include "../mcp/McpTestSupport.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/agents/AgentService.h"
#include "services/mcp/MCPManager.h"
#include "views/settings/AgentEditor.h"
#include "views/settings/AgentSettings.h"
#include "views/settings/PaneParts.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

using Env = QMap<QString, QString>;

TEST(MCPServerForm, EnvironmentTextBecomesATable)
{
    // The text is cut at commas, then each piece at its first = after any leading ones. Whether
    // something follows the = is judged before trimming: "A=" has nothing and is dropped, while
    // "A=   " has spaces and stays with an empty value. "==A=1" skips two signs and yields A with
    // 1, and "URL=a=b=c" keeps "a=b=c" whole. In " =x" the name is blank once trimmed, so the pair
    // goes.
    const struct {
        const char *name;
        QString text;
        Env expected;
    } cases[] = {
        {"empty", u""_s, {}},
        {"one pair", u"KEY=value"_s, {{u"KEY"_s, u"value"_s}}},
        {"spaces around names, values and commas", u"  A = 1 ,\tB=2\t, "_s,
            {{u"A"_s, u"1"_s}, {u"B"_s, u"2"_s}}},
        {"no = at all", u"JUSTTEXT,A=1"_s, {{u"A"_s, u"1"_s}}},
        {"nothing after =", u"A=,B=2"_s, {{u"B"_s, u"2"_s}}},
        {"only spaces after = give an empty value", u"A=   "_s, {{u"A"_s, u""_s}}},
        {"further = stay in the value", u"URL=a=b=c"_s, {{u"URL"_s, u"a=b=c"_s}}},
        {"leading = are skipped", u"==A=1"_s, {{u"A"_s, u"1"_s}}},
        {"leading = then nothing", u"==A="_s, {}},
        {"a later name wins", u"A=1,A=2"_s, {{u"A"_s, u"2"_s}}},
        {"empty pieces dropped", u",,A=1,,"_s, {{u"A"_s, u"1"_s}}},
        {"no name", u" =x,B=2"_s, {{u"B"_s, u"2"_s}}},
        {"line breaks are not trimmed", u"A=1\n"_s, {{u"A"_s, u"1\n"_s}}},
        {"unicode spaces trimmed", u"\u00A0A\u2003=\u2002v\u00A0"_s, {{u"A"_s, u"v"_s}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MCPServerForm::parseEnvironment(c.text), c.expected) << c.name;
}

TEST(MCPServerForm, ArgumentsSplitAtSpacesOnly)
{
    // Quotes do not group words: the text "my dir" x, quotes included, gives three pieces, two of
    // them with a stray quote mark.
    const struct {
        const char *name;
        QString text;
        QStringList expected;
    } cases[] = {
        {"empty", u""_s, {}},
        {"only spaces", u"    "_s, {}},
        {"several spaces, leading and trailing", u"  -y   pkg  /a "_s,
            {u"-y"_s, u"pkg"_s, u"/a"_s}},
        {"a tab stays inside its piece", u"a\tb c"_s, {u"a\tb"_s, u"c"_s}},
        {"quotes pass through", u"\"my dir\" x"_s, {u"\"my"_s, u"dir\""_s, u"x"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MCPServerForm::parseArguments(c.text), c.expected) << c.name;

    // Name and command must each hold something besides spaces and tabs; blanks around real text
    // do no harm, as build() trims them off.
    EXPECT_FALSE(MCPServerForm::canAdd(u"  \t"_s, u"npx"_s));
    EXPECT_FALSE(MCPServerForm::canAdd(u"fs"_s, u"   "_s));
    EXPECT_TRUE(MCPServerForm::canAdd(u" fs "_s, u" npx"_s));

    const MCPServerConfig config
        = MCPServerForm::build(u"  fs\t"_s, u" npx "_s, u"-y  pkg"_s, u"K=v"_s);
    EXPECT_EQ(config.name, u"fs"_s);
    EXPECT_EQ(config.command, u"npx"_s);
    EXPECT_EQ(config.arguments, QStringList({u"-y"_s, u"pkg"_s}));
    EXPECT_EQ(config.environment, Env({{u"K"_s, u"v"_s}}));
    EXPECT_TRUE(config.enabled);
}

class AgentSettingsTest : public testsupport::TempEnvTest {
protected:
    AgentService agents;
    MCPManager mcp {MCPManager::Options {mcptest::connectLimits(), false}};
    // Declared last because it keeps pointers to the two services above, so it is destroyed before
    // them.
    AgentSettings pane {&agents, &mcp};

    template <typename T> T *find(QObject *in, const QString &name) const
    {
        // ASSERT cannot be used in a function that returns a value, so a missing child is reported
        // by name and null still goes back to the caller. Tests that expect a child to be absent
        // call findChild directly, since this would fail them.
        T *found = in->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QWidget *row(const AgentDefinition &agent) const
    {
        // The row is named after the id, so a copy of an agent still finds its row after a rename,
        // and gets null once the agent is deleted.
        return pane.findChild<QWidget *>(u"agentRow_"_s + agent.id.toString(QUuid::WithoutBraces));
    }
    void typeAgent(AgentEditor *editor, const QString &name, const QString &instructions)
    {
        // Typing adds to whatever the name field holds, while setPlainText replaces the
        // instructions.
        QTest::keyClicks(find<QLineEdit>(editor, u"nameField"_s), name);
        find<QPlainTextEdit>(editor, u"instructionsEditor"_s)->setPlainText(instructions);
    }
    //! What agents.json holds once the pending changes are written.
    QList<AgentDefinition> stored()
    {
        // Changes may still be waiting to be written. Without the flush the second service would
        // read an older file.
        agents.flush();
        AgentService reread;
        return reread.agents();
    }
};

TEST_F(AgentSettingsTest, NewAgentJoinsTheListOnlyWhenSavedAndEditsKeepTheirPlace)
{
    const QList<AgentDefinition> before = agents.agents();
    // A fresh environment starts with five agents, and the later counts build on that: six with
    // Scout, five again after the delete.
    ASSERT_EQ(before.size(), 5);
    EXPECT_NE(row(before.first()), nullptr);
    const QString caption = find<ElidedLabel>(row(before.first()), u"agentCaption"_s)->fullText();
    EXPECT_TRUE(caption.contains(u" \u00B7 "_s + before.first().model + u" \u00B7 "_s))
        << caption.toStdString();
    EXPECT_TRUE(caption.endsWith(u" steps"_s));

    find<QPushButton>(&pane, u"newAgent"_s)->click();
    ASSERT_NE(pane.editor(), nullptr);
    EXPECT_EQ(pane.editor()->agent().emoji, u"\U0001F916"_s);
    EXPECT_EQ(pane.editor()->agent().model, u"claude-opus-4-8"_s);
    pane.editor()->reject();
    // Lets whatever the closing posted be handled before the pane is asked for its editor again.
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.editor(), nullptr);
    EXPECT_EQ(agents.agents(), before);

    find<QPushButton>(&pane, u"newAgent"_s)->click();
    typeAgent(pane.editor(), u"Scout"_s, u"Look around."_s);
    pane.editor()->saveButton()->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(agents.agents().size(), 6);
    EXPECT_EQ(agents.agents().first().name, u"Scout"_s);
    EXPECT_EQ(stored().first().name, u"Scout"_s) << "stored at once";

    // Editing the third agent replaces it where it stands.
    const AgentDefinition third = agents.agents().at(2);
    find<QPushButton>(row(third), u"editAgent"_s)->click();
    QTest::keyClicks(find<QLineEdit>(pane.editor(), u"nameField"_s), u" II"_s);
    pane.editor()->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(agents.agents().at(2).id, third.id);
    EXPECT_EQ(agents.agents().at(2).name, third.name + u" II"_s);
    EXPECT_EQ(stored().at(2).name, third.name + u" II"_s);

    find<QAbstractButton>(row(third), u"deleteAgent"_s)->click();
    EXPECT_EQ(agents.agents().size(), 5);
    EXPECT_EQ(stored().size(), 5);
    EXPECT_EQ(row(third), nullptr);
}

TEST_F(AgentSettingsTest, ExportProposesTheNameAndImportAddsACopyEachTime)
{
    AgentDefinition agent = agents.agents().first();
    find<QAbstractButton>(row(agent), u"exportAgent"_s)->click();
    QFileDialog *panel = pane.fileDialog();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(panel->selectedFiles().value(0).section(u'/', -1), agent.name + u".agent.json"_s);
    const QString path = tempEnv.home() + u"/exported.agent.json"_s;
    // Stands for the user confirming the dialog with this path; the pane writes the file in answer
    // to the signal.
    Q_EMIT panel->fileSelected(path);
    panel->close();
    ASSERT_TRUE(QFile::exists(path));

    // An agent without a name proposes a name that is not hidden.
    AgentDefinition unnamed = agent;
    unnamed.name.clear();
    agents.update(unnamed);
    find<QAbstractButton>(row(unnamed), u"exportAgent"_s)->click();
    EXPECT_EQ(pane.fileDialog()->selectedFiles().value(0).section(u'/', -1), u"agent.agent.json"_s);
    pane.fileDialog()->close();

    for (int i = 0; i < 2; ++i) {
        find<QPushButton>(&pane, u"importAgent"_s)->click();
        ASSERT_NE(pane.fileDialog(), nullptr);
        Q_EMIT pane.fileDialog()->fileSelected(path);
        pane.fileDialog()->close();
    }
    // Five agents plus two imports of the same file. Both copies stand at the front with the name
    // the file was written with, before it was cleared in the list, and each has an id of its own.
    ASSERT_EQ(agents.agents().size(), 7);
    EXPECT_EQ(agents.agents().at(0).name, agent.name);
    EXPECT_EQ(agents.agents().at(1).name, agent.name);
    EXPECT_NE(agents.agents().at(0).id, agents.agents().at(1).id);

    // A file that is not an agent, or cannot be read, changes nothing.
    QFile junk(tempEnv.home() + u"/junk.json"_s);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("[1, 2]");
    junk.close();
    // The first file is valid JSON but an array instead of an agent; the second does not exist.
    // Neither may add to the seven.
    for (const QString &bad : {junk.fileName(), tempEnv.home() + u"/missing.json"_s}) {
        find<QPushButton>(&pane, u"importAgent"_s)->click();
        Q_EMIT pane.fileDialog()->fileSelected(bad);
        pane.fileDialog()->close();
    }
    EXPECT_EQ(agents.agents().size(), 7);
}

// The pane's dialogs start where the app's other dialogs do, never in the folder the program
// was started from: where the last of them was left, else Documents, else the home folder.
TEST_F(AgentSettingsTest, TheDialogsStartInTheLastFolderElseDocumentsElseHome)
{
    // Opens a dialog and compares its folder, leaving it open so the caller can confirm or close
    // it. Both paths are made canonical, so a temporary folder reached through a link still
    // matches. canonicalFilePath() is empty for a missing path, so the expected folder has to
    // exist by the time of the call.
    const auto startsIn = [&](const QString &button, const QString &folder) {
        SCOPED_TRACE(button.toStdString());
        QPushButton *open = pane.findChild<QPushButton *>(button);
        if (!open) // the export button sits on an agent's row
            find<QAbstractButton>(row(agents.agents().first()), button)->click();
        else
            open->click();
        QFileDialog *dialog = pane.fileDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
            QFileInfo(folder).canonicalFilePath());
    };
    const QString home = tempEnv.home();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(documents.startsWith(home)) << documents.toStdString();
    ASSERT_FALSE(QFileInfo::exists(documents));
    // Closing without a choice leaves no folder behind, so all three buttons start at home.
    for (const QString &button : {u"exportAgent"_s, u"importAgent"_s, u"grantFolder"_s}) {
        startsIn(button, home);
        pane.fileDialog()->close();
    }

    ASSERT_TRUE(QDir().mkpath(documents));
    ASSERT_TRUE(QDir().mkpath(home + u"/shared/agents"_s));
    ASSERT_TRUE(QDir().mkpath(home + u"/code/app"_s));
    startsIn(u"exportAgent"_s, documents);
    Q_EMIT pane.fileDialog()->fileSelected(home + u"/shared/agents/a.agent.json"_s);
    pane.fileDialog()->close();
    // The export chose a file in shared/agents, and the folder holding that file is what the other
    // dialogs now start in.
    startsIn(u"importAgent"_s, home + u"/shared/agents"_s);
    pane.fileDialog()->close();
    startsIn(u"grantFolder"_s, home + u"/shared/agents"_s);
    // Granting code/app makes the next dialog start in code: the parent of the chosen folder is
    // remembered, not the folder itself.
    Q_EMIT pane.fileDialog()->filesSelected({home + u"/code/app"_s});
    pane.fileDialog()->close();
    startsIn(u"exportAgent"_s, home + u"/code"_s);
    pane.fileDialog()->close();

    // A folder that has gone since is not offered.
    ASSERT_TRUE(QDir(home + u"/code"_s).removeRecursively());
    // It goes to Documents and not back to shared/agents, as only the latest folder is remembered.
    startsIn(u"importAgent"_s, documents);
    pane.fileDialog()->close();
}

TEST(AgentExportName, TheAgentsNameMadeSafeForAFileName)
{
    const QString sixty = QString(u"abcdefghij"_s).repeated(6);
    // A slash becomes a dash, while backslashes and control characters vanish, and leading dots
    // are dropped. So "../../.bashrc" turns into "..-..-.bashrc" and then "-..-.bashrc". The limit
    // of 40 counts the name without the ending, and a name with nothing left falls back to
    // "agent".
    const struct {
        const char *name;
        QString agentName;
        QString expected;
    } cases[] = {
        {"plain", u"Research Assistant"_s, u"Research Assistant.agent.json"_s},
        {"a separator", u"a/b"_s, u"a-b.agent.json"_s},
        {"a way up", u"../../.bashrc"_s, u"-..-.bashrc.agent.json"_s},
        {"leading dots, backslash and controls", u"..\u0007se\\cret\n"_s, u"secret.agent.json"_s},
        {"cut to 40", sixty, sixty.left(40) + u".agent.json"_s},
        {"empty", QString(), u"agent.agent.json"_s},
        {"dots only", u"..."_s, u"agent.agent.json"_s},
    };
    for (const auto &c : cases) {
        AgentDefinition agent;
        agent.name = c.agentName;
        EXPECT_EQ(AgentSettings::proposedExportName(agent), c.expected) << c.name;
    }
}

TEST_F(AgentSettingsTest, ExportOfANameWithASlashProposesItsFileAndAFailedWriteIsTold)
{
    AgentDefinition agent = agents.agents().first();
    agent.name = u"a/b"_s;
    agents.update(agent);
    find<QAbstractButton>(row(agent), u"exportAgent"_s)->click();
    QPointer<QFileDialog> panel = pane.fileDialog();
    ASSERT_NE(panel, nullptr);
    const QString proposed = panel->selectedFiles().value(0);
    EXPECT_EQ(proposed.section(u'/', -1), u"a-b.agent.json"_s);

    // Confirmed into a folder that does not exist: nothing is written, and the user is told.
    const QString nowhere = tempEnv.home() + u"/gone/a-b.agent.json"_s;
    Q_EMIT panel->fileSelected(nowhere);
    // The box must be opened without blocking. With exec() the emit above would not return until
    // somebody closed it, and the test would hang.
    auto *error = pane.findChild<QMessageBox *>(u"agentExportError"_s);
    ASSERT_NE(error, nullptr);
    // This holds although the pane is not shown, since a message box is a window of its own.
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), u"The agent could not be exported."_s);
    EXPECT_FALSE(error->informativeText().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    error->close();

    panel->close();
}

TEST_F(AgentSettingsTest, FoldersShowTheWarningAndRemoveEveryCopyOfAPath)
{
    UserDefaults &defaults = UserDefaults::standard();
    EXPECT_TRUE(find<QLabel>(&pane, u"noFolders"_s)->isVisibleTo(&pane));

    find<QPushButton>(&pane, u"grantFolder"_s)->click();
    ASSERT_NE(pane.fileDialog(), nullptr);
    Q_EMIT pane.fileDialog()->filesSelected({u"/srv/a"_s, u"/srv/b"_s});
    pane.fileDialog()->close();
    EXPECT_EQ(defaults.stringList(SettingsKeys::agentAllowedFolders),
        QStringList({u"/srv/a"_s, u"/srv/b"_s}));
    // Once a folder is granted the label is gone from the pane, not just hidden, so the lookup
    // gives null.
    EXPECT_EQ(pane.findChild<QLabel *>(u"noFolders"_s), nullptr);

    // Written past the pane, straight into the defaults, to show that the rows follow the stored
    // list. A path stored twice gets two rows.
    defaults.setValue(
        SettingsKeys::agentAllowedFolders, QJsonArray {u"/x"_s, u"/srv/a"_s, u"/x"_s});
    QList<QWidget *> rows = pane.findChildren<QWidget *>(u"folderRow"_s);
    ASSERT_EQ(rows.size(), 3);
    // The first row is "/x". Removal goes by path and not by position, so both copies leave and
    // only "/srv/a" remains.
    find<QAbstractButton>(rows.first(), u"removeFolder"_s)->click();
    EXPECT_EQ(defaults.stringList(SettingsKeys::agentAllowedFolders), QStringList({u"/srv/a"_s}));
    EXPECT_EQ(pane.findChildren<QWidget *>(u"folderRow"_s).size(), 1);
}

TEST_F(AgentSettingsTest, AddFormAddsAnEnabledServerAndClearsItself)
{
    QPushButton *add = pane.addServerButton();
    EXPECT_FALSE(add->isEnabled());
    // The fields are numbered in the order name, command, arguments, environment.
    QTest::keyClicks(pane.serverField(0), u"   "_s);
    QTest::keyClicks(pane.serverField(1), u"cmd"_s);
    EXPECT_FALSE(add->isEnabled()) << "a name of spaces";
    pane.serverField(0)->setText(u" echo "_s);
    EXPECT_TRUE(add->isEnabled());
    pane.serverField(1)->setText(mcptest::fakeServer());
    pane.serverField(2)->setText(u"--tools=echo"_s);
    pane.serverField(3)->setText(u"A=1, B = two"_s);
    add->click();

    ASSERT_EQ(mcp.servers().size(), 1);
    const MCPServerConfig server = mcp.servers().first();
    EXPECT_EQ(server.name, u"echo"_s);
    EXPECT_EQ(server.arguments, QStringList({u"--tools=echo"_s}));
    EXPECT_EQ(server.environment, Env({{u"A"_s, u"1"_s}, {u"B"_s, u"two"_s}}));
    EXPECT_TRUE(server.enabled);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(pane.serverField(i)->text().isEmpty()) << i;
    // The cleared name and command turn Add off again, so a second click cannot add the server
    // twice.
    EXPECT_FALSE(add->isEnabled());

    QWidget *serverRow = pane.findChild<QWidget *>(u"serverRow_echo"_s);
    ASSERT_NE(serverRow, nullptr);
    EXPECT_EQ(find<ElidedLabel>(serverRow, u"serverCommandLine"_s)->fullText(),
        mcptest::fakeServer() + u" --tools=echo"_s);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            // The row is looked up on each poll instead of using serverRow, which would dangle if
            // the pane replaced its rows when the status changed.
            QLabel *status = pane.findChild<QWidget *>(u"serverRow_echo"_s)
                                 ->findChild<QLabel *>(u"serverStatus"_s);
            return status->text().startsWith(u"connected"_s);
        },
        60s));
    EXPECT_EQ(mcp.mcpTools().size(), 1);

    pane.findChild<QWidget *>(u"serverRow_echo"_s)
        ->findChild<QAbstractButton *>(u"deleteServer"_s)
        ->click();
    EXPECT_TRUE(mcp.servers().isEmpty());
    EXPECT_EQ(pane.findChild<QWidget *>(u"serverRow_echo"_s), nullptr);
}

TEST_F(AgentSettingsTest, AServerWithoutStatusReadsNotConnectedInOrange)
{
    MCPServerConfig config = mcptest::fakeConfig(u"idle"_s);
    // The server has to be in the file before a manager is built to read it. The fixture's own
    // manager already exists, so a second one and a second pane are made for this.
    QFile file(tempEnv.appDataDir() + u"/mcp-servers.json"_s);
    QDir().mkpath(tempEnv.appDataDir());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonArray {config.toJson()}).toJson());
    file.close();
    MCPManager loaded {MCPManager::Options {mcptest::connectLimits(), false}};
    AgentSettings view {&agents, &loaded};
    QLabel *status
        = view.findChild<QWidget *>(u"serverRow_idle"_s)->findChild<QLabel *>(u"serverStatus"_s);
    EXPECT_EQ(status->text(), u"not connected"_s);
    // The colour is worked out from the pane's own palette, so the check does not depend on a
    // light or dark theme.
    EXPECT_EQ(status->palette().color(QPalette::WindowText), ViewStyle::orange(view.palette()));
}

} // namespace
