// The chat turn's policy: what a chat turn sends, stores and does after its answer.

#include "services/ChatTurnPolicy.h"

#include "core/TextUtil.h"
#include "models/AIProviderCatalog.h"
#include "services/AIChatService.h"
#include "services/chat/LiveTurn.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/TurnSettings.h"
#include "services/chat/WireEncoding.h"
#include "services/chat/dialects/ChatDialect.h"
#include "services/mcp/MCPManager.h"
#include "services/store/ConversationStore.h"
#include "services/tools/ChatToolsConfig.h"
#include "services/tools/ToolApproval.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMemoryLimit = 6;

QString toolHint(int limit)
{
    return u"\n\nYou may call the provided tools when they genuinely help answer (up to "_s
        + QString::number(limit) + u" rounds). After using tools, answer the user in plain text."_s;
}

// The estimate for a provider that reported no usage: a token per four characters.
qint64 estimatedTokens(const QList<ClaudeChatMessage> &messages)
{
    qint64 characters = 0;
    for (const ClaudeChatMessage &m : messages)
        characters += TextUtil::graphemeCount(m.content);
    return characters / 4;
}

} // namespace

ChatTurnPolicy::ChatTurnPolicy(TurnSetup setup, AIChatService &chat,
    std::shared_ptr<const ChatTurnLinks> links, QList<WireMessage> history, QString system,
    std::optional<double> temperature, SentHistory sent, std::function<void(SentHistory)> keepSent)
    : TurnPolicy(std::move(setup))
    , m_chat(&chat)
    , m_links(std::move(links))
    , m_history(std::move(history))
    , m_sent(std::move(sent))
    , m_keepSent(std::move(keepSent))
    , m_system(std::move(system))
    , m_temperature(temperature)
{
}

// The memory is asked only for a turn that goes ahead.
void ChatTurnPolicy::opened()
{
    ChatMemory *memory = m_links->memory;
    if (!memory)
        return;
    bool asked = false;
    const QPointer<ConversationStore> &records = setup().conversations;
    const std::optional<ChatConversation> c
        = records ? records->conversation(setup().conversationID) : std::nullopt;
    if (c && c->memoryEnabled) {
        const auto lastUser = std::find_if(c->messages.crbegin(), c->messages.crend(),
            [](const ClaudeChatMessage &m) { return m.role == u"user"; });
        if (lastUser != c->messages.crend()) {
            m_system += memory->contextBlock(lastUser->content, c->folderID, kMemoryLimit);
            asked = true;
        }
    }
    if (!asked)
        memory->setLastInjectedCount(0);
}

QString ChatTurnPolicy::routeFailureLine(const RouteFailure &failure) const
{
    // A provider whose address is no URL ends the turn without a word.
    if (failure.kind == RouteFailure::Kind::badAddress)
        return {};
    return TurnPolicy::routeFailureLine(failure);
}

QCoro::Task<std::optional<TurnPlan>> ChatTurnPolicy::prepare(QPointer<LiveTurn>)
{
    const QPointer<AIChatService> chat = m_chat;
    const ProviderRoute &route = TurnPolicy::route();
    // Only what the last turn did not send is encoded; the history stays out of the plan's
    // wire and goes into the body as bytes. A kept history followed by the new message is
    // finished here, so the request is handed to the network before the window redraws;
    // anything more is encoded on a worker.
    const WireEncoding::EncodedHistory::Form form {
        route.spec.wire, route.useResponses, route.spec.isLocal};
    m_encoded = WireEncoding::EncodedHistory::extended(m_history, form, m_sent);
    if (!m_encoded) {
        auto encoding
            = WireEncoding::encodeHistoryAsync(std::move(m_history), form, std::move(m_sent));
        m_encoded = co_await encoding;
        if (!chat)
            co_return std::nullopt;
    }
    m_keepSent(m_encoded);
    TurnPlan plan;
    if (!route.useResponses)
        plan.tools = ChatToolsConfig::tools(route.spec, setup().mcp.data());
    if (!plan.tools.isEmpty()) {
        plan.roundLimit = ChatToolsConfig::maxRounds();
        m_system += toolHint(plan.roundLimit);
    }
    co_return plan;
}

