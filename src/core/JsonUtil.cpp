/*
 * Converts JSON values to typed C++ values and back to text, in a lenient and a strict style built
 * on the same converters. A converter looks at one value and gives nothing when its type is wrong.
 * JsonReader applies them to a whole record: its typed accessors go through read(), which decides
 * what a missing key means, calls the converter and hands failures to fail(). After a failure the
 * accessors still return a default or the fallback, so a caller can read its fields in a row but
 * must check ok() before it relies on them.
 */
#include "core/JsonUtil.h"

#include <QJsonDocument>

#include <array>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace JsonUtil {

QString pairedText(QString text)
{
    // The string is shared with the caller until the first replacement writes to it, so a text
    // without lone surrogates is scanned and returned without a copy.
    const qsizetype size = text.size();
    const QChar *units = text.constData();
    for (qsizetype i = 0; i < size; ++i) {
        if (!units[i].isSurrogate())
            continue;
        // A high half directly followed by a low half is valid, and both units are stepped over. A
        // low half met on its own, or a high half at the very end, falls through to the
        // replacement.
        if (units[i].isHighSurrogate() && i + 1 < size && units[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // One unit replaces one unit, so the size and the loop bound stay right. The write may
        // move the data to a new buffer, hence the pointer is fetched again.
        text[i] = QChar(QChar::ReplacementCharacter);
        units = text.constData(); // detached
    }
    return text;
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

namespace {

// A table, not comparisons: the digits of random ids defeat branch prediction.
constexpr std::array<signed char, 256> kHexValues = [] {
    std::array<signed char, 256> t {};
    // Every entry starts as -1, which marks a character that is no hex digit; the entries must be
    // signed for that.
    t.fill(-1);
    for (int c = 0; c < 10; ++c)
        t[size_t('0' + c)] = static_cast<signed char>(c);
    for (int c = 0; c < 6; ++c) {
        t[size_t('a' + c)] = static_cast<signed char>(10 + c);
        t[size_t('A' + c)] = static_cast<signed char>(10 + c);
    }
    return t;
}();

int hexValue(char32_t c)
{
    // The bound matters for UTF-16 text, whose units can lie far beyond the 256 entries. The
    // argument is unsigned, so a negative index cannot occur.
    return c < kHexValues.size() ? kHexValues[c] : -1;
}

// Read straight into the id's fields: the check already walks every character once.
template <typename View> std::optional<QUuid> parseUuidText(View text)
{
    // 32 digits and 4 hyphens. The fixed length also keeps text[i + 1] below within the text.
    if (text.size() != 36)
        return std::nullopt;
    uchar bytes[16];
    int n = 0;
    for (qsizetype i = 0; i < 36; i += 2) {
        // The hyphen positions are offsets in the whole text. At i = 8 the hyphen is checked and
        // skipped, digits 9 and 10 are read, and the loop goes on at 11, then 13, the next hyphen.
        // The groups give 4 + 2 + 2 + 2 + 6 = 16 bytes, which fills the array exactly.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i].unicode() != u'-')
                return std::nullopt;
            ++i;
        }
        const int high = hexValue(char32_t(text[i].unicode()));
        const int low = hexValue(char32_t(text[i + 1].unicode()));
        if (high < 0 || low < 0)
            return std::nullopt;
        // "E6" gives 14 and 6, so 14 << 4 | 6 = 230, the byte 0xE6.
        bytes[n++] = uchar(high << 4 | low);
    }
    // RFC 4122 order is the order of the digits in the text, so no bytes need swapping.
    return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
}

} // namespace

std::optional<QUuid> parseUuid(QStringView text)
{
    return parseUuidText(text);
}

std::optional<QUuid> parseUuid(QLatin1StringView text)
{
    return parseUuidText(text);
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Shared by parseObject and parseArray, which then check the top-level type: a well-formed array
// is still nothing to parseObject.
static std::optional<QJsonDocument> parseDocument(QByteArrayView text)
{
    QJsonParseError error {};
    QJsonDocument doc = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return doc;
}

std::optional<QJsonObject> parseObject(QByteArrayView text)
{
    const std::optional<QJsonDocument> doc = parseDocument(text);
    return doc && doc->isObject() ? std::optional(doc->object()) : std::nullopt;
}

std::optional<QJsonArray> parseArray(QByteArrayView text)
{
    const std::optional<QJsonDocument> doc = parseDocument(text);
    return doc && doc->isArray() ? std::optional(doc->array()) : std::nullopt;
}

} // namespace JsonUtil

// Later reasons are dropped, so error() names the first problem. The reason must not be empty,
// since ok() tests only whether the text is.
void JsonReader::fail(const QString &reason)
{
    if (m_error.isEmpty())
        m_error = reason;
}

// True for a key whose value is null as well, although read() treats such a key as missing.
bool JsonReader::has(QStringView key) const
{
    return m_object.contains(key);
}

// The rule matters only for a missing or null key. A present value of the wrong type fails the
// record under all three rules, so an optional or defaulting key does not hide bad data.
template <typename T, typename Convert>
std::optional<T> JsonReader::read(QStringView key, Rule rule, const char *expected, Convert convert)
{
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined() || v.isNull()) {
        if (rule == Rule::Required)
            fail(u"key '%1': missing"_s.arg(key));
        return std::nullopt;
    }
    // The converter decides alone what counts as the right type; `expected` only words the
    // failure.
    std::optional<T> out = convert(v);
    if (!out)
        fail(u"key '%1': expected %2"_s.arg(key, QLatin1StringView(expected)));
    return out;
}

namespace JsonUtil {

std::optional<QString> asString(const QJsonValue &v)
{
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
}

std::optional<bool> asBool(const QJsonValue &v)
{
    return v.isBool() ? std::optional(v.toBool()) : std::nullopt;
}

std::optional<double> asNumber(const QJsonValue &v)
{
    return v.isDouble() ? std::optional(v.toDouble()) : std::nullopt;
}

std::optional<qint64> wholeNumber(double d)
{
    // -2^63 and 2^63 are exact doubles: every whole double in between converts exactly.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d))
        return std::nullopt;
    return qint64(d);
}

std::optional<qint64> asInteger(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    // Qt keeps a number written without a fraction or an exponent as a 64-bit integer, which
    // toDouble() would round above 2^53.
    constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    // The smallest qint64 doubles as the "no integer" answer. A value that really is -2^63
    // therefore falls through to wholeNumber(), which accepts it exactly; 5.5 falls through as
    // well and is refused there. 9007199254740993 (2^53 + 1) is returned here, where a double
    // would give 9007199254740992.
    if (const qint64 n = v.toInteger(kNone); n != kNone)
        return n;
    return wholeNumber(v.toDouble());
}

std::optional<QUuid> asUuid(const QJsonValue &v)
{
    return v.isString() ? JsonUtil::parseUuid(v.toString()) : std::nullopt;
}

std::optional<Timestamp> asDate(const QJsonValue &v)
{
    return v.isDouble() ? std::optional(Timestamp {v.toDouble()}) : std::nullopt;
}

// All or nothing: a single entry of another type refuses the whole list, unlike textEntries().
std::optional<QStringList> asStringList(const QJsonValue &v)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    const QJsonArray array = v.toArray();
    out.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (!item.isString())
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

std::optional<QJsonArray> asArray(const QJsonValue &v)
{
    return v.isArray() ? std::optional(v.toArray()) : std::nullopt;
}

std::optional<QJsonObject> asObject(const QJsonValue &v)
{
    return v.isObject() ? std::optional(v.toObject()) : std::nullopt;
}

std::optional<QList<QJsonObject>> asObjectList(const QJsonValue &v)
{
    if (!v.isArray())
        return std::nullopt;
    QList<QJsonObject> out;
    const QJsonArray array = v.toArray();
    out.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (!item.isObject())
            return std::nullopt;
        out.append(item.toObject());
    }
    return out;
}

// ["a", 1, "b"] gives "a" and "b", where asStringList() gives nothing. Positions in the result
// therefore need not match those in the array.
std::optional<QStringList> textEntries(const QJsonValue &v)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &item : v.toArray())
        if (item.isString())
            out.append(item.toString());
    return out;
}

} // namespace JsonUtil

