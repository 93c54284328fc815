#pragma once

#include "models/AIProviderCatalog.h"
#include "platform/KeyResult.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro6/qcoro/qcorotask.h>

#include <optional>

//! Every API key of the application, read and written through the store that the setting
//! `keyStorageBackend` chooses at the moment of each access: exactly "keychain" selects the
//! Secret Service keyring (`KeychainStore`), anything else the sealed key file
//! (`SecureKeyStore::shared()`). Keys are kept trimmed; an empty key is no key.
//!
//! Callers:
//!   reading   `KeyStore::key(KeyStore::providerKeyID(u"openai"))`
//!   saving    `KeyResult r = KeyStore::setKey(text, id);` (show `r.error->text` when it failed);
//!             from a view, `co_await KeyStore::setKeyAsync(text, id)`, which never holds the
//!             window
//!   switching `KeyStore::migrate(u"keychain"_s, KeyStore::allKeyIDs(providers))`
namespace KeyStore {

inline constexpr char16_t keychainBackend[] = u"keychain";
inline constexpr char16_t encryptedBackend[] = u"encrypted";

inline constexpr char16_t imageGenBflKeyID[] = u"imagegen-bfl";
inline constexpr char16_t imageGenStabilityKeyID[] = u"imagegen-stability";

//! "provider-" + the provider id.
QString providerKeyID(QStringView providerID);
//! "webtool-" + a web-search kind ("serpapi", "exa", "firecrawl").
QString webToolKeyID(QStringView kind);
//! Every key id, in the order a switch copies them: the "provider-" ids of `providers` in list
//! order (pass the full list, local entry included), the three web-search keys, the two image
//! generation keys.
QStringList allKeyIDs(const QList<AIProviderSpec> &providers);

//! The stored `keyStorageBackend` text; "encrypted" when missing.
QString currentBackend();
//! Whether a backend name selects the keyring (exactly "keychain").
bool selectsKeychain(QStringView backend);

//! The key stored under `id` in the chosen store, trimmed; nothing when missing or empty (and,
//! for the keyring, when it cannot be reached).
std::optional<QString> key(const QString &id);

//! Stores `key` under `id` in the chosen store. A key that is empty after trimming removes the
//! id, from the other store as well, so an old copy cannot come back with a later switch.
KeyResult setKey(const QString &key, const QString &id);

//! What a save left: the store's answer, and whether a key now reads back under the id
//! (unknown when the store never answered).
struct Saved {
    KeyResult result;
    std::optional<bool> present;
};

//! `setKey` into the store chosen now, then a read back, on a thread of their own: the keyring
//! may wait for its user (a prompt to create or unlock it) or never answer. A key that does not
//! read back as written is a failure too. When the thread has not answered within the keyring's
//! longest wait, the save ends as timed out.
QCoro::Task<Saved> setKeyAsync(QString key, QString id);

//! What a view shows while `setKeyAsync` runs: the keyring may be asking its user for a password.
QString savingSentence();

//! Moves the keys listed in `ids` into the store that `target` selects: every key is copied and
//! read back, the ids the current store does not hold are removed there, and only when all of
//! that worked does `keyStorageBackend` become `target`; the copies in the old store are then
//! removed. On failure the target is put back as it was, the setting is left alone and the
//! reason is returned. A `target` equal to the stored name does nothing; one that selects the
//! same store only changes the setting. A success is worth a note to the user when the old
//! copies could not all be removed: its value is then the sentence that says so, else empty.
Result<QString> migrate(const QString &target, const QStringList &ids);

} // namespace KeyStore
