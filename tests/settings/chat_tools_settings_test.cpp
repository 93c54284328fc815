/*
 * Drives the chat tools pane through its own widgets and compares what the rows show with what the
 * defaults store holds. A test puts the starting values in the store, builds a pane on the
 * fixture's server manager, clicks the switch, a picker segment or a stepper button, then reads
 * the result back. Values a pane should start from have to be stored before it is built. Tools
 * from servers share the permission store with the built-in ones, but their rows come and go with
 * the server.
 */
#include "TestSupport.h"

#include "../mcp/McpTestSupport.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/mcp/MCPManager.h"
#include "services/tools/BuiltinTools.h"
#include "services/tools/ChatToolsConfig.h"
#include "views/settings/ChatToolsSettings.h"
#include "views/settings/PaneParts.h"
#include "views/settings/PermissionPicker.h"

#include <QCheckBox>
#include <QJsonObject>
#include <QLabel>
#include <QToolButton>

namespace {

// The manager is a fixture member and the panes are locals of the test bodies, so each pane, which
// is given a pointer to it, is destroyed first.
class ChatToolsSettingsTest : public testsupport::TempEnvTest {
protected:
    // The product's waits: a sanitized stand-in server starts slowly on a busy machine.
    MCPManager mcp {MCPManager::Options {MCPLimits {}, false}};

