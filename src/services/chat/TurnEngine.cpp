// The loop of a turn: the local server, the rounds, the tool rounds and the end, the same for a
// chat turn and an agent run.

#include "services/chat/TurnEngine.h"

#include "core/JsonUtil.h"
#include "core/Saturating.h"
#include "services/ConversationStore.h"
#include "services/LocalEngine.h"
#include "services/chat/LiveTurn.h"
#include "services/chat/WireEncoding.h"
#include "services/mcp/MCPManager.h"

using namespace Qt::StringLiterals;

void TurnPolicy::roundStarting(int, LiveTurn &)
{
}

void TurnPolicy::toolStarting(const QString &, LiveTurn &)
{
}

void TurnPolicy::store(ClaudeChatMessage message, bool touch)
{
    if (!conversations)
        return;
    message.timestamp = clock->timestamp();
    conversations->appendMessage(conversationID, std::move(message), touch);
}

namespace {

QCoro::Task<ToolCallRecord> callMCPTool(
    QPointer<MCPManager> manager, QString id, QJsonObject arguments, CancelToken cancel)
{
    if (!manager)
        co_return ToolCallRecord {
            id, JsonUtil::compact(arguments), u"Error: "_s + MCPManager::notConnectedText(), true};
    auto call = manager->callTool(id, arguments, cancel);
    co_return co_await call;
}

ToolCallContext toolContext(TurnPolicy &policy, const QPointer<LiveTurn> &live,
    std::function<WebTools *()> webTools, const CancelToken &token)
{
    ToolCallContext context;
    context.cancel = token;
    context.conversationID = policy.conversationID;
    context.model = policy.model;
    for (const ToolSpec &tool : std::as_const(policy.tools))
        context.offeredToolIDs.insert(tool.id);
    // The policy lives as long as the turn's coroutine, which outlives every call it awaits.
    context.permissions = [&policy] { return policy.permissions(); };
    context.askUser = [&policy, live](ToolCall call) -> QCoro::Task<bool> {
        if (!live)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return live->askApproval(call.name, policy.prettyArguments(call));
    };
    context.callStarting = [&policy, live](const QString &toolID) {
        if (live)
            policy.toolStarting(toolID, *live);
    };
    if (policy.mcp || !policy.mcpOnlyWhenLinked) {
        context.callMCP = [manager = policy.mcp](
                              QString id, QJsonObject arguments, CancelToken cancel) {
            return callMCPTool(manager, std::move(id), std::move(arguments), std::move(cancel));
        };
    }
    context.webTools = std::move(webTools);
    if (policy.collectsSources()) {
        context.addSources = [live](const QStringList &links) {
            if (live)
                live->state().addSources(links);
        };
    }
    context.storeToolMessage = [&policy, live](const QUuid &, const ClaudeChatMessage &message) {
        if (live)
            policy.store(message, false);
    };
    return context;
}

QCoro::Task<> rounds(TurnPolicy &policy, QPointer<LiveTurn> live,
    std::function<WebTools *()> webTools, const TurnEngine::Exchange &exchangeRound,
    CancelToken token, TurnOutcome &outcome)
{
    QList<QJsonObject> wire = policy.wire;
    for (int round = 1; round <= policy.roundLimit && !token.isCancelled(); ++round) {
        policy.roundStarting(round, *live);
        TurnRoundCall call = policy.roundCall(round, wire, *live);
        const bool perRound = !policy.streamsWholeTurn;
        auto makeParser = [live, perRound, make = call.makeParser] {
            if (perRound && live) {
                live->setStreaming(true);
                live->setText({});
            }
            return make();
        };
        auto exchange = exchangeRound(call.request, call.body, policy.apiKey, std::move(makeParser),
            token, QPointer<const QObject>(live.data()));
        StreamExchange ended = std::move(co_await exchange);
        if (!live || ended.end == StreamExchange::End::ownerGone)
            co_return;
        if (perRound && ended.parser) {
            live->setStreaming(false);
            live->setText({});
        }
        if (ended.end == StreamExchange::End::cancelled)
            co_return;
        if (ended.end != StreamExchange::End::streamed) {
            if (!token.isCancelled())
                live->setError(policy.errorLine(ended));
            co_return;
        }

        // A stream the user stopped gives the round as far as it came, and ends the turn.
        const TurnRound result = call.finish(*ended.parser);
        outcome.inputTokens = Saturating::add(outcome.inputTokens, result.inputTokens);
        outcome.outputTokens = Saturating::add(outcome.outputTokens, result.outputTokens);
        if (result.toolCalls.isEmpty() || token.isCancelled()) {
            outcome.finalText = result.text;
            co_return;
        }

        policy.keepRoundText(result, *live);
        wire.append(result.echo);
        auto running = runToolCalls(result.toolCalls, toolContext(policy, live, webTools, token));
        const QList<ToolCall> handled = co_await running;
        if (!live)
            co_return;
        if (round >= policy.roundLimit) {
            outcome.finalText = policy.limitReached(round);
            co_return;
        }
        wire.append(WireEncoding::toolResultMessages(handled, policy.spec.wire));
    }
}

QCoro::Task<> runTurn(std::unique_ptr<TurnPolicy> policy, QPointer<LiveTurn> live,
    std::function<WebTools *()> webTools, TurnEngine::Exchange exchange, CancelToken token)
{
    TurnOutcome outcome;
    bool ready = true;
    if (policy->spec.isLocal) {
        const QPointer<LocalEngine> engine = LocalEngine::shared();
        auto starting = engine->ensureRunning(token);
        ready = co_await starting;
        if (!live)
            co_return;
        // A stop while waiting is no failure of the server.
        if (!ready && !token.isCancelled())
            live->setError(
                policy->localServerUnavailable(engine ? engine->lastError() : QString()));
    }
    if (ready && !token.isCancelled()) {
        auto preparing = policy->prepare(*live);
        ready = co_await preparing;
        if (!live)
            co_return;
        if (ready) {
            auto looping = rounds(*policy, live, std::move(webTools), exchange, token, outcome);
            co_await looping;
            if (!live)
                co_return;
        }
    }
    policy->finish(outcome, *live);
    // Only its own turn: a test may have ended the live turn by hand meanwhile.
    if (live->token() == token)
        live->end();
}

} // namespace

namespace TurnEngine {

void run(std::unique_ptr<TurnPolicy> policy, LiveTurn &live, std::function<WebTools *()> webTools,
    const QObject *owner, Exchange exchange)
{
    // The turn may end before its first suspension: the token is in place before it starts.
    const CancelToken token;
    live.setError({});
    live.resetState();
    live.state().secret = policy->apiKey;
    live.begin(policy->conversationID, token, owner);
    live.setStatus(policy->startStatus);
    if (policy->streamsWholeTurn)
        live.setStreaming(true);
    QCoro::Task<> turn
        = runTurn(std::move(policy), &live, std::move(webTools), std::move(exchange), token);
    Q_UNUSED(turn); // runs on by itself; the live turn holds its token
}

} // namespace TurnEngine
