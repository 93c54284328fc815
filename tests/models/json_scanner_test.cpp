// The store file's fast reader must send a handler exactly what RapidJSON's reader sends, stop
// where it stops, and leave to RapidJSON whatever it does not take.

#include "TestSupport.h"

#include "models/FieldCoding.h"
#include "models/JsonScanner.h"

#include <rapidjson/reader.h>

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A handler's events as text, so that two readers can be compared. Texts are kept as they
// were handed over (a view) when `views` is set, and only read when the log is made: a text
// overwritten after it was handed over shows.
struct Events : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Events> {
    explicit Events(bool views)
        : views(views)
    {
    }

    const bool views;
    std::vector<std::pair<std::string, std::string_view>> events;
    std::deque<std::string> copies; // stable: views point into them

    bool add(std::string event, std::string_view text = {})
    {
        if (!views && !text.empty())
            text = copies.emplace_back(text);
        events.emplace_back(std::move(event), text);
        return true;
    }
    std::string log() const
    {
        std::string out;
        for (const auto &[event, text] : events)
            out += event + std::string(text) + ' ';
        return out;
    }
    bool Null() { return add("null"); }
    bool Bool(bool b) { return add(b ? "true" : "false"); }
    bool RawNumber(const char *s, rapidjson::SizeType n, bool) { return add("#", {s, n}); }
    bool String(const char *s, rapidjson::SizeType n, bool)
    {
        return add("s" + std::to_string(n) + ':', {s, n});
    }
    bool Key(const char *s, rapidjson::SizeType n, bool) { return add("k:", {s, n}); }
    bool StartObject() { return add("{"); }
    bool EndObject(rapidjson::SizeType n) { return add("}" + std::to_string(n)); }
    bool StartArray() { return add("["); }
    bool EndArray(rapidjson::SizeType n) { return add("]" + std::to_string(n)); }
};

struct Read {
    std::string events;
    size_t stop;
    bool operator==(const Read &) const = default;
};

void PrintTo(const Read &r, std::ostream *os)
{
    *os << r.events << "| stop " << r.stop;
}

std::optional<Read> readByRapidJson(const std::string &json)
{
    std::string text = json + std::string(16, '\0'); // slack for RapidJSON's SIMD scan
    rapidjson::StringStream in(text.c_str());
    Events events(false);
    rapidjson::Reader reader;
    constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag
        | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
    if (reader.Parse<kFlags>(in, events).IsError())
        return std::nullopt;
    return Read {events.log(), in.Tell()};
}

std::optional<Read> readByScanner(JsonScanner &scanner, const std::string &json)
{
    Events events(true);
    const char *const begin = json.data();
    const char *stop = scanner.scan(events, begin, begin + json.size());
    if (!stop)
        return std::nullopt;
    return Read {events.log(), size_t(stop - begin)};
}

enum class Expect {
    same, // both read it, alike
    leftToRapidJson, // the scanner gives up, RapidJSON reads it
    refused, // neither reads it
};

struct ScanCase {
    const char *name;
    std::string json;
    Expect expect;
};

void PrintTo(const ScanCase &c, std::ostream *os)
{
    *os << c.name;
}

