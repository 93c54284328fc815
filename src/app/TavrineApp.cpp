#include "app/TavrineApp.h"

#include "app/AppIconManager.h"
#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "app/SettingsWindow.h"
#include "app/TerminationSignals.h"
#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "core/DataFileNotices.h"
#include "core/L10n.h"
#include "core/ProcessUtil.h"
#include "core/SettingsKeys.h"
#include "platform/SecureKeyStore.h"
#include "platform/SingleInstance.h"
#include "services/AIChatService.h"
#include "services/ChatTurnPolicy.h"
#include "services/agents/AgentService.h"
#include "services/artifacts/ArtifactService.h"
#include "services/chat/LiveTurn.h"
#include "services/files/DataFileSaver.h"
#include "services/files/FailingSaves.h"
#include "services/images/ImageGenService.h"
#include "services/keys/KeyStore.h"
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
#include "views/quickchat/QuickChatController.h"
#include "views/widgets/SymbolFont.h"
#include "views/widgets/ViewStyle.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

//! Says on standard output when the main window has first been painted, for the start-up
//! benchmark (only when TAVRINE_STARTUP_MARKER is set).
class StartupMarker : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [] {
                std::fputs("tavrine: main window shown\n", stdout);
                std::fflush(stdout);
            });
        }
        return false;
    }
};

template <typename T> T *created(std::unique_ptr<T> &slot, TavrineApp *app, const QString &member)
{
    if (!slot) {
        slot = std::make_unique<T>();
        if constexpr (requires { slot->saver(); })
            app->followSaves(slot->saver());
        Q_EMIT app->serviceCreated(member);
    }
    return slot.get();
}

} // namespace

TavrineApp::TavrineApp(QObject *parent)
    : QObject(parent)
{
    connect(
        &UserDefaults::standard(), &UserDefaults::changed, this, &TavrineApp::followIconVariant);
    if (qApp) {
        connect(qApp, &QCoreApplication::aboutToQuit, this, &TavrineApp::shutDown);
        // Quit from the menu and the last window closed both come as a Quit event.
        qApp->installEventFilter(this);
    }
    // A file kept aside later (a key file at its first write) is told as it happens.
    connect(
        &DataFileNotices::instance(), &DataFileNotices::reported, this,
        [this] {
            if (m_mainWindow && m_mainWindow->isVisible())
                showDataFileNotices();
        },
        Qt::QueuedConnection);
}

TavrineApp::~TavrineApp()
{
    m_settingsWindow.reset();
    m_mainWindow.reset();
}

int TavrineApp::main(int argc, char **argv)
{
    ProcessUtil::ignoreSigpipe();
    ProcessUtil::tuneMemoryAllocator();
    QApplication application(argc, argv);
    // One instance per data folder: each rewrites whole files, so a second one would undo what
    // the first saved. A later launch hands over to the running one and leaves before it reads
    // or writes anything there.
    const QString dataDir = AppPaths::dataDir();
    SingleInstance instance(dataDir);
    switch (instance.start()) {
    case SingleInstance::Role::Handed:
        return 0;
    case SingleInstance::Role::Unreachable:
        std::fputs(
            "tavrine: another instance is using this data folder and does not answer\n", stderr);
        return 1;
    case SingleInstance::Role::First:
    case SingleInstance::Role::Unguarded:
        break;
    }
    // Before the shell's own shut-down, which may run the event loop: a launch during it waits
    // for the lock instead of raising a window on its way out.
    QObject::connect(
        &application, &QCoreApplication::aboutToQuit, &instance, &SingleInstance::stopListening);
    // As early as can be: a signal that comes while the windows are still being built waits in
    // the handler's socket until the event loop runs.
    TerminationSignals terminationSignals;
    QApplication::setApplicationName(u"Tavrine"_s);
    QApplication::setApplicationDisplayName(u"Tavrine"_s);
    QApplication::setApplicationVersion(QStringLiteral(TAVRINE_VERSION));
    QApplication::setDesktopFileName(u"tavrine"_s);
    QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    SymbolFont::install();
    // What a save cut short by a crash or a kill left behind.
    for (const QString &folder : {dataDir, dataDir + u"/images"_s, AppPaths::configDir(false)})
        AtomicFile::removeLeftovers(folder);
    TavrineApp app;
    // A logout, a shutdown or Ctrl+C in a terminal quits as the menu does: nothing is lost.
    QObject::connect(&terminationSignals, &TerminationSignals::received, &app,
        &TavrineApp::quitApplication, Qt::QueuedConnection);
    QObject::connect(&instance, &SingleInstance::raiseRequested, &app, &TavrineApp::bringToFront);
    MainWindow *window = app.mainWindow();
    if (qEnvironmentVariableIsSet("TAVRINE_STARTUP_MARKER"))
        window->installEventFilter(new StartupMarker(window));
    window->show();
    return QApplication::exec();
}

