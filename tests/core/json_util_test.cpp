/*
 * Checks the conversions between JSON values and the program's ids, dates and 64-bit integers,
 * then the reader that pulls typed keys out of a JSON object. The conversion cases feed the same
 * value in by two routes, such as bytes and text, and expect the same answer. The reader returns
 * values directly and keeps failure on the side, so callers read a run of keys first and look at
 * ok() and error() afterwards.
 */
#include "TestSupport.h"

#include "core/JsonUtil.h"

#include <QJsonDocument>

#include <limits>

namespace {

TEST(JsonUtil, UuidsAreWrittenUpperCaseAndReadInEitherCase)
{
    const QUuid id = QUuid::fromString(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s);
    EXPECT_EQ(JsonUtil::uuidText(id), u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s);
    // The file reader reads ids from their UTF-8 bytes, the others from text: the same rules.
    const auto parse = [](const QString &text) {
        const QByteArray bytes = text.toUtf8();
        const auto fromBytes = JsonUtil::parseUuid(QLatin1StringView(bytes));
        const auto fromText = JsonUtil::parseUuid(text);
        EXPECT_EQ(fromBytes, fromText) << text.toStdString();
        return fromText;
    };
    EXPECT_EQ(parse(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s), id);
    EXPECT_EQ(parse(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s), id);
    // The all-zero id is a valid result and differs from no result, so a null QUuid must not be
    // taken as a parse failure.
    EXPECT_EQ(parse(u"00000000-0000-0000-0000-000000000000"_s), QUuid());
    EXPECT_EQ(parse(u"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"_s),
        QUuid::fromString(u"ffffffff-ffff-ffff-ffff-ffffffffffff"_s));
    // Only the 8-4-4-4-12 form without braces passes. Several entries keep the right length of 36
    // and break another rule, such as a hyphen one place early, a plus sign for a hyphen or a
    // space for the last digit, so a length check alone would let them in.
    for (const QString &bad :
        {u"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"_s, u"E621E1F8C36C495A93FC0C247A3E6E5F"_s,
            u"E621E1F8-C36C-495A-93FC-0C247A3E6E5"_s, u"G621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s,
            u"E621E1F8-C36C-495A-93FC-0C247A3E6E5\u00e9"_s,
            u"E621E1F-8C36C-495A-93FC-0C247A3E6E5F"_s, u"E621E1F8-C36C-495A-93FC+0C247A3E6E5F"_s,
            u"E621E1F8-C36C-495A-93FC-0C247A3E6E5 "_s, QString()})
        EXPECT_FALSE(parse(bad).has_value()) << bad.toStdString();
}

TEST(JsonUtil, DatesCountSecondsFrom2001)
{
    EXPECT_EQ(Timestamp {0}.toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    // 1970 to 2001 spans 11323 days, and 11323 * 86400 = 978307200.
    EXPECT_DOUBLE_EQ(Timestamp {0}.unixSeconds(), 978307200.0);
    const QDateTime moment(QDate(2024, 3, 15), QTime(12, 30, 45, 250), Qt::UTC);
    // 8474 days after the reference date give 732153600 seconds, and 12:30:45.250 adds 45045.25.
    // The quarter second is exact in binary, so the way back yields the same moment.
    EXPECT_DOUBLE_EQ(Timestamp::fromDateTime(moment).seconds, 732198645.25);
    EXPECT_EQ(Timestamp {732198645.25}.toDateTime(), moment);
    // Before the reference date the number is negative.
    EXPECT_LT(
        Timestamp::fromDateTime(QDateTime(QDate(2000, 12, 31), QTime(0, 0), Qt::UTC)).seconds, 0);
}

// Text that does not parse, or is not an object, gives an empty object, so a typo in a test's JSON
// shows up as missing keys.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Every 64-bit integer reads exactly (Qt keeps those of a text as integers), and so does a
// whole double within the range; what is past it, or not whole, is no integer.
TEST(JsonUtil, IntegersReadExactlyOverTheWhole64BitRange)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so a detour
    // through double would lose 1. The double 9223372036854775808.0 is 2^63, one past kMax. Since
    // kMax itself rounds up to it as a double, an upper bound compared with <= in doubles would
    // wrongly accept it.
    const std::pair<QJsonValue, std::optional<qint64>> values[] = {
        {QJsonValue(qint64(9'007'199'254'740'993)), 9'007'199'254'740'993},
        {QJsonValue(kMax), kMax},
        {QJsonValue(kMin), kMin},
        {QJsonValue(1e16), 10'000'000'000'000'000},
        {QJsonValue(-9223372036854775808.0), kMin},
        {QJsonValue(12.0), 12},
        {QJsonValue(-0.0), 0},
        {QJsonValue(9223372036854775808.0), std::nullopt},
        {QJsonValue(2.5), std::nullopt},
        {QJsonValue(nan), std::nullopt},
        {QJsonValue(inf), std::nullopt},
        {QJsonValue(u"5"_s), std::nullopt},
        {QJsonValue(true), std::nullopt},
    };
    for (const auto &[value, expected] : values) {
        EXPECT_EQ(JsonUtil::asInteger(value), expected) << value.toDouble();
        // The same through a document's text, as a file holds it.
        const QJsonObject read
            = QJsonDocument::fromJson(QJsonDocument(QJsonObject {{u"n"_s, value}}).toJson())
                  .object();
        // JSON has no NaN or infinity and Qt writes them as null, so those two have no number to
        // compare after the round trip.
        if (read.contains(u"n"_s) && !read[u"n"_s].isNull()) {
            EXPECT_EQ(JsonUtil::asInteger(read[u"n"_s]), expected) << value.toDouble();
        }
    }
    JsonReader r(parse(R"({"max":9223372036854775807,"min":-9223372036854775808,"e":1e16})"));
    EXPECT_EQ(r.integer(u"max"), kMax);
    EXPECT_EQ(r.integer(u"min"), kMin);
    // The key is present, so its value must win over the default of 0, even though it is written
    // with an exponent.
    EXPECT_EQ(r.integer(u"e", 0), 10'000'000'000'000'000);
    EXPECT_TRUE(r.ok()) << r.error().toStdString();
}

TEST(JsonReader, RequiredDefaultingAndOptionalKeys)
{
    JsonReader r(parse(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","title":"T",
        "fav":true,"n":3,"d":12.5,"tags":["a","b"],"nothing":null})"));
    EXPECT_EQ(r.uuid(u"id"), QUuid::fromString(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s));
    EXPECT_EQ(r.string(u"title"), u"T"_s);
    EXPECT_TRUE(r.boolean(u"fav", false));
    EXPECT_EQ(r.integer(u"n"), 3);
    EXPECT_EQ(r.date(u"d"), Timestamp {12.5});
    EXPECT_EQ(r.stringList(u"tags"), QStringList({u"a"_s, u"b"_s}));
    EXPECT_EQ(r.string(u"missing", u"fallback"_s), u"fallback"_s);
    EXPECT_EQ(r.optString(u"nothing"), std::nullopt);
    EXPECT_EQ(r.optNumber(u"missing"), std::nullopt);
    // Neither the fallback, the null nor the absent optional key may count as a failure.
    EXPECT_TRUE(r.ok()) << r.error().toStdString();
}

TEST(JsonReader, FirstFailureFailsTheRecord)
{
    struct Case {
        const char *json;
        std::function<void(JsonReader &)> read;
        const char *error;
    };
    // A null counts as missing for a required key. A default covers absence but not a wrong type,
    // so a number under 'title' fails even with a fallback given. Nothing is converted: 1 and
    // "true" are not Booleans, and one bad element fails the whole list.
    const Case cases[] = {
        {R"({})", [](JsonReader &r) { r.string(u"title"); }, "key 'title': missing"},
        {R"({"title":null})", [](JsonReader &r) { r.string(u"title"); }, "key 'title': missing"},
        {R"({"title":5})", [](JsonReader &r) { r.string(u"title", u"x"_s); },
            "key 'title': expected a text"},
        {R"({"fav":1})", [](JsonReader &r) { r.boolean(u"fav", false); },
            "key 'fav': expected a Boolean"},
        {R"({"fav":"true"})", [](JsonReader &r) { r.optBoolean(u"fav"); },
            "key 'fav': expected a Boolean"},
        {R"({"n":2.5})", [](JsonReader &r) { r.integer(u"n"); }, "key 'n': expected an integer"},
        {R"({"id":"nope"})", [](JsonReader &r) { r.optUuid(u"id"); },
            "key 'id': expected a UUID text"},
        {R"({"d":"2024-01-01"})", [](JsonReader &r) { r.date(u"d"); },
            "key 'd': expected a date number"},
        {R"({"tags":["a",1]})", [](JsonReader &r) { r.stringList(u"tags", {}); },
            "key 'tags': expected a list of texts"},
    };
    for (const Case &c : cases) {
        JsonReader r(parse(c.json));
        c.read(r);
        EXPECT_FALSE(r.ok()) << c.json;
        EXPECT_EQ(r.error(), QString::fromUtf8(c.error)) << c.json;
    }
    // Both values have the wrong type for string(). The error must still name 'a' after the second
    // read, so a later failure does not replace the first cause.
    JsonReader first(parse(R"({"a":1,"b":2})"));
    first.string(u"a");
    first.string(u"b");
    EXPECT_EQ(first.error(), u"key 'a': expected a text"_s);
}

} // namespace
