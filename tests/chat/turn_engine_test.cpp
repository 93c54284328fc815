// The turn engine on its own: a scripted policy whose rounds come from a table, over a scripted
// exchange, so that every way a turn ends is reached without a provider or a chat service.

#include "FakeWebTools.h"
#include "TestSupport.h"

#include "FakeLocalEngine.h"
#include "services/chat/LiveTurn.h"
#include "services/chat/TurnEngine.h"
#include "services/keys/KeyStore.h"
#include "services/store/ConversationStore.h"
#include "services/tools/ToolCallRunner.h"

#include <QTimer>

#include <vector>

#include <qcoro6/qcoro/qcorotimer.h>

namespace {

using testsupport::waitUntil;

// The tool the model calls: a web search, answered by the stand-in web service.
const QString kSearch = u"exa_search"_s;
// A tool the user is asked about first.
const QString kAsked = u"exa_answer"_s;

//! One round as the scripted provider answers it.
struct Round {
    // play() turns these into the way an exchange ends. `streams` is the default, so a round
    // number past the end of the table, which QList::value() answers with a default Round, plays
    // as an empty reply that arrived whole.
    enum class Reply {
        streams, //!< the whole reply arrives
        fails, //!< the connection drops before a status
        stoppedBeforeBody, //!< the user stops before the reply's body comes
        stoppedWhileStreaming, //!< the user stops after part of the reply came
        ownerGoneWhileStreaming, //!< the live turn is deleted while the reply streams
    };
    Reply reply = Reply::streams;
    QString text;
    // Names of the tools called in this round. roundCall() appends the round number to build the
    // first field of each call, so `exa_search` in round 1 gives `exa_search1`, and two calls of
    // the same tool in one round share that value.
    QStringList calls;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
};

//! What the engine told the policy.
struct Told {
    // The policy writes here through a reference, because the engine owns the policy and destroys
    // it before the tests look at what happened.
    int opened = 0;
    int prepared = 0;
    std::vector<int> roundsStarted;
    QStringList toolsStarted;
    std::optional<TurnOutcome> finished;
    // Counted apart from `finished`, which a second finish would overwrite without a trace.
    int finishes = 0;
    // Set by the policy's destructor, which makes it the last sign of a turn. The tests wait for
    // it before they check anything else.
    bool policyGone = false;
};

// The scripted rounds carry no SSE data. The engine still needs a parser object to hand to
// `finish`, and that callback ignores it and answers from the table.
class NoEvents : public SseEventParser {
public:
    using SseEventParser::SseEventParser;

protected:
    void handleEvent(const StreamJsonValue &) override { }
    StreamRoundResult finishRound() override { return {}; }
};

class ScriptedPolicy : public TurnPolicy {
public:
    // `told` must outlive the policy, whose destructor still writes to it. An empty `plan` makes
    // prepare() refuse the turn.
    ScriptedPolicy(TurnSetup setup, QList<Round> rounds, std::optional<TurnPlan> plan, Told &told)
        : TurnPolicy(std::move(setup))
        , m_rounds(std::move(rounds))
        , m_plan(std::move(plan))
        , m_told(told)
    {
    }
    ~ScriptedPolicy() override { m_told.policyGone = true; }

