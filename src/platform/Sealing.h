#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

//! The sealing shared by the encrypted key file and the encrypted memory file: AES-256-GCM with
//! a key bound to this computer (its host id) and to a random salt file.
namespace Sealing {

inline constexpr qsizetype kNonceSize = 12;
inline constexpr qsizetype kTagSize = 16;
inline constexpr qsizetype kKeySize = 32;
inline constexpr qsizetype kSaltSize = 32;

//! Bytes from the system's secure random generator; nothing when it fails.
std::optional<QByteArray> randomBytes(qsizetype count);

//! SHA-256 of the 16 host-id bytes followed by the 32 salt bytes: the 256-bit sealing key.
QByteArray deriveKey(QByteArrayView hostID, QByteArrayView salt);

//! AES-256-GCM without additional data, in the combined form nonce ‖ ciphertext ‖ tag.
//! Nothing when the key or nonce has the wrong size or the cipher fails.
std::optional<QByteArray> seal(QByteArrayView plaintext, QByteArrayView key, QByteArrayView nonce);

//! The plaintext of a combined box; nothing when it is shorter than nonce and tag, or when it
//! does not authenticate under `key` (another computer, another salt, damaged bytes).
std::optional<QByteArray> open(QByteArrayView box, QByteArrayView key);

//! The 32-byte salt at `path`. A missing file is created, private from its first byte, with
//! new random bytes. A file that exists but cannot be read (io) or has another size (parse) is
//! never replaced: things sealed under it would be lost for good.
Result<QByteArray> loadOrCreateSalt(const QString &path);

//! Why the salt at `path` cannot be used (it exists but cannot be read or has another size);
//! empty when it is usable or missing. Nothing is created.
QString saltProblem(const QString &path);

//! What a sealed file of the application-support folder is bound to.
struct Binding {
    QString saltPath;
    std::function<std::optional<QByteArray>()> hostID; //!< 16 bytes, or nothing.
    std::function<std::optional<QByteArray>()> nonce; //!< 12 fresh bytes for each seal.
};

//! `key.salt` in `directory`, the machine id and the secure random generator.
Binding defaultBinding(const QString &directory);

//! The sealing key, built afresh: nothing is ever sealed with a made-up key, so a missing host
//! id (notConfigured) or an unusable salt gives no key and says why.
Result<QByteArray> keyFor(const Binding &binding);

struct FileContents {
    bool exists = false;
    //! The opened plaintext; nothing when the file is missing or cannot be opened (then it
    //! must be kept aside before anything is written over it).
    std::optional<QByteArray> plaintext;
    //! Why no key could be built for an existing file (no host id, an unusable salt): the file
    //! itself may be sound. Empty when the key was there.
    QString keyError;
};

//! Reads and opens the sealed file at `path`. The key is built only for a file that exists.
FileContents readFile(const QString &path, const Binding &binding);

struct Loaded {
    std::optional<QByteArray> plaintext; //!< Nothing when missing or not opened.
    //! The file exists, was not opened and is still where it was: move it aside before
    //! anything is written over it.
    bool keepAsideBeforeWrite = false;
};

//! Reads the sealed file at `path` when its owner starts, telling the user at once
//! (DataFileNotices) of what stops it: an unusable salt or a missing host id leave the file
//! where it is, since it may well be sound; a file that does not open under a good key is
//! damaged and is moved aside.
Loaded loadFile(const QString &path, const Binding &binding);

//! Moves aside a file that opened but whose contents cannot be read, and tells the user. True
//! when it could not be moved and must be moved before the next write.
bool keepAsideDamaged(const QString &path);

//! `plaintext` sealed under the binding's key with a fresh nonce, ready to be written whole; or
//! why not (the key's failure, or io when the random generator or the cipher failed).
Result<QByteArray> sealWith(QByteArrayView plaintext, const Binding &binding);

} // namespace Sealing
