#include "TestSupport.h"

#include "../mcp/McpTestSupport.h"

#include "app/AppIconManager.h"
#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "app/SettingsWindow.h"
#include "app/TavrineApp.h"
#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/SettingsKeys.h"
#include "models/JsonRecords.h"
#include "services/AIChatService.h"
#include "services/ChatTurnPolicy.h"
#include "services/agents/AgentService.h"
#include "services/artifacts/ArtifactService.h"
#include "services/chat/LiveTurn.h"
#include "services/images/ImageGenService.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/libraries/PromptLibrary.h"
#include "services/mcp/MCPManager.h"
#include "services/memory/MemoryService.h"
#include "services/speech/SpeechService.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "services/web/WebToolsService.h"
#include "theme/ThemeManager.h"
#include "views/main/ChatView.h"
#include "views/main/SendPath.h"
#include "views/quickchat/QuickChatController.h"
#include "views/state/ChatViewState.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace {

using testsupport::FakeHttpServer;
using testsupport::TempEnvTest;

QImage imageOf(const QIcon &icon)
{
    return icon.pixmap(QSize(32, 32)).toImage();
}

using AppWiringTest = TempEnvTest;

TEST_F(AppWiringTest, ServicesAreCreatedInDeclarationOrderAndSharedByBothWindows)
{
    TavrineApp app;
    QStringList created;
    QObject::connect(
        &app, &TavrineApp::serviceCreated, [&](const QString &member) { created.append(member); });
    MainWindow *main = app.mainWindow();
    // The services this build has, in the order of the declaration table.
    EXPECT_EQ(created,
        (QStringList {u"chat"_s, u"webTools"_s, u"themeManager"_s, u"prompts"_s, u"occupations"_s,
            u"speech"_s, u"imageGen"_s, u"agentService"_s, u"mcpManager"_s, u"memory"_s,
            u"canvas"_s}));

    const AppServices &shown = main->chatView()->services();
    const AppServices &settings = app.settingsWindow()->services();
    EXPECT_EQ(created.size(), 11); // opening the settings window creates nothing new
    EXPECT_EQ(shown.chat, app.chat());
    EXPECT_EQ(settings.chat, shown.chat);
    EXPECT_EQ(shown.store, app.store());
    EXPECT_EQ(settings.store, shown.store);
    EXPECT_EQ(shown.selection, app.selection());
    EXPECT_EQ(settings.selection, shown.selection);
    EXPECT_EQ(shown.live, app.live());
    EXPECT_EQ(settings.live, shown.live);
    EXPECT_EQ(settings.themeManager, shown.themeManager);
    EXPECT_EQ(settings.prompts, shown.prompts);
    EXPECT_EQ(settings.occupations, shown.occupations);
    EXPECT_EQ(settings.speech, shown.speech);
    EXPECT_EQ(settings.mcpManager, shown.mcpManager);
    EXPECT_EQ(settings.webTools, shown.webTools);
    EXPECT_EQ(settings.imageGen, shown.imageGen);
    EXPECT_EQ(settings.agentService, shown.agentService);
    EXPECT_EQ(shown.memory, app.memory());
    EXPECT_EQ(settings.memory, shown.memory);
    EXPECT_EQ(settings.canvas, shown.canvas);
    EXPECT_EQ(shown.canvas, app.canvas());
}

TEST_F(AppWiringTest, TheWiringRunsEachTimeTheMainWindowAppears)
{
    UserDefaults::standard().setValue(SettingsKeys::appIconVariant, u"sunset"_s);
    TavrineApp app;
    int wired = 0;
    QObject::connect(&app, &TavrineApp::mainWindowWired, [&] { ++wired; });
    MainWindow *window = app.mainWindow();
    EXPECT_EQ(wired, 0);

    window->show();
    EXPECT_EQ(wired, 1);
    EXPECT_EQ(imageOf(QApplication::windowIcon()), imageOf(*AppIconManager::icon(u"sunset"_s)));

    // Again on the next appearance, on the same objects.
    QApplication::setWindowIcon(QIcon());
    window->hide();
    window->show();
    EXPECT_EQ(wired, 2);
    EXPECT_EQ(imageOf(QApplication::windowIcon()), imageOf(*AppIconManager::icon(u"sunset"_s)));
    window->hide();
}