const ScanCase kScanCases[] = {
    {"Nested", R"( {"a":[1,{"b":null},[],{}],"c":{"d":[true,false]}} )", Expect::same},
    {"SpaceEverywhere", " \t\n\r[ 1 ,\n\"x\" , { \"k\" :\t2 } ]", Expect::same},
    {"StopsAfterTheValue", R"({"a":1}, {"b":2})", Expect::same},
    {"Numbers", "[0,-0,12,-3.25,1e5,1E+5,2.5e-3,0.0,123456789012345678901234567890]", Expect::same},
    {"NumberAtTheVeryEnd", "42", Expect::same},
    {"Escapes", R"(["a\"b\\c\/d\be\ff\ng\rh\ti"])", Expect::same},
    {"UnicodeEscapes", R"(["\u00e9\u65e5\uD83D\uDE00\u0000x\u001f"])", Expect::same},
    {"RawUtf8AndLongTexts",
        "[\"" + std::string(40, 'a') + "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80" + std::string(33, 'b')
            + "\\n" + std::string(17, 'c') + "\"]",
        Expect::same},
    {"EscapeAcrossABlock", "[\"" + std::string(15, 'x') + "\\u00e9" + std::string(20, 'y') + "\"]",
        Expect::same},
    {"EmptyTexts", R"({"":""})", Expect::same},
    {"EscapedKey", R"({"ti\u0074le":1})", Expect::leftToRapidJson},
    {"LoneLowSurrogate", R"(["\udc00"])", Expect::leftToRapidJson},
    {"HugeExponent", "[1e301]", Expect::leftToRapidJson},
    {"LongNumber", "[" + std::string(70, '1') + "]", Expect::leftToRapidJson},
    {"TrailingComma", "[1,]", Expect::refused},
    {"MissingColon", R"({"a" 1})", Expect::refused},
    {"MissingValue", R"({"a":})", Expect::refused},
    {"UnclosedText", R"(["abc)", Expect::refused},
    {"UnclosedArray", "[1,2", Expect::refused},
    {"RawControlCharacter", "[\"a\tb\"]", Expect::refused},
    {"BadEscape", R"(["\x41"])", Expect::refused},
    {"ShortUnicodeEscape", R"(["\u12"])", Expect::refused},
    {"HighSurrogateAlone", R"(["\ud83dx"])", Expect::refused},
    {"HighSurrogateThenNoLow", R"(["\ud83d\u0041"])", Expect::refused},
    {"LeadingZero", "[01]", Expect::refused},
    {"BareMinus", "[-]", Expect::refused},
    {"NoFractionDigits", "[1.]", Expect::refused},
    {"NoExponentDigits", "[1e+]", Expect::refused},
    {"BadWord", "[tru]", Expect::refused},
    {"NothingAtAll", "  ", Expect::refused},
    {"ObjectKeyNotText", "{1:2}", Expect::refused},
    {"WrongCloser", "[1}", Expect::refused},
};

class JsonScannerCases : public ::testing::TestWithParam<ScanCase> { };

TEST_P(JsonScannerCases, ReadLikeRapidJsonOrLeaveItToIt)
{
    const ScanCase &c = GetParam();
    JsonScanner scanner;
    const std::optional<Read> scanned = readByScanner(scanner, c.json);
    const std::optional<Read> parsed = readByRapidJson(c.json);
    switch (c.expect) {
    case Expect::same:
        ASSERT_TRUE(parsed.has_value());
        ASSERT_TRUE(scanned.has_value());
        EXPECT_EQ(*scanned, *parsed);
        break;
    case Expect::leftToRapidJson:
        EXPECT_TRUE(parsed.has_value());
        EXPECT_FALSE(scanned.has_value());
        break;
    case Expect::refused:
        EXPECT_FALSE(parsed.has_value());
        EXPECT_FALSE(scanned.has_value());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonScannerCases, ::testing::ValuesIn(kScanCases),
    [](const auto &info) { return std::string(info.param.name); });

// A window's end can cut an element anywhere: the scanner then gives up close to the end, so the
// reader knows to read the element again from a window that holds it whole. What it gives up
// on for its own reasons, far from the end, is left to RapidJSON at once.
TEST(JsonScanner, GivesUpNearTheEndOfATextCutShort)
{
    const std::string json
        = R"({"id":"A5C9","n":[-12.5e-3,true,false,null],"t":"a\"b\uD83D\uDE00c"})";
    JsonScanner scanner;
    Events events(true);
    for (size_t length = 0; length < json.size(); ++length) {
        SCOPED_TRACE(json.substr(0, length));
        const char *const end = json.data() + length;
        EXPECT_EQ(scanner.scan(events, json.data(), end), nullptr);
        EXPECT_LE(end - scanner.reached(), 12);
    }
    const std::string escapedKey = R"({"ti\u0074le":")" + std::string(500, 'x') + R"("})";
    const char *const end = escapedKey.data() + escapedKey.size();
    EXPECT_EQ(scanner.scan(events, escapedKey.data(), end), nullptr);
    EXPECT_GT(end - scanner.reached(), 500);
}

// Unescaped texts live in the scanner's buffers: every one must stay intact until the next
// scan, however many there are and whatever their sizes.
TEST(JsonScanner, UnescapedTextsOfOneScanStayIntact)
{
    std::string json = "[";
    for (int i = 0; i < 400; ++i) {
        const std::string body(size_t(i * 97 % 3000), char('a' + i % 26));
        json += (i ? ",\"" : "\"") + body + "\\n" + std::to_string(i) + "\"";
    }
    json += ",\"" + std::string(300'000, 'z') + "\\t\"]"; // larger than a buffer block
    JsonScanner scanner;
    for (int round = 0; round < 2; ++round) {
        const std::optional<Read> scanned = readByScanner(scanner, json);
        ASSERT_TRUE(scanned.has_value());
        EXPECT_EQ(*scanned, readByRapidJson(json));
    }
}

} // namespace
