/*
 * Joins the chat view to the application's services in two steps. links runs before the view
 * exists and gathers the pointers and callbacks that its send path and toolbar are built with.
 * connect runs on the finished view and ties the services' change signals to its toolbar, sidebar
 * and dictation, because only then are there parts to tie them to. build does both in that order
 * and is the usual way in.
 */
#include "app/ChatViewWiring.h"

#include "services/AIChatService.h"
#include "services/agents/AgentService.h"
#include "services/artifacts/ArtifactService.h"
#include "services/chat/LiveTurn.h"
#include "services/mcp/MCPManager.h"
#include "services/memory/MemoryService.h"
#include "services/speech/SpeechService.h"
#include "services/store/ConversationSelection.h"
#include "services/web/WebToolsService.h"
#include "theme/ThemeManager.h"
#include "views/main/CanvasColumn.h"
#include "views/main/ChatPane.h"
#include "views/main/MemoryBanner.h"
#include "views/sidebar/Sidebar.h"

namespace {

//! The first agent of the list with this id.
std::optional<AgentDefinition> findAgent(const AgentService &agents, const QUuid &id)
{
    // Hands back a copy, so the definition a caller holds stays whole if the service's list
    // changes afterwards.
    for (const AgentDefinition &agent : agents.agents())
        if (agent.id == id)
            return agent;
    return std::nullopt;
}

// The parameters are taken by value because a coroutine outlives the call that started it:
// references could dangle once it is suspended. With no web tools the search succeeds with an
// empty text instead of failing.
QCoro::Task<Result<QString>> searchWith(
    QPointer<WebToolsService> webTools, WebToolKind kind, QString query, CancelToken cancel)
{
    if (!webTools)
        co_return Result<QString>::success(QString());
    QCoro::Task<Result<QString>> run = webTools->run(kind, query, cancel);
    co_return co_await run;
}

} // namespace

namespace ChatViewWiring {

ChatView::Links links(const AppServices &services)
{
    ChatView::Links parts;
    SendPath::Links &links = parts.send;
    links.store = services.store;
    links.selection = services.selection;
    links.live = services.live;
    links.chat = services.chat;
    links.occupations = services.occupations;
    links.speech = services.speech;
    if (services.webTools) {
        links.search
            = [webTools = services.webTools](WebToolKind kind, QString query, CancelToken cancel) {
                  return searchWith(webTools, kind, std::move(query), std::move(cancel));
              };
    }
    if (AgentService *agents = services.agentService) {
        // Guarded, because the callbacks below are kept by the view: once the service is destroyed
        // this turns null, and they answer false instead of touching it.
        const QPointer<AgentService> agent = agents;
        links.agent.exists = [agent](const QUuid &id) { return agent && findAgent(*agent, id); };
        // Looks the id up again at the moment of the run, so an edited agent runs as it is now and
        // a deleted one gives false, even if exists said yes earlier.
        links.agent.run = [agent, services](const QUuid &id, const QString &text) {
            const std::optional<AgentDefinition> definition
                = agent ? findAgent(*agent, id) : std::nullopt;
            if (!definition)
                return false;
            // In the conversation shown when the run starts.
            const std::optional<QUuid> shown
                = services.selection ? services.selection->id() : std::nullopt;
            if (WebToolsService *webTools = services.webTools)
                return agent->run(*definition, text, shown, webTools, services.mcpManager);
            return agent->run(*definition, text, shown, nullptr, services.mcpManager);
        };
    }
    if (MemoryService *memory = services.memory) {
        links.remember = [memory = QPointer<MemoryService>(memory)](
                             const QString &fact, const QString &source) {
            if (memory)
                memory->add(fact, MemoryKind::memory, std::nullopt, source, 1.0);
        };
        const QPointer<MemoryService> weak = memory;
        // Functions rather than values, so each call reads the current state. The count falls back
        // to 0 once the service is gone.
        parts.memory = ChatToolbar::MemoryLink {[] { return MemoryService::globalEnabled(); },
            [weak] { return weak ? weak->lastInjectedCount() : 0; }};
    }
    if (services.canvas)
        parts.canvas = CanvasColumn::toolbarLink(services.canvas);
    return parts;
}

// Meant to be called once for a view: a second call would double every connection and make another
// banner. Inside, QObject::connect is written in full because a plain connect would name this
// function.
void connect(ChatView &view)
{
    const AppServices &services = view.services();
    ChatPane *pane = view.chatPane();
    // The memory banner is set in this block too, so it depends on the pane's toolbar being a
    // ChatToolbar, as the refresh connections do.
    if (auto *toolbar = qobject_cast<ChatToolbar *>(pane->toolbar())) {
        if (MemoryService *memory = services.memory) {
            QObject::connect(
                memory, &MemoryService::settingsChanged, toolbar, &ChatToolbar::refresh);
            QObject::connect(
                memory, &ChatMemory::lastInjectedCountChanged, toolbar, &ChatToolbar::refresh);
            pane->setMemoryBanner(new MemoryBanner(memory, services.themeManager));
        }
        if (ArtifactService *artifacts = services.canvas) {
            QObject::connect(
                artifacts, &ArtifactService::isOpenChanged, toolbar, &ChatToolbar::refresh);
            QObject::connect(
                artifacts, &ArtifactService::artifactsChanged, toolbar, &ChatToolbar::refresh);
        }
    }
    // Signal joined to signal: either change makes the view emit canStopChanged, which the menu's
    // Stop command listens to.
    if (LiveTurn *live = services.live) {
        QObject::connect(live, &LiveTurn::streamingChanged, &view, &ChatView::canStopChanged);
        QObject::connect(live, &LiveTurn::busyChanged, &view, &ChatView::canStopChanged);
    }
    if (SpeechService *speech = services.speech)
        QObject::connect(
            speech, &SpeechService::transcriptChanged, &view, &ChatView::copyDictation);
    if (auto *sidebar = qobject_cast<Sidebar *>(view.sidebar())) {
        sidebar->setTitleGenerator([chat = services.chat](const QUuid &id) {
            if (chat)
                chat->generateTitle(id);
        });
    }
    CanvasColumn::attach(&view);
}

// The parent owns the view; without one, the caller has to delete it.
ChatView *build(const AppServices &services, QWidget *parent)
{
    auto *view = new ChatView(services, links(services), parent);
    connect(*view);
    return view;
}

} // namespace ChatViewWiring
