#include "services/AIChatService.h"

#include "core/AppPaths.h"
#include "core/Saturating.h"
#include "core/TextUtil.h"
#include "services/ConversationSelection.h"
#include "services/ConversationStore.h"

using namespace Qt::StringLiterals;

AIChatService::AIChatService(QObject *parent, const Clock &clock, ConversationSelection *selection)
    : QObject(parent)
    , m_clock(clock)
    , m_store(new ConversationStore(clock, this))
    , m_selection(selection ? selection : new ConversationSelection(this))
    , m_live(new LiveTurn(this))
{
    connect(m_store, &ConversationStore::conversationsChanged, this,
        &AIChatService::conversationsChanged);
    connect(
        m_store, &ConversationStore::conversationsReset, this, &AIChatService::conversationsReset);
    connect(m_store, &ConversationStore::conversationChanged, this,
        &AIChatService::conversationChanged);
    connect(m_store, &ConversationStore::foldersChanged, this, &AIChatService::foldersChanged);
    connect(m_store, &ConversationStore::saved, this, &AIChatService::saved);
    connect(m_store, &ConversationStore::saveFailed, this, &AIChatService::setLastError);
    connect(m_selection, &ConversationSelection::changed, this,
        &AIChatService::selectedConversationIDChanged);
    connect(m_live, &LiveTurn::streamingChanged, this, &AIChatService::isStreamingChanged);
    connect(m_live, &LiveTurn::conversationIDChanged, this,
        &AIChatService::streamingConversationIDChanged);
    connect(m_live, &LiveTurn::textChanged, this, &AIChatService::streamingTextChanged);
    connect(m_live, &LiveTurn::errorChanged, this, &AIChatService::lastErrorChanged);
    connect(
        m_live, &LiveTurn::pendingApprovalChanged, this, &AIChatService::pendingApprovalChanged);
    const auto busyMayChange = [this] {
        if (isBusy() == m_busy)
            return;
        m_busy = isBusy();
        Q_EMIT busyChanged();
    };
    connect(m_live, &LiveTurn::streamingChanged, this, busyMayChange);
    connect(m_live, &LiveTurn::runningChanged, this, busyMayChange);
    const QList<ChatConversation> &loaded = m_store->conversations();
    m_selection->setID(loaded.isEmpty() ? std::nullopt : std::optional<QUuid>(loaded.first().id));
    refreshKeyStatus();
}

AIChatService::~AIChatService()
{
    // A running turn ends at its next check and finds the service gone.
    if (const std::optional<CancelToken> token = m_live->token())
        token->cancel();
    flush();
}

QString AIChatService::appSupportDir()
{
    return AppPaths::dataDir();
}

AIProviderSpec AIChatService::provider(QStringView id)
{
    return AIProviderCatalog::provider(id);
}

bool AIChatService::supportsTemperature(QStringView providerID, QStringView modelID)
{
    return AIProviderCatalog::supportsTemperature(providerID, modelID);
}

void AIChatService::flush()
{
    m_store->flush();
}

quint64 AIChatService::writeCount() const
{
    return m_store->writeCount();
}

// ---- published state

const QList<ChatConversation> &AIChatService::conversations() const
{
    return m_store->conversations();
}

const QList<ChatFolder> &AIChatService::folders() const
{
    return m_store->folders();
}

std::optional<QUuid> AIChatService::selectedConversationID() const
{
    return m_selection->id();
}

void AIChatService::setSelectedConversationID(std::optional<QUuid> id)
{
    m_selection->setID(id);
}

void AIChatService::select(const QUuid &id)
{
    m_selection->setID(id);
}

void AIChatService::setIsStreaming(bool streaming)
{
    m_live->setStreaming(streaming);
}

void AIChatService::setStreamingConversationID(std::optional<QUuid> id)
{
    m_live->setConversationID(id);
}

void AIChatService::setStreamingText(const QString &text)
{
    m_live->setText(text);
}

void AIChatService::setLastError(const QString &error)
{
    m_live->setError(error);
}

void AIChatService::setPendingApproval(std::optional<PendingToolApproval> approval)
{
    m_live->setPendingApproval(std::move(approval));
}

std::optional<ChatConversation> AIChatService::conversation(const QUuid &id) const
{
    return m_store->conversation(id);
}

// ---- conversation operations

