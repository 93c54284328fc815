// The provider keys of the chat service.

#include "services/AIChatService.h"

#include "core/ServiceError.h"
#include "services/chat/LiveTurn.h"
#include "services/keys/KeyStore.h"

using namespace Qt::StringLiterals;

std::optional<QString> AIChatService::apiKey(const QString &providerID)
{
    return KeyStore::key(KeyStore::providerKeyID(providerID));
}

bool AIChatService::hasKey(const QString &providerID) const
{
    if (!AIProviderCatalog::provider(providerID).requiresKey)
        return true;
    return m_keyConfigured.value(providerID, false);
}

void AIChatService::saveAPIKey(const QString &key, const QString &providerID)
{
    const KeyResult result = KeyStore::setKey(key, KeyStore::providerKeyID(providerID));
    const bool present = apiKey(providerID).has_value();
    if (m_keyConfigured.value(providerID) != present || !m_keyConfigured.contains(providerID)) {
        m_keyConfigured.insert(providerID, present);
        Q_EMIT keyConfiguredChanged();
    }
    m_live->setError({});
    // A store that refused the key says why, instead of a silent "no key".
    if (!result)
        m_live->setError(result.error);
}

void AIChatService::refreshKeyStatus()
{
    QMap<QString, bool> status = m_keyConfigured;
    for (const AIProviderSpec &spec : AIProviderCatalog::allProviders())
        status.insert(spec.id, apiKey(spec.id).has_value());
    if (status == m_keyConfigured)
        return;
    m_keyConfigured = std::move(status);
    Q_EMIT keyConfiguredChanged();
}
