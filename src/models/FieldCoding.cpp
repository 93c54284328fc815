#include "models/FieldCoding.h"

#ifdef __SSE2__
#include <emmintrin.h>
#include <tmmintrin.h>
#endif
#include <array>
#include <cmath>

namespace {

// One character, or U+FFFD for a byte that starts none.
void decodeOne(const unsigned char *&p, const unsigned char *end, char16_t *&o)
{
    const unsigned c = *p;
    if (c < 0x80) {
        *o++ = char16_t(c);
        ++p;
    } else if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
        *o++ = char16_t((c & 0x1F) << 6 | (p[1] & 0x3F));
        p += 2;
    } else if (c >= 0xE0 && c <= 0xEF && end - p >= 3 && (p[1] & 0xC0) == 0x80
        && (p[2] & 0xC0) == 0x80) {
        *o++ = char16_t((c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
        p += 3;
    } else if (c >= 0xF0 && c <= 0xF4 && end - p >= 4 && (p[1] & 0xC0) == 0x80
        && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) {
        const char32_t u
            = char32_t((c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F));
        if (u >= 0x10000 && u <= 0x10FFFF) {
            *o++ = QChar::highSurrogate(u);
            *o++ = QChar::lowSurrogate(u);
        } else {
            *o++ = u'\uFFFD';
        }
        p += 4;
    } else {
        *o++ = u'\uFFFD';
        ++p;
    }
}

#ifdef __SSE2__
bool hasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

struct Compaction {
    std::array<std::array<unsigned char, 16>, 256> shuffle {};
    std::array<unsigned char, 256> count {};
};
// For each set of kept lanes among eight 16-bit lanes, the shuffle that moves them to the
// front, and how many they are.
const Compaction &compaction()
{
    static constexpr Compaction table = [] {
        Compaction t;
        for (size_t mask = 0; mask < 256; ++mask) {
            size_t n = 0;
            for (size_t lane = 0; lane < 8; ++lane) {
                if (mask & (size_t(1) << lane)) {
                    t.shuffle[mask][2 * n] = static_cast<unsigned char>(2 * lane);
                    t.shuffle[mask][2 * n + 1] = static_cast<unsigned char>(2 * lane + 1);
                    ++n;
                }
            }
            for (size_t k = 2 * n; k < 16; ++k)
                t.shuffle[mask][k] = 0x80; // zero
            t.count[mask] = static_cast<unsigned char>(n);
        }
        return t;
    }();
    return table;
}

// Eight bytes as 16-bit lanes, each with the two bytes after it: every lane that starts a
// character becomes its unit (a four-byte one its high surrogate, and the lane after it
// the low one: `low`, a bit per lane), and the kept lanes (`kept`, a bit per lane) are
// written at `o`, which moves past them.
__attribute__((target("ssse3"), always_inline)) inline char16_t *decodeLanes(
    __m128i bytes, __m128i next, __m128i afterNext, unsigned low, unsigned kept, char16_t *o)
{
    const Compaction &table = compaction();
    const __m128i low6 = _mm_set1_epi16(0x3F);
    const __m128i n1 = _mm_and_si128(next, low6);
    const __m128i n2 = _mm_and_si128(afterNext, low6);
    const __m128i two
        = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0x1F)), 6), n1);
    const __m128i three
        = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(bytes, 12), _mm_slli_epi16(n1, 6)), n2);
    // 0xD800 + ((code - 0x10000) >> 10), from the lead and the two bytes after it.
    const __m128i high = _mm_add_epi16(
        _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0x07)), 8),
                         _mm_slli_epi16(n1, 2)),
            _mm_srli_epi16(n2, 4)),
        _mm_set1_epi16(short(0xD800 - 0x40)));
    // In the lane after a four-byte lead: 0xDC00 + the code's low ten bits.
    const __m128i lowSurrogate
        = _mm_or_si128(_mm_or_si128(_mm_set1_epi16(short(0xDC00)),
                           _mm_slli_epi16(_mm_and_si128(next, _mm_set1_epi16(0x0F)), 6)),
            n2);
    const __m128i laneBits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i isLow
        = _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(short(low)), laneBits), laneBits);
    const __m128i isLead = _mm_cmpgt_epi16(bytes, _mm_set1_epi16(0xBF));
    const __m128i isThree = _mm_cmpgt_epi16(bytes, _mm_set1_epi16(0xDF));
    const __m128i isFour = _mm_cmpgt_epi16(bytes, _mm_set1_epi16(0xEF));
    const auto select = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    const __m128i lead = select(isFour, high, select(isThree, three, two));
    const __m128i units = select(isLead, lead, select(isLow, lowSurrogate, bytes));
    const __m128i packed = _mm_shuffle_epi8(
        units, _mm_loadu_si128(reinterpret_cast<const __m128i *>(table.shuffle[kept].data())));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), packed);
    return o + table.count[kept];
}

