#pragma once

// Readers and writers of one record's fields over Qt JSON and over RapidJSON, with one API, so
// that the key rules of a record are written once (as a template over the reader or writer) and
// hold the same for both. Included by the models' sources only.

#include "core/JsonUtil.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <optional>
#include <string_view>

//! A key in both forms: UTF-16 for Qt JSON, ASCII for RapidJSON.
struct FieldKey {
    QStringView text;
    std::string_view ascii;
};
#define TAVRINE_FIELD(name) FieldKey{QStringView(u"" name), std::string_view(name)}

//! Reads fields of a Qt JSON object with the rules of JsonReader.
class QtFieldReader {
public:
    explicit QtFieldReader(const QJsonObject &object)
        : m_reader(object)
    {
    }

    bool ok() const { return m_reader.ok(); }
    QString error() const { return m_reader.error(); }
    void fail(const QString &reason) { m_reader.fail(reason); }

    QUuid uuid(FieldKey k) { return m_reader.uuid(k.text); }
    std::optional<QUuid> optUuid(FieldKey k) { return m_reader.optUuid(k.text); }
    QString string(FieldKey k) { return m_reader.string(k.text); }
    QString string(FieldKey k, const QString &fallback) { return m_reader.string(k.text, fallback); }
    std::optional<QString> optString(FieldKey k) { return m_reader.optString(k.text); }
    bool boolean(FieldKey k, bool fallback) { return m_reader.boolean(k.text, fallback); }
    qint64 integer(FieldKey k, qint64 fallback) { return m_reader.integer(k.text, fallback); }
    double number(FieldKey k, double fallback) { return m_reader.number(k.text, fallback); }
    std::optional<double> optNumber(FieldKey k) { return m_reader.optNumber(k.text); }
    Timestamp date(FieldKey k) { return m_reader.date(k.text); }
    std::optional<Timestamp> optDate(FieldKey k) { return m_reader.optDate(k.text); }
    QStringList stringList(FieldKey k, const QStringList &fallback)
    {
        return m_reader.stringList(k.text, fallback);
    }

    //! A required list of objects; `read(subReader)` returns false when the element fails.
    template <typename Read>
    void forEachObject(FieldKey k, qsizetype *count, Read read)
    {
        const QJsonArray array = m_reader.array(k.text);
        *count = array.size();
        for (const QJsonValue &item : array) {
            if (!item.isObject()) {
                fail(QStringLiteral("key '%1': expected a list of objects").arg(k.text));
                return;
            }
            QtFieldReader sub(item.toObject());
            if (!read(sub)) {
                fail(QStringLiteral("key '%1': %2").arg(k.text, sub.error()));
                return;
            }
        }
    }

private:
    JsonReader m_reader;
};

//! Reads fields of a RapidJSON object with exactly the rules of JsonReader: null counts as
//! missing, a present value of the wrong type fails, integers must be integral.
class RapidFieldReader {
public:
    explicit RapidFieldReader(const rapidjson::Value &object)
        : m_object(object)
    {
    }

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    void fail(const QString &reason)
    {
        if (m_error.isEmpty())
            m_error = reason;
    }

