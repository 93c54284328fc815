// The agent run's policy: what an agent's run sends, shows and stores.

#include "services/agents/AgentRunPolicy.h"

#include "core/TextUtil.h"
#include "services/agents/AgentStep.h"
#include "services/chat/LiveTurn.h"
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

// What makes a turn an agent run: its route, its status from the start, each round shown afresh,
// and MCP calls that fail in words when no manager was linked.
TurnSetup agentSetup(TurnSetup setup, const AgentDefinition &agent)
{
    setup.providerID = agent.provider;
    setup.model = agent.model;
    setup.routeKind = ProviderRoute::Kind::agentStep;
    setup.startStatus = startedText(agent);
    setup.streamsWholeTurn = false;
    setup.mcpOnlyWhenLinked = false;
    return setup;
}

} // namespace

AgentRunPolicy::AgentRunPolicy(TurnSetup setup, AgentDefinition agent, QString userMessage)
    : TurnPolicy(agentSetup(std::move(setup), agent))
    , m_agent(std::move(agent))
    , m_userMessage(std::move(userMessage))
{
}

// The user's message is stored only when the run goes ahead.
void AgentRunPolicy::opened()
{
    const QPointer<ConversationStore> &conversations = setup().conversations;
    if (!conversations)
        return;
    ClaudeChatMessage message;
    message.role = u"user"_s;
    message.content = m_userMessage;
    conversations->appendUserMessage(
        setup().conversationID, message, ConversationStore::FirstTitle::always);
}

QCoro::Task<std::optional<TurnPlan>> AgentRunPolicy::prepare(QPointer<LiveTurn>)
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

TurnRoundCall AgentRunPolicy::roundCall(int, const TurnPlan &plan, LiveTurn &live)
{
    const ProviderRoute &route = TurnPolicy::route();
    const QPointer<LiveTurn> shown(&live);
    auto reader = std::make_shared<AgentStep::Reader>(route.spec.wire, [shown](QStringView piece) {
        if (shown)
            shown->state().appendText(piece);
    });
    TurnRoundCall call;
    call.request = route.request();
    call.body = QJsonDocument(AgentStep::body(route.spec, m_agent, m_system, plan.wire, plan.tools))
                    .toJson(QJsonDocument::Compact);
    call.makeParser = [reader] { return reader->takeParser(); };
    call.finish = [reader](SseEventParser &parser) { return reader->finish(parser); };
    return call;
}

// A failing status reads as the agent's client reads its reply; any other failure as it stands.
QString AgentRunPolicy::errorLine(const ServiceError &error, const QByteArray &failedBody) const
{
    if (error.kind == ServiceError::Kind::http)
        return u"Agent error: "_s + AgentStep::errorText(error.status, failedBody, route().key);
    return u"Agent error: "_s + error.text;
}

// What is not set up reads as in a chat turn, except the local server, which says where to
// go.
QString AgentRunPolicy::routeFailureLine(const RouteFailure &failure) const
{
    if (failure.kind == RouteFailure::Kind::serverNotReady)
        return u"Local MLX server is not available \u2014 open Settings \u2192 Local MLX."_s;
    return TurnPolicy::routeFailureLine(failure);
}

void AgentRunPolicy::roundStarting(int round, LiveTurn &live)
{
    live.setStatus(stepText(m_agent, round));
}

void AgentRunPolicy::toolStarting(const QString &toolID, LiveTurn &live)
{
    live.setStatus(toolText(m_agent, toolID));
}

// The table as it stood when the run started: edits to the agent meanwhile do not reach it.
QMap<QString, ToolPermission> AgentRunPolicy::permissions() const
{
    return m_agent.toolPermissions;
}

QString AgentRunPolicy::prettyArguments(const ToolCall &call) const
{
    return ToolApproval::prettyArguments(call.arguments());
}

void AgentRunPolicy::keepRoundText(const TurnRound &round, LiveTurn &)
{
    if (TextUtil::trimWhitespaceAndNewlines(round.text).isEmpty())
        return;
    ClaudeChatMessage said;
    said.role = u"assistant"_s;
    said.content = round.text;
    said.model = route().model;
    store(std::move(said), false);
}

QString AgentRunPolicy::limitReached(int round) const
{
    // A stored limit of 0 still gets one step, and that step is not "the limit".
    return round == m_agent.maxIterations ? limitText(round) : QString();
}

void AgentRunPolicy::finish(const TurnOutcome &outcome, LiveTurn &)
{
    if (outcome.finalText.isEmpty() && outcome.outputTokens < 1)
        return;
    ClaudeChatMessage answer;
    answer.role = u"assistant"_s;
    answer.content = outcome.finalText.isEmpty() ? u"(agent stopped)"_s : outcome.finalText;
    answer.model = route().model;
    answer.inputTokens = outcome.inputTokens;
    answer.outputTokens = outcome.outputTokens;
    answer.cost = AIProviderCatalog::cost(
        m_agent.model, m_agent.provider, outcome.inputTokens, outcome.outputTokens);
    store(std::move(answer), true);
}
