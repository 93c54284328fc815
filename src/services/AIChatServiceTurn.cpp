// The chat turn: from the user's message to the stored answer, round by round with tools.

#include "services/AIChatService.h"

#include "core/TextUtil.h"
#include "services/ChatArtifacts.h"
#include "services/ChatMemory.h"
#include "services/ConversationSelection.h"
#include "services/ConversationStore.h"
#include "services/LocalEngine.h"
#include "services/chat/LiveTurn.h"
#include "services/chat/StreamParsers.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/TurnEngine.h"
#include "services/chat/TurnSettings.h"
#include "services/chat/WireEncoding.h"
#include "services/mcp/MCPManager.h"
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

QString withHiddenContext(const QString &hidden, const QString &message)
{
    return u"<context>\n"_s + hidden
        + u"\n</context>\n\nUsing the context above (cite sources with their URLs when relevant), answer:\n"_s
        + message;
}

// The history a turn sends: user and assistant messages only, cut by the context mode, without
// assistant turns that have nothing to say.
QList<WireMessage> historyForTurn(const QList<ClaudeChatMessage> &messages)
{
    QList<WireMessage> history;
    for (const ClaudeChatMessage &m : messages) {
        if (m.role == u"user" || m.role == u"assistant")
            history.append({m.role, m.content, m.imagePaths});
    }
    switch (TurnSettings::contextMode()) {
    case ContextMode::full:
        break;
    case ContextMode::lastN: {
        const qsizetype n = TurnSettings::contextLastN();
        if (history.size() > n)
            history = history.mid(history.size() - n);
        break;
    }
    case ContextMode::none:
        if (history.size() > 1)
            history = history.mid(history.size() - 1);
        break;
    }
    history.removeIf(
        [](const WireMessage &m) { return WireEncoding::isEmptyAssistantTurn(m.role, m.content); });
    return history;
}

// The history the last chat turn sent, encoded. Kept for the process (the application has one
// chat service); whatever it holds, a turn reuses only the pieces of messages equal to its own.
std::shared_ptr<const WireEncoding::EncodedHistory> &lastSentHistory()
{
    static std::shared_ptr<const WireEncoding::EncodedHistory> history;
    return history;
}

// The estimate for a provider that reported no usage: a token per four characters.
qint64 estimatedTokens(const QList<ClaudeChatMessage> &messages)
{
    qint64 characters = 0;
    for (const ClaudeChatMessage &m : messages)
        characters += TextUtil::graphemeCount(m.content);
    return characters / 4;
}

// The chat turn: the conversation's history and settings, the chat's tool settings, the
// streamed text stored as the answer with its sources and counts (or an estimate of them), and
// the memory, artifact and title steps after a stored answer.
class ChatTurnPolicy final : public TurnPolicy {
public:
    ChatTurnPolicy(AIChatService &chat, QList<WireMessage> history, QString system,
        std::optional<double> temperature)
        : m_chat(&chat)
        , m_history(std::move(history))
        , m_system(std::move(system))
        , m_temperature(temperature)
    {
    }

    QCoro::Task<bool> prepare(LiveTurn &live) override
    {
        Q_UNUSED(live);
        const QPointer<AIChatService> chat = m_chat;
        m_endpoint = StreamRequest::endpoint(spec, model);
        if (!m_endpoint)
            co_return false;
        // Only what the last turn did not send is encoded, on a worker; the history stays
        // out of `wire` and goes into the body as bytes.
        const WireEncoding::EncodedHistory::Form form {
            spec.wire, m_endpoint->useResponses, spec.isLocal};
        auto encoding
            = WireEncoding::encodeHistoryAsync(std::move(m_history), form, lastSentHistory());
        m_encoded = co_await encoding;
        lastSentHistory() = m_encoded;
        if (!chat)
            co_return false;
        if (!m_endpoint->useResponses)
            tools = ChatToolsConfig::tools(spec, chat->mcpManager());
        mcp = chat->mcpManager();
        if (!tools.isEmpty()) {
            roundLimit = ChatToolsConfig::maxRounds();
            m_system += toolHint(roundLimit);
        }
        co_return true;
    }

    QString localServerUnavailable(const QString &reason) const override
    {
        return reason.isEmpty() ? u"Local MLX server is not available."_s : reason;
    }

