/*
 * Encrypts data with AES-256-GCM under a key hashed from the machine id and a stored salt. For
 * writing, sealWith asks keyFor for the key, draws a nonce and calls seal; for reading, readFile
 * takes the same key to open, and loadFile decides what the user is told and whether the old file
 * must be kept aside before the next write. A sealed box is the nonce, the ciphertext and the tag,
 * in that order and without a header. The host id and the nonce come through functions in the
 * Binding, so a caller can supply others.
 */
#include "platform/Sealing.h"

#include "core/AtomicFile.h"
#include "core/DataFileNotices.h"
#include "platform/HostIdentity.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QMutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace Sealing {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

} // namespace

// A count of zero gives an empty array without asking the generator; nothing is returned only when
// the generator fails.
std::optional<QByteArray> randomBytes(qsizetype count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(bytes(out), int(count)) != 1)
        return std::nullopt;
    return out;
}

// The order of the two parts and the hash belong to the file format: changing either makes
// existing files impossible to open. The parts need no separator because keyFor admits only a host
// id of 16 bytes. SHA-256 yields the 32 bytes that AES-256 takes.
QByteArray deriveKey(QByteArrayView hostID, QByteArrayView salt)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(hostID);
    hash.addData(salt);
    return hash.result();
}

// The caller must bring a fresh nonce for each call: GCM loses its protection when a nonce is used
// twice with one key, and that cannot be noticed here.
std::optional<QByteArray> seal(QByteArrayView plaintext, QByteArrayView key, QByteArrayView nonce)
{
    if (key.size() != kKeySize || nonce.size() != kNonceSize)
        return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    QByteArray out(kNonceSize + plaintext.size() + kTagSize, Qt::Uninitialized);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    unsigned char *cipher = bytes(out) + kNonceSize;
    int written = 0;
    int final = 0;
    // The order matters: the cipher is chosen first without a key, because the nonce length has to
    // be set before the nonce is given, and the tag can be fetched only after the final step. GCM
    // adds no padding, so the ciphertext is exactly as long as the plaintext and the tag goes
    // right behind it.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_EncryptUpdate(ctx.get(), cipher, &written, bytes(plaintext), int(plaintext.size()))
            != 1
        || EVP_EncryptFinal_ex(ctx.get(), cipher + written, &final) != 1
        || written + final != plaintext.size()
        || EVP_CIPHER_CTX_ctrl(
               ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), cipher + plaintext.size())
            != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> open(QByteArrayView box, QByteArrayView key)
{
    if (key.size() != kKeySize || box.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const QByteArrayView nonce = box.first(kNonceSize);
    const QByteArrayView cipher = box.sliced(kNonceSize, box.size() - kNonceSize - kTagSize);
    // Copied because the OpenSSL control call takes a pointer to writable data, while the box is
    // only a view.
    QByteArray tag = box.last(kTagSize).toByteArray();
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    QByteArray plain(cipher.size(), Qt::Uninitialized);
    int written = 0;
    int final = 0;
    // The tag must be set before the final step, which is where it is checked. With a wrong key or
    // a changed byte that step fails, and the bytes already decrypted are dropped instead of
    // returned.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(ctx.get(), bytes(plain), &written, bytes(cipher), int(cipher.size()))
            != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &final) != 1)
        return std::nullopt;
    plain.truncate(written + final);
    return plain;
}

namespace {

//! The stored salt, or nothing when missing; why when it cannot be used.
Result<std::optional<QByteArray>> readSalt(const QString &path, bool *exists)
{
    using Read = Result<std::optional<QByteArray>>;
    const QString name = QFileInfo(path).fileName();
    const std::optional<QByteArray> stored = AtomicFile::read(path, exists);
    if (stored && stored->size() == kSaltSize)
        return Read::success(*stored);
    if (stored)
        return Read::failure(
            ServiceError::parse(u"%1 holds %2 bytes instead of %3; it was left as it is."_s.arg(
                name, QString::number(stored->size()), QString::number(kSaltSize))));
    // The file is there but gave no bytes. Treating it as missing would let loadOrCreateSalt write
    // a new salt over it, so it is a failure. `exists` is read here and must not be null.
    if (*exists)
        return Read::failure(
            ServiceError::io(u"%1 exists but cannot be read; it was left as it is."_s.arg(name)));
    return Read::success(std::nullopt);
}

} // namespace

// Only looks and creates nothing; a missing salt is no problem, as it can still be made.
QString saltProblem(const QString &path)
{
    bool exists = false;
    const Result<std::optional<QByteArray>> stored = readSalt(path, &exists);
    return stored.ok() ? QString() : stored.error->text;
}