// Past the continuation bytes at `p`: the last block took them with their character.
void skipContinuation(const unsigned char *&p, const unsigned char *end)
{
    for (int i = 0; i < 3 && p < end && (*p & 0xC0) == 0x80; ++i)
        ++p;
}

// Sixteen bytes at a time, every character in them side by side. A character that the
// block's end cuts takes its last bytes from beyond it (the next block drops them as
// continuation bytes); a four-byte one last in the block waits for the next block, which
// must hold its low surrogate's lane. Stops with fewer than 18 bytes left, at a
// character's start.
__attribute__((target("ssse3"))) void decodeBlocks(
    const unsigned char *&in, const unsigned char *end, char16_t *&out)
{
    // Locals, not the references: vector stores may alias anything, and would make every
    // block reload them.
    const unsigned char *p = in;
    char16_t *o = out;
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 18) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (!_mm_movemask_epi8(v)) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(v, zero));
            p += 16;
            o += 16;
            continue;
        }
        const unsigned fourLead = unsigned(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(char(0xF0))), v)));
        const unsigned continuation = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_and_si128(v, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80)))));
        // Blocks move on by 16 bytes, not by an amount read from the block: the next
        // block's load need not wait for this one's bytes. A four-byte lead last in the
        // block (rare) is left for the next block, which then starts one byte earlier.
        unsigned kept = ~continuation & 0xFFFF;
        const unsigned low = (fourLead << 1) & 0xFFFF;
        kept |= low;
        const unsigned char *nextBlock = p + 16;
        if (__builtin_expect(fourLead & 0x8000, 0)) {
            kept &= 0x7FFF;
            nextBlock = p + 15;
        }
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
        const __m128i afterNext = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
        o = decodeLanes(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(next, zero),
            _mm_unpacklo_epi8(afterNext, zero), low & 0xFF, kept & 0xFF, o);
        o = decodeLanes(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(next, zero),
            _mm_unpackhi_epi8(afterNext, zero), low >> 8, kept >> 8, o);
        p = nextBlock;
    }
    skipContinuation(p, end);
    in = p;
    out = o;
}

#endif

char *writeQuoted(char *o, QStringView s)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    *o++ = '"';
    const char16_t *p = s.utf16();
    const char16_t *const end = p + s.size();
    while (p < end) {
#ifdef __SSE2__
        // Eight plain ASCII characters at a time: most of a reply is. A block with some
        // other character still yields its plain prefix (written anyway, kept up to it).
        // Writing eight bytes ahead is safe: six are reserved per character left.
        while (end - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i ascii
                = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(-0x80)), _mm_setzero_si128());
            const __m128i special = _mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x20)),
                _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                    _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'))));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(v, v));
            const unsigned bad
                = unsigned(_mm_movemask_epi8(_mm_andnot_si128(ascii, _mm_set1_epi8(-1))))
                | unsigned(_mm_movemask_epi8(special));
            const int plain = bad ? __builtin_ctz(bad) / 2 : 8;
            o += plain;
            p += plain;
            if (bad)
                break;
        }
        if (p == end)
            break;
#endif
        const char16_t c = *p++;
        if (c < 0x80) {
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *o++ = char(c);
                continue;
            }
            *o++ = '\\';
            switch (c) {
            case u'"':
                *o++ = '"';
                break;
            case u'\\':
                *o++ = '\\';
                break;
            case u'\b':
                *o++ = 'b';
                break;
            case u'\f':
                *o++ = 'f';
                break;
            case u'\n':
                *o++ = 'n';
                break;
            case u'\r':
                *o++ = 'r';
                break;
            case u'\t':
                *o++ = 't';
                break;
            default:
                *o++ = 'u';
                *o++ = '0';
                *o++ = '0';
                *o++ = hex[c >> 4];
                *o++ = hex[c & 0xF];
            }
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            const char32_t u = QChar::surrogateToUcs4(c, *p++);
            *o++ = char(0xF0 | (u >> 18));
            *o++ = char(0x80 | ((u >> 12) & 0x3F));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
            *o++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            // A lone surrogate cannot be encoded: U+FFFD, as QString::toUtf8 writes.
            *o++ = char(0xEF);
            *o++ = char(0xBF);
            *o++ = char(0xBD);
        } else if (c == 0xFEFF) {
            // Qt's reader drops a raw byte order mark that begins a text; the escape it keeps.
            for (const char e : {'\\', 'u', 'f', 'e', 'f', 'f'})
                *o++ = e;
        } else {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    *o++ = '"';
    return o;
}

} // namespace

