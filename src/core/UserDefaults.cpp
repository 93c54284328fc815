#include "core/UserDefaults.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/DataFileNotices.h"

#include <QFileInfo>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_path(filePath)
{
    load();
}

static QString standardPath()
{
    return AppPaths::configDir(false) + u"/settings.json"_s;
}

UserDefaults &UserDefaults::standard()
{
    static UserDefaults *instance = new UserDefaults(standardPath());
    const QString path = standardPath();
    if (path != instance->m_path) {
        QMutexLocker lock(&instance->m_mutex);
        instance->m_path = path;
        instance->load();
    }
    return *instance;
}

void UserDefaults::load()
{
    m_values = {};
    bool exists = false;
    const auto bytes = AtomicFile::read(m_path, &exists);
    if (!exists)
        return;
    QJsonParseError error {};
    const QJsonDocument doc = bytes ? QJsonDocument::fromJson(*bytes, &error) : QJsonDocument();
    if (bytes && error.error == QJsonParseError::NoError && doc.isObject()) {
        m_values = doc.object();
        return;
    }
    // Keep what the user had; the next write starts a fresh file.
    DataFileNotices::keepAside(m_path);
}

void UserDefaults::save()
{
    AppPaths::ensureDir(QFileInfo(m_path).absolutePath(), 0700);
    const auto result
        = AtomicFile::write(m_path, QJsonDocument(m_values).toJson(QJsonDocument::Indented), 0600);
    m_writeError = result.ok() ? QString() : result.error->text;
    if (!result)
        qWarning("settings: %s", qPrintable(m_writeError));
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QJsonValue UserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

QJsonValue UserDefaults::value(const SettingKey &key) const
{
    const QJsonValue stored = value(key.name);
    if (stored.isUndefined() || stored.type() != key.fallback.type())
        return key.fallback;
    return stored;
}

QStringList UserDefaults::stringList(const SettingKey &key) const
{
    const QJsonValue stored = value(key.name);
    if (!stored.isArray())
        return key.fallback.toVariant().toStringList();
    QStringList out;
    for (const QJsonValue &item : stored.toArray()) {
        if (!item.isString())
            return key.fallback.toVariant().toStringList();
        out.append(item.toString());
    }
    return out;
}

void UserDefaults::setValue(const QString &key, const QJsonValue &v)
{
    {
        QMutexLocker lock(&m_mutex);
        if (v.isUndefined()) {
            if (!m_values.contains(key))
                return;
            m_values.remove(key);
        } else {
            if (m_values.contains(key) && m_values.value(key) == v)
                return;
            m_values.insert(key, v);
        }
        save();
    }
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString &key)
{
    setValue(key, QJsonValue(QJsonValue::Undefined));
}

void UserDefaults::removeWithPrefixes(const QStringList &prefixes, const QStringList &keep)
{
    QStringList removed;
    {
        QMutexLocker lock(&m_mutex);
        const QStringList all = m_values.keys();
        for (const QString &key : all) {
            if (keep.contains(key))
                continue;
            for (const QString &prefix : prefixes) {
                if (key.startsWith(prefix)) {
                    m_values.remove(key);
                    removed.append(key);
                    break;
                }
            }
        }
        if (!removed.isEmpty())
            save();
    }
    for (const QString &key : std::as_const(removed))
        Q_EMIT changed(key);
}

QStringList UserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

QString UserDefaults::lastWriteError() const
{
    QMutexLocker lock(&m_mutex);
    return m_writeError;
}
