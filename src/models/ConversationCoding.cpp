// The store file's format, shared by its reading and writing in services/store
// (StoreFileCoding.h): the document RapidJSON parses into, with numbers converted exactly; the
// text check, where simdjson only checks the UTF-8 (the decoding to UTF-16 after it is exact
// only for text that passed); the plain reading of a whole file, whose answer holds wherever a
// fast path cannot settle; the writing of a stretch of the array; and what the store keeps
// beside each conversation. Nothing here starts a thread.

#include "models/ConversationCoding.h"

#include "core/Saturating.h"
#include "models/ConversationFields.h"
#include "models/StoreFileFormat.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <simdjson.h>

namespace {

// The escape "\uXXXX" at `p` (a backslash) with at least six bytes before `end`: its code unit.
std::optional<unsigned> unitEscape(const char *p, const char *end)
{
    if (end - p < 6 || p[1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (int i = 2; i < 6; ++i) {
        const char c = p[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        if (digit < 0)
            return std::nullopt;
        unit = unit << 4 | unsigned(digit);
    }
    return unit;
}

// RapidJSON refuses two things the plain reader takes, failing the whole file: an exponent past
// the double range ("0e400" is zero; "1e400") and an escaped high surrogate without its low half.
// Such numbers are rewritten in a copy of the text by their value in shortest form ("null" when
// too large), such halves as "\ufffd" (what our writer writes for them): a rare file, so a
// second pass is fine.
QByteArray mended(QByteArrayView json)
{
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    QByteArray out;
    out.reserve(json.size() + 32); // slack for the SIMD scan (FieldCoding.h)
    const char *p = json.data();
    const char *const end = p + json.size();
    const auto isNumberChar = [](char ch) {
        return (ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e'
            || ch == 'E';
    };
    while (p < end) {
        if (*p == '"') {
            out.append(*p++);
            while (p < end && *p != '"') {
                if (*p != '\\') {
                    out.append(*p++);
                    continue;
                }
                const std::optional<unsigned> unit = unitEscape(p, end);
                if (unit && *unit >= 0xD800 && *unit <= 0xDBFF) {
                    const std::optional<unsigned> low = unitEscape(p + 6, end);
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        out.append(p, 12);
                        p += 12;
                    } else {
                        out.append("\\ufffd");
                        p += 6;
                    }
                    continue;
                }
                const qsizetype length = std::min<qsizetype>(2, end - p);
                out.append(p, length);
                p += length;
            }
            if (p < end)
                out.append(*p++);
            continue;
        }
        if (!(*p == '-' || (*p >= '0' && *p <= '9'))) {
            out.append(*p++);
            continue;
        }
        const char *q = p;
        while (q < end && isNumberChar(*q))
            ++q;
        const std::string token(p, size_t(q - p));
        const size_t e = token.find_first_of("eE");
        bool huge = false;
        if (e != std::string::npos && e + 1 < token.size() && token[e + 1] != '-') {
            // Past any leading zeros: more than three digits, or above 300.
            size_t digit = token.find_first_not_of('0', token[e + 1] == '+' ? e + 2 : e + 1);
            int exponent = 0;
            for (; digit < token.size() && exponent <= 300 && std::isdigit(uchar(token[digit]));
                 ++digit)
                exponent = exponent * 10 + (token[digit] - '0');
            huge = exponent > 300;
        }
        if (huge) {
            const double d = ::strtod_l(token.c_str(), nullptr, c);
            char shortest[32];
            const std::to_chars_result r = std::to_chars(shortest, shortest + sizeof shortest, d);
            if (std::isfinite(d) && r.ec == std::errc())
                out.append(shortest, r.ptr - shortest);
            else
                out.append("null");
        } else {
            out.append(p, q - p);
        }
        p = q;
    }
    out.reserve(out.size() + 32);
    return out;
}

// Reads the conversations of a parsed array; `now` dates messages without a timestamp. An
// element that is no conversation fails the whole array, unless `dropped` counts it.
template <typename Now>
std::optional<QList<ChatConversation>> readArray(
    const rapidjson::Document &doc, const Now &now, qsizetype *dropped)
{
    if (!doc.IsArray())
        return std::nullopt;
    QList<ChatConversation> out;
    out.reserve(doc.Size());
    RepeatedTexts texts;
    for (const rapidjson::Value &item : doc.GetArray()) {
        std::optional<ChatConversation> c;
        if (item.IsObject()) {
            RapidFieldReader r(item, &texts);
            c = readConversation(r, now);
        }
        if (!c) {
            if (!dropped)
                return std::nullopt;
            ++*dropped;
            continue;
        }
        out.append(std::move(*c));
    }
    return out;
}

} // namespace

namespace StoreFormat {

bool isValidUtf8WithoutNul(const unsigned char *p, const unsigned char *const end)
{
    const size_t size = size_t(end - p);
    if (size == 0)
        return true;
    return std::memchr(p, 0, size) == nullptr
        && simdjson::validate_utf8(reinterpret_cast<const char *>(p), size);
}

bool StoreDocument::RawNumber(const Ch *text, rapidjson::SizeType length, bool)
{
    const char *const end = text + length;
    if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
        if (std::int64_t n = 0; std::from_chars(text, end, n).ec == std::errc())
            return Int64(n);
        if (std::uint64_t n = 0; std::from_chars(text, end, n).ec == std::errc())
            return Uint64(n);
    }
    double d = 0;
    const std::from_chars_result r = std::from_chars(text, end, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow reads as the nearest double (zero or a denormal), overflow as null.
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        d = ::strtod_l(std::string(text, length).c_str(), nullptr, c);
        if (!std::isfinite(d))
            return Null();
    } else if (r.ec != std::errc() || r.ptr != end) {
        return false;
    }
    return Double(d);
}

std::optional<QList<ChatConversation>> decodeUnchecked(
    QByteArrayView json, const Clock &clock, qsizetype *dropped)
{
    // Parsed in place in a private copy: strings are unescaped where they lie instead of being
    // copied again. The iterative parser keeps a deeply nested file from exhausting the stack.
    QByteArray buffer;
    buffer.reserve(json.size() + 32); // slack for the SIMD scan (FieldCoding.h)
    buffer.append(json);
    std::optional<StoreDocument> doc(std::in_place);
    if (!doc->parseInsitu(buffer.data())
        && (doc->errorCode() == rapidjson::kParseErrorNumberTooBig
            || doc->errorCode() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid)) {
        buffer = mended(json);
        doc.emplace();
        doc->parseInsitu(buffer.data());
    }
    std::optional<QList<ChatConversation>> out;
    if (doc->errorCode() == rapidjson::kParseErrorNone)
        out = readArray(
            *doc, [&clock] { return clock.timestamp(); }, dropped);
    return out;
}

PackedBytes keptBytes(const ConversationBytesList *kept, qsizetype i)
{
    if (!kept)
        return {};
    const std::shared_ptr<ConversationBytes> &entry = kept->at(i);
    return entry ? entry->held() : PackedBytes {};
}

bool encodeRange(const QList<ChatConversation> &conversations, const ConversationBytesList *kept,
    qsizetype begin, qsizetype end, bool first, bool last, rapidjson::StringBuffer &out,
    Splices *splices)
{
    RapidFieldWriter::Writer writer(out);
    RapidFieldWriter fields(writer);
    if (first && begin == end)
        out.Put('[');
    for (qsizetype i = begin; i < end; ++i) {
        out.Put(i == begin && first ? '[' : ',');
        if (PackedBytes bytes = keptBytes(kept, i); bytes.size > 0) {
            splices->emplace_back(out.GetSize(), std::move(bytes));
            continue;
        }
        const size_t from = out.GetSize();
        writer.Reset(out); // each conversation is a document of its own to the writer
        writer.StartObject();
        writeConversation(fields, conversations.at(i));
        writer.EndObject();
        if (!fields.ok())
            return false;
        if (const std::shared_ptr<ConversationBytes> entry = kept ? kept->at(i) : nullptr)
            entry->setBytes(QByteArray(out.GetString() + from, qsizetype(out.GetSize() - from)));
    }
    if (last)
        out.Put(']');
    return true;
}

} // namespace StoreFormat

QByteArray ConversationBytes::bytes() const
{
    return held().unpacked();
}

void ConversationBytes::setBytes(QByteArray bytes)
{
    const std::lock_guard lock(m_mutex);
    m_held = PackedBytes {bytes, bytes.size(), false};
}

bool ConversationBytes::isEmpty() const
{
    const std::lock_guard lock(m_mutex);
    return m_held.size == 0;
}

PackedBytes ConversationBytes::held() const
{
    const std::lock_guard lock(m_mutex);
    return m_held;
}

void ConversationBytes::pack()
{
    const PackedBytes now = held();
    if (now.packed || now.size == 0)
        return;
    // Unpacked by every save, so the smaller form pays. Packed unlocked: a large conversation
    // takes milliseconds, and the GUI thread may be reading it.
    PackedBytes packed = PackedBytes::of(now.data, PackedBytes::Effort::small);
    if (!packed.packed)
        return;
    const std::lock_guard lock(m_mutex);
    // Bytes set meanwhile stand as they were given.
    if (!m_held.packed && m_held.data.constData() == now.data.constData())
        m_held = std::move(packed);
}

ConversationSums ConversationSums::of(const QList<ClaudeChatMessage> &messages)
{
    ConversationSums sums;
    sums.messages = messages.size();
    for (const ClaudeChatMessage &m : messages) {
        sums.cost = Saturating::add(sums.cost, m.cost);
        sums.inputTokens = Saturating::add(sums.inputTokens, m.inputTokens);
        sums.outputTokens = Saturating::add(sums.outputTokens, m.outputTokens);
    }
    return sums;
}
