// The loop of a turn: the local server, the rounds, the tool rounds and the end, the same for a
// chat turn and an agent run.

#include "services/chat/TurnEngine.h"

#include "core/JsonUtil.h"
#include "core/Saturating.h"
#include "services/chat/LiveTurn.h"
#include "services/chat/WireEncoding.h"
#include "services/keys/KeyStore.h"
#include "services/mcp/MCPManager.h"
#include "services/store/ConversationStore.h"

using namespace Qt::StringLiterals;

TurnPolicy::TurnPolicy(TurnSetup setup)
    : m_setup(std::move(setup))
{
}

QString TurnPolicy::errorLine(const ServiceError &error, const QByteArray &) const
{
    return m_route.errorLine(error);
}

void TurnPolicy::opened()
{
}

QString TurnPolicy::routeFailureLine(const RouteFailure &failure) const
{
    return failure.chatError().text;
}

void TurnPolicy::roundStarting(int, LiveTurn &)
{
}

void TurnPolicy::toolStarting(const QString &, LiveTurn &)
{
}

void TurnPolicy::store(ClaudeChatMessage message, bool touch)
{
    if (!m_setup.conversations)
        return;
    message.timestamp = m_setup.clock->timestamp();
    m_setup.conversations->appendMessage(m_setup.conversationID, std::move(message), touch);
}

