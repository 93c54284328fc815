// The chat turn: from the user's message to the stored answer, round by round with tools.

#include "services/AIChatService.h"

#include "core/TextUtil.h"
#include "services/ChatArtifacts.h"
#include "services/ChatMemory.h"
#include "services/ConversationStore.h"
#include "services/LocalEngine.h"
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

// The history a turn sends: user and assistant messages only, cut by the context mode.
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

QCoro::Task<ToolCallRecord> callMCPTool(
    QPointer<MCPManager> manager, QString id, QJsonObject arguments, CancelToken cancel)
{
    if (!manager) {
        const QString text
            = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
        co_return ToolCallRecord {id, text, MCPManager::notConnectedText(), true};
    }
    auto call = manager->callTool(id, arguments, cancel);
    co_return co_await call;
}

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
    const QString trimmed = TextUtil::trimWhitespaceAndNewlines(text);
    if (trimmed.isEmpty() || isBusy())
        return;
    if (!selectedConversation())
        newConversation();
    const std::optional<QUuid> selected = selectedConversationID();
    if (!selected)
        return;
    const QUuid id = *selected;

    ClaudeChatMessage message;
    message.role = u"user"_s;
    message.content = trimmed;
    message.timestamp = m_clock.timestamp();
    message.attachmentNames = attachmentNames;
    message.imagePaths = imagePaths;
    // A title the user chose before the first message stays.
    if (!m_store->appendUserMessage(
            id, std::move(message), ConversationStore::FirstTitle::whenUntitled))
        return;
    startStream(id, occupations, hiddenContext);
}

void AIChatService::startStream(const QUuid &conversationID, const QList<AIOccupation> &occupations,
    const std::optional<QString> &hiddenSuffix)
{
    const std::optional<ChatConversation> found = conversation(conversationID);
    if (!found)
        return;
    const ChatConversation &c = *found;
    const AIProviderSpec spec = provider(c.provider);
    std::optional<QString> key = apiKey(spec.id);
    if (!key) {
        if (spec.requiresKey) {
            setLastError(u"No API key configured for "_s + spec.name + u'.');
            return;
        }
        key = u"local"_s;
    }
    if (spec.isLocal && c.model.isEmpty()) {
        setLastError(u"No local MLX model installed yet \u2014 open Settings \u2192 Local MLX to "
                     u"download one."_s);
        return;
    }

    QList<WireMessage> messages = historyForTurn(c.messages);
    if (hiddenSuffix && !hiddenSuffix->isEmpty() && !messages.isEmpty())
        messages.last().content = withHiddenContext(*hiddenSuffix, messages.last().content);

    setStreamingConversationID(conversationID);
    setIsStreaming(true);
    resetTurnState();
    m_turn.secret = *key;
    setLastError({});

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

    TurnInputs inputs {spec, *key, c.model, system, TurnSettings::effectiveTemperature(c), messages,
        conversationID};
    // The turn may end before its first suspension: the token is in place before it starts.
    const CancelToken token;
    m_streamTask = token;
    QCoro::Task<> turn = streamCompletion(std::move(inputs), token);
    Q_UNUSED(turn); // runs on by itself; nobody awaits it
}

// ---- the rounds

QCoro::Task<> AIChatService::streamCompletion(TurnInputs in, CancelToken token)
{
    const QPointer<AIChatService> self(this);
    const QUuid id = in.conversationID;

    if (in.spec.isLocal) {
        const QPointer<LocalEngine> engine = LocalEngine::shared();
        auto starting = engine->ensureRunning();
        const bool running = co_await starting;
        if (!self)
            co_return;
        if (!running) {
            const QString reason = engine ? engine->lastError() : QString();
            setLastError(reason.isEmpty() ? u"Local MLX server is not available."_s : reason);
            finalizeStream(id, in.model, in.spec.id);
            co_return;
        }
    }

    const std::optional<StreamRequest::Endpoint> endpoint
        = StreamRequest::endpoint(in.spec, in.model);
    if (!endpoint) {
        finalizeStream(id, in.model, in.spec.id);
        co_return;
    }
    auto encoding = WireEncoding::encodeWireMessagesAsync(
        in.messages, in.spec.wire, endpoint->useResponses, in.spec.isLocal);
    QList<QJsonObject> wire = co_await encoding;
    if (!self)
        co_return;

    const QList<ToolSpec> tools = endpoint->useResponses
        ? QList<ToolSpec> {}
        : ChatToolsConfig::tools(in.spec, m_mcpManager.data());
    int limit = 1;
    QString system = in.system;
    QSet<QString> offered;
    if (!tools.isEmpty()) {
        limit = ChatToolsConfig::maxRounds();
        system += toolHint(limit);
        for (const ToolSpec &tool : tools)
            offered.insert(tool.id);
    }

    for (int round = 1; !token.isCancelled(); ++round) {
        StreamRequest::Round request {in.model, system, in.temperature, wire, tools,
            !tools.isEmpty() && round == limit, endpoint->useResponses};
        auto streaming
            = streamOneRound(endpoint->url, in.spec, in.apiKey, std::move(request), token);
        const std::optional<StreamRoundResult> result = co_await streaming;
        if (!self)
            co_return;
        if (!result || result->toolCalls.isEmpty() || token.isCancelled())
            break;

        flushStreamedText(id, in.model);
        wire.append(WireEncoding::assistantEcho(*result, in.spec.wire));
        auto running = runChatTools(result->toolCalls, id, in.model, offered, token);
        const QList<ToolCall> handled = co_await running;
        if (!self)
            co_return;
        // The calls of the forced last round have run and are stored, but nobody reads their
        // results any more.
        if (round >= limit)
            break;
        wire.append(WireEncoding::toolResultMessages(handled, in.spec.wire));
    }
    finalizeStream(id, in.model, in.spec.id);
}