    TurnRoundCall roundCall(int round, const QList<QJsonObject> &wire, LiveTurn &live) override
    {
        const bool responses = m_endpoint->useResponses;
        QList<QJsonObject> messages = wire;
        if (!m_encoded->pieces.isEmpty())
            messages.prepend(WireEncoding::EncodedHistory::marker());
        const StreamRequest::Round request {model, m_system, m_temperature, messages, tools,
            !tools.isEmpty() && round == roundLimit, responses};
        const StreamRequest::Dialect dialect = StreamRequest::dialectOf(spec, responses);
        TurnRoundCall call;
        call.request = StreamRequest::request(
            m_endpoint->url, spec, responses, apiKey, StreamRequest::streamTimeout());
        call.body = m_encoded->spliced(
            QJsonDocument(StreamRequest::streamBody(spec, request)).toJson(QJsonDocument::Compact));
        const QPointer<LiveTurn> shown(&live);
        call.makeParser = [shown, dialect] { return makeStreamParser(dialect, shown->state()); };
        call.finish = [dialect, protocol = spec.wire](SseEventParser &parser) {
            const StreamRoundResult result = parser.finish();
            // The Responses dialect has no tool calls to answer: its round ends the turn.
            if (dialect == StreamRequest::Dialect::responses)
                return TurnRound {};
            return TurnRound {
                result.text, result.toolCalls, WireEncoding::assistantEcho(result, protocol)};
        };
        return call;
    }

    QString errorLine(const StreamExchange &exchange) const override
    {
        return StreamRequest::errorLine(spec.name, exchange.error.value_or(ServiceError {}));
    }

    QMap<QString, ToolPermission> permissions() const override
    {
        return ChatToolsConfig::permissions();
    }

    QString prettyArguments(const ToolCall &call) const override
    {
        return ToolApproval::prettyArgumentsText(call.argumentsJSON);
    }

    bool collectsSources() const override { return true; }

    void keepRoundText(const TurnRound &round, LiveTurn &live) override
    {
        Q_UNUSED(round);
        // What was shown, thinking included, is what stays.
        const QString text = TextUtil::trimWhitespaceAndNewlines(live.text());
        live.setText({});
        if (text.isEmpty())
            return;
        ClaudeChatMessage message;
        message.role = u"assistant"_s;
        message.content = text;
        message.model = model;
        store(std::move(message), false);
    }

    QString limitReached(int) const override { return {}; }

    void finish(const TurnOutcome &outcome, LiveTurn &live) override
    {
        Q_UNUSED(outcome);
        const QPointer<AIChatService> chat = m_chat;
        if (!chat || !conversations)
            return;
        const StreamTurnState &turn = live.state();
        const std::optional<ChatConversation> before = conversations->conversation(conversationID);
        if (turn.streamingText.isEmpty() || !before)
            return;
        const QString answer = turn.streamingText;
        ClaudeChatMessage message;
        message.role = u"assistant"_s;
        message.content = answer;
        message.model = model;
        message.sources = turn.streamSources;
        // A provider that reported no usage gets an estimate of a token per four characters.
        message.inputTokens = turn.streamInputTokens >= 1 ? turn.streamInputTokens
                                                          : estimatedTokens(before->messages);
        message.outputTokens = turn.streamOutputTokens >= 1 ? turn.streamOutputTokens
                                                            : TextUtil::graphemeCount(answer) / 4;
        message.cost
            = AIProviderCatalog::cost(model, spec.id, message.inputTokens, message.outputTokens);
        store(std::move(message), true);

        if (ChatArtifacts *artifacts = chat->artifactService()) {
            if (const auto stored = conversations->conversation(conversationID))
                artifacts->capture(answer, conversationID, stored->title);
        }
        if (!chat || !conversations)
            return;
        if (const auto stored = conversations->conversation(conversationID)) {
            if (stored->memoryEnabled && chat->memoryService())
                chat->memoryService()->autoExtract(*stored, chat);
        }
        if (!chat || !conversations)
            return;
        if (const auto stored = conversations->conversation(conversationID)) {
            if (TurnSettings::autoTitleEnabled() && stored->titleWasAutoGenerated
                && stored->messages.size() == 2)
                chat->generateTitle(conversationID);
        }
    }

private:
    QPointer<AIChatService> m_chat;
    QList<WireMessage> m_history;
    std::shared_ptr<const WireEncoding::EncodedHistory> m_encoded;
    QString m_system;
    std::optional<double> m_temperature;
    std::optional<StreamRequest::Endpoint> m_endpoint;
};

} // namespace

