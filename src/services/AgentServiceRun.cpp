// The agent run: its start, the loop of steps and tool calls, the final message, and stop.

#include "services/AgentService.h"

#include "core/JsonUtil.h"
#include "core/TextUtil.h"
#include "services/AIChatService.h"
#include "services/ConversationStore.h"
#include "services/LocalEngine.h"
#include "services/agents/AgentStep.h"
#include "services/chat/StreamExchange.h"
#include "services/chat/WireEncoding.h"
#include "services/mcp/MCPManager.h"
#include "services/tools/BuiltinTools.h"
#include "services/tools/ToolApproval.h"

#include <QJsonDocument>
#include <QtNumeric>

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
        if ((m.role == u"user" || m.role == u"assistant") && !m.content.isEmpty())
            wire.append({{u"role"_s, m.role}, {u"content"_s, m.content}});
    }
    return wire;
}

QCoro::Task<ToolCallRecord> callMCPTool(
    QPointer<MCPManager> manager, QString id, QJsonObject arguments, CancelToken cancel)
{
    if (!manager)
        co_return ToolCallRecord {
            id, JsonUtil::compact(arguments), u"Error: "_s + MCPManager::notConnectedText(), true};
    auto call = manager->callTool(id, arguments, cancel);
    co_return co_await call;
}

