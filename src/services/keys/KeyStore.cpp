/*
 * Keeps the service keys in one of two stores, the Secret Service keyring or an encrypted file,
 * whichever the setting names. The file is read directly, while keyring answers are gathered by a
 * background job into one shared Book, where known() looks them up and fetch() waits for them.
 * Calls that wait for an unlock prompt run as keyring() jobs under a time limit, after which the
 * caller goes on and the job is left behind. A switch of stores copies and checks the keys,
 * changes the setting, forgets the old answers and only then removes the old copies.
 */
#include "services/keys/KeyStore.h"

#include "core/CancelToken.h"
#include "core/OwnThread.h"
#include "core/SerialThreads.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "core/UserDefaults.h"
#include "platform/KeychainStore.h"
#include "platform/SecureKeyStore.h"

#include <QMap>
#include <QMutex>

#include <qcoro6/qcoro/qcorosignal.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace KeyStore {

namespace {

QString storeName(bool keychain)
{
    return keychain ? u"the Secret Service keyring"_s : u"the encrypted key file"_s;
}

// A stored text of nothing but blanks counts as no key, so callers need to test for nullopt only.
// " abc " becomes "abc".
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
KeychainStore::Lookup read(bool keychain, const QString &id,
    KeychainStore::Wait wait = KeychainStore::Wait::brief,
    const KeychainStore::Abandon &abandon = {})
{
    if (!keychain)
        return {SecureKeyStore::shared().key(id), {}};
    KeychainStore::Lookup found = KeychainStore::lookup(id, wait, abandon);
    found.key = cleaned(found.key);
    return found;
}

//! Why the keyring's call is over though it may never return (a cancelled prompt), as told by
//! the thread that watches it, and the token that stops waiting for it.
struct GivenUp {
    QMutex mutex;
    QString why;
    CancelToken abandoned;