    void opened() override { ++m_told.opened; }
    // Without a plan the reason goes on the live turn and an empty optional goes back. The engine
    // then sends no round but still calls finish(), as the "prepare refuses" case expects.
    QCoro::Task<std::optional<TurnPlan>> prepare(QPointer<LiveTurn> live) override
    {
        ++m_told.prepared;
        if (!m_plan)
            live->setError(u"Nothing to send."_s);
        co_return m_plan;
    }
    TurnRoundCall roundCall(int round, const TurnPlan &plan, LiveTurn &live) override
    {
        TurnRoundCall call;
        // The exchange reads which round it plays, and how much history came with it.
        call.body = QByteArray::number(round) + ' ' + QByteArray::number(plan.wire.size());
        // The parser works on the live turn's own state through a pointer, so it may be made only
        // while that turn exists. play() calls this for streamed ends alone.
        call.makeParser = [state = &live.state()] { return std::make_unique<NoEvents>(*state); };
        // Rounds count from 1 and the table from 0. The row is captured by value, so the callback
        // does not depend on the policy's list when it runs after the exchange.
        call.finish = [row = m_rounds.value(round - 1), round](SseEventParser &) {
            TurnRound result;
            result.text = row.text;
            for (const QString &tool : row.calls)
                result.toolCalls.append({tool + QString::number(round), tool, u"{}"_s, {}});
            // Every round gives an echo for the history. With one tool call the next round is sent
            // two entries more, which is why the tables expect lengths 1 and then 3.
            result.echo = QJsonObject {{u"round"_s, round}};
            result.inputTokens = row.inputTokens;
            result.outputTokens = row.outputTokens;
            return result;
        };
        return call;
    }
    // The "Failed: " prefix lets a test tell a line worded by the policy from text that reached
    // the live turn some other way.
    QString errorLine(const ServiceError &error, const QByteArray &) const override
    {
        return u"Failed: "_s + error.text;
    }
    QString routeFailureLine(const RouteFailure &failure) const override
    {
        // One failure the policy leaves unsaid.
        if (failure.kind == RouteFailure::Kind::noLocalModel)
            return {};
        return u"Failed: "_s + failure.chatError().text;
    }
    void roundStarting(int round, LiveTurn &) override { m_told.roundsStarted.push_back(round); }
    void toolStarting(const QString &toolID, LiveTurn &) override
    {
        m_told.toolsStarted.append(toolID);
    }
    // `exa_search` runs without a question, while `exa_answer` holds the turn at pendingApproval()
    // until somebody answers or stops it.
    QMap<QString, ToolPermission> permissions() const override
    {
        return {{kSearch, ToolPermission::autoRun}, {kAsked, ToolPermission::ask}};
    }
    QString prettyArguments(const ToolCall &call) const override { return call.argumentsJSON; }
    // Receives the text of a round whose tool calls follow; the closing text goes through finish()
    // instead. Empty text is skipped, so the first round of "a round fails" leaves a tool message
    // and no assistant message.
    void keepRoundText(const TurnRound &round, LiveTurn &) override
    {
        if (!round.text.isEmpty())
            store(message(round.text), false);
    }
    // The engine takes this line as the outcome's final text, so finish() stores it like an
    // answer: with a limit of 2 the last message reads "Stopped after 2 rounds."
    QString limitReached(int round) const override
    {
        return u"Stopped after %1 rounds."_s.arg(round);
    }
    // Reached after failures and stops too. Their final text may be empty, for example when a tool
    // was stopped, and then no assistant message is added.
    void finish(const TurnOutcome &outcome, LiveTurn &) override
    {
        ++m_told.finishes;
        m_told.finished = outcome;
        if (!outcome.finalText.isEmpty())
            store(message(outcome.finalText), true);
    }

private:
    static ClaudeChatMessage message(const QString &text)
    {
        ClaudeChatMessage m;
        m.role = u"assistant"_s;
        m.content = text;
        return m;
    }

    QList<Round> m_rounds;
    std::optional<TurnPlan> m_plan;
    Told &m_told;
};

// Joins the engine to a real conversation store and live turn, while the table plays the provider
// and `web` answers the tools. The policy and play() both index the table by round number: one
// takes the text, calls and tokens from it, the other the way the exchange ends.
class TurnEngineTest : public testsupport::TempEnvTest {
protected:
    TurnEngineTest()
    {
        web.keys = {WebToolKind::exa};
        // This key lets turns to `xai` resolve. `google` gets none, and the route test relies on
        // that.
        EXPECT_TRUE(KeyStore::setKey(u"sk-test"_s, KeyStore::providerKeyID(u"xai"_s)));
        conversationID = store.newConversation(u"anthropic"_s).id;
        // Counts changes to not running, so a turn that ended twice would show as 2. The live turn
        // is also the connection's context, which drops the connection when the turn is deleted.
        QObject::connect(live, &LiveTurn::runningChanged, live, [this] {
            if (!live->isRunning())
                ++ends;
        });
    }
    // One test deletes the live turn itself. The QPointer is null by then, and deleting null does
    // nothing.
    ~TurnEngineTest() override { delete live; }