// The chat's links are the app's own services, and its steps after an answer are the artifacts',
// the memory's and the title's.
TEST_F(AppWiringTest, TheChatIsLinkedToTheAppsServices)
{
    TavrineApp app;
    const ChatTurnLinks links = app.chatLinks();
    EXPECT_EQ(links.memory, static_cast<ChatMemory *>(app.memory()));
    EXPECT_EQ(links.mcp, app.mcpManager());
    ASSERT_TRUE(links.webTools);
    EXPECT_EQ(links.webTools(), static_cast<WebTools *>(app.webTools()));
    EXPECT_EQ(links.afterAnswer.size(), 3);
}

// The running app hands its chat those links: a turn sent from the main window carries the
// memory block and the MCP servers' tools, and a built-in tool the model calls runs.
TEST_F(AppWiringTest, ATurnFromTheMainWindowReachesTheAppsMemoryMCPAndToolRuntime)
{
    FakeHttpServer server;
    tempEnv.env().set("TAVRINE_API_BASE", server.base());
    UserDefaults &settings = UserDefaults::standard();
    settings.setValue(SettingsKeys::autoGenerateTitle, false);
    settings.setValue(SettingsKeys::memoryAutoExtract, false);
    const QString folder = tempEnv.home() + u"/granted"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile note(folder + u"/alpha.txt"_s);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    settings.setValue(SettingsKeys::chatToolsEnabled, true);
    settings.setValue(SettingsKeys::chatToolPermissions,
        QJsonObject {{u"list_directory"_s, u"auto"_s}, {u"mcp__fake__echo"_s, u"ask"_s}});
    settings.setValue(SettingsKeys::agentAllowedFolders, QJsonArray {folder});
    const QList<MCPServerConfig> servers {mcptest::fakeConfig(u"fake"_s, {u"--tools=echo"_s})};
    ASSERT_TRUE(AtomicFile::write(
        AppPaths::dataFile(MCPManager::kFileName), *JsonRecords::encode(servers), 0600)
                    .ok());
    const auto chunk = [](const QJsonObject &delta) {
        return QJsonDocument(QJsonObject {{u"choices"_s,
                                 QJsonArray {QJsonObject {{u"index"_s, 0}, {u"delta"_s, delta}}}}})
            .toJson(QJsonDocument::Compact);
    };
    const QJsonObject listCall {{u"index"_s, 0}, {u"id"_s, u"c1"_s}, {u"type"_s, u"function"_s},
        {u"function"_s,
            QJsonObject {{u"name"_s, u"list_directory"_s},
                {u"arguments"_s,
                    QString::fromUtf8(QJsonDocument(QJsonObject {{u"path"_s, folder}})
                                          .toJson(QJsonDocument::Compact))}}}};
    server.enqueue(FakeHttpServer::Response::sse(
        {chunk({{u"tool_calls"_s, QJsonArray {listCall}}}), "[DONE]"}));
    server.enqueue(FakeHttpServer::Response::sse({chunk({{u"content"_s, u"Done."_s}}), "[DONE]"}));

    TavrineApp app;
    MainWindow *window = app.mainWindow();
    (void)app.chat()->saveAPIKey(u"sk-test"_s, u"openai"_s);
    const QString fact = u"Keeps notes in the granted folder"_s;
    ASSERT_TRUE(app.memory()->add(fact, MemoryKind::memory, std::nullopt, u"m"_s, 1.0));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return !app.mcpManager()->mcpTools().isEmpty(); }, 120s));
    const QUuid id = app.store()->newConversation(u"openai"_s, u"gpt-4o"_s).id;
    app.selection()->setID(id);
    ChatView *view = window->chatView();
    view->state()->setInput(u"What is in my granted folder of notes?"_s);
    view->sendPath()->sendMessage();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const ChatConversation c = *app.store()->conversation(id);
        return !app.live()->isBusy() && !c.messages.isEmpty()
            && c.messages.last().content == u"Done."_s;
    }));

    ASSERT_EQ(server.requestCount(), 2);
    const QJsonObject first = server.requests()[0].json();
    const QJsonArray messages = first.value(u"messages"_s).toArray();
    EXPECT_TRUE(messages.first().toObject().value(u"content"_s).toString().contains(fact));
    QStringList offered;
    for (const QJsonValue &tool : first.value(u"tools"_s).toArray())
        offered << tool.toObject().value(u"function"_s).toObject().value(u"name"_s).toString();
    EXPECT_TRUE(offered.contains(u"mcp__fake__echo"_s)) << offered.join(u' ').toStdString();
    QString listed;
    for (const QJsonValue &m : server.requests()[1].json().value(u"messages"_s).toArray())
        if (m.toObject().value(u"role"_s).toString() == u"tool"_s)
            listed = m.toObject().value(u"content"_s).toString();
    EXPECT_TRUE(listed.contains(u"alpha.txt"_s)) << listed.toStdString();
}