namespace {

void showRouteFailure(const TurnPolicy &policy, const RouteFailure &failure, LiveTurn &live)
{
    const QString line = policy.routeFailureLine(failure);
    if (!line.isEmpty())
        live.setError(line);
}

// Takes its arguments by value, since the coroutine may run on after the callback that started it
// has returned. A missing manager gives a record with an error text instead of ending the turn.
QCoro::Task<ToolCallRecord> callMCPTool(
    QPointer<MCPManager> manager, QString id, QJsonObject arguments, CancelToken cancel)
{
    if (!manager)
        co_return ToolCallRecord {
            id, JsonUtil::compact(arguments), u"Error: "_s + MCPManager::notConnectedText(), true};
    auto call = manager->callTool(id, arguments, cancel);
    co_return co_await call;
}

// Built anew for each tool round. The callbacks that use `live` hold it as a guarded pointer and
// check it at each call, since the live turn may be deleted while a tool runs.
ToolCallContext toolContext(TurnPolicy &policy, const TurnPlan &plan,
    const QPointer<LiveTurn> &live, std::function<WebTools *()> webTools, const CancelToken &token)
{
    const TurnSetup &setup = policy.setup();
    ToolCallContext context;
    context.cancel = token;
    context.conversationID = setup.conversationID;
    context.model = policy.route().model;
    for (const ToolSpec &tool : std::as_const(plan.tools))
        context.offeredToolIDs.insert(tool.id);
    // The policy lives as long as the turn's coroutine, which outlives every call it awaits.
    context.permissions = [&policy] { return policy.permissions(); };
    context.askUser = [&policy, live](ToolCall call) -> QCoro::Task<bool> {
        // With the live turn gone nobody can be asked, so the answer is false. The inner lambda
        // captures nothing, so its coroutine needs no closure to outlive this statement.
        if (!live)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return live->askApproval(call.name, policy.prettyArguments(call));
    };
    context.callStarting = [&policy, live](const QString &toolID) {
        if (live)
            policy.toolStarting(toolID, *live);
    };
    // Only a missing manager together with `mcpOnlyWhenLinked` leaves the callback empty. With no
    // manager and the flag off, callMCPTool answers with the not-connected text.
    if (setup.mcp || !setup.mcpOnlyWhenLinked) {
        context.callMCP = [manager = setup.mcp](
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

// What the round that failed or was stopped before its end had shown and counted, as the state
// holds it: its parser is not asked to finish a reply that never ended.
void keepUnfinishedRound(const LiveTurn &live, TurnOutcome &outcome)
{
    const StreamTurnState &state = live.state();
    outcome.shownText = state.streamingText;
    outcome.sources = state.streamSources;
    outcome.inputTokens = Saturating::add(outcome.inputTokens, state.roundInputTokens());
    outcome.outputTokens = Saturating::add(outcome.outputTokens, state.roundOutputTokens());
}

// Sends rounds until one calls no tools, fails, is stopped or reaches the limit, and fills
// `outcome` on the way. `policy` and `outcome` belong to the calling coroutine, which must await
// this one to its end. After each wait `live` is tested before it is used again.
QCoro::Task<> rounds(TurnPolicy &policy, TurnPlan plan, QPointer<LiveTurn> live,
    std::function<WebTools *()> webTools, const TurnEngine::Exchange &exchangeRound,
    CancelToken token, TurnOutcome &outcome)
{
    const TurnSetup &setup = policy.setup();
    for (int round = 1; round <= plan.roundLimit && !token.isCancelled(); ++round) {
        policy.roundStarting(round, *live);
        TurnRoundCall call = policy.roundCall(round, plan, *live);
        const bool perRound = !setup.streamsWholeTurn;
        // Called once the status is 200, so a request that fails earlier never switches streaming
        // on. The text is cleared before the parser is made, so the round starts empty.
        auto makeParser = [live, perRound, make = call.makeParser] {
            if (perRound && live) {
                live->setStreaming(true);
                live->setText({});
            }
            return make();
        };
        auto exchange = exchangeRound(call.request, call.body, policy.route().key,
            std::move(makeParser), token, QPointer<const QObject>(live.data()));
        StreamExchange ended = std::move(co_await exchange);
        if (!live || ended.end == StreamExchange::End::ownerGone)
            co_return;
        // A parser without the `streamed` end means the status was 200 but the stream did not run
        // to its end. The copy is taken before the live text is cleared below.
        if (ended.end != StreamExchange::End::streamed && ended.parser)
            keepUnfinishedRound(*live, outcome);
        if (perRound && ended.parser) {
            live->setStreaming(false);
            live->setText({});
        }
        if (ended.end == StreamExchange::End::cancelled)
            co_return;
        if (ended.end != StreamExchange::End::streamed) {
            // A failure that arrives after the user's stop is not shown as an error.
            if (!token.isCancelled())
                live->setError(policy.errorLine(ended.error.value_or(ServiceError {}), ended.body));
            co_return;
        }

        // A stream the user stopped gives the round as far as it came, and ends the turn.
        const TurnRound result = call.finish(*ended.parser);
        outcome.inputTokens = Saturating::add(outcome.inputTokens, result.inputTokens);
        outcome.outputTokens = Saturating::add(outcome.outputTokens, result.outputTokens);
        // A stopped round may already hold tool calls; they are not run, and its text becomes the
        // final one.
        if (result.toolCalls.isEmpty() || token.isCancelled()) {
            outcome.finalText = result.text;
            outcome.shownText = result.shownText;
            outcome.sources = result.sources;
            co_return;
        }

        policy.keepRoundText(result, *live);
        plan.wire.append(result.echo);
        auto running
            = runToolCalls(result.toolCalls, toolContext(policy, plan, live, webTools, token));
        const QList<ToolCall> handled = co_await running;
        if (!live)
            co_return;
        // With a limit of 1, the tools of round 1 run and then the policy's limit text becomes the
        // final text; no second request is sent.
        if (round >= plan.roundLimit) {
            outcome.finalText = policy.limitReached(round);
            co_return;
        }
        plan.wire.append(WireEncoding::toolResultMessages(handled, policy.route().spec.wire));
    }
}

// Owns the policy for the whole turn. As long as `live` exists, every path reaches `finish`: after
// a route failure, a stop before the rounds or a missing plan it gets an empty outcome. Once
// `live` is deleted, `finish` is not called.
QCoro::Task<> runTurn(std::unique_ptr<TurnPolicy> policy, QPointer<LiveTurn> live,
    std::function<WebTools *()> webTools, TurnEngine::Exchange exchange, CancelToken token)
{
    TurnOutcome outcome;
    auto starting = ProviderRoute::whenReady(policy->route(), token);
    const std::optional<RouteFailure> unavailable = co_await starting;
    if (!live)
        co_return;
    // A stop while waiting is no failure of the server.
    if (unavailable && !token.isCancelled())
        showRouteFailure(*policy, *unavailable, *live);
    if (!unavailable && !token.isCancelled()) {
        auto preparing = policy->prepare(live);
        std::optional<TurnPlan> plan = co_await preparing;
        if (!live)
            co_return;
        if (plan) {
            auto looping = rounds(
                *policy, std::move(*plan), live, std::move(webTools), exchange, token, outcome);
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

// Waits under a live turn that only shows the status, then ends it and starts the real one through
// `TurnEngine::run`. When the user stops the wait, the policy is dropped without `finish`, so no
// outcome is stored.
QCoro::Task<> waitForKey(std::unique_ptr<TurnPolicy> policy, QPointer<LiveTurn> live,
    std::function<WebTools *()> webTools, QPointer<const QObject> owner,
    TurnEngine::Exchange exchange, CancelToken token)
{
    const TurnSetup &setup = policy->setup();
    auto fetching = ProviderRoute::fetchKey(setup.providerID, setup.routeKind, token);
    co_await fetching;
    if (!live || live->token() != token)
        co_return;
    // `run` needs a live turn that is not running, so the waiting one ends first.
    live->end();
    if (token.isCancelled() || !owner)
        co_return;
    // The final false keeps a key that is still unknown from starting another wait; the route then
    // resolves or its failure is shown.
    TurnEngine::run(
        std::move(policy), *live, std::move(webTools), owner, std::move(exchange), false);
}

} // namespace

namespace TurnEngine {

bool run(std::unique_ptr<TurnPolicy> policy, LiveTurn &live, std::function<WebTools *()> webTools,
    const QObject *owner, Exchange exchange, bool waitForKey)
{
    // Refers into `policy`, so it must not be read after the policy is handed to a coroutine,
    // which may finish and destroy it at once.
    const TurnSetup &setup = policy->setup();
    if (waitForKey && ProviderRoute::keyUnknown(setup.providerID, setup.routeKind)) {
        const CancelToken token;
        live.setError({});
        live.resetState();
        live.begin(setup.conversationID, token, owner);
        live.setStatus(KeyStore::turnWaitingSentence());
        // The leading :: is needed because the bool parameter of the same name hides the function.
        QCoro::Task<> waiting = ::waitForKey(
            std::move(policy), &live, std::move(webTools), owner, std::move(exchange), token);
        Q_UNUSED(waiting); // runs on by itself; the live turn holds its token
        return true;
    }
    ProviderRoute::Resolved route
        = ProviderRoute::resolve(setup.providerID, setup.model, setup.routeKind);
    // Returns before `live` is reset or begun, so a route that fails changes at most its error
    // line.
    if (!route.ok()) {
        showRouteFailure(*policy, *route.error, live);
        return false;
    }
    policy->m_route = std::move(route.value());
    policy->opened();
    // The turn may end before its first suspension: the token is in place before it starts.
    const CancelToken token;
    live.setError({});
    live.resetState();
    // Set before the first round, so that `reportError` can blot the key out of an error the
    // stream reports.
    live.state().secret = policy->route().key;
    live.begin(setup.conversationID, token, owner);
    live.setStatus(setup.startStatus);
    if (setup.streamsWholeTurn)
        live.setStreaming(true);
    QCoro::Task<> turn
        = runTurn(std::move(policy), &live, std::move(webTools), std::move(exchange), token);
    Q_UNUSED(turn); // runs on by itself; the live turn holds its token
    return true;
}

} // namespace TurnEngine
