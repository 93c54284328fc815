#pragma once

#include "core/CancelToken.h"
#include "models/AIProviderCatalog.h"
#include "platform/KeyResult.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro6/qcoro/qcorotask.h>

#include <optional>

//! Every API key of the application, read and written through the store that the setting
//! `keyStorageBackend` chooses at the moment of each access: exactly "keychain" selects the
//! Secret Service keyring (`KeychainStore`), anything else the sealed key file
//! (`SecureKeyStore::shared()`). Keys are kept trimmed; an empty key is no key.
//!
//! The keyring may prompt its user, take its time or never answer, so on the GUI thread it is
//! never called: one owner runs every keyring call in order on threads of its own (`keyring()`),
//! and the GUI sees its answers as values. The file store answers at once.
//!
//! Callers on the GUI thread:
//!   reading   `KeyStore::known(KeyStore::providerKeyID(u"openai"))`: found, none, or why the
//!             keyring cannot tell yet (waiting, locked, not answering); `refresh()` asks again
//!             and `events()` says when answers come
//!   saving    `co_await KeyStore::setKeyAsync(text, id)`
//!   switching `co_await KeyStore::migrateAsync(u"keychain"_s, KeyStore::allKeyIDs(providers))`
//! The blocking `key`, `setKey` and `migrate` are for other threads (and tests).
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
//! for the keyring, when it cannot be reached). Blocks on the keyring.
std::optional<QString> key(const QString &id);

//! What the GUI knows of one key. Waiting, locked and not answering are no answer about the key:
//! never "no key".
struct KeyRead {
    enum class State {
        found,
        none,
        waiting, //!< the keyring has not answered yet (it may be showing its unlock prompt)
        locked, //!< the keyring stayed locked (its unlock prompt was dismissed)
        notAnswering, //!< the keyring did not answer in time
    };
    State state = State::none;
    std::optional<QString> key;
    //! For locked and not answering: the keyring's own account of it.
    QString why;

    bool unknown() const { return state != State::found && state != State::none; }
};

//! GUI thread. The key under `id` as far as is known now, never waiting: the file store answers
//! itself; the keyring's answer is the last read of it (all keys are read together), and
//! waiting while the first read runs (which this starts when none has).
KeyRead known(const QString &id);
//! GUI thread. Reads every key of the keyring again on its owner, unless a read runs already;
//! `events()->changed` once it answered. Nothing with the file store.
void refresh();
//! GUI thread. Over once no read of the keyring runs (at once when none does), or `cancel`
//! came.
QCoro::Task<> settled(CancelToken cancel = {});
//! GUI thread. The key as a request needs it: a read still running is waited for, and a keyring
//! that was locked or silent is asked once more (its unlock prompt comes back) first.
QCoro::Task<KeyRead> fetch(QString id, CancelToken cancel = {});
//! How a key that is not known is told to the user: the keyring is locked or does not answer,
//! and what to do about it. Empty for found and none.
QString unknownSentence(const KeyRead &read);
//! "Waiting for the keyring…" while a read runs.
QString waitingSentence();
//! The same, short, for a turn that waits for its key.
QString turnWaitingSentence();

//! What the GUI hears from the key store.
class Events : public QObject {
    Q_OBJECT
Q_SIGNALS:
    //! Answers came from the keyring (keys may now be found, or told as locked), or the store
    //! choice changed.
    void changed();
    //! A save started or ended (see `savesWaiting`).
    void savesChanged();
};
Events *events();
//! Saves started with `setKeyAsync` that have not ended yet.
int savesWaiting();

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

//! `migrate`, run by the keyring's owner off the GUI thread. The setting is switched on the GUI
//! thread once the copies read back. `cancel` (the user, or a keyring that never answers) ends
//! the wait with the old store in use.
QCoro::Task<Result<QString>> migrateAsync(QString target, QStringList ids, CancelToken cancel = {});
//! What a view shows while `migrateAsync` runs.
QString movingSentence(const QString &target);

} // namespace KeyStore
