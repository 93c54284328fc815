// Sending: the user's message stored and a chat turn started on the engine, and the history
// kept encoded for the next turn.

#include "services/AIChatService.h"

#include "core/TextUtil.h"
#include "models/AIProviderCatalog.h"
#include "services/ChatTurnPolicy.h"
#include "services/chat/LiveTurn.h"
#include "services/chat/ProviderRoute.h"
#include "services/chat/TurnEngine.h"
#include "services/chat/TurnSettings.h"
#include "services/chat/WireEncoding.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"

using namespace Qt::StringLiterals;

namespace {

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

} // namespace

// ---- links

void AIChatService::setLinks(ChatTurnLinks links)
{
    m_links = std::make_shared<const ChatTurnLinks>(std::move(links));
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
    QList<WireMessage> messages = historyForTurn(c.messages);
    if (hiddenSuffix && !hiddenSuffix->isEmpty() && !messages.isEmpty())
        messages.last().content = withHiddenContext(*hiddenSuffix, messages.last().content);

    TurnSetup setup;
    setup.conversationID = conversationID;
    setup.providerID = c.provider;
    setup.model = c.model;
    setup.conversations = m_store;
    setup.mcp = m_links->mcp;
    const QPointer<AIChatService> self(this);
    auto policy
        = std::make_unique<ChatTurnPolicy>(std::move(setup), *this, m_links, std::move(messages),
            TurnSettings::systemPrompt(c, occupations), TurnSettings::effectiveTemperature(c),
            m_sentHistory, [self](ChatTurnPolicy::SentHistory sent) {
                if (self)
                    self->keepHistory(std::move(sent));
            });
    TurnEngine::run(
        std::move(policy), *m_live,
        [links = m_links]() -> WebTools * { return links->webTools ? links->webTools() : nullptr; },
        this);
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
