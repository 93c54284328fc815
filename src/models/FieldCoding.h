#pragma once

// Readers and writers of one record's fields over Qt JSON and over RapidJSON, with one API, so
// that the key rules of a record are written once (as a template over the reader or writer) and
// hold the same for both. Included by the models' sources and the store file's coding only.

#include "core/JsonUtil.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

// RapidJSON's SIMD scanning reads whole aligned 16-byte blocks, up to 15 bytes past the end of
// the text: every buffer parsed in place must keep that much slack after its terminating NUL
// (see decodeConversations). RapidJSON is included through this header only, so that every
// use is compiled the same way.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

//! A key in both forms: UTF-16 for Qt JSON, ASCII for RapidJSON.
struct FieldKey {
    QStringView text;
    std::string_view ascii;
};
#define TAVRINE_FIELD(name)                                                                        \
    FieldKey                                                                                       \
    {                                                                                              \
        QStringView(u"" name), std::string_view(name)                                              \
    }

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
    // A lone surrogate reads as U+FFFD in both codings: it is what the writer writes for it.
    QString string(FieldKey k) { return JsonUtil::pairedText(m_reader.string(k.text)); }
    QString string(FieldKey k, const QString &fallback)
    {
        return JsonUtil::pairedText(m_reader.string(k.text, fallback));
    }
    std::optional<QString> optString(FieldKey k);
    bool boolean(FieldKey k, bool fallback) { return m_reader.boolean(k.text, fallback); }
    qint64 integer(FieldKey k, qint64 fallback) { return m_reader.integer(k.text, fallback); }
    double number(FieldKey k, double fallback) { return m_reader.number(k.text, fallback); }
    std::optional<double> optNumber(FieldKey k) { return m_reader.optNumber(k.text); }
    Timestamp date(FieldKey k) { return m_reader.date(k.text); }
    std::optional<Timestamp> optDate(FieldKey k) { return m_reader.optDate(k.text); }
    QStringList stringList(FieldKey k, const QStringList &fallback);

    //! A required list of objects; `read(subReader)` returns false when the element fails.
    template <typename Read> void forEachObject(FieldKey k, qsizetype *count, Read read)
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

//! Short texts that recur through a file (roles, providers, model names) decoded once and
//! shared, instead of a string of their own in every message. Used by one thread.
class RepeatedTexts {
public:
    //! The text of `size` UTF-8 bytes at `p`; `decode` makes it when it is not known.
    template <typename Decode> QString text(const char *p, size_t size, const Decode &decode)
    {
        if (size > kLongest)
            return decode();
        for (const Entry &e : m_entries) {
            if (e.bytes.size() == size && std::memcmp(e.bytes.data(), p, size) == 0)
                return e.text;
        }
        Entry &e = m_entries[m_next];
        m_next = (m_next + 1) % kEntries;
        e.bytes.assign(p, size);
        e.text = decode();
        return e.text;
    }

private:
    static constexpr size_t kLongest = 32;
    static constexpr size_t kEntries = 8;
    struct Entry {
        std::string bytes;
        QString text;
    };
    Entry m_entries[kEntries];
    size_t m_next = 0;
};

//! Reads fields of a RapidJSON object with exactly the rules of JsonReader: null counts as
//! missing, a present value of the wrong type fails, integers must be integral. Texts are
//! shared through `texts` when given.
class RapidFieldReader {
public:
    explicit RapidFieldReader(const rapidjson::Value &object, RepeatedTexts *texts = nullptr)
        : m_object(object)
        , m_texts(texts)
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
    std::optional<QUuid> optUuid(FieldKey k)
    {
        return read<QUuid>(k, false, "a UUID text", asUuid);
    }
    QString string(FieldKey k)
    {
        return read<QString>(k, true, "a text", [this](const rapidjson::Value &v) {
            return asString(v);
        }).value_or(QString());
    }
    QString string(FieldKey k, const QString &fallback)
    {
        return read<QString>(k, false, "a text", [this](const rapidjson::Value &v) {
            return asString(v);
        }).value_or(fallback);
    }
    std::optional<QString> optString(FieldKey k)
    {
        return read<QString>(
            k, false, "a text", [this](const rapidjson::Value &v) { return asString(v); });
    }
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
    std::optional<double> optNumber(FieldKey k)
    {
        return read<double>(k, false, "a number", asNumber);
    }
    Timestamp date(FieldKey k)
    {
        return read<Timestamp>(k, true, "a date number", asDate).value_or(Timestamp {});
    }
    std::optional<Timestamp> optDate(FieldKey k)
    {
        return read<Timestamp>(k, false, "a date number", asDate);
    }
    QStringList stringList(FieldKey k, const QStringList &fallback)
    {
        return read<QStringList>(k, false, "a list of texts", [this](const rapidjson::Value &v) {
            return asStringList(v);
        }).value_or(fallback);
    }

