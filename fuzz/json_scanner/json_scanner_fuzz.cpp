// The store file's fast reader against RapidJSON's reader on any bytes: what the scanner reads,
// RapidJSON reads too, with the same events, stopping at the same place; what RapidJSON refuses,
// the scanner refuses. The scanner may leave a text to RapidJSON.

#include "FuzzInput.h"

#include "models/FieldCoding.h"
#include "models/JsonScanner.h"

#include <rapidjson/reader.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

struct Events : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Events> {
    std::string log;

    bool add(char kind, const char *s = nullptr, rapidjson::SizeType n = 0)
    {
        log += kind;
        log += std::to_string(n);
        log += ':';
        if (s)
            log.append(s, n);
        return true;
    }
    bool Null() { return add('n'); }
    bool Bool(bool b) { return add(b ? 't' : 'f'); }
    bool RawNumber(const char *s, rapidjson::SizeType n, bool) { return add('#', s, n); }
    bool String(const char *s, rapidjson::SizeType n, bool) { return add('s', s, n); }
    bool Key(const char *s, rapidjson::SizeType n, bool) { return add('k', s, n); }
    bool StartObject() { return add('{'); }
    bool EndObject(rapidjson::SizeType n) { return add('}', nullptr, n); }
    bool StartArray() { return add('['); }
    bool EndArray(rapidjson::SizeType n) { return add(']', nullptr, n); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *const text = reinterpret_cast<const char *>(data);
    // The store's reader refuses NUL bytes before any parse; RapidJSON would stop at one.
    if (std::memchr(text, 0, size))
        return 0;

    std::string padded(text, size);
    padded.append(16, '\0'); // slack for RapidJSON's SIMD scan
    rapidjson::StringStream in(padded.c_str());
    Events parsed;
    rapidjson::Reader reader;
    constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag
        | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
    const bool parsedOk = !reader.Parse<kFlags>(in, parsed).IsError();

    // The scanner reads the bytes where they lie, with nothing after them.
    const std::string exact(text, size);
    JsonScanner scanner;
    Events scanned;
    const char *const stop = scanner.scan(scanned, exact.data(), exact.data() + exact.size());
    if (!stop)
        return 0;
    FUZZ_CHECK(parsedOk, "what the scanner reads, RapidJSON reads");
    FUZZ_CHECK(scanned.log == parsed.log, "both send the same events");
    FUZZ_CHECK(size_t(stop - exact.data()) == in.Tell(), "both stop at the same place");
    return 0;
}
