#include "services/AIChatService.h"

#include "services/ChatTurnPolicy.h"
#include "services/chat/LiveTurn.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"

using namespace Qt::StringLiterals;

AIChatService::AIChatService(
    ConversationStore &store, ConversationSelection &selection, LiveTurn &live, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_selection(&selection)
    , m_live(&live)
    , m_links(std::make_shared<const ChatTurnLinks>())
{
    // Also when the keyring's state changes without a change of any key (locked, waiting).
    connect(KeyStore::events(), &KeyStore::Events::changed, this, [this] {
        followKeyStore();
        Q_EMIT keyConfiguredChanged();
    });
    refreshKeyStatus();
    connect(m_selection, &ConversationSelection::changed, this, &AIChatService::prepareHistory);
    prepareHistory();
}

AIChatService::~AIChatService()
{
    // A running turn ends at its next check and finds the service gone.
    if (m_live->owner() == this) {
        if (const std::optional<CancelToken> token = m_live->token())
            token->cancel();
    }
}

void AIChatService::stopStreaming()
{
    m_live->stop();
}

bool AIChatService::isBusy() const
{
    return m_live->isBusy();
}