Result<QByteArray> loadOrCreateSalt(const QString &path)
{
    // The key file and the memory file may both look for the salt at once (the memory file
    // seals on a worker): two fresh salts would leave one of them unreadable.
    static QMutex creating;
    QMutexLocker lock(&creating);
    bool exists = false;
    const Result<std::optional<QByteArray>> stored = readSalt(path, &exists);
    if (!stored.ok())
        return Result<QByteArray>::failure(*stored.error);
    // The lock is held until the fresh salt below is written, so a caller that waited for it finds
    // that salt here.
    if (stored.value())
        return Result<QByteArray>::success(*stored.value());
    const std::optional<QByteArray> fresh = randomBytes(kSaltSize);
    if (!fresh)
        return Result<QByteArray>::failure(
            ServiceError::io(u"The system's random generator failed; no salt was made."_s));
    // The salt must be on disk before anyone gets it: data sealed under a salt that was not saved
    // could not be opened again. Mode 0600 leaves it to its owner alone.
    if (const AtomicFile::Result written = AtomicFile::write(path, *fresh, 0600); !written)
        return Result<QByteArray>::failure(*written.error);
    return Result<QByteArray>::success(*fresh);
}

Binding defaultBinding(const QString &directory)
{
    return {
        directory + u"/key.salt"_s,
        [] { return HostIdentity::read(); },
        [] { return randomBytes(kNonceSize); },
    };
}

Result<QByteArray> keyFor(const Binding &binding)
{
    // A Binding without a host id function is treated like a computer without a machine id.
    const std::optional<QByteArray> host = binding.hostID ? binding.hostID() : std::nullopt;
    if (!host || host->size() != 16)
        return Result<QByteArray>::failure(
            ServiceError::notConfigured(u"This computer has no machine id (/etc/machine-id) to "
                                        "bind the keys to."_s));
    const Result<QByteArray> salt = loadOrCreateSalt(binding.saltPath);
    if (!salt.ok())
        return salt;
    return Result<QByteArray>::success(deriveKey(*host, salt.value()));
}

FileContents readFile(const QString &path, const Binding &binding)
{
    FileContents out;
    const std::optional<QByteArray> box = AtomicFile::read(path, &out.exists);
    // A box too short to hold a nonce and a tag returns before the key is derived, so keyError
    // stays empty and loadFile takes the file as damaged.
    if (!out.exists || !box || box->size() < kNonceSize + kTagSize)
        return out;
    const Result<QByteArray> key = keyFor(binding);
    if (key.ok())
        out.plaintext = open(*box, key.value());
    else
        out.keyError = key.error->text;
    return out;
}

Loaded loadFile(const QString &path, const Binding &binding)
{
    // Checked first so that a bad salt is reported against the salt file; the same trouble comes
    // back below as a key error and is then not told again.
    const QString saltError = saltProblem(binding.saltPath);
    if (!saltError.isEmpty())
        DataFileNotices::tell(binding.saltPath,
            saltError
                + u" Keys and memories sealed under it cannot be opened or saved until it is "
                  "restored."_s);
    FileContents contents = readFile(path, binding);
    Loaded out;
    // A missing file and an opened one both end here without a keep-aside mark; plaintext is set
    // only for the latter.
    if (!contents.exists || contents.plaintext) {
        out.plaintext = std::move(contents.plaintext);
        return out;
    }
    if (!contents.keyError.isEmpty()) {
        if (saltError.isEmpty())
            DataFileNotices::tell(path, contents.keyError);
        // Without a key nobody can tell whether the file is damaged, so it stays in place for now
        // and is only marked to be kept aside before a write.
        out.keepAsideBeforeWrite = true;
        return out;
    }
    out.keepAsideBeforeWrite = keepAsideDamaged(path);
    return out;
}

bool keepAsideDamaged(const QString &path)
{
    // The existence test keeps a file that is no longer at its path from being marked for keeping
    // aside.
    return DataFileNotices::keepAside(path).isEmpty() && QFileInfo::exists(path);
}

Result<QByteArray> sealWith(QByteArrayView plaintext, const Binding &binding)
{
    const Result<QByteArray> key = keyFor(binding);
    if (!key.ok())
        return key;
    const std::optional<QByteArray> nonce = binding.nonce ? binding.nonce() : std::nullopt;
    // Checked here as well as in seal so that a failed generator gets its own message.
    if (!nonce || nonce->size() != kNonceSize)
        return Result<QByteArray>::failure(
            ServiceError::io(u"The system's random generator failed."_s));
    std::optional<QByteArray> box = seal(plaintext, key.value(), *nonce);
    if (!box)
        return Result<QByteArray>::failure(ServiceError::io(u"Sealing failed."_s));
    return Result<QByteArray>::success(std::move(*box));
}

} // namespace Sealing
