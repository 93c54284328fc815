#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "core/ServiceError.h"
#include "models/AIProviderCatalog.h"
#include "services/chat/ProviderRoute.h"
#include "services/chat/SseEventParser.h"
#include "services/chat/StreamExchange.h"
#include "services/chat/TurnRound.h"
#include "services/tools/ToolCall.h"
#include "services/tools/ToolCallRunner.h"

#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ConversationStore;
class LiveTurn;
class MCPManager;

//! One round on the wire: the request, its body, and how its streamed reply is read.
struct TurnRoundCall {
    QNetworkRequest request;
    QByteArray body;
    //! Made once the reply's status is 200.
    std::function<std::unique_ptr<SseEventParser>()> makeParser;
    //! Reads the round from the parser once its stream ended, also when the user stopped it.
    std::function<TurnRound(SseEventParser &parser)> finish;
};

//! How a turn ended, for the policy to store.
struct TurnOutcome {
    //! The text of the round that ended the turn without tool calls (or was stopped while it
    //! streamed), else what the policy said on reaching its round limit.
    QString finalText;
    //! What the round that ended the turn showed (thinking included), also when it failed or
    //! was stopped while it streamed; empty when the turn ended between rounds.
    QString shownText;
    //! The turn's sources when it ended.
    QStringList sources;
    //! The rounds' counts added up, saturating.
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
};

//! What a turn is started with; fixed for its whole length.
struct TurnSetup {
    QUuid conversationID;
    //! Where the rounds go: the engine opens the route of a `routeKind` request to this provider
    //! and model (ProviderRoute::resolve, then whenReady). The model is the one the stored
    //! messages carry.
    QString providerID;
    QString model;
    ProviderRoute::Kind routeKind = ProviderRoute::Kind::chatRound;
    //! Where the turn's messages go, and what dates them.
    QPointer<ConversationStore> conversations;
    const Clock *clock = &Clock::system();
    //! The status line from the start (the agent's "is working…").
    QString startStatus;
    //! A chat turn shows `isStreaming` for its whole length; an agent run only while one of its
    //! rounds streams, and shows each round's text afresh.
    bool streamsWholeTurn = true;
    //! The MCP manager for "mcp__" calls; `mcpOnlyWhenLinked` keeps the call out of reach when none
    //! was linked at the start (the call then goes the built-in way, where no tool has its id).
    QPointer<MCPManager> mcp;
    bool mcpOnlyWhenLinked = true;
};

//! What `prepare` gives the rounds.
struct TurnPlan {
    //! The history as the dialect sends it; the rounds append to it. A policy that keeps the
    //! history encoded itself leaves it empty and puts it into each round's body.
    QList<QJsonObject> wire;
    QList<ToolSpec> tools;
    //! Rounds at most; tool calls of the last round run, but no round reads their results.
    int roundLimit = 1;
};

class TurnPolicy;

//! The one loop of rounds and tool rounds. `run` opens the policy's route and, when it resolves,
//! starts the turn on `live` (which must not be running) and returns true at once; the turn
//! writes into `live` and ends it when it is done, or stops promptly once `live` is stopped or
//! deleted. A route that cannot be resolved starts nothing: `run` returns false, with the
//! policy's wording of the failure on the error line. The web-search service for built-in tools
//! is looked up through `webTools` at each call.
namespace TurnEngine {

//! Sends one round and reads its streamed reply, as `exchangeStream` does; tests script it.
using Exchange = std::function<QCoro::Task<StreamExchange>(QNetworkRequest request, QByteArray body,
    QString secret, std::function<std::unique_ptr<SseEventParser>()> makeParser, CancelToken token,
    QPointer<const QObject> owner)>;

//! With `waitForKey`, a turn whose key the keyring has not told yet (still reading, or locked
//! or silent last time) begins at once, waits for it with that as its status, and then goes
//! ahead or ends on why it cannot.
bool run(std::unique_ptr<TurnPolicy> policy, LiveTurn &live, std::function<WebTools *()> webTools,
    const QObject *owner, Exchange exchange = exchangeStream, bool waitForKey = true);

} // namespace TurnEngine

//! What sets a turn up: the chat turn and the agent run are two policies of one engine. The
//! setup is fixed when the policy is made and the plan by `prepare`; the functions say how this
//! kind of turn words, stores and shows what the engine does.
class TurnPolicy {
public:
    explicit TurnPolicy(TurnSetup setup);
    virtual ~TurnPolicy() = default;

    const TurnSetup &setup() const { return m_setup; }
    //! The route the engine opened for the turn; set before `opened`.
    const ProviderRoute &route() const { return m_route; }

    //! Told once the route is resolved, before the live turn begins: what only a turn that
    //! goes ahead does.
    virtual void opened();

    //! Runs once the local server (if the provider is local) is up. Nothing ends the turn
    //! before any round, after setting the error line if there is one to show.
    virtual QCoro::Task<std::optional<TurnPlan>> prepare(QPointer<LiveTurn> live) = 0;
    //! The request of round `round` (from 1); `plan.wire` holds the history and the rounds so far.
    virtual TurnRoundCall roundCall(int round, const TurnPlan &plan, LiveTurn &live) = 0;
    //! The one place this kind of turn words a failed round for the user: by default as the
    //! route reads it. `failedBody` is the reply's body when its status failed (the key blotted
    //! out), else empty.
    virtual QString errorLine(const ServiceError &error, const QByteArray &failedBody) const;
    //! The one place this kind of turn words a start that failed (the route could not be
    //! resolved, the local server did not come up): by default as a chat turn says it. An empty
    //! line leaves the error line as it was.
    virtual QString routeFailureLine(const RouteFailure &failure) const;

    //! Told before each round and each tool call (the agent's status line).
    virtual void roundStarting(int round, LiveTurn &live);
    virtual void toolStarting(const QString &toolID, LiveTurn &live);
    //! Where the tool calls' permissions come from; asked for every call.
    virtual QMap<QString, ToolPermission> permissions() const = 0;
    //! How a call's arguments are shown in the approval question.
    virtual QString prettyArguments(const ToolCall &call) const = 0;
    //! Whether a web tool's links count as the reply's sources.
    virtual bool collectsSources() const { return false; }

    //! Stores a round's text before its tool calls run.
    virtual void keepRoundText(const TurnRound &round, LiveTurn &live) = 0;
    //! Appends a message, dated now, to the turn's conversation if it still exists.
    void store(ClaudeChatMessage message, bool touch);
    //! The final text when round `round` (the last one allowed) still called tools.
    virtual QString limitReached(int round) const = 0;
    //! Stores the outcome. The engine ends the live turn right after.
    virtual void finish(const TurnOutcome &outcome, LiveTurn &live) = 0;

private:
    friend bool TurnEngine::run(std::unique_ptr<TurnPolicy> policy, LiveTurn &live,
        std::function<WebTools *()> webTools, const QObject *owner, TurnEngine::Exchange exchange,
        bool waitForKey);

    TurnSetup m_setup;
    ProviderRoute m_route;
};