TurnRoundCall ChatTurnPolicy::roundCall(int round, const TurnPlan &plan, LiveTurn &live)
{
    const ProviderRoute &route = TurnPolicy::route();
    QList<QJsonObject> messages = plan.wire;
    if (!m_encoded->pieces.isEmpty())
        messages.prepend(WireEncoding::EncodedHistory::marker());
    const StreamRequest::Round request {route.model, m_system, m_temperature, messages, plan.tools,
        !plan.tools.isEmpty() && round == plan.roundLimit, route.useResponses};
    const ChatDialect &dialect = route.dialect();
    TurnRoundCall call;
    call.request = route.request();
    call.body = m_encoded->spliced(
        QJsonDocument(dialect.body(route.spec, request)).toJson(QJsonDocument::Compact));
    const QPointer<LiveTurn> shown(&live);
    call.makeParser = [shown, &dialect] { return dialect.parser(shown->state()); };
    call.finish = [shown, &dialect](
                      SseEventParser &parser) { return dialect.readRound(parser, shown->state()); };
    return call;
}

QMap<QString, ToolPermission> ChatTurnPolicy::permissions() const
{
    return ChatToolsConfig::permissions();
}

QString ChatTurnPolicy::prettyArguments(const ToolCall &call) const
{
    return ToolApproval::prettyArgumentsText(call.argumentsJSON);
}

void ChatTurnPolicy::keepRoundText(const TurnRound &round, LiveTurn &live)
{
    // What was shown, thinking included, is what stays.
    const QString text = TextUtil::trimWhitespaceAndNewlines(round.shownText);
    live.setText({});
    if (text.isEmpty())
        return;
    ClaudeChatMessage message;
    message.role = u"assistant"_s;
    message.content = text;
    message.model = route().model;
    store(std::move(message), false);
}

QString ChatTurnPolicy::limitReached(int) const
{
    return {};
}

void ChatTurnPolicy::finish(const TurnOutcome &outcome, LiveTurn &)
{
    const QPointer<AIChatService> chat = m_chat;
    const QPointer<ConversationStore> records = setup().conversations;
    if (!chat || !records)
        return;
    const QUuid conversationID = setup().conversationID;
    const QString &model = route().model;
    const std::optional<ChatConversation> before = records->conversation(conversationID);
    if (outcome.shownText.isEmpty() || !before)
        return;
    const QString answer = outcome.shownText;
    ClaudeChatMessage message;
    message.role = u"assistant"_s;
    message.content = answer;
    message.model = model;
    message.sources = outcome.sources;
    // A provider that reported no usage gets an estimate of a token per four characters.
    message.inputTokens
        = outcome.inputTokens >= 1 ? outcome.inputTokens : estimatedTokens(before->messages);
    message.outputTokens
        = outcome.outputTokens >= 1 ? outcome.outputTokens : TextUtil::graphemeCount(answer) / 4;
    message.cost = AIProviderCatalog::cost(
        model, route().spec.id, message.inputTokens, message.outputTokens);
    store(std::move(message), true);

    // Each step may change the records or drop the service: the next one looks again.
    for (const AnswerStep &step : m_links->afterAnswer) {
        if (!chat || !records)
            return;
        if (const std::optional<ChatConversation> stored = records->conversation(conversationID))
            step(*stored, answer);
    }
}

AnswerStep ChatTurnLinks::captureArtifacts(ChatArtifacts *artifacts)
{
    return
        [artifacts = QPointer(artifacts)](const ChatConversation &stored, const QString &answer) {
            if (artifacts)
                artifacts->capture(answer, stored.id, stored.title);
        };
}

AnswerStep ChatTurnLinks::extractMemory(ChatMemory *memory)
{
    return [memory = QPointer(memory)](const ChatConversation &stored, const QString &) {
        if (memory && stored.memoryEnabled)
            memory->autoExtract(stored);
    };
}

AnswerStep ChatTurnLinks::generateTitle(AIChatService *chat)
{
    return [chat = QPointer(chat)](const ChatConversation &stored, const QString &) {
        if (chat && TurnSettings::autoTitleEnabled() && stored.titleWasAutoGenerated
            && stored.messages.size() == 2)
            chat->generateTitle(stored.id);
    };
}