TEST_F(AppWiringTest, ANewIconVariantAppliesAtOnceWhileTheWindowIsShown)
{
    TavrineApp app;
    app.mainWindow()->show();
    UserDefaults::standard().setValue(SettingsKeys::appIconVariant, u"emerald"_s);
    EXPECT_EQ(imageOf(QApplication::windowIcon()), imageOf(*AppIconManager::icon(u"emerald"_s)));
    UserDefaults::standard().setValue(SettingsKeys::appIconVariant, u"no-such-variant"_s);
    EXPECT_EQ(imageOf(QApplication::windowIcon()), imageOf(AppIconManager::bundleIcon()));

    app.mainWindow()->hide();
    UserDefaults::standard().setValue(SettingsKeys::appIconVariant, u"mono"_s);
    EXPECT_EQ(imageOf(QApplication::windowIcon()), imageOf(AppIconManager::bundleIcon()));
}

TEST(AppIconManagerTest, VariantsNameTheirResourceExactly)
{
    const struct {
        QString variant;
        QString resource;
        bool exists;
    } cases[] = {
        {u"default"_s, u"AppIcon"_s, true},
        {u"sunset"_s, u"AppIcon-sunset"_s, true},
        {u"emerald"_s, u"AppIcon-emerald"_s, true},
        {u"mono"_s, u"AppIcon-mono"_s, true},
        {u"Default"_s, u"AppIcon-Default"_s, false},
        {u""_s, u"AppIcon-"_s, false},
        {u"../AppIcon"_s, u"AppIcon-../AppIcon"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variant.toStdString());
        EXPECT_EQ(AppIconManager::resourceName(c.variant), c.resource);
        EXPECT_EQ(AppIconManager::icon(c.variant).has_value(), c.exists);
        AppIconManager::apply(c.variant);
        const QIcon expected
            = c.exists ? *AppIconManager::icon(c.variant) : AppIconManager::bundleIcon();
        EXPECT_EQ(imageOf(QApplication::windowIcon()), imageOf(expected));
    }
    // Each variant is its own picture.
    EXPECT_NE(imageOf(*AppIconManager::icon(u"sunset"_s)), imageOf(AppIconManager::bundleIcon()));
}

class MenuCommandsTest : public TempEnvTest {
public:
    void SetUp() override { window = app.mainWindow(); }
    MenuCommands &commands() { return *window->commands(); }
    ConversationStore &store() { return *app.store(); }
    ConversationSelection &selection() { return *app.selection(); }
    LiveTurn &live() { return *app.live(); }

    TavrineApp app;
    MainWindow *window = nullptr;
};

// The menu bar's titles and items, nested menus included, as shown.
QStringList menuTexts(const QList<QAction *> &actions)
{
    QStringList out;
    for (const QAction *action : actions) {
        if (action->isSeparator())
            continue;
        out.append(action->text());
        if (action->menu())
            out += menuTexts(action->menu()->actions());
    }
    return out;
}