ConversationStore *TavrineApp::store()
{
    if (!m_store) {
        m_store = std::make_unique<ConversationStore>(Clock::system());
        for (DataFileSaver *saver : m_store->savers())
            followSaves(*saver);
    }
    return m_store.get();
}

ConversationSelection *TavrineApp::selection()
{
    if (!m_selection)
        m_selection = std::make_unique<ConversationSelection>(store());
    return m_selection.get();
}

LiveTurn *TavrineApp::live()
{
    if (!m_live)
        m_live = std::make_unique<LiveTurn>();
    return m_live.get();
}

AIChatService *TavrineApp::chat()
{
    if (!m_chat) {
        m_chat = std::make_unique<AIChatService>(*store(), *selection(), *live());
        Q_EMIT serviceCreated(u"chat"_s);
    }
    return m_chat.get();
}

void TavrineApp::followSaves(DataFileSaver &saver)
{
    connect(&saver, &DataFileSaver::saved, this, [this, &saver](const QString &fileName, bool ok) {
        const std::optional<ServiceError> &failure = saver.failure();
        m_failingSaves.note(fileName, ok, !ok && failure ? failure->text : QString());
    });
}

QStringList TavrineApp::failingSaves() const
{
    return m_failingSaves.files();
}

void TavrineApp::flushSaves()
{
    if (m_store)
        m_store->flush();
    if (m_prompts)
        m_prompts->flush();
    if (m_occupations)
        m_occupations->flush();
    if (m_agentService)
        m_agentService->flush();
    if (m_mcpManager)
        m_mcpManager->flush();
    if (m_memory)
        m_memory->flush();
    if (m_canvas)
        m_canvas->flush();
}

WebToolsService *TavrineApp::webTools()
{
    return created(m_webTools, this, u"webTools"_s);
}

ThemeManager *TavrineApp::themeManager()
{
    const bool first = !m_themeManager;
    ThemeManager *theme = created(m_themeManager, this, u"themeManager"_s);
    // Tint and light or dark scheme of both windows, and of every widget that holds colours of
    // its own when the scheme changes.
    if (first && qobject_cast<QApplication *>(QCoreApplication::instance())) {
        theme->applyToApplication();
        ViewStyle::followApplicationPalette();
    }
    return theme;
}

PromptLibrary *TavrineApp::prompts()
{
    return created(m_prompts, this, u"prompts"_s);
}

OccupationLibrary *TavrineApp::occupations()
{
    return created(m_occupations, this, u"occupations"_s);
}

SpeechService *TavrineApp::speech()
{
    return created(m_speech, this, u"speech"_s);
}

ImageGenService *TavrineApp::imageGen()
{
    return created(m_imageGen, this, u"imageGen"_s);
}

AgentService *TavrineApp::agentService()
{
    if (!m_agentService) {
        m_agentService = std::make_unique<AgentService>(store(), live());
        followSaves(m_agentService->saver());
        Q_EMIT serviceCreated(u"agentService"_s);
    }
    return m_agentService.get();
}

MCPManager *TavrineApp::mcpManager()
{
    return created(m_mcpManager, this, u"mcpManager"_s);
}

MemoryService *TavrineApp::memory()
{
    return created(m_memory, this, u"memory"_s);
}

ArtifactService *TavrineApp::canvas()
{
    return created(m_canvas, this, u"canvas"_s);
}

AppServices TavrineApp::services()
{
    AppServices s;
    s.failingSaves = &m_failingSaves;
    s.store = store();
    s.selection = selection();
    s.live = live();
    s.chat = chat();
    s.webTools = webTools();
    s.themeManager = themeManager();
    s.prompts = prompts();
    s.occupations = occupations();
    s.speech = speech();
    s.imageGen = imageGen();
    s.agentService = agentService();
    s.mcpManager = mcpManager();
    s.memory = memory();
    s.canvas = canvas();
    return s;
}

ChatTurnLinks TavrineApp::chatLinks()
{
    ChatTurnLinks links;
    links.memory = memory();
    links.mcp = mcpManager();
    links.webTools = ChatTurnLinks::weakly(webTools());
    links.afterAnswer = {ChatTurnLinks::captureArtifacts(canvas()),
        ChatTurnLinks::extractMemory(memory()), ChatTurnLinks::generateTitle(chat())};
    return links;
}

MainWindow *TavrineApp::mainWindow()
{
    if (!m_mainWindow) {
        m_mainWindow = std::make_unique<MainWindow>(services());
        // Once, every service made: turns start only from the main window.
        chat()->setLinks(chatLinks());
        connect(m_mainWindow.get(), &MainWindow::contentShown, this, &TavrineApp::wireMainWindow);
        connect(m_mainWindow->commands(), &MenuCommands::settingsRequested, this,
            &TavrineApp::showSettings);
        connect(m_mainWindow->chatView(), &ChatView::settingsRequested, this,
            &TavrineApp::showSettings);
        connect(&QuickChatController::shared(), &QuickChatController::settingsRequested, this,
            &TavrineApp::showSettings, Qt::UniqueConnection);
    }
    return m_mainWindow.get();
}