    QUuid uuid(FieldKey k) { return read<QUuid>(k, true, "a UUID text", asUuid).value_or(QUuid()); }
    std::optional<QUuid> optUuid(FieldKey k) { return read<QUuid>(k, false, "a UUID text", asUuid); }
    QString string(FieldKey k) { return read<QString>(k, true, "a text", asString).value_or(QString()); }
    QString string(FieldKey k, const QString &fallback)
    {
        return read<QString>(k, false, "a text", asString).value_or(fallback);
    }
    std::optional<QString> optString(FieldKey k) { return read<QString>(k, false, "a text", asString); }
    bool boolean(FieldKey k, bool fallback)
    {
        return read<bool>(k, false, "a Boolean", asBool).value_or(fallback);
    }
    qint64 integer(FieldKey k, qint64 fallback)
    {
        return read<qint64>(k, false, "an integer", asInteger).value_or(fallback);
    }
    double number(FieldKey k, double fallback)
    {
        return read<double>(k, false, "a number", asNumber).value_or(fallback);
    }
    std::optional<double> optNumber(FieldKey k) { return read<double>(k, false, "a number", asNumber); }
    Timestamp date(FieldKey k)
    {
        return read<Timestamp>(k, true, "a date number", asDate).value_or(Timestamp{});
    }
    std::optional<Timestamp> optDate(FieldKey k)
    {
        return read<Timestamp>(k, false, "a date number", asDate);
    }
    QStringList stringList(FieldKey k, const QStringList &fallback)
    {
        return read<QStringList>(k, false, "a list of texts", asStringList).value_or(fallback);
    }

    template <typename Read>
    void forEachObject(FieldKey k, qsizetype *count, Read read)
    {
        *count = 0;
        const rapidjson::Value *v = find(k);
        if (!v) {
            fail(QStringLiteral("key '%1': missing").arg(k.text));
            return;
        }
        if (!v->IsArray()) {
            fail(QStringLiteral("key '%1': expected a list").arg(k.text));
            return;
        }
        *count = v->Size();
        for (const rapidjson::Value &item : v->GetArray()) {
            if (!item.IsObject()) {
                fail(QStringLiteral("key '%1': expected a list of objects").arg(k.text));
                return;
            }
            RapidFieldReader sub(item);
            if (!read(sub)) {
                fail(QStringLiteral("key '%1': %2").arg(k.text, sub.error()));
                return;
            }
        }
    }

    static QString text(const rapidjson::Value &v)
    {
        return QString::fromUtf8(v.GetString(), qsizetype(v.GetStringLength()));
    }

private:
    const rapidjson::Value *find(FieldKey k) const
    {
        const auto it = m_object.FindMember(rapidjson::Value::StringRefType(
            k.ascii.data(), rapidjson::SizeType(k.ascii.size())));
        if (it == m_object.MemberEnd() || it->value.IsNull())
            return nullptr;
        return &it->value;
    }

    template <typename T, typename Convert>
    std::optional<T> read(FieldKey k, bool required, const char *expected, Convert convert)
    {
        const rapidjson::Value *v = find(k);
        if (!v) {
            if (required)
                fail(QStringLiteral("key '%1': missing").arg(k.text));
            return std::nullopt;
        }
        std::optional<T> out = convert(*v);
        if (!out)
            fail(QStringLiteral("key '%1': expected %2").arg(k.text, QLatin1StringView(expected)));
        return out;
    }

    static std::optional<QString> asString(const rapidjson::Value &v)
    {
        return v.IsString() ? std::optional(text(v)) : std::nullopt;
    }
    static std::optional<bool> asBool(const rapidjson::Value &v)
    {
        return v.IsBool() ? std::optional(v.GetBool()) : std::nullopt;
    }
    static std::optional<double> asNumber(const rapidjson::Value &v)
    {
        return v.IsNumber() ? std::optional(v.GetDouble()) : std::nullopt;
    }
    static std::optional<qint64> asInteger(const rapidjson::Value &v)
    {
        if (!v.IsNumber())
            return std::nullopt;
        // The same limit as the Qt reader, which sees every number as a double.
        constexpr double kLimit = 9.0e15;
        if (v.IsInt64()) {
            const qint64 n = v.GetInt64();
            return (n < qint64(kLimit) && n > -qint64(kLimit)) ? std::optional(n) : std::nullopt;
        }
        const double d = v.GetDouble();
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= kLimit)
            return std::nullopt;
        return qint64(d);
    }
    static std::optional<QUuid> asUuid(const rapidjson::Value &v)
    {
        return v.IsString() ? JsonUtil::parseUuid(text(v)) : std::nullopt;
    }
    static std::optional<Timestamp> asDate(const rapidjson::Value &v)
    {
        return v.IsNumber() ? std::optional(Timestamp{v.GetDouble()}) : std::nullopt;
    }
    static std::optional<QStringList> asStringList(const rapidjson::Value &v)
    {
        if (!v.IsArray())
            return std::nullopt;
        QStringList out;
        out.reserve(v.Size());
        for (const rapidjson::Value &item : v.GetArray()) {
            if (!item.IsString())
                return std::nullopt;
            out.append(text(item));
        }
        return out;
    }

    const rapidjson::Value &m_object;
    QString m_error;
};

