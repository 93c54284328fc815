// The chat turn: from the user's message to the stored answer, round by round with tools.

#include "services/AIChatService.h"

#include "core/TextUtil.h"
#include "models/AIProviderCatalog.h"
#include "services/ChatArtifacts.h"
#include "services/ChatMemory.h"
#include "services/chat/LiveTurn.h"
#include "services/chat/ProviderRoute.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/TurnEngine.h"
#include "services/chat/TurnSettings.h"
#include "services/chat/WireEncoding.h"
#include "services/chat/dialects/ChatDialect.h"
#include "services/mcp/MCPManager.h"
#include "services/store/ConversationSelection.h"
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
    using SentHistory = std::shared_ptr<const WireEncoding::EncodedHistory>;

    //! `sent` is what the chat's last turn sent, encoded; `keepSent` keeps what this one sends.
    ChatTurnPolicy(TurnSetup setup, AIChatService &chat, QList<WireMessage> history, QString system,
        std::optional<double> temperature, SentHistory sent,
        std::function<void(SentHistory)> keepSent)
        : TurnPolicy(std::move(setup))
        , m_chat(&chat)
        , m_history(std::move(history))
        , m_sent(std::move(sent))
        , m_keepSent(std::move(keepSent))
        , m_system(std::move(system))
        , m_temperature(temperature)
    {
    }

    QCoro::Task<std::optional<TurnPlan>> prepare(QPointer<LiveTurn>) override
    {
        const QPointer<AIChatService> chat = m_chat;
        const ProviderRoute &route = setup().route;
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

    TurnRoundCall roundCall(int round, const TurnPlan &plan, LiveTurn &live) override
    {
        const ProviderRoute &route = setup().route;
        QList<QJsonObject> messages = plan.wire;
        if (!m_encoded->pieces.isEmpty())
            messages.prepend(WireEncoding::EncodedHistory::marker());
        const StreamRequest::Round request {route.model, m_system, m_temperature, messages,
            plan.tools, !plan.tools.isEmpty() && round == plan.roundLimit, route.useResponses};
        const ChatDialect &dialect = route.dialect();
        TurnRoundCall call;
        call.request = route.request();
        call.body = m_encoded->spliced(
            QJsonDocument(dialect.body(route.spec, request)).toJson(QJsonDocument::Compact));
        const QPointer<LiveTurn> shown(&live);
        call.makeParser = [shown, &dialect] { return dialect.parser(shown->state()); };
        call.finish = [shown, &dialect](SseEventParser &parser) {
            return dialect.readRound(parser, shown->state());
        };
        return call;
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
        // What was shown, thinking included, is what stays.
        const QString text = TextUtil::trimWhitespaceAndNewlines(round.shownText);
        live.setText({});
        if (text.isEmpty())
            return;
        ClaudeChatMessage message;
        message.role = u"assistant"_s;
        message.content = text;
        message.model = setup().route.model;
        store(std::move(message), false);
    }

    QString limitReached(int) const override { return {}; }

    void finish(const TurnOutcome &outcome, LiveTurn &) override
    {
        const QPointer<AIChatService> chat = m_chat;
        const QPointer<ConversationStore> records = setup().conversations;
        if (!chat || !records)
            return;
        const QUuid conversationID = setup().conversationID;
        const QString &model = setup().route.model;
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
        message.outputTokens = outcome.outputTokens >= 1 ? outcome.outputTokens
                                                         : TextUtil::graphemeCount(answer) / 4;
        message.cost = AIProviderCatalog::cost(
            model, setup().route.spec.id, message.inputTokens, message.outputTokens);
        store(std::move(message), true);

        if (ChatArtifacts *artifacts = chat->artifactService()) {
            if (const auto stored = records->conversation(conversationID))
                artifacts->capture(answer, conversationID, stored->title);
        }
        if (!chat || !records)
            return;
        if (const auto stored = records->conversation(conversationID)) {
            if (stored->memoryEnabled && chat->memoryService())
                chat->memoryService()->autoExtract(*stored);
        }
        if (!chat || !records)
            return;
        if (const auto stored = records->conversation(conversationID)) {
            if (TurnSettings::autoTitleEnabled() && stored->titleWasAutoGenerated
                && stored->messages.size() == 2)
                chat->generateTitle(conversationID);
        }
    }

private:
    QPointer<AIChatService> m_chat;
    QList<WireMessage> m_history;
    SentHistory m_sent;
    std::function<void(SentHistory)> m_keepSent;
    std::shared_ptr<const WireEncoding::EncodedHistory> m_encoded;
    QString m_system;
    std::optional<double> m_temperature;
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
        if (!m_store->contains(*conversationID))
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
    ProviderRoute::Resolved route
        = ProviderRoute::resolve(c.provider, c.model, ProviderRoute::Kind::chatRound);
    if (!route.ok()) {
        // A provider whose address is no URL ends the turn without a word.
        if (route.error->kind != RouteFailure::Kind::badAddress)
            m_live->setError(route.error->chatError().text);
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

    TurnSetup setup;
    setup.conversationID = conversationID;
    setup.route = std::move(route.value());
    setup.conversations = m_store;
    setup.mcp = m_mcpManager;
    const QPointer<AIChatService> self(this);
    auto policy = std::make_unique<ChatTurnPolicy>(std::move(setup), *this, std::move(messages),
        std::move(system), TurnSettings::effectiveTemperature(c), m_sentHistory,
        [self](ChatTurnPolicy::SentHistory sent) {
            if (self)
                self->keepHistory(std::move(sent));
        });
    TurnEngine::run(
        std::move(policy), *m_live,
        [self]() -> WebTools * { return self ? self->webToolsService() : nullptr; }, this);
}

// ---- the shown conversation's history, ready before its next turn

void AIChatService::keepHistory(std::shared_ptr<const WireEncoding::EncodedHistory> history)
{
    m_sentHistory = std::move(history);
    ++m_historyGeneration;
}

void AIChatService::prepareHistory()
{
    if (m_live->isBusy())
        return;
    const std::optional<ChatConversation> shown = m_selection->conversation();
    if (!shown || shown->messages.isEmpty())
        return;
    // The form only: no key is read (a keyring lookup would hold every click in the sidebar).
    const AIProviderSpec spec = AIProviderCatalog::provider(shown->provider);
    if (spec.id != shown->provider)
        return;
    const ProviderRoute::Resolved route
        = ProviderRoute::to(spec, QString(), shown->model, ProviderRoute::Kind::chatRound);
    if (!route.ok())
        return;
    const WireEncoding::EncodedHistory::Form form {
        route.value().spec.wire, route.value().useResponses, route.value().spec.isLocal};
    // A later preparation (the user clicked on) or a turn that kept its own history meanwhile
    // knows better; an earlier one ending late must not replace this one.
    const quint64 generation = ++m_historyGeneration;
    QList<WireMessage> history = historyForTurn(shown->messages);
    if (m_sentHistory && m_sentHistory->form == form && m_sentHistory->messages == history)
        return;
    const QPointer<AIChatService> self(this);
    WireEncoding::encodeHistoryAsync(std::move(history), form, m_sentHistory)
        .then([self, generation](std::shared_ptr<const WireEncoding::EncodedHistory> encoded) {
            if (self && self->m_historyGeneration == generation)
                self->m_sentHistory = std::move(encoded);
        });
}