SettingsWindow *TavrineApp::settingsWindow()
{
    if (!m_settingsWindow)
        m_settingsWindow = std::make_unique<SettingsWindow>(services());
    return m_settingsWindow.get();
}

void TavrineApp::showSettings()
{
    settingsWindow()->present(m_mainWindow.get());
}

void TavrineApp::bringToFront()
{
    MainWindow *window = mainWindow();
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void TavrineApp::wireMainWindow()
{
    // 1–2. The quick-chat controller's links, then its hot key (again at every appearance).
    QuickChatController &quickChat = QuickChatController::shared();
    quickChat.setSelection(selection());
    quickChat.setTheme(themeManager());
    quickChat.registerHotKey();
    // 3. The window icon variant.
    AppIconManager::apply(UserDefaults::standard().stringValue(SettingsKeys::appIconVariant));
    // The key file is read now, not at its first use, so that damage to it or to the salt is
    // told with the rest.
    SecureKeyStore::shared();
    // After the window is up, so the message has it as its parent.
    QTimer::singleShot(0, this, &TavrineApp::showDataFileNotices);
    Q_EMIT mainWindowWired();
}

void TavrineApp::showDataFileNotices()
{
    if (!m_mainWindow)
        return;
    const QList<DataFileNotices::Notice> notices = DataFileNotices::instance().take();
    if (notices.isEmpty())
        return;
    auto *box = new QMessageBox(QMessageBox::Warning,
        notices.size() == 1 ? u"A data file was damaged"_s : u"Some data files were damaged"_s,
        DataFileNotices::message(notices), QMessageBox::Ok, m_mainWindow.get());
    box->setObjectName(u"dataFileNotice"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TavrineApp::followIconVariant(const QString &key)
{
    // The first appearance applies the stored value itself.
    if (key != SettingsKeys::appIconVariant.name || !m_mainWindow || !m_mainWindow->isVisible())
        return;
    AppIconManager::apply(UserDefaults::standard().stringValue(SettingsKeys::appIconVariant));
}

void TavrineApp::endRunningTurn()
{
    // A chat turn and an agent run alike hold the one live turn.
    const auto running = [this] { return m_live && m_live->isBusy(); };
    if (!running())
        return;
    // As Stop does: the reply so far is stored when the turn or run ends itself.
    m_live->stop();
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!running())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(kTurnEndWait, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void TavrineApp::quitApplication()
{
    // First, so that an open approval sheet (which refuses to be closed) is answered and goes.
    endRunningTurn();
    m_quitWithoutAsking = true;
    QCoreApplication::quit();
}

bool TavrineApp::confirmQuit()
{
    const bool failing = !m_failingSaves.files().isEmpty();
    const bool keySaving = KeyStore::savesWaiting() > 0;
    if (m_quitWithoutAsking || (!failing && !keySaving))
        return true;
    QStringList told;
    if (failing)
        told.append(u"Tavrine cannot save some of your data at the moment (%1). If you quit "
                    "now, the changes made since the last successful save will be lost."_s.arg(
                        failingSaves().join(u", "_s)));
    // The keyring may be waiting for its password in a prompt the user has not seen.
    if (keySaving)
        told.append(L10n::localized(
            u"An API key is still being saved: the Secret Service keyring has not answered yet. "
            "If you quit now, the key will not be saved."_s));
    QMessageBox box(QMessageBox::Warning, u"Changes could not be saved"_s, told.join(u"\n\n"_s),
        QMessageBox::NoButton,
        m_mainWindow && m_mainWindow->isVisible() ? m_mainWindow.get() : nullptr);
    box.setObjectName(u"quitConfirmation"_s);
    QPushButton *quit = box.addButton(u"Quit Anyway"_s, QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    box.exec();
    return box.clickedButton() == quit;
}

bool TavrineApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::Quit && !confirmQuit()) {
        event->ignore();
        // Closing the last window asked to quit: bring it back, or nothing would be left open.
        if (m_mainWindow && !m_mainWindow->isVisible())
            m_mainWindow->show();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TavrineApp::shutDown()
{
    endRunningTurn();
    flushSaves();
    if (m_mcpManager)
        m_mcpManager->stopAll();
    // Whatever the app started is gone before it exits: tool commands, MCP servers, the local
    // server, downloads, the children of each. An engine install goes on: cut short, it would
    // leave a broken engine behind.
    ProcessUtil::terminateAll();
}