// ---- links

void AIChatService::setMemoryService(ChatMemory *service)
{
    m_memoryService = service;
}

ChatMemory *AIChatService::memoryService() const
{
    return m_memoryService.data();
}

void AIChatService::setArtifactService(ChatArtifacts *service)
{
    m_artifactService = service;
}

ChatArtifacts *AIChatService::artifactService() const
{
    return m_artifactService.data();
}

void AIChatService::setMCPManager(MCPManager *manager)
{
    m_mcpManager = manager;
}

MCPManager *AIChatService::mcpManager() const
{
    return m_mcpManager.data();
}

// ---- send and start

void AIChatService::send(const QString &text, const std::optional<QString> &hiddenContext,
    const QStringList &attachmentNames, const QStringList &imagePaths,
    const QList<AIOccupation> &occupations)
{
    const std::optional<ChatConversation> selected = m_selection->conversation();
    sendTo(selected ? std::optional(selected->id) : std::nullopt, text, hiddenContext,
        attachmentNames, imagePaths, occupations);
}

bool AIChatService::sendTo(const std::optional<QUuid> &conversationID, const QString &text,
    const std::optional<QString> &hiddenContext, const QStringList &attachmentNames,
    const QStringList &imagePaths, const QList<AIOccupation> &occupations)
{
    const QString trimmed = TextUtil::trimWhitespaceAndNewlines(text);
    if (trimmed.isEmpty() || isBusy())
        return false;
    QUuid id;
    if (conversationID) {
        if (!m_store->conversation(*conversationID))
            return false;
        id = *conversationID;
    } else {
        id = m_store->newConversation().id;
        // Shown only when nothing else is: the user may have moved on to another conversation.
        if (!m_selection->conversation())
            m_selection->setID(id);
    }

    ClaudeChatMessage message;
    message.role = u"user"_s;
    message.content = trimmed;
    message.attachmentNames = attachmentNames;
    message.imagePaths = imagePaths;
    // A title the user chose before the first message stays.
    if (!m_store->appendUserMessage(
            id, std::move(message), ConversationStore::FirstTitle::whenUntitled))
        return false;
    startStream(id, occupations, hiddenContext);
    return true;
}

void AIChatService::startStream(const QUuid &conversationID, const QList<AIOccupation> &occupations,
    const std::optional<QString> &hiddenSuffix)
{
    const std::optional<ChatConversation> found = m_store->conversation(conversationID);
    if (!found)
        return;
    const ChatConversation &c = *found;
    const RequestKey access = requestKey(c.provider);
    if (!access.key) {
        m_live->setError(access.missingKeyText());
        return;
    }
    const AIProviderSpec &spec = access.spec;
    if (spec.isLocal && c.model.isEmpty()) {
        m_live->setError(
            u"No local MLX model installed yet \u2014 open Settings \u2192 Local MLX to "
            u"download one."_s);
        return;
    }

    QList<WireMessage> messages = historyForTurn(c.messages);
    if (hiddenSuffix && !hiddenSuffix->isEmpty() && !messages.isEmpty())
        messages.last().content = withHiddenContext(*hiddenSuffix, messages.last().content);

    QString system = TurnSettings::systemPrompt(c, occupations);
    if (m_memoryService) {
        bool asked = false;
        if (c.memoryEnabled) {
            const auto lastUser = std::find_if(c.messages.crbegin(), c.messages.crend(),
                [](const ClaudeChatMessage &m) { return m.role == u"user"; });
            if (lastUser != c.messages.crend()) {
                system
                    += m_memoryService->contextBlock(lastUser->content, c.folderID, kMemoryLimit);
                asked = true;
            }
        }
        if (!asked && m_memoryService)
            m_memoryService->setLastInjectedCount(0);
    }

    auto policy = std::make_unique<ChatTurnPolicy>(
        *this, std::move(messages), std::move(system), TurnSettings::effectiveTemperature(c));
    policy->conversationID = conversationID;
    policy->spec = spec;
    policy->apiKey = *access.key;
    policy->model = c.model;
    policy->conversations = m_store;
    const QPointer<AIChatService> self(this);
    TurnEngine::run(
        std::move(policy), *m_live,
        [self]() -> WebTools * { return self ? self->webToolsService() : nullptr; }, this);
}