ChatConversation AIChatService::newConversation(std::optional<QString> providerID,
    std::optional<QString> modelID, std::optional<QUuid> folderID)
{
    const ChatConversation c
        = m_store->newConversation(std::move(providerID), std::move(modelID), std::move(folderID));
    select(c.id);
    return c;
}

void AIChatService::stopStreaming()
{
    m_live->stop();
}

void AIChatService::deleteConversation(const QUuid &id)
{
    m_store->deleteConversation(id);
    if (m_selection->id() == id) {
        const QList<ChatConversation> &left = m_store->conversations();
        m_selection->setID(left.isEmpty() ? std::nullopt : std::optional<QUuid>(left.first().id));
    }
}

void AIChatService::resetConversation(const QUuid &id)
{
    m_store->resetConversation(id);
}

void AIChatService::renameConversation(const QUuid &id, const QString &title)
{
    m_store->renameConversation(id, title);
}

void AIChatService::toggleFavourite(const QUuid &id)
{
    m_store->toggleFavourite(id);
}

void AIChatService::updateModel(const QString &modelID, const QUuid &conversationID)
{
    m_store->setModel(conversationID, modelID);
}

void AIChatService::updateProvider(const QString &providerID, const QUuid &conversationID)
{
    m_store->setProvider(conversationID, providerID);
}

void AIChatService::updateStyle(ConversationStyle style, const QUuid &conversationID)
{
    m_store->setStyle(conversationID, style);
}

void AIChatService::updateTemperature(
    std::optional<double> temperature, const QUuid &conversationID)
{
    m_store->setTemperature(conversationID, temperature);
}

void AIChatService::updateOccupation(std::optional<QUuid> occupationID, const QUuid &conversationID)
{
    m_store->setOccupation(conversationID, occupationID);
}

void AIChatService::toggleMemory(const QUuid &conversationID)
{
    m_store->toggleMemory(conversationID);
}

void AIChatService::assignAgent(
    const std::optional<AgentDefinition> &agent, const QUuid &conversationID)
{
    m_store->assignAgent(conversationID, agent);
}

void AIChatService::deleteMessage(const QUuid &messageID, const QUuid &conversationID)
{
    m_store->deleteMessage(conversationID, messageID);
}

void AIChatService::toggleLike(const QUuid &messageID, const QUuid &conversationID)
{
    m_store->toggleLike(conversationID, messageID);
}

std::optional<ChatConversation> AIChatService::forkConversation(
    const QUuid &conversationID, const QUuid &messageID)
{
    std::optional<ChatConversation> fork = m_store->forkConversation(conversationID, messageID);
    if (fork)
        select(fork->id);
    return fork;
}

std::optional<ChatConversation> AIChatService::selectedConversation() const
{
    const std::optional<QUuid> id = m_selection->id();
    return id ? conversation(*id) : std::nullopt;
}

double AIChatService::totalUsageCost() const
{
    double total = 0;
    for (const ChatConversation &c : m_store->conversations()) {
        double sum = 0;
        for (const ClaudeChatMessage &m : c.messages)
            sum = Saturating::add(sum, m.cost);
        total = Saturating::add(total, sum);
    }
    return total;
}

AIChatService::TokenTotals AIChatService::totalTokens() const
{
    TokenTotals total;
    for (const ChatConversation &c : m_store->conversations()) {
        for (const ClaudeChatMessage &m : c.messages) {
            total.input = Saturating::add(total.input, m.inputTokens);
            total.output = Saturating::add(total.output, m.outputTokens);
        }
    }
    return total;
}

// ---- folders

std::optional<ChatFolder> AIChatService::addFolder(
    const QString &name, std::optional<QUuid> parentID)
{
    const QString trimmed = TextUtil::trimSpacesAndTabs(name);
    if (trimmed.isEmpty())
        return std::nullopt;
    return m_store->addFolder(trimmed, parentID);
}

QList<ChatFolder> AIChatService::childFolders(std::optional<QUuid> parentID) const
{
    return m_store->childFolders(parentID);
}

void AIChatService::move(const QUuid &conversationID, std::optional<QUuid> folderID)
{
    m_store->move(conversationID, folderID);
}

void AIChatService::renameFolder(const QUuid &folderID, const QString &name)
{
    m_store->renameFolder(folderID, name);
}

void AIChatService::deleteFolder(const QUuid &folderID)
{
    m_store->deleteFolder(folderID);
}