QCoro::Task<QList<ToolCall>> AIChatService::runChatTools(QList<ToolCall> calls,
    QUuid conversationID, QString model, QSet<QString> offeredToolIDs, CancelToken token)
{
    const QPointer<AIChatService> self(this);
    ToolCallContext context;
    context.cancel = std::move(token);
    context.conversationID = conversationID;
    context.model = std::move(model);
    context.offeredToolIDs = std::move(offeredToolIDs);
    context.permissions = [] { return ChatToolsConfig::permissions(); };
    context.askUser = [self](ToolCall call) -> QCoro::Task<bool> {
        if (!self)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return self->requestToolApproval(call.name, call.argumentsJSON);
    };
    if (m_mcpManager) {
        context.callMCP = [manager = m_mcpManager](
                              QString id, QJsonObject arguments, CancelToken cancel) {
            return callMCPTool(manager, std::move(id), std::move(arguments), std::move(cancel));
        };
    }
    context.webTools = [self]() -> WebTools * { return self ? self->webToolsService() : nullptr; };
    context.addSources = [self](const QStringList &links) {
        if (self)
            self->m_turn.addSources(links);
    };
    context.storeToolMessage = [self](const QUuid &id, const ClaudeChatMessage &message) {
        if (!self)
            return;
        ClaudeChatMessage stored = message;
        stored.timestamp = self->m_clock.timestamp();
        self->m_store->appendMessage(id, std::move(stored), false);
    };

    return runToolCalls(std::move(calls), std::move(context));
}

QCoro::Task<bool> AIChatService::requestToolApproval(QString toolName, QString argumentsJSON)
{
    return ToolApproval::ask(std::move(toolName), ToolApproval::prettyArgumentsText(argumentsJSON),
        ToolApproval::publisherFor(
            this, &AIChatService::setPendingApproval, &AIChatService::pendingApproval));
}

// ---- storing

void AIChatService::flushStreamedText(const QUuid &conversationID, const QString &model)
{
    const QString text = TextUtil::trimWhitespaceAndNewlines(m_turn.streamingText);
    setStreamingText({});
    if (text.isEmpty())
        return;
    ClaudeChatMessage message;
    message.role = u"assistant"_s;
    message.content = text;
    message.model = model;
    message.timestamp = m_clock.timestamp();
    m_store->appendMessage(conversationID, std::move(message), false);
}

void AIChatService::finalizeStream(
    const QUuid &conversationID, const QString &model, const QString &providerID)
{
    const std::optional<ChatConversation> before = conversation(conversationID);
    if (!m_turn.streamingText.isEmpty() && before) {
        const QString answer = m_turn.streamingText;
        ClaudeChatMessage message;
        message.role = u"assistant"_s;
        message.content = answer;
        message.model = model;
        message.timestamp = m_clock.timestamp();
        message.sources = m_turn.streamSources;
        message.inputTokens = m_turn.streamInputTokens >= 1 ? m_turn.streamInputTokens
                                                            : estimatedTokens(before->messages);
        message.outputTokens = m_turn.streamOutputTokens >= 1 ? m_turn.streamOutputTokens
                                                              : TextUtil::graphemeCount(answer) / 4;
        const std::optional<AIModelInfo> info = AIProviderCatalog::model(model, providerID);
        if (info && (info->inputPrice > 0 || info->outputPrice > 0)) {
            message.cost = double(message.inputTokens) / 1'000'000 * info->inputPrice
                + double(message.outputTokens) / 1'000'000 * info->outputPrice;
        }
        m_store->appendMessage(conversationID, std::move(message), true);

        if (m_artifactService) {
            if (const auto stored = conversation(conversationID))
                m_artifactService->capture(answer, conversationID, stored->title);
        }
        if (const auto stored = conversation(conversationID)) {
            if (stored->memoryEnabled && m_memoryService)
                m_memoryService->autoExtract(*stored, this);
        }
        if (const auto stored = conversation(conversationID)) {
            if (TurnSettings::autoTitleEnabled() && stored->titleWasAutoGenerated
                && stored->messages.size() == 2)
                generateTitle(conversationID);
        }
    }
    resetTurnState();
    setIsStreaming(false);
    setStreamingConversationID(std::nullopt);
    m_streamTask.reset();
}

void AIChatService::resetTurnState()
{
    setStreamingText({});
    m_turn.streamInputTokens = 0;
    m_turn.streamOutputTokens = 0;
    m_turn.streamSources.clear();
    m_turn.error.reset();
    m_turn.secret.clear();
}
