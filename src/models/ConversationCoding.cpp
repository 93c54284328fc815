#include "models/ConversationCoding.h"

#include "models/ConversationFields.h"

#include <algorithm>
#include <future>
#include <system_error>

namespace {

// Above this size the text check runs beside the parse.
constexpr qsizetype kConcurrentCheckBytes = 1 << 20;

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), as the Qt parser
// demands, and no NUL byte; runs of ASCII are skipped sixteen bytes at a time.
bool isValidUtf8WithoutNul(const unsigned char *p, const unsigned char *const end)
{
    while (p < end) {
#ifdef __SSE2__
        if (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i nul = _mm_cmpeq_epi8(v, _mm_setzero_si128());
            if (_mm_movemask_epi8(_mm_or_si128(v, nul)) == 0) {
                p += 16;
                continue;
            }
        }
#endif
        // A block with some non-ASCII byte: checked byte by byte before the next fast try.
        const unsigned char *const stop = std::min(end, p + 16);
        while (p < stop) {
            const unsigned c = *p;
            if (c < 0x80) {
                if (c == 0)
                    return false;
                ++p;
                continue;
            }
            int extra;
            unsigned min;
            if (c >= 0xC2 && c <= 0xDF) {
                extra = 1;
                min = 0x80;
            } else if (c >= 0xE0 && c <= 0xEF) {
                extra = 2;
                min = 0x800;
            } else if (c >= 0xF0 && c <= 0xF4) {
                extra = 3;
                min = 0x10000;
            } else {
                return false;
            }
            if (end - p <= extra)
                return false;
            unsigned code = c & (0x3F >> extra);
            for (int i = 1; i <= extra; ++i) {
                if ((p[i] & 0xC0) != 0x80)
                    return false;
                code = code << 6 | (p[i] & 0x3F);
            }
            if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;
            p += extra + 1;
        }
    }
    return true;
}

} // namespace

std::optional<QList<ChatConversation>> decodeConversations(QByteArrayView json,
                                                           const Clock &clock)
{
    // The encoding is checked over the whole file, as the Qt parser does (keys we skip
    // included), on a second thread for a large file while this one parses. It also refuses
    // NUL bytes, which would end the in-place parse early and hide whatever follows.
    const auto *bytes = reinterpret_cast<const unsigned char *>(json.data());
    const auto checkText = [bytes, size = json.size()] {
        return isValidUtf8WithoutNul(bytes, bytes + size);
    };
    std::future<bool> textChecked;
    if (json.size() >= kConcurrentCheckBytes) {
        try {
            textChecked = std::async(std::launch::async, checkText);
        } catch (const std::system_error &) {
            // No thread to spare: checked after the parse instead.
        }
    }
    if (!textChecked.valid())
        textChecked = std::async(std::launch::deferred, checkText);

    // Parsed in place in a private copy: strings are unescaped where they lie instead of being
    // copied again. The iterative parser keeps a deeply nested file from exhausting the stack;
    // full precision keeps every date bit for bit.
    QByteArray buffer;
    buffer.reserve(json.size() + 32); // slack for the SIMD scan (FieldCoding.h)
    buffer.append(json);
    rapidjson::Document doc;
    constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag
        | rapidjson::kParseFullPrecisionFlag;
    doc.ParseInsitu<kFlags>(buffer.data());
    if (doc.HasParseError() || !doc.IsArray())
        return std::nullopt;

    QList<ChatConversation> out;
    out.reserve(doc.Size());
    for (const rapidjson::Value &item : doc.GetArray()) {
        if (!item.IsObject())
            return std::nullopt;
        RapidFieldReader r(item);
        std::optional<ChatConversation> c = readConversation(r, clock);
        if (!c)
            return std::nullopt;
        out.append(std::move(*c));
    }
    if (!textChecked.get())
        return std::nullopt;
    return out;
}

std::optional<QByteArray> encodeConversations(const QList<ChatConversation> &conversations)
{
    rapidjson::StringBuffer buffer;
    RapidFieldWriter::Writer writer(buffer);
    RapidFieldWriter fields(writer);
    writer.StartArray();
    for (const ChatConversation &c : conversations) {
        writer.StartObject();
        writeConversation(fields, c);
        writer.EndObject();
        if (!fields.ok())
            return std::nullopt;
    }
    writer.EndArray();
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}