std::optional<QString> QtFieldReader::optString(FieldKey k)
{
    std::optional<QString> text = m_reader.optString(k.text);
    if (text)
        *text = JsonUtil::pairedText(std::move(*text));
    return text;
}

QStringList QtFieldReader::stringList(FieldKey k, const QStringList &fallback)
{
    QStringList list = m_reader.stringList(k.text, fallback);
    for (QString &text : list)
        text = JsonUtil::pairedText(std::move(text));
    return list;
}

QString RapidFieldReader::decodeUtf8(const unsigned char *p, qsizetype size)
{
    QString out(size, Qt::Uninitialized); // never more units than bytes
    char16_t *const begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *o = begin;
    const unsigned char *const end = p + size;
#ifdef __SSE2__
    if (hasSsse3())
        decodeBlocks(p, end, o);
#endif
    while (p < end)
        decodeOne(p, end, o);
    out.resize(o - begin);
    return out;
}

const rapidjson::Value *RapidFieldReader::find(FieldKey k)
{
    const auto begin = m_object.MemberBegin();
    const auto end = m_object.MemberEnd();
    const auto matches = [&](const rapidjson::Value::Member &m) {
        return m.name.GetStringLength() == k.ascii.size()
            && std::memcmp(m.name.GetString(), k.ascii.data(), k.ascii.size()) == 0;
    };
    auto it = begin + m_hint;
    for (; it != end && !matches(*it); ++it) { }
    if (it == end) {
        for (it = begin; it != begin + m_hint && !matches(*it); ++it) { }
        if (it == begin + m_hint)
            return nullptr;
    }
    for (auto later = it + 1; later != end; ++later) {
        if (matches(*later))
            it = later;
    }
    m_hint = rapidjson::SizeType(it - begin) + 1;
    if (m_hint == m_object.MemberCount())
        m_hint = 0;
    return it->value.IsNull() ? nullptr : &it->value;
}

QString RapidFieldReader::shared(const rapidjson::Value &v) const
{
    if (!m_texts)
        return text(v);
    return m_texts->text(v.GetString(), v.GetStringLength(), [&v] { return text(v); });
}

std::optional<qint64> RapidFieldReader::asInteger(const rapidjson::Value &v)
{
    if (!v.IsNumber())
        return std::nullopt;
    if (v.IsInt64())
        return v.GetInt64();
    return JsonUtil::wholeNumber(v.GetDouble());
}

std::optional<QStringList> RapidFieldReader::asStringList(const rapidjson::Value &v) const
{
    if (!v.IsArray())
        return std::nullopt;
    QStringList out;
    if (v.Empty())
        return out; // most lists are: no block allocated for them
    out.reserve(v.Size());
    for (const rapidjson::Value &item : v.GetArray()) {
        if (!item.IsString())
            return std::nullopt;
        out.append(shared(item));
    }
    return out;
}

void JsonTextWriter::text(QStringView s)
{
    Prefix(rapidjson::kStringType);
    // At most 6 bytes per UTF-16 unit ("\u001F"), plus the quotes.
    const size_t reserved = size_t(s.size()) * 6 + 2;
    char *begin = os_->Push(reserved);
    const char *end = writeQuoted(begin, s);
    os_->Pop(reserved - size_t(end - begin));
}

void JsonTextWriter::uuid(const QUuid &id)
{
    Prefix(rapidjson::kStringType);
    static constexpr char hex[] = "0123456789ABCDEF";
    char *o = os_->Push(38);
    const auto put = [&](quint64 value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            *o++ = hex[(value >> (4 * i)) & 0xF];
    };
    *o++ = '"';
    put(id.data1, 8);
    *o++ = '-';
    put(id.data2, 4);
    *o++ = '-';
    put(id.data3, 4);
    *o++ = '-';
    put(quint64(id.data4[0]) << 8 | id.data4[1], 4);
    *o++ = '-';
    quint64 node = 0;
    for (int i = 2; i < 8; ++i)
        node = node << 8 | id.data4[i];
    put(node, 12);
    *o = '"';
}

void JsonTextWriter::plainKey(std::string_view key)
{
    Prefix(rapidjson::kStringType);
    char *out = os_->Push(key.size() + 2);
    *out++ = '"';
    std::memcpy(out, key.data(), key.size());
    out[key.size()] = '"';
}

void RapidFieldWriter::number(FieldKey k, double v)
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

void RapidFieldWriter::stringList(FieldKey k, const QStringList &v)
{
    key(k);
    m_writer.StartArray();
    for (const QString &item : v)
        text(item);
    m_writer.EndArray();
}
