/*
 * Loads the sealed key file into a map when a store is built, answers lookups from that map, and
 * seals and rewrites the whole map on each change. load() and save() share m_moveAsideBeforeWrite:
 * the first sets it when an unusable file is still in place, the second must get that file out of
 * the way before writing. One lock covers the map, another the process-wide store, which is
 * rebuilt when the data folder changes.
 */
#include "platform/SecureKeyStore.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/DataFileNotices.h"
#include "core/TextUtil.h"
#include "platform/Sealing.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

SecureKeyStore::Options SecureKeyStore::defaultOptions()
{
    const QString directory = AppPaths::dataDir(false);
    Sealing::Binding binding = Sealing::defaultBinding(directory);
    return {directory, std::move(binding.hostID), std::move(binding.nonce)};
}

SecureKeyStore::SecureKeyStore(Options options)
    : m_options(std::move(options))
{
    load();
}

namespace {

struct SharedStore {
    QMutex mutex;
    std::unique_ptr<SecureKeyStore> current;
    QString currentFor; // the application-support folder it was made for
    // A replaced store stays alive: a caller may still hold a reference to it.
    std::vector<std::unique_ptr<SecureKeyStore>> retired;
    std::function<void(SecureKeyStore::Options &)> adjust;

    void retire()
    {
        // Moving the pointer leaves the store at its address and current null, which makes the
        // next shared() build a new one. The caller holds the mutex.
        if (current)
            retired.push_back(std::move(current));
    }
};

SharedStore &sharedStore()
{
    static SharedStore instance;
    return instance;
}

} // namespace

SecureKeyStore &SecureKeyStore::shared()
{
    SharedStore &s = sharedStore();
    QMutexLocker lock(&s.mutex);
    const QString dir = AppPaths::dataDir(false);
    if (!s.current || s.currentFor != dir) {
        s.retire();
        Options options = defaultOptions();
        // Set again so that the folder used is the one compared above, and before adjust, which
        // may then point the store elsewhere without making every later call rebuild it.
        options.directory = dir;
        if (s.adjust)
            s.adjust(options);
        s.current = std::make_unique<SecureKeyStore>(std::move(options));
        s.currentFor = dir;
    }
    return *s.current;
}

void SecureKeyStore::setSharedOptionsForTesting(std::function<void(Options &)> adjust)
{
    SharedStore &s = sharedStore();
    QMutexLocker lock(&s.mutex);
    s.adjust = std::move(adjust);
    s.retire();
}

QString SecureKeyStore::storePath() const
{
    return m_options.directory + u"/keys.enc"_s;
}

QString SecureKeyStore::saltPath() const
{
    return m_options.directory + u"/key.salt"_s;
}

Sealing::Binding SecureKeyStore::binding() const
{
    return {saltPath(), m_options.hostID, m_options.nonce};
}

namespace {

std::optional<QMap<QString, QString>> decodeKeys(const QByteArray &json)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    QMap<QString, QString> keys;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value that is not a string rejects the whole file: {"a":"k","b":1} gives nothing,
        // while {} gives an empty map, which is a valid result.
        if (!it.value().isString())
            return std::nullopt;
        keys.insert(it.key(), it.value().toString());
    }
    return keys;
}

} // namespace

void SecureKeyStore::load()
{
    AppPaths::ensureDir(m_options.directory, 0700);
    const Sealing::Loaded loaded = Sealing::loadFile(storePath(), binding());
    m_moveAsideBeforeWrite = loaded.keepAsideBeforeWrite;
    if (!loaded.plaintext)
        return;
    const std::optional<QMap<QString, QString>> keys = decodeKeys(*loaded.plaintext);
    if (!keys) {
        // Opened, but not an object of strings. The flag ends up true only if the move failed, and
        // save() then tries it again.
        m_moveAsideBeforeWrite = Sealing::keepAsideDamaged(storePath());
        return;
    }
    m_cache = *keys;
}

std::optional<QString> SecureKeyStore::key(const QString &id) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_cache.constFind(id);
    if (it == m_cache.cend())
        return std::nullopt;
    // load() takes values as they stand in the file, so trimming here too makes a blank one count
    // as missing.
    QString trimmed = TextUtil::trimWhitespaceAndNewlines(*it);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

KeyResult SecureKeyStore::set(const QString &key, const QString &id)
{
    QMutexLocker lock(&m_mutex);
    const QString trimmed = TextUtil::trimWhitespaceAndNewlines(key);
    if (trimmed.isEmpty())
        m_cache.remove(id);
    else
        m_cache.insert(id, trimmed);
    // Still under the lock, so two changes at once cannot write their files in the wrong order.
    return save(m_cache);
}

KeyResult SecureKeyStore::save(const QMap<QString, QString> &keys)
{
    QJsonObject object;
    for (auto it = keys.begin(); it != keys.end(); ++it)
        object.insert(it.key(), it.value());
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);

    // Of the kind of what went wrong, told as a whole sentence about the key file.
    const auto failed = [](ServiceError why) {
        why.text = u"The encrypted key file was not written. %1"_s.arg(why.text);
        return KeyResult::failure(std::move(why));
    };
    // Sealing comes first: if it fails, the existing file has not been touched.
    const Result<QByteArray> box = Sealing::sealWith(json, binding());
    if (!box.ok())
        return failed(*box.error);
    if (m_moveAsideBeforeWrite) {
        // A file that has vanished in the meantime is no obstacle; only one that is still there
        // stops the write, and the flag then stays set for the next try.
        if (DataFileNotices::keepAside(storePath()).isEmpty() && QFileInfo::exists(storePath()))
            return failed(ServiceError::io(
                u"The existing keys.enc cannot be opened and could not be moved aside."_s));
        m_moveAsideBeforeWrite = false;
    }
    if (const AtomicFile::Result written = AtomicFile::write(storePath(), box.value(), 0600);
        !written)
        return failed(*written.error);
    return KeyResult::success();
}