    //! Plays one round as the table says, as the real exchange would end it.
    QCoro::Task<StreamExchange> play(QByteArray body,
        std::function<std::unique_ptr<SseEventParser>()> makeParser, QPointer<const QObject> owner)
    {
        // The body holds the round and the history length, as roundCall() wrote them: "2 3" is
        // round 2 sent with three entries. The parameters are taken by value because the coroutine
        // uses them after it suspends, when a caller's references could be gone.
        const QList<QByteArray> words = body.split(' ');
        const Round row = rounds.value(words.value(0).toInt() - 1);
        // Noted before the wait, so rounds that fail or are stopped count as sent.
        historySent.push_back(words.value(1).toInt());
        StreamExchange ended;
        // A reply comes from the event loop, never at once.
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(0);
        co_await tick;
        switch (row.reply) {
        case Round::Reply::streams:
            break;
        case Round::Reply::fails:
            ended.end = StreamExchange::End::failed;
            ended.error = ServiceError::transport(u"connection reset"_s);
            co_return ended;
        case Round::Reply::stoppedBeforeBody:
            // The stop comes first, then the cancelled end without a parser. The round's text and
            // tokens are therefore not read, and the totals stay at what earlier rounds gave.
            live->stop();
            ended.end = StreamExchange::End::cancelled;
            co_return ended;
        case Round::Reply::stoppedWhileStreaming:
            // Leaves the switch for the streamed end below, so the engine gets a parser and keeps
            // the partial text although the turn is already stopped.
            live->stop();
            break;
        case Round::Reply::ownerGoneWhileStreaming:
            delete live.data();
            // This `owner` is the parameter, not the fixture's member of the same name. It has to
            // go null with the live turn, since that is how an exchange learns that nobody is left
            // to report to. Nothing after this point may use `live`.
            EXPECT_TRUE(owner.isNull());
            ended.end = StreamExchange::End::ownerGone;
            co_return ended;
        }
        ended.end = StreamExchange::End::streamed;
        ended.parser = makeParser();
        co_return ended;
    }

    //! Starts a turn over the table's rounds, to the local server or to a provider with a key.
    bool runTurn(int roundLimit, bool local, bool prepares)
    {
        // `mlx` takes the path through the local server, whose start FakeLocalEngine scripts, and
        // `xai` takes the path that needs a stored key.
        return runTurnTo(local ? u"mlx"_s : u"xai"_s, u"scripted"_s, roundLimit, prepares);
    }

    bool runTurnTo(const QString &providerID, const QString &model, int roundLimit, bool prepares)
    {
        TurnSetup setup;
        setup.conversationID = conversationID;
        setup.conversations = &store;
        setup.providerID = providerID;
        setup.model = model;
        std::optional<TurnPlan> plan;
        if (prepares) {
            // The history starts with one user message, which gives the first round its length of
            // 1. Both tools are offered in each planned turn.
            plan = TurnPlan {{QJsonObject {{u"role"_s, u"user"_s}}},
                {{kSearch, {}, {}, {}, false, {}}, {kAsked, {}, {}, {}, false, {}}}, roundLimit};
        }
        auto policy = std::make_unique<ScriptedPolicy>(std::move(setup), rounds, plan, told);
        // The result says whether the route was resolved and a turn began. Later refusals, by the
        // local server or by prepare(), still return true and show up on the live turn.
        return TurnEngine::run(
            std::move(policy), *live, [this] { return &web; }, &owner,
            [this](QNetworkRequest, QByteArray body, QString,
                std::function<std::unique_ptr<SseEventParser>()> makeParser, CancelToken token,
                QPointer<const QObject> owner) {
                Q_UNUSED(token); // the table says when the user stops
                return play(std::move(body), std::move(makeParser), std::move(owner));
            });
    }