using namespace JsonUtil;

// Three accessors per type: required, defaulting, optional.
#define TAVRINE_READER(Type, name, optName, convert, expected)                                     \
    Type JsonReader::name(QStringView key)                                                         \
    {                                                                                              \
        return read<Type>(key, Rule::Required, expected, convert).value_or(Type {});               \
    }                                                                                              \
    std::optional<Type> JsonReader::optName(QStringView key)                                       \
    {                                                                                              \
        return read<Type>(key, Rule::Optional, expected, convert);                                 \
    }

// ParamType is separate from Type so that strings and lists pass by const reference and small
// values by copy. The fallback is also returned for a wrong type, but read() has then already
// failed the record.
#define TAVRINE_READER_DEFAULT(Type, ParamType, name, convert, expected)                           \
    Type JsonReader::name(QStringView key, ParamType fallback)                                     \
    {                                                                                              \
        return read<Type>(key, Rule::Defaulting, expected, convert).value_or(fallback);            \
    }

// The first line defines string(key) and optString(key), the second adds the overload string(key,
// fallback). UUIDs and objects have no defaulting form.
TAVRINE_READER(QString, string, optString, asString, "a text")
TAVRINE_READER_DEFAULT(QString, const QString &, string, asString, "a text")
TAVRINE_READER(bool, boolean, optBoolean, asBool, "a Boolean")
TAVRINE_READER_DEFAULT(bool, bool, boolean, asBool, "a Boolean")
TAVRINE_READER(double, number, optNumber, asNumber, "a number")
TAVRINE_READER_DEFAULT(double, double, number, asNumber, "a number")
TAVRINE_READER(qint64, integer, optInteger, asInteger, "an integer")
TAVRINE_READER_DEFAULT(qint64, qint64, integer, asInteger, "an integer")
TAVRINE_READER(QUuid, uuid, optUuid, asUuid, "a UUID text")
TAVRINE_READER(Timestamp, date, optDate, asDate, "a date number")
TAVRINE_READER_DEFAULT(Timestamp, Timestamp, date, asDate, "a date number")
TAVRINE_READER(QStringList, stringList, optStringList, asStringList, "a list of texts")
TAVRINE_READER_DEFAULT(
    QStringList, const QStringList &, stringList, asStringList, "a list of texts")
TAVRINE_READER(QJsonObject, object, optObject, asObject, "an object")

QJsonArray JsonReader::array(QStringView key)
{
    // Spelled out rather than made by the macro, as lists have no optional accessor here.
    return read<QJsonArray>(key, Rule::Required, "a list", asArray).value_or(QJsonArray {});
}

QJsonArray JsonReader::array(QStringView key, const QJsonArray &fallback)
{
    return read<QJsonArray>(key, Rule::Defaulting, "a list", asArray).value_or(fallback);
}