    KeychainStore::Abandon teller()
    {
        // Captures the bare `this`, so whoever passes the function on must keep the object alive;
        // the jobs do so by holding the shared pointer.
        return [this](const QString &text) {
            {
                // The reason is stored before the token is cancelled, so whoever wakes from the
                // token finds it in said(). The lock ends first because QMutex is not recursive,
                // and a listener run by cancel() could call said() itself.
                QMutexLocker lock(&mutex);
                why = text;
            }
            abandoned.cancel();
        };
    }
    QString said()
    {
        QMutexLocker lock(&mutex);
        return why;
    }
};

//! The longest the GUI waits for one job of the keyring, prompts included: past it the job is
//! left to its thread.
std::chrono::milliseconds jobLimit()
{
    return KeychainStore::longestWait(KeychainStore::Wait::forPrompt) + 10s;
}

SerialThreads &keyring()
{
    static SerialThreads *owner = new SerialThreads;
    return *owner;
}

KeyRead::State stateOf(KeychainStore::Trouble trouble, bool present)
{
    switch (trouble) {
    case KeychainStore::Trouble::locked:
        return KeyRead::State::locked;
    case KeychainStore::Trouble::notAnswering:
        return KeyRead::State::notAnswering;
    // A keyring that is unavailable is treated like one that answered: with no key found the state
    // is `none`, so callers report a missing key rather than a locked keyring.
    case KeychainStore::Trouble::unavailable:
    case KeychainStore::Trouble::none:
        break;
    }
    return present ? KeyRead::State::found : KeyRead::State::none;
}

//! What the GUI knows of the keyring's keys: the answers of its last read.
struct Book {
    QMap<QString, KeyRead> reads;
    bool reading = false;
    //! Bumped when the store choice changes: a read of the other choice is dropped.
    int generation = 0;
    int saves = 0;
};

Book &book()
{
    static Book *b = new Book;
    return *b;
}

// Asks the keyring for all ids in one job and enters the answers in the Book. The job may outlive
// the wait, so it owns a copy of the ids and shares `givenUp`; the Book is touched only after the
// co_await, never inside the job.
QCoro::Task<> readKeyring(int generation)
{
    const QStringList ids = allKeyIDs(AIProviderCatalog::allProviders());
    auto givenUp = std::make_shared<GivenUp>();
    const DeadlineToken deadline(givenUp->abandoned, jobLimit());
    using Answers = QMap<QString, KeychainStore::Lookup>;
    auto reading = keyring().run<Answers>(
        [ids, givenUp] {
            Answers answers;
            for (const QString &id : ids) {
                const KeychainStore::Lookup found
                    = read(true, id, KeychainStore::Wait::forPrompt, givenUp->teller());
                answers.insert(id, found);
                // With ids A, B and C, where A was read and B is locked, A keeps its answer while
                // B and C both get B's, so each id has an entry.
                if (found.trouble == KeychainStore::Trouble::locked
                    || found.trouble == KeychainStore::Trouble::notAnswering) {
                    // One unlock prompt at a time is enough: the others would ask the same.
                    for (const QString &rest : ids)
                        answers.insert(rest, answers.value(rest, found));
                    break;
                }
            }
            return answers;
        },
        deadline.token());
    const std::optional<Answers> answers = co_await reading;
    Book &b = book();
    // The store choice changed in between. `reading` is left alone here: forget() has cleared it
    // already, and by now it may belong to a newer read.
    if (b.generation != generation)
        co_return;
    b.reading = false;
    const QString why = givenUp->said();
    for (const QString &id : ids) {
        KeyRead r;
        if (answers) {
            const KeychainStore::Lookup &found = answers->value(id);
            r.key = found.key;
            r.state = stateOf(found.trouble, found.key.has_value());
            if (r.unknown())
                r.why = found.error;
        } else {
            // There are no answers at all: the wait was given up or ran out. A cancelled prompt
            // means the keyring is still locked; any other reason, or none, counts as not
            // answering.
            r.state = why == KeychainStore::promptCancelledText() ? KeyRead::State::locked
                                                                  : KeyRead::State::notAnswering;
            r.why = why.isEmpty() ? KeychainStore::timedOutText() : why;
        }
        b.reads.insert(id, r);
    }
    Q_EMIT events()->changed();
}

//! After a switch: the keyring's answers are of the other choice.
void forget()
{
    Book &b = book();
    // The new number makes a read that is still running drop its answers, and clearing `reading`
    // lets the next known() start one for the new choice at once. No signal is sent from here.
    ++b.generation;
    b.reading = false;
    b.reads.clear();
}

//! Clears an id from the keyring while the file store is in use, without waiting for it.
QCoro::Task<> tidyKeyring(QString id)
{
    const DeadlineToken deadline(CancelToken(), jobLimit());
    auto clearing = keyring().run<KeyResult>(
        [id] { return KeychainStore::set(QString(), id); }, deadline.token());
    (void)co_await clearing;
}

// An empty `key` removes the entry in either store; clearing a key, undoing a copy and removing
// old copies all rely on that.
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

// The id is the name a key is stored under: "openai" gives "provider-openai". With a changed
// prefix the keys already stored would no longer be found.
QString providerKeyID(QStringView providerID)
{
    return u"provider-"_s + providerID.toString();
}

QString webToolKeyID(QStringView kind)
{
    return u"webtool-"_s + kind.toString();
}

// These are the ids readKeyring() asks for. A kind of key not listed here gets no entry in the
// Book from a read, and known() would go on answering `waiting` for it while the keyring is in
// use.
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

Events *events()
{
    static Events *e = new Events;
    return e;
}

KeyRead known(const QString &id)
{
    if (!selectsKeychain(currentBackend())) {
        std::optional<QString> k = SecureKeyStore::shared().key(id);
        // Braced initialisers are evaluated from left to right, so `k` is tested before it is
        // moved from.
        return {k ? KeyRead::State::found : KeyRead::State::none, std::move(k), {}};
    }
    const Book &b = book();
    if (const auto it = b.reads.constFind(id); it != b.reads.cend())
        return *it;
    if (!b.reading)
        refresh();
    return {KeyRead::State::waiting, std::nullopt, {}};
}

void refresh()
{
    Book &b = book();
    if (!selectsKeychain(currentBackend()) || b.reading)
        return;
    // Set before the read starts and before the signal goes out, since a listener that calls
    // known() for an id without an entry would otherwise start a second read.
    b.reading = true;
    for (auto it = b.reads.begin(); it != b.reads.end(); ++it)
        *it = {KeyRead::State::waiting, std::nullopt, {}};
    QCoro::Task<> reading = readKeyring(b.generation);
    Q_UNUSED(reading); // runs on by itself; `book().reading` follows it
    Q_EMIT events()->changed();
}

// Waits until no read is running or `cancel` is set. Cancelling emits changed() just to wake the
// loop, which has to look again each time because the signal also comes when a read starts or a
// key is saved. The callback is tied to the local object, which lives as long as the coroutine.
QCoro::Task<> settled(CancelToken cancel)
{
    QObject subscription;
    cancel.onCancel(&subscription, [] { Q_EMIT events()->changed(); });
    while (book().reading && !cancel.isCancelled())
        co_await qCoro(events(), &Events::changed);
}

// `found` and `none` are returned at once. After a locked or silent keyring a new read is begun,
// so a repeated request asks again, while a read already under way is simply joined. If `cancel`
// ends the wait first, the answer can still be `waiting`.
QCoro::Task<KeyRead> fetch(QString id, CancelToken cancel)
{
    const KeyRead first = known(id);
    if (first.state == KeyRead::State::found || first.state == KeyRead::State::none)
        co_return first;
    if (first.state != KeyRead::State::waiting)
        refresh();
    auto waiting = settled(cancel);
    co_await waiting;
    co_return known(id);
}

QString unknownSentence(const KeyRead &read)
{
    switch (read.state) {
    case KeyRead::State::waiting:
        return waitingSentence();
    case KeyRead::State::locked:
        return u"The Secret Service keyring is locked. Unlock it and try again, or keep the keys "
               "in the encrypted local file (Settings \u2192 Providers)."_s;
    case KeyRead::State::notAnswering:
        return u"The Secret Service keyring is not answering. Try again once it runs, or keep "
               "the keys in the encrypted local file (Settings \u2192 Providers)."_s;
    case KeyRead::State::found:
    case KeyRead::State::none:
        break;
    }
    return {};
}

QString waitingSentence()
{
    return u"Waiting for the Secret Service keyring\u2026 If it asks for a password, answer it "
           "there."_s;
}

QString turnWaitingSentence()
{
    return u"Waiting for the Secret Service keyring\u2026"_s;
}

int savesWaiting()
{
    return book().saves;
}

KeyResult setKey(const QString &key, const QString &id)
{
    return writeIn(selectsKeychain(currentBackend()), key, id, KeychainStore::Wait::brief);
}

QString savingSentence()
{
    return selectsKeychain(currentBackend()) ? waitingSentence() : u"Saving the key\u2026"_s;
}

namespace {

QCoro::Task<Saved> save(QString key, QString id)
{
    const bool keychain = selectsKeychain(currentBackend());
    // Compared again after the wait: when the store was switched meanwhile, the Book belongs to
    // the other choice and this key is not entered.
    const int generation = book().generation;
    auto givenUp = std::make_shared<GivenUp>();
    // The last resort, for a call that neither returns nor is given up by its watcher.
    const DeadlineToken deadline(
        givenUp->abandoned, keychain ? jobLimit() : std::chrono::milliseconds(60s));
    std::function<Saved()> work = [keychain, key, id, givenUp] {
        Saved saved;
        saved.result = keychain
            ? writeIn(true, key, id, KeychainStore::Wait::forPrompt, givenUp->teller())
            : write(false, key, id);
        const KeychainStore::Lookup back = read(keychain, id);
        saved.present = back.key.has_value();
        // Compared in cleaned form, so " abc " is expected back as "abc" and a cleared key as
        // nothing at all.
        if (saved.result && back.key != cleaned(key))
            saved.result = KeyResult::failure(ServiceError::io(back.error.isEmpty()
                    ? u"The key does not read back from %1 as it was saved."_s.arg(
                        storeName(keychain))
                    : back.error));
        return saved;
    };
    // The file store never waits behind the keyring.
    QCoro::Task<std::optional<Saved>> saving = keychain
        ? keyring().run<Saved>(std::move(work), deadline.token())
        : OwnThread::run<Saved>(std::move(work), deadline.token());
    const std::optional<Saved> saved = co_await saving;
    // The job uses write() and not writeIn() for the file store, because writeIn() would also
    // clear the keyring and make the save wait for it. That part starts here and is not awaited.
    if (!keychain && TextUtil::trimWhitespaceAndNewlines(key).isEmpty()) {
        QCoro::Task<> tidying = tidyKeyring(id);
        Q_UNUSED(tidying); // runs on by itself
    }
    if (saved) {
        if (keychain && generation == book().generation && saved->present) {
            book().reads.insert(id,
                {*saved->present ? KeyRead::State::found : KeyRead::State::none,
                    *saved->present ? cleaned(key) : std::nullopt, {}});
            Q_EMIT events()->changed();
        }
        co_return *saved;
    }
    // No result came in time. The job may still finish on its thread, so whether the key is stored
    // stays open and `present` is left empty.
    QString why = givenUp->said();
    if (why.isEmpty())
        why = keychain ? KeychainStore::timedOutText()
                       : u"The encrypted key file was not written in time."_s;
    co_return Saved {KeyResult::failure(ServiceError::io(why)), std::nullopt};
}

} // namespace

QCoro::Task<Saved> setKeyAsync(QString key, QString id)
{
    ++book().saves;
    Q_EMIT events()->savesChanged();
    QCoro::Task<Saved> saving = save(std::move(key), std::move(id));
    Saved saved = co_await saving;
    --book().saves;
    Q_EMIT events()->savesChanged();
    co_return saved;
}

namespace {

struct Entry {
    QString id;
    std::optional<QString> key; // in the current store
    std::optional<QString> previous; // in the target, before the switch
    // Set once a write was tried, even a failed one, as that may have changed the store all the
    // same; undo() restores only these entries.
    bool written = false;
};

//! A switch's copies, before the setting changes.
struct Copied {
    bool from = false;
    bool to = false;
    QList<Entry> entries;
};

//! Of the kind of what went wrong, told as a whole sentence about the switch.
ServiceError notMoved(bool from, ServiceError why)
{
    why.text = u"The keys were not moved; %1 stays in use. %2"_s.arg(storeName(from), why.text);
    return why;
}

//! Every key copied into the target store and read back there; on failure the target is put
//! back as it was. Blocks on the keyring.
Result<Copied, ServiceError> copyAll(bool from, bool to, const QStringList &ids,
    KeychainStore::Wait wait = KeychainStore::Wait::brief,
    const KeychainStore::Abandon &abandon = {})
{
    Copied copied {from, to, {}};
    QList<Entry> &entries = copied.entries;
    // Both stores are read completely before the first write, so an error in this loop returns
    // with the target untouched.
    for (const QString &id : ids) {
        const KeychainStore::Lookup source = read(from, id, wait, abandon);
        if (!source.error.isEmpty())
            return Result<Copied, ServiceError>::failure(
                notMoved(from, ServiceError::io(source.error)));
        const KeychainStore::Lookup before = read(to, id, wait, abandon);
        if (!before.error.isEmpty())
            return Result<Copied, ServiceError>::failure(
                notMoved(from, ServiceError::io(before.error)));
        entries.append({id, source.key, before.key});
    }

    // Puts back `previous`, or clears the entry where there was none. Results are ignored here;
    // the error that led to the undo is the one reported.
    const auto undo = [&] {
        for (const Entry &e : std::as_const(entries)) {
            if (e.written)
                (void)write(to, e.previous.value_or(QString()), e.id);
        }
    };
    for (Entry &e : entries) {
        // Equal keys, including none on both sides, need no write. A key that only the target has
        // is overwritten with an empty one, so for these ids the target ends up with just what the
        // source holds.
        if (e.key == e.previous)
            continue;
        const KeyResult written = write(to, e.key.value_or(QString()), e.id, wait, abandon);
        e.written = true;
        if (!written) {
            undo();
            return Result<Copied, ServiceError>::failure(notMoved(from, *written.error));
        }
        const KeychainStore::Lookup back = read(to, e.id, wait, abandon);
        if (back.key != e.key) {
            undo();
            return Result<Copied, ServiceError>::failure(notMoved(from,
                ServiceError::io(back.error.isEmpty()
                        ? u"The key \"%1\" read back differently from %2."_s.arg(
                            e.id, storeName(to))
                        : back.error)));
        }
    }
    return Result<Copied, ServiceError>::success(std::move(copied));
}

//! Once the setting names the target: the old copies go. A sentence for the user when some
//! stay. Blocks on the keyring.
QString removeOld(const Copied &copied)
{
    QString leftover;
    for (const Entry &e : std::as_const(copied.entries)) {
        if (!e.key)
            continue;
        if (const KeyResult removed = write(copied.from, QString(), e.id);
            !removed && leftover.isEmpty())
            leftover = removed.error->text;
    }
    if (leftover.isEmpty())
        return {};
    return u"The keys now live in %1, but their copies could not all be removed from "
           "%2. %3"_s.arg(storeName(copied.to), storeName(copied.from), leftover);
}

//! Whether a switch to `target` has keys to move; when not, the setting is switched already.
bool movesKeys(const QString &target)
{
    const QString current = currentBackend();
    if (target == current)
        return false;
    // Any name but the keyring's selects the file, so two different names can mean the same store;
    // the keys are then in place already.
    if (selectsKeychain(current) == selectsKeychain(target)) {
        UserDefaults::standard().setValue(SettingsKeys::keyStorageBackend, target);
        return false;
    }
    return true;
}

} // namespace

Result<QString> migrate(const QString &target, const QStringList &ids)
{
    UserDefaults &defaults = UserDefaults::standard();
    if (!movesKeys(target))
        return Result<QString>::success({});
    const bool from = selectsKeychain(currentBackend());
    const bool to = selectsKeychain(target);
    // Until setValue() the old store is complete and in use, and from then on the new one is, so
    // stopping between steps leaves the setting naming a store that has the keys. Removing the old
    // copies earlier would break this.
    Result<Copied, ServiceError> copied = copyAll(from, to, ids);
    if (!copied.ok())
        return Result<QString>::failure(*copied.error);
    defaults.setValue(SettingsKeys::keyStorageBackend, target);
    forget();
    return Result<QString>::success(removeOld(copied.value()));
}

QString movingSentence(const QString &target)
{
    return selectsKeychain(target)
        ? u"Moving the keys to the Secret Service keyring\u2026 If it asks for a password, "
          "answer it there."_s
        : u"Moving the keys to the encrypted local file\u2026 If the keyring asks for a "
          "password, answer it there."_s;
}

QCoro::Task<Result<QString>> migrateAsync(QString target, QStringList ids, CancelToken cancel)
{
    UserDefaults &defaults = UserDefaults::standard();
    if (!movesKeys(target))
        co_return Result<QString>::success({});
    const QString current = currentBackend();
    const bool from = selectsKeychain(current);
    const bool to = selectsKeychain(target);
    auto givenUp = std::make_shared<GivenUp>();
    QObject subscription;
    // Passes the caller's cancel on to the token that the keyring's watcher cancels too and the
    // deadline is built on, so one wait ends for any of the three.
    cancel.onCancel(&subscription, [givenUp] { givenUp->abandoned.cancel(); });
    const DeadlineToken deadline(givenUp->abandoned, jobLimit());
    auto copying = keyring().run<Result<Copied, ServiceError>>(
        [from, to, ids, givenUp] {
            return copyAll(from, to, ids, KeychainStore::Wait::forPrompt, givenUp->teller());
        },
        deadline.token());
    std::optional<Result<Copied, ServiceError>> copied = co_await copying;
    // The wait ended without a result. The setting is untouched, so the old store stays in use
    // whatever the job still does on its thread.
    if (!copied) {
        if (cancel.isCancelled())
            co_return Result<QString>::failure(ServiceError::cancelled(
                u"The switch was cancelled; %1 stays in use."_s.arg(storeName(from))));
        const QString why = givenUp->said();
        co_return Result<QString>::failure(
            notMoved(from, ServiceError::io(why.isEmpty() ? KeychainStore::timedOutText() : why)));
    }
    if (!copied->ok())
        co_return Result<QString>::failure(*copied->error);
    // A switch the user cancelled after the copies were made keeps the old store as well.
    if (cancel.isCancelled() || currentBackend() != current)
        co_return Result<QString>::failure(ServiceError::cancelled(
            u"The switch was cancelled; %1 stays in use."_s.arg(storeName(from))));
    defaults.setValue(SettingsKeys::keyStorageBackend, target);
    forget();
    // forget() is silent, so this signal is what wakes the waiters in settled() and lets listeners
    // ask for the new store's keys.
    Q_EMIT events()->changed();
    // The switch is done by now, so the removal gets a token of its own and `cancel` no longer
    // reaches it.
    const DeadlineToken removing(CancelToken(), jobLimit());
    auto removal = keyring().run<QString>(
        [c = std::move(copied->value())] { return removeOld(c); }, removing.token());
    const std::optional<QString> note = co_await removal;
    co_return Result<QString>::success(note.value_or(QString()));
}

} // namespace KeyStore