    //! The conversation's messages as "role: text"; a tool message shows its record's result.
    QStringList stored()
    {
        QStringList out;
        const ChatConversation conversation = store.conversation(conversationID).value();
        for (const ClaudeChatMessage &m : conversation.messages) {
            // Plain message text does not parse as a tool record, so the optional tells the two
            // kinds of message apart without looking at the role.
            const auto record = ToolCallRecord::fromJsonText(m.content);
            out << m.role + u": "_s
                    + (record ? record->toolName + u" → "_s + record->result : m.content);
        }
        return out;
    }

    // Declared before `store`, which is constructed with it. Members are built in this order and
    // destroyed in reverse, so the clock outlasts the store.
    const testsupport::ManualClock clock;
    QObject owner;
    ConversationStore store {clock};
    FakeWebTools web;
    // Has no parent, so the fixture's destructor deletes it. The QPointer shows a deletion in
    // mid-turn as null instead of dangling.
    QPointer<LiveTurn> live = new LiveTurn;
    QUuid conversationID;
    QList<Round> rounds;
    std::vector<int> historySent;
    Told told;
    int ends = 0;
};

using Reply = Round::Reply;

TEST_F(TurnEngineTest, EachWayATurnEndsEndsTheLiveTurnOnceWithItsOutcomeAndStore)
{
    // Stops that depend on what the turn is doing at that moment come from the test body. Stops
    // tied to a reply are in the table and come from play().
    enum class Act { none, stopWhenTheToolRuns, stopWhenTheUserIsAsked };
    enum class Local { none, refuses };
    struct Case {
        const char *name;
        QList<Round> rounds;
        int roundLimit = 3;
        Local local = Local::none;
        bool prepares = true;
        Act act = Act::none;
        // what is seen
        std::vector<int> historySent; // the history's length each round was sent with
        QStringList toolsStarted;
        QString error;
        QString finalText;
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
        QStringList stored;
    };
    const QString searched = kSearch + u" → exaAgentSearch result"_s;
    const QString stopped = kSearch + u" → "_s + kStoppedText.toString();
    const QString declined = kAsked + u" → "_s + kDeclinedText.toString();
    // Tokens add up over the rounds that were read: the second case expects 10 + 20 = 30 in and 5
    // + 7 = 12 out. Rounds marked "never asked" or "never read" carry counts too, so reading one
    // by mistake would change the totals.
    const Case cases[] = {
        {"ends without tools", {{Reply::streams, u"Hello."_s, {}, 10, 5}}, 3, Local::none, true,
            Act::none, {1}, {}, {}, u"Hello."_s, 10, 5, {u"assistant: Hello."_s}},
        {"a tool round, then the answer",
            {{Reply::streams, u"Looking."_s, {kSearch}, 10, 5},
                {Reply::streams, u"Found it."_s, {}, 20, 7}},
            3, Local::none, true, Act::none, {1, 3}, {kSearch}, {}, u"Found it."_s, 30, 12,
            {u"assistant: Looking."_s, u"tool: "_s + searched, u"assistant: Found it."_s}},
        // The last round's calls run, but no round reads their results.
        {"the limit is reached while the model still calls tools",
            {{Reply::streams, u"One."_s, {kSearch}, 1, 1},
                {Reply::streams, u"Two."_s, {kSearch}, 1, 1},
                {Reply::streams, u"never asked"_s, {}, 1, 1}},
            2, Local::none, true, Act::none, {1, 3}, {kSearch, kSearch}, {},
            u"Stopped after 2 rounds."_s, 2, 2,
            {u"assistant: One."_s, u"tool: "_s + searched, u"assistant: Two."_s,
                u"tool: "_s + searched, u"assistant: Stopped after 2 rounds."_s}},
        // A stopped stream gives its round as far as it came; its tool calls never run.
        {"stopped while a round streams",
            {{Reply::stoppedWhileStreaming, u"Half an ans"_s, {kSearch}, 4, 2}}, 3, Local::none,
            true, Act::none, {1}, {}, {}, u"Half an ans"_s, 4, 2, {u"assistant: Half an ans"_s}},
        {"stopped before the reply's body came",
            {{Reply::streams, u"Looking."_s, {kSearch}, 3, 3},
                {Reply::stoppedBeforeBody, u"never read"_s, {}, 9, 9}},
            3, Local::none, true, Act::none, {1, 3}, {kSearch}, {}, {}, 3, 3,
            {u"assistant: Looking."_s, u"tool: "_s + searched}},
        {"stopped while a tool runs",
            {{Reply::streams, u"Looking."_s, {kSearch, kSearch}, 3, 3},
                {Reply::streams, u"never asked"_s, {}, 1, 1}},
            3, Local::none, true, Act::stopWhenTheToolRuns, {1}, {kSearch}, {}, {}, 3, 3,
            {u"assistant: Looking."_s, u"tool: "_s + stopped}},
        {"stopped while the user is asked about a call",
            {{Reply::streams, u"May I?"_s, {kAsked, kSearch}, 3, 3},
                {Reply::streams, u"never asked"_s, {}, 1, 1}},
            3, Local::none, true, Act::stopWhenTheUserIsAsked, {1}, {kAsked}, {}, {}, 3, 3,
            {u"assistant: May I?"_s, u"tool: "_s + declined}},
        // The counts of the rounds that came are kept.
        {"a round fails", {{Reply::streams, u""_s, {kSearch}, 6, 1}, {Reply::fails}}, 3,
            Local::none, true, Act::none, {1, 3}, {kSearch}, u"Failed: connection reset"_s, {}, 6,
            1, {u"tool: "_s + searched}},
        {"the local server refuses", {{Reply::streams, u"never asked"_s}}, 3, Local::refuses, true,
            Act::none, {}, {}, u"Failed: uv is missing"_s, {}, 0, 0, {}},
        {"prepare refuses", {{Reply::streams, u"never asked"_s}}, 3, Local::none, false, Act::none,
            {}, {}, u"Nothing to send."_s, {}, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one conversation and one live turn, so the messages, the error line and
        // the recorded calls of the case before must be cleared first.
        store.resetConversation(conversationID);
        live->setError({});
        web.calls.clear();
        // A search that gives no answer keeps the tool under way until the stop arrives.
        web.hangs = c.act == Act::stopWhenTheToolRuns;
        rounds = c.rounds;
        historySent.clear();
        told = {};
        ends = 0;
        testsupport::FakeLocalEngine engine;
        engine.script(c.local != Local::refuses, u"uv is missing"_s);

        EXPECT_TRUE(runTurn(c.roundLimit, c.local != Local::none, c.prepares));
        if (c.act == Act::stopWhenTheToolRuns) {
            // Stopping before the call has reached the web tools would test a stop between steps
            // instead of one during a tool.
            ASSERT_TRUE(waitUntil([&] { return !web.calls.isEmpty(); }, 60s));
            live->stop();
        } else if (c.act == Act::stopWhenTheUserIsAsked) {
            ASSERT_TRUE(waitUntil([&] { return live->pendingApproval().has_value(); }, 60s));
            live->stop();
        }
        // The policy is released last. Checking earlier could read a half-finished turn, and going
        // on to the next case could mix two turns.
        ASSERT_TRUE(waitUntil([&] { return told.policyGone; }, 60s));

        EXPECT_EQ(ends, 1);
        EXPECT_FALSE(live->isRunning());
        EXPECT_FALSE(live->isStreaming());
        EXPECT_FALSE(live->pendingApproval().has_value());
        EXPECT_EQ(live->error(), c.error);
        EXPECT_EQ(told.opened, 1);
        // The local server is started before prepare() is called, so its refusal leaves the count
        // at 0.
        EXPECT_EQ(told.prepared, c.local == Local::refuses ? 0 : 1);
        EXPECT_EQ(historySent, c.historySent);
        EXPECT_EQ(told.roundsStarted.size(), c.historySent.size());
        EXPECT_EQ(told.toolsStarted, c.toolsStarted);
        EXPECT_EQ(told.finishes, 1);
        ASSERT_TRUE(told.finished.has_value());
        EXPECT_EQ(told.finished->finalText, c.finalText);
        EXPECT_EQ(told.finished->inputTokens, c.inputTokens);
        EXPECT_EQ(told.finished->outputTokens, c.outputTokens);
        EXPECT_EQ(stored(), c.stored);
    }
}

// A route that cannot be resolved starts nothing: the policy words the failure (or leaves the
// line as it was) and is dropped unopened and unfinished.
TEST_F(TurnEngineTest, ARouteThatCannotBeResolvedStartsNoTurn)
{
    // The second case names a local provider with an empty model. The policy answers that failure
    // with an empty line, so the earlier error must remain.
    const struct {
        const char *name;
        QString provider;
        QString model;
        QString error;
    } cases[] = {
        {"no key", u"google"_s, u"scripted"_s,
            u"Failed: No API key configured for Google Gemini."_s},
        {"local without a model, left unsaid", u"mlx"_s, QString(), u"Earlier."_s},
    };
    rounds = {{Reply::streams, u"never asked"_s}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        live->setError(u"Earlier."_s);
        told = {};
        int began = 0;
        const QMetaObject::Connection counting
            = QObject::connect(live, &LiveTurn::runningChanged, live, [&] { ++began; });
        EXPECT_FALSE(runTurnTo(c.provider, c.model, 3, true));
        // The lambda holds a reference to `began`, which ends with this pass of the loop, while
        // the live turn goes on into the next one.
        QObject::disconnect(counting);
        // Checked without waiting: the policy is already destroyed when run() returns false.
        EXPECT_TRUE(told.policyGone);
        EXPECT_EQ(began, 0);
        EXPECT_FALSE(live->isRunning());
        EXPECT_EQ(live->error(), c.error);
        EXPECT_EQ(told.opened, 0);
        EXPECT_EQ(told.prepared, 0);
        EXPECT_EQ(told.finishes, 0);
        EXPECT_TRUE(historySent.empty());
        EXPECT_TRUE(stored().isEmpty());
    }
}

// The live turn going away mid-round (its owner quit) leaves the policy unfinished: nothing more
// is stored and nothing touches the deleted turn, but the engine still lets go of the policy.
TEST_F(TurnEngineTest, ALiveTurnDeletedWhileARoundStreamsEndsTheTurnWithoutFinishing)
{
    // The first round completes with a tool call, so there are stored messages that must survive
    // the deletion. The second round also names a call, which must not start.
    rounds = {{Reply::streams, u"Looking."_s, {kSearch}, 1, 1},
        {Reply::ownerGoneWhileStreaming, u"never read"_s, {kSearch}, 1, 1}};
    ASSERT_TRUE(runTurn(3, false, true));
    ASSERT_TRUE(waitUntil([&] { return told.policyGone; }, 60s));
    EXPECT_TRUE(live.isNull());
    EXPECT_EQ(told.finishes, 0);
    EXPECT_EQ(told.toolsStarted, QStringList {kSearch});
    EXPECT_EQ(stored(),
        (QStringList {
            u"assistant: Looking."_s, u"tool: "_s + kSearch + u" → exaAgentSearch result"_s}));
}

} // namespace
