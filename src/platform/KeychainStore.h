#pragma once

#include "platform/KeyResult.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

//! API keys in the desktop's Secret Service keyring (libsecret), one item per key id with the
//! attributes service = `bundleIdentifier` and account = the key id. Calls are synchronous and
//! bounded in time, so a bus or keyring that never answers cannot hold the caller for long.
//! Without a Secret Service nothing is stored anywhere else: reads find nothing and writes fail.
namespace KeychainStore {

//! The application's fixed reverse-domain identifier, the items' `service` attribute.
inline constexpr char16_t bundleIdentifier[] = u"com.tavrine.app";

//! Why a keyring could not say whether it holds a key.
enum class Trouble {
    none,
    unavailable, //!< no Secret Service on this desktop
    locked, //!< the keyring stayed locked: its unlock prompt was dismissed
    notAnswering, //!< no answer in time, or an answer that was an error
};

struct Lookup {
    std::optional<QString> key; //!< The stored text; nothing when missing, empty or unreadable.
    QString error; //!< Set when the keyring could not be asked at all.
    Trouble trouble = Trouble::none;
};

//! The stored key, untrimmed; nothing when there is no item, its text is empty or the keyring
//! cannot be reached.
std::optional<QString> get(const QString &id);

//! How long one operation may wait for the keyring.
enum class Wait {
    brief, //!< a keyring that does not answer soon is taken as not answering
    forPrompt, //!< the desktop may ask its user for the keyring's password meanwhile (to create
               //!< or unlock it): a person's time
};

//! Told, from another thread, why a call is over although it has not returned (see `set`).
using Abandon = std::function<void(const QString &why)>;

//! `get` that also says when the keyring could not be asked (not available, locked, no answer
//! in time), as opposed to holding no such item. With `abandon`, as for `set`.
Lookup lookup(const QString &id, Wait wait = Wait::brief, const Abandon &abandon = {});

//! The sentences `abandon` is told: the prompt was cancelled, or the call never came back.
QString promptCancelledText();
QString timedOutText();

//! Stores the key trimmed of white space and line breaks, replacing the item in place (a
//! failure leaves the previous key); a key that is empty after trimming removes the item.
//! The keyring library never returns from a call whose password prompt ended dismissed: with
//! `abandon`, the caller hears of that at once (the prompt was cancelled), or of a call still
//! not back a moment after its time ran out, and can stop waiting for it.
KeyResult set(
    const QString &key, const QString &id, Wait wait = Wait::brief, const Abandon &abandon = {});

//! The longest a `set` with `wait` can take before it gives up.
std::chrono::milliseconds longestWait(Wait wait);

//! The `service` attribute in use: `bundleIdentifier`, unless a test chose another.
QString serviceName();

//! Tests only: another `service` attribute, so tests never touch the user's own items (empty
//! restores `bundleIdentifier`).
void setServiceNameForTesting(const QString &service);
//! Tests only: the bounds on reaching the keyring and on one whole operation (brief, and one
//! that may wait for a prompt; none given keeps its bound).
void setTimeoutsForTesting(std::chrono::milliseconds connect, std::chrono::milliseconds operation,
    std::optional<std::chrono::milliseconds> forPrompt = std::nullopt);

} // namespace KeychainStore