    // Searches the current rows on every call, because rows of server tools appear and vanish
    // while a pane is open. Null means there is no such row; the server test uses that as its sign
    // of arrival and removal.
    static ToolPermissionRow *row(const ChatToolsSettings &pane, const QString &id)
    {
        for (ToolPermissionRow *row : pane.toolRows())
            if (row->toolID() == id)
                return row;
        return nullptr;
    }
    // Reads the pickers, not the store, so a test can tell what is displayed from what is saved.
    // Looking up an id that has no row gives a default-constructed permission, not an error.
    static QMap<QString, ToolPermission> shown(const ChatToolsSettings &pane)
    {
        QMap<QString, ToolPermission> out;
        for (ToolPermissionRow *row : pane.toolRows())
            out.insert(row->toolID(), row->picker()->permission());
        return out;
    }
    // Returns the raw JSON value without going through ChatToolsConfig, so a test sees the exact
    // type and spelling that was saved.
    static QJsonValue stored(const SettingKey &key)
    {
        return UserDefaults::standard().value(key.name);
    }
};

TEST_F(ChatToolsSettingsTest, GroupsHoldTheEighteenBuiltInToolsInTheirOrder)
{
    QStringList ids;
    for (const ChatToolsSettings::Group &group : ChatToolsSettings::groups())
        ids += group.toolIDs;
    QStringList catalogue;
    for (const ToolSpec &tool : BuiltinTools::all())
        catalogue.append(tool.id);
    // Comparing the joined lists in order catches a tool that no group holds, one that sits in two
    // groups and one that is out of place.
    EXPECT_EQ(ids, catalogue);

    ChatToolsSettings pane(&mcp);
    EXPECT_EQ(pane.toolRows().size(), 18);
}

TEST_F(ChatToolsSettingsTest, TurningToolsOnSeedsOnlyAnEmptyStore)
{
    ChatToolsSettings pane(&mcp);
    // isVisible() is true only when all ancestors are shown too, so without this every visibility
    // check below would read false.
    pane.show();
    EXPECT_FALSE(pane.enabledSwitch()->isChecked());
    EXPECT_FALSE(pane.roundsStepper()->isVisible());
    EXPECT_FALSE(pane.findChild<QWidget *>(u"toolGroup_Web"_s)->isVisible());
    EXPECT_FALSE(pane.findChild<QWidget *>(u"toolGroup_MCP"_s)->isVisible());
    EXPECT_FALSE(UserDefaults::standard().contains(u"chatToolPermissions"_s))
        << "opening writes nothing";

    pane.enabledSwitch()->click();
    EXPECT_EQ(stored(SettingsKeys::chatToolsEnabled), QJsonValue(true));
    EXPECT_TRUE(pane.findChild<QWidget *>(u"toolGroup_Web"_s)->isVisible());
    const QMap<QString, ToolPermission> seeded = shown(pane);
    for (const ToolSpec &tool : BuiltinTools::all()) {
        // Deny is the fallback for what neither branch names. For example, firecrawl_crawl is
        // excluded from the first branch and absent from the second, so it is expected to stay at
        // deny while the other web tools run by themselves.
        ToolPermission expected = ToolPermission::deny;
        if (BuiltinTools::webToolIDs().contains(tool.id) && tool.id != u"firecrawl_crawl"_s)
            expected = ToolPermission::autoRun;
        else if (tool.id == u"read_file"_s || tool.id == u"list_directory"_s
            || tool.id == u"search_files"_s)
            expected = ToolPermission::ask;
        EXPECT_EQ(seeded.value(tool.id), expected) << tool.id.toStdString();
    }

    // "Off" stores "deny" rather than removing the entry.
    row(pane, u"web_search"_s)->picker()->segment(ToolPermission::deny)->click();
    EXPECT_EQ(stored(SettingsKeys::chatToolPermissions).toObject().value(u"web_search"_s),
        QJsonValue(u"deny"_s));

    // Off and on again: the stored choices stay, nothing is seeded over them.
    pane.enabledSwitch()->click();
    EXPECT_FALSE(pane.findChild<QWidget *>(u"toolGroup_Files"_s)->isVisible());
    EXPECT_EQ(stored(SettingsKeys::chatToolsEnabled), QJsonValue(false));
    pane.enabledSwitch()->click();
    EXPECT_EQ(shown(pane).value(u"web_search"_s), ToolPermission::deny);

    // With any permission stored, turning on seeds nothing.
    UserDefaults::standard().setValue(SettingsKeys::chatToolsEnabled, false);
    // Replaces the whole permission object with a single entry. The store is then not empty, yet
    // web_search has no entry in it and has to show as deny further down.
    UserDefaults::standard().setValue(
        SettingsKeys::chatToolPermissions, QJsonObject {{u"run_shell"_s, u"ask"_s}});
    ChatToolsSettings other(&mcp);
    other.enabledSwitch()->click();
    // The whole object is compared, so even one seeded entry beside run_shell would fail.
    EXPECT_EQ(stored(SettingsKeys::chatToolPermissions).toObject(),
        (QJsonObject {{u"run_shell"_s, u"ask"_s}}));
    EXPECT_EQ(shown(other).value(u"run_shell"_s), ToolPermission::ask);
    EXPECT_EQ(shown(other).value(u"web_search"_s), ToolPermission::deny);
}

TEST_F(ChatToolsSettingsTest, RoundsStartAtSixForAMissingOrBadValueAndAreWrittenOnlyWhenStepped)
{
    // The optional keeps a missing key apart from a stored 0; both show 6, but only the stored one
    // may be in the store afterwards.
    const struct {
        const char *name;
        std::optional<QJsonValue> stored;
        qint64 shown;
    } cases[] = {
        {"missing", std::nullopt, 6},
        {"zero", QJsonValue(0), 6},
        {"negative", QJsonValue(-3), 6},
        {"stored", QJsonValue(9), 9},
    };
    for (const auto &c : cases) {
        // All cases share one store, so the value left by the case before has to go first.
        UserDefaults::standard().remove(u"chatToolsMaxRounds"_s);
        if (c.stored)
            UserDefaults::standard().setValue(SettingsKeys::chatToolsMaxRounds, *c.stored);
        UserDefaults::standard().setValue(SettingsKeys::chatToolsEnabled, true);
        ChatToolsSettings pane(&mcp);
        EXPECT_EQ(pane.roundsStepper()->value(), c.shown) << c.name;
        EXPECT_EQ(pane.findChild<QLabel *>(u"chatToolsMaxRoundsLabel"_s)->text(),
            u"Max tool rounds per message: "_s + QString::number(c.shown))
            << c.name;
        EXPECT_EQ(UserDefaults::standard().contains(u"chatToolsMaxRounds"_s), c.stored.has_value())
            << c.name;
        // A bad value is replaced on screen only: -3 shows as 6 and is still -3 in the store.
        if (c.stored) {
            EXPECT_EQ(stored(SettingsKeys::chatToolsMaxRounds), *c.stored) << c.name;
        }
    }

    UserDefaults::standard().remove(u"chatToolsMaxRounds"_s);
    ChatToolsSettings pane(&mcp);
    pane.roundsStepper()->upButton()->click();
    EXPECT_EQ(stored(SettingsKeys::chatToolsMaxRounds).toInt(), 7);
    // The value is 7 here. Twenty more steps would give 27 but stop at 15, and twenty down from
    // there would give -5 but stop at 1.
    for (int i = 0; i < 20; ++i)
        pane.roundsStepper()->upButton()->click();
    EXPECT_EQ(stored(SettingsKeys::chatToolsMaxRounds).toInt(), 15);
    for (int i = 0; i < 20; ++i)
        pane.roundsStepper()->downButton()->click();
    EXPECT_EQ(stored(SettingsKeys::chatToolsMaxRounds).toInt(), 1);
}

TEST_F(ChatToolsSettingsTest, MCPToolsShareTheStoreAndTheirChoiceOutlivesTheServer)
{
    UserDefaults::standard().setValue(SettingsKeys::chatToolsEnabled, true);
    ChatToolsSettings pane(&mcp);
    pane.show();
    EXPECT_TRUE(pane.findChild<QLabel *>(u"noMCPTools"_s)->isVisible());
    const QString footer = pane.findChild<QLabel *>(u"mcpFooter"_s)->text();
    EXPECT_TRUE(footer.contains(u"shell, AppleScript and Shortcuts tools are not limited"_s))
        << footer.toStdString();

    const MCPServerConfig config = mcptest::fakeConfig(u"srv"_s, {u"--tools=echo"_s});
    mcp.add(config);
    // The server starts in its own time, so the row is polled for. The wait is an ASSERT because
    // the lines after it use the row without a null check.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return row(pane, u"mcp__srv__echo"_s) != nullptr; }, 60s));
    EXPECT_FALSE(pane.findChild<QLabel *>(u"noMCPTools"_s)->isVisible());
    EXPECT_EQ(row(pane, u"mcp__srv__echo"_s)->picker()->permission(), ToolPermission::deny);
    row(pane, u"mcp__srv__echo"_s)->picker()->segment(ToolPermission::ask)->click();
    EXPECT_EQ(ChatToolsConfig::permissions().value(u"mcp__srv__echo"_s), ToolPermission::ask);

    // The row has to be gone when remove() returns, since the next line checks without waiting;
    // the stored permission stays behind.
    mcp.remove(mcp.servers().first().id);
    EXPECT_EQ(row(pane, u"mcp__srv__echo"_s), nullptr);
    EXPECT_EQ(ChatToolsConfig::permissions().value(u"mcp__srv__echo"_s), ToolPermission::ask);
    MCPServerConfig again = config;
    // Same name, new id: the choice can only come back if it is stored under the tool's name,
    // mcp__srv__echo, and not under the server's id.
    again.id = QUuid::createUuid();
    mcp.add(again);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return row(pane, u"mcp__srv__echo"_s) != nullptr; }, 60s));
    EXPECT_EQ(row(pane, u"mcp__srv__echo"_s)->picker()->permission(), ToolPermission::ask);
}

} // namespace