qint64 saturatingSum(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (qAddOverflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// Appends to the conversation, if it still exists.
void store(AIChatService *chat, const QUuid &conversationID, ClaudeChatMessage message, bool touch)
{
    if (chat)
        chat->store().appendMessage(conversationID, std::move(message), touch);
}

} // namespace

// ---- start and stop

bool AgentService::start(const AgentDefinition &agent, const QString &userMessage,
    AIChatService *chat, WebLink webTools, MCPManager *mcp)
{
    // A chat reply in flight owns the live text; the send path keeps the message meanwhile.
    if (m_isRunning || !chat || chat->isStreaming())
        return false;
    const std::optional<QUuid> id = chat->selectedConversationID();
    if (!id || !chat->conversation(*id))
        return false;

    const AIProviderSpec spec = AIChatService::provider(agent.provider);
    std::optional<QString> key = AIChatService::apiKey(spec.id);
    if (!key) {
        if (spec.requiresKey) {
            chat->setLastError(u"No API key configured for "_s + spec.name + u'.');
            return false;
        }
        key = u"local"_s;
    }

    ClaudeChatMessage message;
    message.role = u"user"_s;
    message.content = userMessage;
    message.timestamp = m_clock.timestamp();
    chat->store().appendUserMessage(*id, message, ConversationStore::FirstTitle::always);

    setIsRunning(true);
    setStatusText(startedText(agent));
    chat->setLastError({});
    chat->setStreamingConversationID(*id);
    chat->setExternalStopHandler([self = QPointer<AgentService>(this)] {
        if (self)
            self->stop();
    });

    // The run may end before its first suspension: the token is in place before it starts.
    const CancelToken token;
    m_runTask = token;
    RunInputs inputs {agent, *key, spec, chat, *id, std::move(webTools), mcp};
    QCoro::Task<> task = runTaskBody(std::move(inputs), token);
    Q_UNUSED(task); // runs on by itself; the service holds its token
    return true;
}

void AgentService::stop()
{
    if (m_runTask)
        m_runTask->cancel();
    if (m_pendingApproval)
        m_pendingApproval->respond(false);
    setPendingApproval(std::nullopt);
}

QCoro::Task<> AgentService::runTaskBody(RunInputs in, CancelToken token)
{
    const QPointer<AgentService> self(this);
    const QPointer<AIChatService> chat = in.chat;

    bool ready = true;
    if (in.spec.isLocal) {
        auto starting = LocalEngine::shared()->ensureRunning();
        ready = co_await starting;
        if (!ready && chat)
            chat->setLastError(
                u"Local MLX server is not available \u2014 open Settings \u2192 Local MLX."_s);
    }
    if (ready && self) {
        auto loop = self->executeLoop(std::move(in), token);
        co_await loop;
    }

    if (self) {
        self->setIsRunning(false);
        self->setStatusText({});
        if (self->m_runTask == token)
            self->m_runTask.reset();
    }
    if (chat) {
        chat->setExternalStopHandler({});
        chat->setIsStreaming(false);
        chat->setStreamingText({});
        chat->setStreamingConversationID(std::nullopt);
    }
}

// ---- the loop

QCoro::Task<> AgentService::executeLoop(RunInputs in, CancelToken token)
{
    const QPointer<AgentService> self(this);
    const AgentDefinition agent = in.agent;

    const QList<ToolSpec> tools = offeredTools(agent, in.mcp.data());
    QSet<QString> offered;
    for (const ToolSpec &tool : tools)
        offered.insert(tool.id);
    QList<QJsonObject> wire;
    if (in.chat) {
        if (const std::optional<ChatConversation> c = in.chat->conversation(in.conversationID))
            wire = wireHistory(c->messages);
    }
    const QString system = systemText(agent);
    if (token.isCancelled())
        co_return;

    const qint64 limit = std::max<qint64>(agent.maxIterations, 1);
    QString finalText;
    qint64 inputTotal = 0;
    qint64 outputTotal = 0;
    for (qint64 step = 1; step <= limit; ++step) {
        setStatusText(stepText(agent, step));
        auto streaming = streamTurn(in.spec, in.apiKey, agent, system, wire, tools, in.chat, token);
        const StepOutcome outcome = co_await streaming;
        if (!self)
            co_return;
        if (!outcome.turn) {
            if (!token.isCancelled() && in.chat)
                in.chat->setLastError(u"Agent error: "_s + outcome.error.text);
            break;
        }
        const AgentTurn &turn = *outcome.turn;
        inputTotal = saturatingSum(inputTotal, turn.inputTokens);
        outputTotal = saturatingSum(outputTotal, turn.outputTokens);
        if (turn.toolCalls.isEmpty()) {
            finalText = turn.text;
            break;
        }

        if (!TextUtil::trimWhitespaceAndNewlines(turn.text).isEmpty()) {
            ClaudeChatMessage said;
            said.role = u"assistant"_s;
            said.content = turn.text;
            said.model = agent.model;
            said.timestamp = m_clock.timestamp();
            store(in.chat, in.conversationID, std::move(said), false);
        }
        wire.append(turn.assistantMessage);
        auto running = runTools(in, turn.toolCalls, offered, token);
        const QList<ToolCall> handled = co_await running;
        if (!self)
            co_return;
        wire.append(WireEncoding::toolResultMessages(handled, in.spec.wire));

        if (step == agent.maxIterations)
            finalText = limitText(step);
        if (token.isCancelled())
            break;
    }

    if (finalText.isEmpty() && outputTotal < 1)
        co_return;
    ClaudeChatMessage answer;
    answer.role = u"assistant"_s;
    answer.content = finalText.isEmpty() ? u"(agent stopped)"_s : finalText;
    answer.model = agent.model;
    answer.timestamp = m_clock.timestamp();
    answer.inputTokens = inputTotal;
    answer.outputTokens = outputTotal;
    const std::optional<AIModelInfo> info = AIProviderCatalog::model(agent.model, agent.provider);
    if (info && (info->inputPrice > 0 || info->outputPrice > 0)) {
        answer.cost = double(inputTotal) / 1'000'000 * info->inputPrice
            + double(outputTotal) / 1'000'000 * info->outputPrice;
    }
    store(in.chat, in.conversationID, std::move(answer), true);
}

QCoro::Task<QList<ToolCall>> AgentService::runTools(
    const RunInputs &in, QList<ToolCall> calls, QSet<QString> offered, CancelToken token)
{
    const QPointer<AgentService> self(this);
    ToolCallContext context;
    context.cancel = std::move(token);
    context.conversationID = in.conversationID;
    context.model = in.agent.model;
    context.offeredToolIDs = std::move(offered);
    // The table as it stood when the run started: edits to the agent meanwhile do not reach it.
    context.permissions = [table = in.agent.toolPermissions] { return table; };
    context.askUser = [self](ToolCall call) -> QCoro::Task<bool> {
        if (!self)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return self->requestApproval(call.name, call.arguments());
    };
    context.callStarting = [self, agent = in.agent](const QString &toolID) {
        if (self)
            self->setStatusText(toolText(agent, toolID));
    };
    context.callMCP = [mcp = in.mcp](QString id, QJsonObject arguments, CancelToken cancel) {
        return callMCPTool(mcp, std::move(id), std::move(arguments), std::move(cancel));
    };
    context.webTools = [web = in.webTools] { return web.get(); };
    context.storeToolMessage
        = [self, chat = in.chat](const QUuid &id, const ClaudeChatMessage &message) {
              if (!self)
                  return;
              ClaudeChatMessage stored = message;
              stored.timestamp = self->m_clock.timestamp();
              store(chat, id, std::move(stored), false);
          };

    return runToolCalls(std::move(calls), std::move(context));
}

QCoro::Task<bool> AgentService::requestApproval(QString toolName, QJsonObject arguments)
{
    return ToolApproval::ask(std::move(toolName), ToolApproval::prettyArguments(arguments),
        ToolApproval::publisherFor(
            this, &AgentService::setPendingApproval, &AgentService::pendingApproval));
}

// ---- one step

QCoro::Task<AgentService::StepOutcome> AgentService::streamTurn(AIProviderSpec spec, QString apiKey,
    AgentDefinition agent, QString system, QList<QJsonObject> wire, QList<ToolSpec> tools,
    QPointer<AIChatService> chat, CancelToken token)
{
    const std::optional<QUrl> url = AgentStep::url(spec);
    if (!url)
        co_return StepOutcome {std::nullopt,
            ServiceError::notConfigured(u"The provider's address is not a valid URL."_s)};
    const QByteArray body = QJsonDocument(AgentStep::body(spec, agent, system, wire, tools))
                                .toJson(QJsonDocument::Compact);

    AgentStep::Reader reader(spec.wire, [chat](QStringView piece) {
        if (chat)
            chat->appendStreamingText(piece);
    });
    auto exchange = exchangeStream(
        AgentStep::request(*url, spec, apiKey), body, apiKey,
        [&reader, chat] {
            if (chat) {
                chat->setIsStreaming(true);
                chat->setStreamingText({});
            }
            return reader.takeParser();
        },
        token, QPointer<const QObject>(chat));
    StreamExchange outcome = std::move(co_await exchange);
    if (outcome.parser && chat) {
        chat->setIsStreaming(false);
        chat->setStreamingText({});
    }
    switch (outcome.end) {
    case StreamExchange::End::ownerGone:
    case StreamExchange::End::cancelled:
        co_return StepOutcome {std::nullopt, ServiceError::cancelled()};
    case StreamExchange::End::failed:
        co_return StepOutcome {std::nullopt, outcome.error.value_or(ServiceError {})};
    case StreamExchange::End::httpError: {
        const int status = outcome.error ? outcome.error->status : 0;
        co_return StepOutcome {std::nullopt,
            ServiceError::http(status, AgentStep::errorMessage(status, outcome.body), apiKey)};
    }
    case StreamExchange::End::streamed:
        break;
    }
    // A stream the user stopped gives the step as far as it came.
    co_return StepOutcome {reader.finish(*outcome.parser), {}};
}

// ---- published state

void AgentService::setIsRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    Q_EMIT isRunningChanged();
}

void AgentService::setStatusText(const QString &text)
{
    if (m_statusText == text)
        return;
    m_statusText = text;
    Q_EMIT statusTextChanged();
}

void AgentService::setPendingApproval(std::optional<PendingToolApproval> approval)
{
    const bool same = approval.has_value() == m_pendingApproval.has_value()
        && (!approval || approval->id == m_pendingApproval->id);
    m_pendingApproval = std::move(approval);
    if (!same)
        Q_EMIT pendingApprovalChanged();
}