    template <typename Read> void forEachObject(FieldKey k, qsizetype *count, Read read)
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
            RapidFieldReader sub(item, m_texts);
            if (!read(sub)) {
                fail(QStringLiteral("key '%1': %2").arg(k.text, sub.error()));
                return;
            }
        }
    }

    static QString text(const rapidjson::Value &v)
    {
        return decodeUtf8(
            reinterpret_cast<const unsigned char *>(v.GetString()), qsizetype(v.GetStringLength()));
    }

    //! UTF-8 to UTF-16 in one pass. The file's UTF-8 is checked apart (decodeConversations),
    //! and the result of bytes that are no UTF-8 is dropped: they are only kept within bounds.
    static QString decodeUtf8(const unsigned char *p, qsizetype size);

private:
    // Keys are read in field order and our files hold them in that order, so the search starts
    // after the last key found: one comparison per key instead of a scan from the front. A key
    // named twice reads as its last value, as Qt's reader keeps it; the rest of the object is
    // looked through for a later one (a few length comparisons).
    const rapidjson::Value *find(FieldKey k);

    template <typename T, typename Convert>
    std::optional<T> read(FieldKey k, bool required, const char *expected, const Convert &convert)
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

    QString shared(const rapidjson::Value &v) const;
    std::optional<QString> asString(const rapidjson::Value &v) const
    {
        return v.IsString() ? std::optional(shared(v)) : std::nullopt;
    }
    static std::optional<bool> asBool(const rapidjson::Value &v)
    {
        return v.IsBool() ? std::optional(v.GetBool()) : std::nullopt;
    }
    static std::optional<double> asNumber(const rapidjson::Value &v)
    {
        return v.IsNumber() ? std::optional(v.GetDouble()) : std::nullopt;
    }
    static std::optional<qint64> asInteger(const rapidjson::Value &v);
    static std::optional<QUuid> asUuid(const rapidjson::Value &v)
    {
        // A UUID is ASCII: read from the bytes, any other byte fails the hex check.
        return v.IsString()
            ? JsonUtil::parseUuid(QLatin1StringView(v.GetString(), qsizetype(v.GetStringLength())))
            : std::nullopt;
    }
    static std::optional<Timestamp> asDate(const rapidjson::Value &v)
    {
        return v.IsNumber() ? std::optional(Timestamp {v.GetDouble()}) : std::nullopt;
    }
    std::optional<QStringList> asStringList(const rapidjson::Value &v) const;

    const rapidjson::Value &m_object;
    RepeatedTexts *const m_texts;
    rapidjson::SizeType m_hint = 0;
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

//! A RapidJSON writer that writes texts straight from UTF-16, escaping and encoding them in
//! one pass into the output (no UTF-8 copy, no per-character escaping through the stream).
class JsonTextWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
public:
    using Writer::Writer;

    void text(QStringView s);

    //! A UUID in the data files' form: upper case, hyphenated, no braces (JsonUtil::uuidText).
    void uuid(const QUuid &id);

    //! A key known to need no escaping.
    void plainKey(std::string_view key);
};

//! Writes fields to a RapidJSON writer (the enclosing object is opened by the caller). A
//! non-finite number fails the writer, and with it the whole document.
class RapidFieldWriter {
public:
    using Writer = JsonTextWriter;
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
    void number(FieldKey k, double v);
    void uuid(FieldKey k, const QUuid &v)
    {
        key(k);
        m_writer.uuid(v);
    }
    void date(FieldKey k, Timestamp v) { number(k, v.seconds); }
    void stringList(FieldKey k, const QStringList &v);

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
    void key(FieldKey k) { m_writer.plainKey(k.ascii); }
    void text(const QString &v) { m_writer.text(v); }

    Writer &m_writer;
    bool m_ok = true;
};
