// The provider keys of the chat service.

#include "services/AIChatService.h"

#include "core/ServiceError.h"
#include "services/chat/LiveTurn.h"
#include "services/keys/KeyStore.h"

using namespace Qt::StringLiterals;

// Answers whether a provider can be asked and with which key, and saves new keys. Key values come
// from KeyStore, while m_keyConfigured keeps a yes or no per provider, which is what hasKey reads.
// Saving a key and followKeyStore bring that map up to date, and keyConfiguredChanged goes out
// after the map has changed.
std::optional<QString> AIChatService::apiKey(const QString &providerID)
{
    return KeyStore::known(KeyStore::providerKeyID(providerID)).key;
}

KeyStore::KeyRead AIChatService::keyRead(const QString &providerID) const
{
    if (!AIProviderCatalog::provider(providerID).requiresKey)
        return {KeyStore::KeyRead::State::found, std::nullopt, {}};
    return KeyStore::known(KeyStore::providerKeyID(providerID));
}

// A key whose read is still waiting counts as sendable, where hasKey alone could say no.
bool AIChatService::canSend(const QString &providerID) const
{
    return hasKey(providerID)
        || KeyStore::known(KeyStore::providerKeyID(providerID)).state
        == KeyStore::KeyRead::State::waiting;
}

bool AIChatService::hasKey(const QString &providerID) const
{
    if (!AIProviderCatalog::provider(providerID).requiresKey)
        return true;
    return m_keyConfigured.value(providerID, false);
}

KeyResult AIChatService::saveAPIKey(const QString &key, const QString &providerID)
{
    const KeyResult result = KeyStore::setKey(key, KeyStore::providerKeyID(providerID));
    // Presence is read back from the store, not taken from result, so a failed save that leaves an
    // earlier key in place still counts as configured.
    setKeyStatus(providerID, KeyStore::key(KeyStore::providerKeyID(providerID)).has_value());
    m_live->setError({});
    return result;
}

QCoro::Task<KeyResult> AIChatService::saveAPIKeyAsync(QString key, QString providerID)
{
    // The service may be destroyed during the wait, so members are touched afterwards only if this
    // pointer still holds.
    QPointer<AIChatService> self(this);
    // A turn that failed while the key was being saved keeps its line.
    const QString lineBefore = m_live->error();
    QCoro::Task<KeyStore::Saved> saving
        = KeyStore::setKeyAsync(std::move(key), KeyStore::providerKeyID(providerID));
    const KeyStore::Saved saved = co_await saving;
    if (!self)
        co_return saved.result;
    if (saved.present)
        setKeyStatus(providerID, *saved.present);
    if (m_live->error() == lineBefore)
        m_live->setError({});
    co_return saved.result;
}

void AIChatService::setKeyStatus(const QString &providerID, bool present)
{
    // value() gives false for an unknown provider, so a first "false" would look unchanged; the
    // contains test gets it recorded and signalled.
    if (m_keyConfigured.value(providerID) != present || !m_keyConfigured.contains(providerID)) {
        m_keyConfigured.insert(providerID, present);
        Q_EMIT keyConfiguredChanged();
    }
}

void AIChatService::refreshKeyStatus()
{
    KeyStore::refresh();
    followKeyStore();
}

void AIChatService::followKeyStore()
{
    // Starting from a copy keeps entries outside the catalog, and many changes end in one signal.
    QMap<QString, bool> status = m_keyConfigured;
    for (const AIProviderSpec &spec : AIProviderCatalog::allProviders())
        status.insert(spec.id, apiKey(spec.id).has_value());
    if (status == m_keyConfigured)
        return;
    m_keyConfigured = std::move(status);
    Q_EMIT keyConfiguredChanged();
}
