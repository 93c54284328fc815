// The agent run: a turn on the chat's turn engine under the agent's own policy.

#include "services/AgentService.h"

#include "core/TextUtil.h"
#include "services/AIChatService.h"
#include "services/agents/AgentStep.h"
#include "services/chat/LiveTurn.h"
#include "services/chat/ProviderRoute.h"
#include "services/chat/TurnEngine.h"
#include "services/chat/WireEncoding.h"
#include "services/mcp/MCPManager.h"
#include "services/store/ConversationStore.h"
#include "services/tools/BuiltinTools.h"
#include "services/tools/ToolApproval.h"

#include <QJsonDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString lead(const AgentDefinition &agent)
{
    return agent.emoji + u' ' + agent.name;
}

QString startedText(const AgentDefinition &agent)
{
    return lead(agent) + u" is working\u2026"_s;
}

QString stepText(const AgentDefinition &agent, qint64 step)
{
    return lead(agent) + u" \u2014 step "_s + QString::number(step) + u'/'
        + QString::number(agent.maxIterations);
}

QString toolText(const AgentDefinition &agent, const QString &toolID)
{
    return lead(agent) + u" \u2014 "_s + toolID + u'\u2026';
}

QString systemText(const AgentDefinition &agent)
{
    return agent.instructions
        + u"\n\nYou are running as an autonomous agent inside Tavrine on the user's computer. You "
          "may call the provided tools repeatedly (up to "_s
        + QString::number(agent.maxIterations)
        + u" rounds) to accomplish the task. When you are done, reply with your final answer as "
          "plain text (no tool call)."_s;
}

QString limitText(qint64 step)
{
    return u"*Reached the "_s + QString::number(step)
        + u"-step limit before finishing. Increase the agent's max iterations (Settings \u2192 "
          "Agents) or narrow the task.*"_s;
}

// The built-in tools, then the MCP tools, each kept when the agent's table allows it.
QList<ToolSpec> offeredTools(const AgentDefinition &agent, const MCPManager *mcp)
{
    QList<ToolSpec> candidates = BuiltinTools::all();
    if (mcp)
        candidates += mcp->mcpTools();
    QList<ToolSpec> offered;
    for (const ToolSpec &tool : std::as_const(candidates)) {
        if (agent.toolPermissions.value(tool.id, ToolPermission::deny) != ToolPermission::deny)
            offered.append(tool);
    }
    return offered;
}

// The whole conversation as plain text turns; tool messages, attachments and images stay out.
QList<QJsonObject> wireHistory(const QList<ClaudeChatMessage> &messages)
{
    QList<QJsonObject> wire;
    for (const ClaudeChatMessage &m : messages) {
        if ((m.role == u"user" || m.role == u"assistant") && !m.content.isEmpty()
            && !WireEncoding::isEmptyAssistantTurn(m.role, m.content))
            wire.append({{u"role"_s, m.role}, {u"content"_s, m.content}});
    }
    return wire;
}

// What is not set up reads as in a chat turn, except the local server, which says where to go.
QString agentRouteFailureLine(const RouteFailure &failure)
{
    if (failure.kind == RouteFailure::Kind::serverNotReady)
        return u"Local MLX server is not available \u2014 open Settings \u2192 Local MLX."_s;
    return failure.chatError().text;
}

// The agent run: the whole conversation as plain turns, the agent's instructions, tools and
// permission table as they stood at the start, a status line per step and tool, each step's text
// shown only while it streams, and one final message with the steps' counts added up.
class AgentRunPolicy final : public TurnPolicy {
public:
    AgentRunPolicy(TurnSetup setup, AgentDefinition agent)
        : TurnPolicy(std::move(setup))
        , m_agent(std::move(agent))
    {
    }

    QCoro::Task<std::optional<TurnPlan>> prepare(QPointer<LiveTurn>) override
    {
        TurnPlan plan;
        plan.tools = offeredTools(m_agent, setup().mcp.data());
        plan.roundLimit = int(std::clamp<qint64>(m_agent.maxIterations, 1, INT_MAX));
        if (const QPointer<ConversationStore> &conversations = setup().conversations) {
            if (const std::optional<ChatConversation> c
                = conversations->conversation(setup().conversationID))
                plan.wire = wireHistory(c->messages);
        }
        m_system = systemText(m_agent);
        co_return plan;
    }

