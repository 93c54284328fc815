// The agent run: a turn on the chat's turn engine under the agent's own policy
// (agents/AgentRunPolicy.h).

#include "services/agents/AgentService.h"

#include "services/agents/AgentRunPolicy.h"
#include "services/chat/LiveTurn.h"
#include "services/chat/TurnEngine.h"
#include "services/mcp/MCPManager.h"
#include "services/store/ConversationStore.h"

// ---- start and stop

bool AgentService::start(const AgentDefinition &agent, const QString &userMessage,
    std::optional<QUuid> conversationID, WebLink webTools, MCPManager *mcp)
{
    // One turn at a time, a chat reply or an agent run; the send path keeps the message meanwhile.
    if (!m_store || !m_live || m_live->isBusy())
        return false;
    if (!conversationID || !m_store->contains(*conversationID))
        return false;
    TurnSetup setup;
    setup.conversationID = *conversationID;
    setup.conversations = m_store;
    setup.mcp = mcp;
    auto policy = std::make_unique<AgentRunPolicy>(std::move(setup), agent, userMessage);
    return TurnEngine::run(
        std::move(policy), *m_live, [web = std::move(webTools)] { return web.get(); }, this);
}

void AgentService::stop()
{
    if (isRunning())
        m_live->stop();
}

bool AgentService::isRunning() const
{
    return m_live && m_live->isRunning() && m_live->owner() == this;
}
