#include "services/keys/KeyStore.h"

#include "core/CancelToken.h"
#include "core/OwnThread.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "core/UserDefaults.h"
#include "platform/KeychainStore.h"
#include "platform/SecureKeyStore.h"

#include <QMutex>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace KeyStore {

namespace {

QString storeName(bool keychain)
{
    return keychain ? u"the Secret Service keyring"_s : u"the encrypted key file"_s;
}

std::optional<QString> cleaned(const std::optional<QString> &stored)
{
    if (!stored)
        return std::nullopt;
    QString trimmed = TextUtil::trimWhitespaceAndNewlines(*stored);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

//! The key in one store; `error` is set when the store could not be asked.
KeychainStore::Lookup read(bool keychain, const QString &id)
{
    if (!keychain)
        return {SecureKeyStore::shared().key(id), {}};
    KeychainStore::Lookup found = KeychainStore::lookup(id);
    found.key = cleaned(found.key);
    return found;
}

KeyResult write(bool keychain, const QString &key, const QString &id,
    KeychainStore::Wait wait = KeychainStore::Wait::brief,
    const KeychainStore::Abandon &abandon = {})
{
    return keychain ? KeychainStore::set(key, id, wait, abandon)
                    : SecureKeyStore::shared().set(key, id);
}

KeyResult writeIn(bool keychain, const QString &key, const QString &id, KeychainStore::Wait wait,
    const KeychainStore::Abandon &abandon = {})
{
    const KeyResult result = write(keychain, key, id, wait, abandon);
    if (TextUtil::trimWhitespaceAndNewlines(key).isEmpty()) {
        // The other store is not in use: clearing it is tidying, and its failures (a desktop
        // without a keyring, say) are not the user's concern. Migration clears it again anyway.
        if (!keychain)
            (void)KeychainStore::set(QString(), id);
        else if (SecureKeyStore::shared().key(id))
            (void)SecureKeyStore::shared().set(QString(), id);
    }
    return result;
}

} // namespace

QString providerKeyID(QStringView providerID)
{
    return u"provider-"_s + providerID.toString();
}

QString webToolKeyID(QStringView kind)
{
    return u"webtool-"_s + kind.toString();
}

QStringList allKeyIDs(const QList<AIProviderSpec> &providers)
{
    QStringList ids;
    for (const AIProviderSpec &provider : providers)
        ids.append(providerKeyID(provider.id));
    for (const char16_t *kind : {u"serpapi", u"exa", u"firecrawl"})
        ids.append(webToolKeyID(QStringView(kind)));
    ids.append(QString::fromUtf16(imageGenBflKeyID));
    ids.append(QString::fromUtf16(imageGenStabilityKeyID));
    return ids;
}

QString currentBackend()
{
    return UserDefaults::standard().stringValue(SettingsKeys::keyStorageBackend);
}

bool selectsKeychain(QStringView backend)
{
    return backend == QStringView(keychainBackend);
}

std::optional<QString> key(const QString &id)
{
    return cleaned(read(selectsKeychain(currentBackend()), id).key);
}

KeyResult setKey(const QString &key, const QString &id)
{
    return writeIn(selectsKeychain(currentBackend()), key, id, KeychainStore::Wait::brief);
}

QString savingSentence()
{
    return selectsKeychain(currentBackend())
        ? u"Waiting for the Secret Service keyring\u2026 If it asks for a password, answer it "
          "there."_s
        : u"Saving the key\u2026"_s;
}

QCoro::Task<Saved> setKeyAsync(QString key, QString id)
{
    const bool keychain = selectsKeychain(currentBackend());
    // Why the keyring's call is over though it may never return (a cancelled prompt), from the
    // thread that watches it.
    struct GivenUp {
        QMutex mutex;
        QString why;
    };
    auto givenUp = std::make_shared<GivenUp>();
    const CancelToken abandoned;
    // The last resort, for a call that neither returns nor is given up by its watcher.
    const DeadlineToken deadline(abandoned,
        keychain ? KeychainStore::longestWait(KeychainStore::Wait::forPrompt) + 10s
                 : std::chrono::milliseconds(60s));
    QCoro::Task<std::optional<Saved>> saving = OwnThread::run<Saved>(
        [keychain, key, id, givenUp, abandoned] {
            Saved saved;
            saved.result = writeIn(keychain, key, id, KeychainStore::Wait::forPrompt,
                [givenUp, abandoned](const QString &why) {
                    {
                        QMutexLocker lock(&givenUp->mutex);
                        givenUp->why = why;
                    }
                    abandoned.cancel();
                });
            const KeychainStore::Lookup back = read(keychain, id);
            saved.present = back.key.has_value();
            if (saved.result && back.key != cleaned(key))
                saved.result = KeyResult::failure(ServiceError::io(back.error.isEmpty()
                        ? u"The key does not read back from %1 as it was saved."_s.arg(
                            storeName(keychain))
                        : back.error));
            return saved;
        },
        deadline.token());
    const std::optional<Saved> saved = co_await saving;
    if (saved)
        co_return *saved;
    QString why;
    {
        QMutexLocker lock(&givenUp->mutex);
        why = givenUp->why;
    }
    if (why.isEmpty())
        why = keychain ? u"The Secret Service keyring did not answer in time."_s
                       : u"The encrypted key file was not written in time."_s;
    co_return Saved {KeyResult::failure(ServiceError::io(why)), std::nullopt};
}

Result<QString> migrate(const QString &target, const QStringList &ids)
{
    UserDefaults &defaults = UserDefaults::standard();
    const QString current = currentBackend();
    if (target == current)
        return Result<QString>::success({});
    const bool from = selectsKeychain(current);
    const bool to = selectsKeychain(target);
    if (from == to) {
        defaults.setValue(SettingsKeys::keyStorageBackend, target);
        return Result<QString>::success({});
    }
    // Of the kind of what went wrong, told as a whole sentence about the switch.
    const auto notMoved = [&](ServiceError why) {
        why.text = u"The keys were not moved; %1 stays in use. %2"_s.arg(storeName(from), why.text);
        return Result<QString>::failure(std::move(why));
    };

    struct Entry {
        QString id;
        std::optional<QString> key; // in the current store
        std::optional<QString> previous; // in the target, before the switch
        bool written = false;
    };
    QList<Entry> entries;
    for (const QString &id : ids) {
        const KeychainStore::Lookup source = read(from, id);
        if (!source.error.isEmpty())
            return notMoved(ServiceError::io(source.error));
        const KeychainStore::Lookup before = read(to, id);
        if (!before.error.isEmpty())
            return notMoved(ServiceError::io(before.error));
        entries.append({id, source.key, before.key});
    }

    const auto undo = [&] {
        for (const Entry &e : std::as_const(entries)) {
            if (e.written)
                (void)write(to, e.previous.value_or(QString()), e.id);
        }
    };
    for (Entry &e : entries) {
        if (e.key == e.previous)
            continue;
        const KeyResult written = write(to, e.key.value_or(QString()), e.id);
        e.written = true;
        if (!written) {
            undo();
            return notMoved(*written.error);
        }
        const KeychainStore::Lookup back = read(to, e.id);
        if (back.key != e.key) {
            undo();
            return notMoved(ServiceError::io(back.error.isEmpty()
                    ? u"The key \"%1\" read back differently from %2."_s.arg(e.id, storeName(to))
                    : back.error));
        }
    }

    defaults.setValue(SettingsKeys::keyStorageBackend, target);

    QString leftover;
    for (const Entry &e : std::as_const(entries)) {
        if (!e.key)
            continue;
        if (const KeyResult removed = write(from, QString(), e.id); !removed && leftover.isEmpty())
            leftover = removed.error->text;
    }
    if (!leftover.isEmpty())
        return Result<QString>::success(
            u"The keys now live in %1, but their copies could not all be removed from "
            "%2. %3"_s.arg(storeName(to), storeName(from), leftover));
    return Result<QString>::success({});
}

} // namespace KeyStore