// Chosen French, no title or item of the menu bar stays English (the desktop words none of
// them for us).
using MenuBarLanguageTest = TempEnvTest;

TEST_F(MenuBarLanguageTest, FrenchLeavesNoEnglishItem)
{
    auto texts = [] {
        MenuCommands commands(AppServices {}, nullptr);
        QMenuBar bar;
        commands.install(&bar);
        return menuTexts(bar.actions());
    };
    const QStringList english = texts();
    ASSERT_GE(english.size(), 9);
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    const QStringList french = texts();
    ASSERT_EQ(french.size(), english.size());
    for (qsizetype i = 0; i < english.size(); ++i)
        EXPECT_NE(french[i], english[i]) << english[i].toStdString();
}

TEST_F(MenuCommandsTest, StopAndRegenerateSwapWithTheStreamingFlag)
{
    EXPECT_FALSE(commands().stopGenerating()->isEnabled());
    EXPECT_TRUE(commands().regenerate()->isEnabled());
    live().setStreaming(true);
    EXPECT_TRUE(commands().stopGenerating()->isEnabled());
    EXPECT_FALSE(commands().regenerate()->isEnabled());
    live().setStreaming(false);
    EXPECT_FALSE(commands().stopGenerating()->isEnabled());
    EXPECT_TRUE(commands().regenerate()->isEnabled());
    EXPECT_TRUE(commands().newChat()->isEnabled());
    EXPECT_TRUE(commands().deleteConversation()->isEnabled());
}

// A running agent holds the chat's live turn for its whole run, also while it does not stream:
// Regenerate stays off all that time.
TEST_F(MenuCommandsTest, RegenerateIsOffWhileAnAgentRuns)
{
    live().begin(QUuid::createUuid(), CancelToken(), nullptr);
    EXPECT_FALSE(commands().regenerate()->isEnabled());
    live().setStreaming(true);
    live().setStreaming(false);
    EXPECT_FALSE(commands().regenerate()->isEnabled()) << "between two steps";
    live().end();
    EXPECT_TRUE(commands().regenerate()->isEnabled());
}

TEST_F(MenuCommandsTest, StopAnswersAWaitingToolQuestionNo)
{
    std::optional<bool> answer;
    live().setStreaming(true);
    live().setPendingApproval(
        PendingToolApproval(u"run_shell"_s, u"{}"_s, [&](bool a) { answer = a; }));
    commands().stopGenerating()->trigger();
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(live().pendingApproval().has_value());
}

TEST_F(MenuCommandsTest, NewChatAddsAConversationAndNoWindow)
{
    const int windows = int(QApplication::topLevelWidgets().size());
    live().setStreaming(true); // works while a reply streams, without stopping it
    commands().newChat()->trigger();
    commands().newChat()->trigger();
    EXPECT_EQ(store().entries().size(), 2);
    EXPECT_EQ(selection().id(), store().entries().first().id);
    EXPECT_EQ(store().entries().first().title, u"New Chat"_s);
    EXPECT_TRUE(live().isStreaming());
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), windows);
}

TEST_F(MenuCommandsTest, DeleteRemovesOnlyTheSelectedConversation)
{
    commands().deleteConversation()->trigger(); // nothing selected: nothing happens
    EXPECT_TRUE(store().entries().isEmpty());

    const QUuid kept = store().newConversation().id;
    const QUuid removed = store().newConversation().id;
    selection().setID(std::nullopt);
    commands().deleteConversation()->trigger();
    EXPECT_EQ(store().entries().size(), 2);

    selection().setID(removed);
    commands().deleteConversation()->trigger();
    ASSERT_EQ(store().entries().size(), 1);
    EXPECT_EQ(store().entries().first().id, kept);
}

