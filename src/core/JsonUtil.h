#pragma once

#include "core/Timestamp.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

//! The JSON conventions of every data file: dates as seconds since 2001, UUIDs as upper-case
//! hyphenated texts, and strict readers.
namespace JsonUtil {

//! "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": upper case, hyphens, no braces.
QString uuidText(const QUuid &id);
//! Reads the 36-character hyphenated form in either case; nothing for any other text.
std::optional<QUuid> parseUuid(QStringView text);
//! The same from bytes, as a file holds them: any byte that is not ASCII fails.
std::optional<QUuid> parseUuid(QLatin1StringView text);

//! `text` with every surrogate that is not half of a pair replaced by U+FFFD (as UTF-8 writers
//! write it); the same string, not copied, when it has none.
QString pairedText(QString text);

inline QJsonValue dateValue(Timestamp t)
{
    return t.seconds;
}

//! Compact JSON text of an object ("{}" for an empty one).
QString compact(const QJsonObject &object);
//! Parses a JSON object from text; nothing when the text is not one.
std::optional<QJsonObject> parseObject(QByteArrayView text);
//! Parses a JSON array from text; nothing when the text is not one.
std::optional<QJsonArray> parseArray(QByteArrayView text);

// Lenient reading of outside JSON (service replies, tool arguments): a value counts only when
// it has the expected type, else it reads as nothing.
std::optional<QString> asString(const QJsonValue &v);
std::optional<bool> asBool(const QJsonValue &v);
//! A number without a fractional part (5 and 5.0, not 5.5 or "5"), of the whole 64-bit range.
std::optional<qint64> asInteger(const QJsonValue &v);
//! `d` when it is a whole number within the 64-bit range (which holds it exactly).
std::optional<qint64> wholeNumber(double d);
std::optional<QJsonObject> asObject(const QJsonValue &v);
//! A list whose entries are all texts (an empty list counts).
std::optional<QStringList> asStringList(const QJsonValue &v);
//! A list whose entries are all objects (an empty list counts).
std::optional<QList<QJsonObject>> asObjectList(const QJsonValue &v);
//! The text entries of a list, in order, other entries dropped; nothing when not a list.
std::optional<QStringList> textEntries(const QJsonValue &v);

} // namespace JsonUtil

//! Strict reading of one record: each accessor reads one key with one of three rules, and the
//! first present key of the wrong type, or missing required key, fails the record.
//!   required:  `string(u"id")`               missing, null or wrong type fails
//!   defaulting: `string(u"title", fallback)`  missing or null gives the fallback
//!   optional:  `optString(u"folderID")`       missing or null gives nothing
//! Numbers read as integers must be integral. Booleans are never numbers.
class JsonReader {
public:
    explicit JsonReader(const QJsonObject &object)
        : m_object(object)
    {
    }

    bool ok() const { return m_error.isEmpty(); }
    //! The first failure, e.g. "key 'title': expected a text".
    QString error() const { return m_error; }
    //! Marks the record failed with a reason of the caller's (a value out of range, say).
    void fail(const QString &reason);

    bool has(QStringView key) const;

    QString string(QStringView key);
    QString string(QStringView key, const QString &fallback);
    std::optional<QString> optString(QStringView key);

    bool boolean(QStringView key);
    bool boolean(QStringView key, bool fallback);
    std::optional<bool> optBoolean(QStringView key);

    double number(QStringView key);
    double number(QStringView key, double fallback);
    std::optional<double> optNumber(QStringView key);

    qint64 integer(QStringView key);
    qint64 integer(QStringView key, qint64 fallback);
    std::optional<qint64> optInteger(QStringView key);

    QUuid uuid(QStringView key);
    std::optional<QUuid> optUuid(QStringView key);

    Timestamp date(QStringView key);
    Timestamp date(QStringView key, Timestamp fallback);
    std::optional<Timestamp> optDate(QStringView key);

    QStringList stringList(QStringView key);
    QStringList stringList(QStringView key, const QStringList &fallback);
    std::optional<QStringList> optStringList(QStringView key);

    QJsonArray array(QStringView key);
    QJsonArray array(QStringView key, const QJsonArray &fallback);
    QJsonObject object(QStringView key);
    std::optional<QJsonObject> optObject(QStringView key);

private:
    enum class Rule { Required, Defaulting, Optional };
    // Reads `key` under `rule`; `convert` gives nothing for a value of the wrong type.
    template <typename T, typename Convert>
    std::optional<T> read(QStringView key, Rule rule, const char *expected, Convert convert);

    QJsonObject m_object;
    QString m_error;
};
