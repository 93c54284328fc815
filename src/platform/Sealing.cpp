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

std::optional<QByteArray> randomBytes(qsizetype count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(bytes(out), int(count)) != 1)
        return std::nullopt;
    return out;
}

QByteArray deriveKey(QByteArrayView hostID, QByteArrayView salt)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(hostID);
    hash.addData(salt);
    return hash.result();
}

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
    QByteArray tag = box.last(kTagSize).toByteArray();
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    QByteArray plain(cipher.size(), Qt::Uninitialized);
    int written = 0;
    int final = 0;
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

//! The stored salt; nothing and why when it cannot be used, nothing and no reason when missing.
SaltResult readSalt(const QString &path, bool *exists)
{
    const QString name = QFileInfo(path).fileName();
    const std::optional<QByteArray> stored = AtomicFile::read(path, exists);
    if (stored && stored->size() == kSaltSize)
        return {*stored, {}};
    if (stored)
        return {std::nullopt,
            u"%1 holds %2 bytes instead of %3; it was left as it is."_s.arg(
                name, QString::number(stored->size()), QString::number(kSaltSize))};
    if (*exists)
        return {std::nullopt, u"%1 exists but cannot be read; it was left as it is."_s.arg(name)};
    return {};
}

} // namespace

QString saltProblem(const QString &path)
{
    bool exists = false;
    return readSalt(path, &exists).error;
}

SaltResult loadOrCreateSalt(const QString &path)
{
    // The key file and the memory file may both look for the salt at once (the memory file
    // seals on a worker): two fresh salts would leave one of them unreadable.
    static QMutex creating;
    QMutexLocker lock(&creating);
    bool exists = false;
    SaltResult stored = readSalt(path, &exists);
    if (stored.salt || exists)
        return stored;
    const std::optional<QByteArray> fresh = randomBytes(kSaltSize);
    if (!fresh)
        return {std::nullopt, u"The system's random generator failed; no salt was made."_s};
    if (const AtomicFile::Result written = AtomicFile::write(path, *fresh, 0600); !written)
        return {std::nullopt, written.error->text};
    return {*fresh, {}};
}

Binding defaultBinding(const QString &directory)
{
    return {
        directory + u"/key.salt"_s,
        [] { return HostIdentity::read(); },
        [] { return randomBytes(kNonceSize); },
    };
}

KeyResult keyFor(const Binding &binding)
{
    const std::optional<QByteArray> host = binding.hostID ? binding.hostID() : std::nullopt;
    if (!host || host->size() != 16)
        return {std::nullopt,
            u"This computer has no machine id (/etc/machine-id) to bind the "
            "keys to."_s};
    const SaltResult salt = loadOrCreateSalt(binding.saltPath);
    if (!salt.salt)
        return {std::nullopt, salt.error};
    return {deriveKey(*host, *salt.salt), {}};
}

FileContents readFile(const QString &path, const Binding &binding)
{
    FileContents out;
    const std::optional<QByteArray> box = AtomicFile::read(path, &out.exists);
    if (!out.exists || !box || box->size() < kNonceSize + kTagSize)
        return out;
    const KeyResult key = keyFor(binding);
    if (key.key)
        out.plaintext = open(*box, *key.key);
    else
        out.keyError = key.error;
    return out;
}

Loaded loadFile(const QString &path, const Binding &binding)
{
    const QString saltError = saltProblem(binding.saltPath);
    if (!saltError.isEmpty())
        DataFileNotices::tell(binding.saltPath,
            saltError
                + u" Keys and memories sealed under it cannot be opened or saved until it is "
                  "restored."_s);
    FileContents contents = readFile(path, binding);
    Loaded out;
    if (!contents.exists || contents.plaintext) {
        out.plaintext = std::move(contents.plaintext);
        return out;
    }
    if (!contents.keyError.isEmpty()) {
        if (saltError.isEmpty())
            DataFileNotices::tell(path, contents.keyError);
        out.keepAsideBeforeWrite = true;
        return out;
    }
    out.keepAsideBeforeWrite = keepAsideDamaged(path);
    return out;
}

bool keepAsideDamaged(const QString &path)
{
    return DataFileNotices::keepAside(path).isEmpty() && QFileInfo::exists(path);
}

BoxResult sealWith(QByteArrayView plaintext, const Binding &binding)
{
    const KeyResult key = keyFor(binding);
    if (!key.key)
        return {std::nullopt, key.error};
    const std::optional<QByteArray> nonce = binding.nonce ? binding.nonce() : std::nullopt;
    if (!nonce || nonce->size() != kNonceSize)
        return {std::nullopt, u"The system's random generator failed."_s};
    std::optional<QByteArray> box = seal(plaintext, *key.key, *nonce);
    if (!box)
        return {std::nullopt, u"Sealing failed."_s};
    return {std::move(box), {}};
}

} // namespace Sealing
