#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "core/ServiceError.h"
#include "models/AIProviderCatalog.h"
#include "models/AgentModels.h"
#include "services/files/DataFileSaver.h"
#include "services/tools/ToolCallRunner.h"
#include "services/tools/WebTools.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro6/qcoro/qcorotask.h>

#include <optional>
#include <type_traits>

class ConversationStore;
class LiveTurn;
class MCPManager;

//! The user's agents and the agent run.
//!
//! Store: `agents` is loaded once from `agents.json` in the application-support folder (a
//! missing file gives the five built-in agents, written at once; a file that cannot be read or
//! decoded gives them too, after it was moved aside) and rewritten whole after a change
//! (`DataFileSaver`: one save per event-loop turn, on a worker; a failure told once).
//!
//! Run: `run` stores the user's message in the conversation store and starts a task that asks
//! the agent's model step by step, runs the tools it calls under the agent's own permissions,
//! and ends with one assistant message carrying the run's tokens and cost. Each step streams
//! into the live turn (`isStreaming` / `text`); failures go to its error line. The run is a
//! turn of the turn engine on the one live turn the chat turn uses too (see AgentRunPolicy):
//! whether it runs (the live turn's owner is this service), its status line
//! and the approval waiting for the user are read there. `stop()`, directly or through the live
//! turn's stop, cancels the run, which then ends by itself. GUI thread only.
class AgentService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AgentDefinition> agents READ agents WRITE setAgents NOTIFY agentsChanged)

public:
    static inline const QString kFileName = QStringLiteral("agents.json");

    //! Loads `agents.json`. Runs write into `store` and show on `live`, which must outlive the
    //! service; without them no run starts.
    explicit AgentService(
        ConversationStore *store = nullptr, LiveTurn *live = nullptr, QObject *parent = nullptr);
    //! Cancels a running agent; its task ends at its next check. Writes what is pending.
    ~AgentService() override;

    // ---- published state
    const QList<AgentDefinition> &agents() const { return m_agents; }
    //! Replaces the whole list (seeding), saved like every change.
    void setAgents(QList<AgentDefinition> agents);

    // ---- store
    //! The five built-in agents, made once per process (ids and date of that moment).
    static const QList<AgentDefinition> &defaults();
    //! Replaces the first agent with the same id, in place; an unknown id changes and writes
    //! nothing.
    void update(const AgentDefinition &agent);
    //! Puts a new agent first.
    void add(const AgentDefinition &agent);
    //! Drops every agent with this id.
    void remove(const QUuid &id);
    //! Adds the agent of an exported file at the front, with a new id. Its fields
    //! are kept, except that "auto" on a system, writing or MCP tool becomes "ask": a file from
    //! elsewhere does not get to run those unasked. False, with nothing changed, when the bytes
    //! are not one agent object as the agents file holds them.
    bool importAgent(QByteArrayView bytes);
    //! One agent as an exported file: pretty-printed, keys sorted; nothing when it cannot be
    //! encoded.
    static std::optional<QByteArray> exportAgent(const AgentDefinition &agent);
    //! Writes what is pending now and waits (quit, tests).
    void flush() { m_saver.flush(); }
    DataFileSaver &saver() { return m_saver; }

    // ---- run
    //! Starts `agent` on `userMessage` in the conversation `conversationID` (the shown one).
    //! Returns whether it started; it does not while a turn runs or a reply streams, when no
    //! conversation is given or found, or when the provider needs a key that is not stored
    //! (then the live turn's error line says so). The web-tools service serves the built-in tools,
    //! `mcp` the MCP tools; both are held weakly for the run.
    template <typename Service>
    bool run(const AgentDefinition &agent, const QString &userMessage,
        std::optional<QUuid> conversationID, Service *webTools, MCPManager *mcp)
    {
        static_assert(std::is_base_of_v<QObject, Service> && std::is_base_of_v<WebTools, Service>);
        return start(agent, userMessage, conversationID, WebLink {webTools, webTools}, mcp);
    }
    bool run(const AgentDefinition &agent, const QString &userMessage,
        std::optional<QUuid> conversationID, std::nullptr_t webTools, MCPManager *mcp)
    {
        Q_UNUSED(webTools);
        return start(agent, userMessage, conversationID, WebLink {}, mcp);
    }
    //! Cancels the run and answers its open approval with no. Safe when nothing runs.
    void stop();

Q_SIGNALS:
    void agentsChanged();

private:
    struct WebLink {
        QPointer<QObject> object;
        WebTools *tools = nullptr;
        WebTools *get() const { return object ? tools : nullptr; }
    };

    bool start(const AgentDefinition &agent, const QString &userMessage,
        std::optional<QUuid> conversationID, WebLink webTools, MCPManager *mcp);
    //! The live turn runs, and it is this service's run.
    bool isRunning() const;

    QList<AgentDefinition> m_agents;
    QPointer<ConversationStore> m_store;
    // After the list its snapshot reads.
    DataFileSaver m_saver;
    QPointer<LiveTurn> m_live;
};