//! Writes fields into a Qt JSON object. Non-finite numbers are caught by the list encoders.
class QtFieldWriter {
public:
    QJsonObject object() const { return m_object; }

    void string(FieldKey k, const QString &v) { m_object.insert(k.text, v); }
    void boolean(FieldKey k, bool v) { m_object.insert(k.text, v); }
    void integer(FieldKey k, qint64 v) { m_object.insert(k.text, v); }
    void number(FieldKey k, double v) { m_object.insert(k.text, v); }
    void uuid(FieldKey k, const QUuid &v) { m_object.insert(k.text, JsonUtil::uuidText(v)); }
    void date(FieldKey k, Timestamp v) { m_object.insert(k.text, v.seconds); }
    void stringList(FieldKey k, const QStringList &v)
    {
        m_object.insert(k.text, QJsonArray::fromStringList(v));
    }

    template <typename T, typename Write>
    void objectList(FieldKey k, const QList<T> &items, Write write)
    {
        QJsonArray array;
        for (const T &item : items) {
            QtFieldWriter sub;
            write(sub, item);
            array.append(sub.m_object);
        }
        m_object.insert(k.text, array);
    }

private:
    QJsonObject m_object;
};

//! Writes fields to a RapidJSON writer (the enclosing object is opened by the caller). A
//! non-finite number fails the writer, and with it the whole document.
class RapidFieldWriter {
public:
    using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
    explicit RapidFieldWriter(Writer &writer)
        : m_writer(writer)
    {
    }

    bool ok() const { return m_ok; }

    void string(FieldKey k, const QString &v)
    {
        key(k);
        text(v);
    }
    void boolean(FieldKey k, bool v)
    {
        key(k);
        m_writer.Bool(v);
    }
    void integer(FieldKey k, qint64 v)
    {
        key(k);
        m_writer.Int64(v);
    }
    void number(FieldKey k, double v)
    {
        key(k);
        if (!std::isfinite(v)) {
            m_ok = false;
            m_writer.Null();
            return;
        }
        // Whole numbers are written as integers, as the Qt writer does ("0", not "0.0").
        if (v == std::trunc(v) && std::fabs(v) < 9.0e15)
            m_writer.Int64(qint64(v));
        else
            m_writer.Double(v);
    }
    void uuid(FieldKey k, const QUuid &v) { string(k, JsonUtil::uuidText(v)); }
    void date(FieldKey k, Timestamp v) { number(k, v.seconds); }
    void stringList(FieldKey k, const QStringList &v)
    {
        key(k);
        m_writer.StartArray();
        for (const QString &item : v)
            text(item);
        m_writer.EndArray();
    }

    template <typename T, typename Write>
    void objectList(FieldKey k, const QList<T> &items, Write write)
    {
        key(k);
        m_writer.StartArray();
        for (const T &item : items) {
            m_writer.StartObject();
            write(*this, item);
            m_writer.EndObject();
        }
        m_writer.EndArray();
    }

private:
    void key(FieldKey k) { m_writer.Key(k.ascii.data(), rapidjson::SizeType(k.ascii.size())); }
    void text(const QString &v)
    {
        m_buffer = v.toUtf8();
        m_writer.String(m_buffer.constData(), rapidjson::SizeType(m_buffer.size()));
    }

    Writer &m_writer;
    QByteArray m_buffer;
    bool m_ok = true;
};
