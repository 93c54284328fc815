#pragma once

#include "services/files/FailingSaves.h"
#include "views/state/AppServices.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class DataFileSaver;
struct ChatTurnLinks;
class ConversationSelection;
class ConversationStore;
class LiveTurn;
class MainWindow;
class SettingsWindow;

//! The composition root. It owns the eleven long-lived services for the life of the process,
//! each created the first time it is read, and beside them the conversation store, the shown
//! conversation and the live turn that the chat service, the agent run and the views share; hands
//! them to the main window and the settings window in declaration order; wires them each time the
//! main window's content appears; and follows the window-icon setting. At quit (however it comes)
//! it ends a running turn as Stop does, waits for every data file's writes and stops the MCP
//! servers.
class TavrineApp : public QObject {
    Q_OBJECT
public:
    explicit TavrineApp(QObject *parent = nullptr);
    ~TavrineApp() override;

    //! The process entry: sets up the application, opens the main window and runs the event
    //! loop.
    static int main(int argc, char **argv);

    //! The conversations and folders (loaded on first use), the main window's open conversation
    //! and what the running turn shows.
    ConversationStore *store();
    ConversationSelection *selection();
    LiveTurn *live();

    // The eleven services, in declaration order.
    AIChatService *chat();
    WebToolsService *webTools();
    ThemeManager *themeManager();
    PromptLibrary *prompts();
    OccupationLibrary *occupations();
    SpeechService *speech();
    ImageGenService *imageGen();
    AgentService *agentService();
    MCPManager *mcpManager();
    MemoryService *memory();
    ArtifactService *canvas();

    //! Reads all eleven and the three shared records, in declaration order (creating those not
    //! created yet).
    AppServices services();

    //! What the chat service is linked with, given to it once when the main window is built:
    //! the memory, the MCP servers, web search, and after each answer the artifacts' capture,
    //! the memory's extraction and the title.
    ChatTurnLinks chatLinks();

    //! The main window, built on first use.
    MainWindow *mainWindow();
    //! The settings window, built on first use with the same services.
    SettingsWindow *settingsWindow();
    void showSettings();

    //! Brings the main window to the front with the keyboard (another launch asked): out of
    //! the minimised state, shown again when it was closed, otherwise as it was (maximised
    //! stays maximised).
    void bringToFront();

    //! The wiring run each time the main window's content appears.
    void wireMainWindow();

    //! Ends a running turn as Stop does, then quits the event loop (termination signals). Never
    //! asks: a logout or a shutdown cannot wait for an answer.
    void quitApplication();

    //! Whether a quit the user asked for may go ahead: while saves of a data file keep
    //! failing, the user is asked whether to quit anyway and lose the changes.
    bool confirmQuit();

    //! Tells the user of a failed save of the file, each file by its own sentence: in both
    //! windows and in the quit question, for as long as it keeps failing.
    void followSaves(DataFileSaver &saver);
    //! The data files whose last write failed, by name.
    QStringList failingSaves() const;
    //! The same with what the windows tell of them.
    FailingSaves *failingSaveNotice() { return &m_failingSaves; }
    //! Writes what every data file has pending and waits (quit, tests).
    void flushSaves();

    //! Tells the user, in one message, of the data files kept aside as unreadable and not told
    //! yet (shown once the main window is up).
    void showDataFileNotices();

Q_SIGNALS:
    //! A service was just created; `member` is its name in the declaration table.
    void serviceCreated(const QString &member);
    //! The on-appear wiring ran.
    void mainWindowWired();

private:
    //! How long quitting waits for a stopped turn or agent run to store what it has.
    static constexpr std::chrono::milliseconds kTurnEndWait {5000};

    bool eventFilter(QObject *watched, QEvent *event) override;
    void followIconVariant(const QString &key);
    //! Stops a running chat turn or agent run and waits (bounded) until it has ended.
    void endRunningTurn();
    void shutDown();

    //! The data files whose last write failed. Before the services: their savers tell it of
    //! the writes that their destruction flushes.
    FailingSaves m_failingSaves;
    bool m_quitWithoutAsking = false;

    std::unique_ptr<ConversationStore> m_store;
    //! The main window's open conversation; outlives each window so a reopened one shows it.
    std::unique_ptr<ConversationSelection> m_selection;
    std::unique_ptr<LiveTurn> m_live;
    std::unique_ptr<AIChatService> m_chat;
    std::unique_ptr<WebToolsService> m_webTools;
    std::unique_ptr<ThemeManager> m_themeManager;
    std::unique_ptr<PromptLibrary> m_prompts;
    std::unique_ptr<OccupationLibrary> m_occupations;
    std::unique_ptr<SpeechService> m_speech;
    std::unique_ptr<ImageGenService> m_imageGen;
    std::unique_ptr<AgentService> m_agentService;
    std::unique_ptr<MCPManager> m_mcpManager;
    std::unique_ptr<MemoryService> m_memory;
    std::unique_ptr<ArtifactService> m_canvas;
    // Windows after the services: they go first.
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
};