TEST_F(MenuCommandsTest, ShortcutsUseCtrlInPlaceOfCommand)
{
    const struct {
        QAction *action;
        QKeySequence keys;
    } cases[] = {
        {commands().newChat(), QKeySequence(u"Ctrl+N"_s)},
        {commands().settings(), QKeySequence(u"Ctrl+,"_s)},
        {commands().quit(), QKeySequence(u"Ctrl+Q"_s)},
        {commands().stopGenerating(), QKeySequence(u"Ctrl+."_s)},
        {commands().regenerate(), QKeySequence(u"Ctrl+R"_s)},
        {commands().quickChatPanel(), QKeySequence(u"Ctrl+Alt+Space"_s)},
        {commands().deleteConversation(), QKeySequence(u"Ctrl+Shift+Backspace"_s)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.action->shortcut(), c.keys) << c.action->text().toStdString();
}

// Ctrl+Q quits from any window of the application, as from the main one.
TEST_F(MenuCommandsTest, QuitComesFromTheSettingsWindowToo)
{
    QAction *quit = commands().quit();
    // The test counts the command instead of ending the test program.
    QObject::disconnect(quit, &QAction::triggered, qApp, nullptr);
    int quits = 0;
    QObject::connect(quit, &QAction::triggered, [&quits] { ++quits; });
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    SettingsWindow *settings = app.settingsWindow();
    settings->show();
    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    QWidget *focus = settings->focusWidget() ? settings->focusWidget() : settings;
    QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    settings->hide();
}

// The Quick Chat Panel command offers the key chosen in the Inline pane once it is registered,
// and none while the hot key is off.
TEST_F(MenuCommandsTest, TheQuickChatShortcutFollowsTheRegisteredHotKey)
{
    QuickChatController &quickChat = QuickChatController::shared();
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setValue(SettingsKeys::inlineHotkeyKeyCode, 38);
    defaults.setValue(SettingsKeys::inlineHotkeyModifiers, 4096);
    quickChat.registerHotKey();
    EXPECT_EQ(commands().quickChatPanel()->shortcut(), QKeySequence(u"Ctrl+J"_s));
    defaults.setValue(SettingsKeys::inlineHotkeyEnabled, false);
    quickChat.registerHotKey();
    EXPECT_TRUE(commands().quickChatPanel()->shortcut().isEmpty());
    defaults.remove(SettingsKeys::inlineHotkeyEnabled.name);
    defaults.remove(SettingsKeys::inlineHotkeyKeyCode.name);
    defaults.remove(SettingsKeys::inlineHotkeyModifiers.name);
    quickChat.registerHotKey();
    EXPECT_EQ(commands().quickChatPanel()->shortcut(), QKeySequence(u"Ctrl+Alt+Space"_s));
}

TEST(MenuLabelsTest, FourLabelsFollowTheFrenchTable)
{
    testsupport::TempEnvironment env;
    const struct {
        const char *language;
        QStringList labels; // New Chat, Regenerate, delete, Stop Generating, Quick Chat Panel
        QString chatMenu;
    } cases[] = {
        {"en",
            {u"New Chat"_s, u"Regenerate"_s, u"Delete \u2014 This conversation"_s,
                u"Stop Generating"_s, u"Quick Chat Panel"_s},
            u"Chat"_s},
        {"fr",
            {u"Nouvelle conversation"_s, u"R\u00e9g\u00e9n\u00e9rer"_s,
                u"Supprimer \u2014 Cette conversation"_s, u"Arr\u00eater la g\u00e9n\u00e9ration"_s,
                u"Panneau de discussion rapide"_s},
            u"Discussion"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        UserDefaults::standard().setValue(
            SettingsKeys::appLanguage, QString::fromLatin1(c.language));
        MenuCommands commands(AppServices {}, nullptr);
        EXPECT_EQ((QStringList {commands.newChat()->text(), commands.regenerate()->text(),
                      commands.deleteConversation()->text(), commands.stopGenerating()->text(),
                      commands.quickChatPanel()->text()}),
            c.labels);
        QMenuBar bar;
        commands.install(&bar);
        EXPECT_EQ(bar.actions().at(1)->text(), c.chatMenu);
    }
}

} // namespace
