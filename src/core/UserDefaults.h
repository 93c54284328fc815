#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <limits>

//! A settings key with the type and default its readers use. Every key lives in SettingsKeys.h.
struct SettingKey {
    QString name;
    QJsonValue fallback; //!< The default; its JSON type is the key's type.
};

//! Typed settings in one JSON object at $XDG_CONFIG_HOME/Tavrine/settings.json.
//! Values keep their JSON type (true stays a Boolean, "true" stays a text), because several
//! readers look at the stored type. Every change rewrites the file atomically and emits
//! `changed(key)`.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);

    //! The process-wide store. It reloads itself when the configuration folder named by the
    //! environment changes (tests point it at a temporary folder).
    static UserDefaults &standard();

    QString filePath() const { return m_path; }

    bool contains(const QString &key) const;
    //! The stored value, or an undefined value when the key is missing.
    QJsonValue value(const QString &key) const;
    //! The stored value when it has the key's type, else the key's default.
    QJsonValue value(const SettingKey &key) const;

    bool boolValue(const SettingKey &key) const { return value(key).toBool(); }
    double doubleValue(const SettingKey &key) const { return value(key).toDouble(); }
    //! Truncated toward zero and held to int's range (a hand-edited 1e300 stays defined).
    int intValue(const SettingKey &key) const
    {
        return int(std::clamp(value(key).toDouble(), double(std::numeric_limits<int>::min()),
            double(std::numeric_limits<int>::max())));
    }
    QString stringValue(const SettingKey &key) const { return value(key).toString(); }
    QJsonArray arrayValue(const SettingKey &key) const { return value(key).toArray(); }
    QJsonObject objectValue(const SettingKey &key) const { return value(key).toObject(); }
    //! A list of texts; any non-text entry makes the whole value count as missing.
    QStringList stringList(const SettingKey &key) const;

    void setValue(const QString &key, const QJsonValue &value);
    void setValue(const SettingKey &key, const QJsonValue &v) { setValue(key.name, v); }
    void remove(const QString &key);
    //! Removes every key that begins with one of `prefixes`, except those listed in `keep`.
    void removeWithPrefixes(const QStringList &prefixes, const QStringList &keep = {});
    QStringList keys() const;

    //! The reason the last write failed; empty after a successful write.
    QString lastWriteError() const;

Q_SIGNALS:
    void changed(const QString &key);

private:
    void load();
    void save();

    QString m_path;
    QJsonObject m_values;
    QString m_writeError;
    mutable QMutex m_mutex;
};