    TurnRoundCall roundCall(int, const TurnPlan &plan, LiveTurn &live) override
    {
        const ProviderRoute &route = setup().route;
        const QPointer<LiveTurn> shown(&live);
        auto reader
            = std::make_shared<AgentStep::Reader>(route.spec.wire, [shown](QStringView piece) {
                  if (shown)
                      shown->state().appendText(piece);
              });
        TurnRoundCall call;
        call.request = route.request();
        call.body
            = QJsonDocument(AgentStep::body(route.spec, m_agent, m_system, plan.wire, plan.tools))
                  .toJson(QJsonDocument::Compact);
        call.makeParser = [reader] { return reader->takeParser(); };
        call.finish = [reader](SseEventParser &parser) { return reader->finish(parser); };
        return call;
    }

    QString errorLine(const ServiceError &error) const override
    {
        return u"Agent error: "_s + setup().route.errorLine(error);
    }

    QString routeFailureLine(const RouteFailure &failure) const override
    {
        return agentRouteFailureLine(failure);
    }

    void roundStarting(int round, LiveTurn &live) override
    {
        live.setStatus(stepText(m_agent, round));
    }

    void toolStarting(const QString &toolID, LiveTurn &live) override
    {
        live.setStatus(toolText(m_agent, toolID));
    }

    // The table as it stood when the run started: edits to the agent meanwhile do not reach it.
    QMap<QString, ToolPermission> permissions() const override { return m_agent.toolPermissions; }

    QString prettyArguments(const ToolCall &call) const override
    {
        return ToolApproval::prettyArguments(call.arguments());
    }

    void keepRoundText(const TurnRound &round, LiveTurn &) override
    {
        if (TextUtil::trimWhitespaceAndNewlines(round.text).isEmpty())
            return;
        ClaudeChatMessage said;
        said.role = u"assistant"_s;
        said.content = round.text;
        said.model = setup().route.model;
        store(std::move(said), false);
    }

    QString limitReached(int round) const override
    {
        // A stored limit of 0 still gets one step, and that step is not "the limit".
        return round == m_agent.maxIterations ? limitText(round) : QString();
    }

    void finish(const TurnOutcome &outcome, LiveTurn &) override
    {
        if (outcome.finalText.isEmpty() && outcome.outputTokens < 1)
            return;
        ClaudeChatMessage answer;
        answer.role = u"assistant"_s;
        answer.content = outcome.finalText.isEmpty() ? u"(agent stopped)"_s : outcome.finalText;
        answer.model = setup().route.model;
        answer.inputTokens = outcome.inputTokens;
        answer.outputTokens = outcome.outputTokens;
        answer.cost = AIProviderCatalog::cost(
            m_agent.model, m_agent.provider, outcome.inputTokens, outcome.outputTokens);
        store(std::move(answer), true);
    }

private:
    AgentDefinition m_agent;
    QString m_system;
};

} // namespace

// ---- start and stop

bool AgentService::start(const AgentDefinition &agent, const QString &userMessage,
    std::optional<QUuid> conversationID, WebLink webTools, MCPManager *mcp)
{
    // One turn at a time, a chat reply or an agent run; the send path keeps the message meanwhile.
    if (!m_store || !m_live || m_live->isBusy())
        return false;
    if (!conversationID || !m_store->contains(*conversationID))
        return false;
    const QUuid id = *conversationID;

    ProviderRoute::Resolved route
        = ProviderRoute::resolve(agent.provider, agent.model, ProviderRoute::Kind::agentStep);
    if (!route.ok()) {
        m_live->setError(agentRouteFailureLine(*route.error));
        return false;
    }

    ClaudeChatMessage message;
    message.role = u"user"_s;
    message.content = userMessage;
    m_store->appendUserMessage(id, message, ConversationStore::FirstTitle::always);

    TurnSetup setup;
    setup.conversationID = id;
    setup.route = std::move(route.value());
    setup.conversations = m_store;
    setup.startStatus = startedText(agent);
    setup.streamsWholeTurn = false;
    setup.mcp = mcp;
    setup.mcpOnlyWhenLinked = false;
    auto policy = std::make_unique<AgentRunPolicy>(std::move(setup), agent);
    TurnEngine::run(
        std::move(policy), *m_live, [web = std::move(webTools)] { return web.get(); }, this);
    return true;
}

void AgentService::stop()
{
    if (isRunning())
        m_live->stop();
}

// ---- published state

bool AgentService::isRunning() const
{
    return m_live && m_live->isRunning() && m_live->owner() == this;
}

QString AgentService::statusText() const
{
    return isRunning() ? m_live->status() : QString();
}

std::optional<PendingToolApproval> AgentService::pendingApproval() const
{
    return isRunning() ? m_live->pendingApproval() : std::nullopt;
}
