#pragma once

// Reads one JSON value straight from a file's bytes and sends it to a RapidJSON SAX handler
// (a document) with the events and texts RapidJSON's reader sends under
// kParseNumbersAsStringsFlag. It is the store file's fast path: no copy of the file for an
// in-place parse, texts without escapes handed out where they lie, the others unescaped into
// buffers of its own (valid until the next scan), and a tight loop for the structure.
//
// It takes only what it is sure of. On bad syntax, and on what it leaves to RapidJSON (an
// escaped key, a lone low surrogate, a number long enough to overflow), it gives up, and the
// caller parses the value with RapidJSON, whose answer holds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

class JsonScanner {
public:
    //! Sends the value at `begin` (after any whitespace) to `handler` and returns where it
    //! ends; nullptr when it gave up, after which the handler's state is to be thrown away.
    template <typename Handler>
    const char *scan(Handler &handler, const char *begin, const char *end)
    {
        const char *p = begin;
        const char *const stop = run(handler, p, end);
        m_reached = p;
        return stop;
    }

    //! How far the last scan read: where it gave up, or the end of the value. A scan that gave
    //! up within a few bytes of the end may have been cut short by it.
    const char *reached() const { return m_reached; }

private:
    template <typename Handler> const char *run(Handler &handler, const char *&p, const char *end)
    {
        m_open.clear();
        m_buffers.reset();
        enum class Next { value, key, afterValue };
        Next next = Next::value;
        while (true) {
            switch (next) {
            case Next::value:
                skipSpace(p, end);
                if (p == end)
                    return nullptr;
                switch (*p) {
                case '{':
                case '[': {
                    const bool object = *p++ == '{';
                    if (!(object ? handler.StartObject() : handler.StartArray()))
                        return nullptr;
                    skipSpace(p, end);
                    if (p < end && *p == (object ? '}' : ']')) {
                        ++p;
                        if (!(object ? handler.EndObject(0) : handler.EndArray(0)))
                            return nullptr;
                        next = Next::afterValue;
                    } else {
                        m_open.push_back(object ? kObject : 0);
                        next = object ? Next::key : Next::value;
                    }
                    break;
                }
                case '"':
                    ++p;
                    if (!text(handler, p, end, false))
                        return nullptr;
                    next = Next::afterValue;
                    break;
                case 't':
                    if (!word(p, end, "true", 4) || !handler.Bool(true))
                        return nullptr;
                    next = Next::afterValue;
                    break;
                case 'f':
                    if (!word(p, end, "false", 5) || !handler.Bool(false))
                        return nullptr;
                    next = Next::afterValue;
                    break;
                case 'n':
                    if (!word(p, end, "null", 4) || !handler.Null())
                        return nullptr;
                    next = Next::afterValue;
                    break;
                default:
                    if (!number(handler, p, end))
                        return nullptr;
                    next = Next::afterValue;
                    break;
                }
                break;
            case Next::key:
                skipSpace(p, end);
                if (p == end || *p != '"')
                    return nullptr;
                ++p;
                if (!text(handler, p, end, true))
                    return nullptr;
                skipSpace(p, end);
                if (p == end || *p != ':')
                    return nullptr;
                ++p;
                next = Next::value;
                break;
            case Next::afterValue: {
                if (m_open.empty())
                    return p;
                std::uint32_t &top = m_open.back();
                const bool object = top & kObject;
                ++top;
                skipSpace(p, end);
                if (p == end)
                    return nullptr;
                if (*p == ',') {
                    ++p;
                    next = object ? Next::key : Next::value;
                } else if (*p == (object ? '}' : ']')) {
                    ++p;
                    const std::uint32_t count = top & ~kObject;
                    m_open.pop_back();
                    if (!(object ? handler.EndObject(count) : handler.EndArray(count)))
                        return nullptr;
                } else {
                    return nullptr;
                }
                break;
            }
            }
        }
    }

    // An open container's count of members or elements, with this bit for an object.
    static constexpr std::uint32_t kObject = 0x80000000u;

    static void skipSpace(const char *&p, const char *end)
    {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    static bool word(const char *&p, const char *end, const char *w, std::ptrdiff_t size)
    {
        if (end - p < size || std::memcmp(p, w, size_t(size)) != 0)
            return false;
        p += size;
        return true;
    }

    static bool isDigit(const char *p, const char *end)
    {
        return p < end && *p >= '0' && *p <= '9';
    }

    // A number of RapidJSON's grammar, handed over as its text. Long ones are left to RapidJSON,
    // which refuses some past the double range before any conversion.
    template <typename Handler>
    static bool number(Handler &handler, const char *&p, const char *end)
    {
        const char *const begin = p;
        if (p < end && *p == '-')
            ++p;
        if (!isDigit(p, end))
            return false;
        if (*p++ != '0') {
            while (isDigit(p, end))
                ++p;
        }
        if (p < end && *p == '.') {
            ++p;
            if (!isDigit(p, end))
                return false;
            while (isDigit(p, end))
                ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            const bool negative = p < end && *p == '-';
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (!isDigit(p, end))
                return false;
            int exponent = 0;
            while (isDigit(p, end)) {
                exponent = std::min(exponent * 10 + (*p - '0'), 1000);
                ++p;
            }
            if (!negative && exponent > 300)
                return false;
        }
        constexpr std::ptrdiff_t kLongest = 64;
        if (p - begin > kLongest)
            return false;
        return handler.RawNumber(begin, unsigned(p - begin), false);
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The four hex digits at `p`, or -1.
    static int hex4(const char *p, const char *end)
    {
        if (end - p < 4)
            return -1;
        int code = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(p[i]);
            if (d < 0)
                return -1;
            code = code << 4 | d;
        }
        return code;
    }

    // The escape at `p` (a backslash): its code point and length, or a length of 0 when it is
    // refused or left to RapidJSON.
    struct Escape {
        std::uint32_t code = 0;
        int length = 0;
    };
    static Escape escape(const char *p, const char *end)
    {
        if (end - p < 2)
            return {};
        switch (p[1]) {
        case '"':
            return {'"', 2};
        case '\\':
            return {'\\', 2};
        case '/':
            return {'/', 2};
        case 'b':
            return {'\b', 2};
        case 'f':
            return {'\f', 2};
        case 'n':
            return {'\n', 2};
        case 'r':
            return {'\r', 2};
        case 't':
            return {'\t', 2};
        case 'u': {
            const int code = hex4(p + 2, end);
            if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF))
                return {};
            if (code < 0xD800 || code > 0xDBFF)
                return {std::uint32_t(code), 6};
            if (end - p < 12 || p[6] != '\\' || p[7] != 'u')
                return {};
            const int low = hex4(p + 8, end);
            if (low < 0xDC00 || low > 0xDFFF)
                return {};
            return {std::uint32_t(((code - 0xD800) << 10 | (low - 0xDC00)) + 0x10000), 12};
        }
        default:
            return {};
        }
    }

    // Moves `p` to the next quote, backslash or control character, or to `end`.
    static void toSpecial(const char *&p, const char *end)
    {
#ifdef __SSE2__
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i hit
                = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                    _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
            if (const unsigned mask = unsigned(_mm_movemask_epi8(hit))) {
                p += __builtin_ctz(mask);
                return;
            }
            p += 16;
        }
#endif
        while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
            ++p;
    }

    // The text after a quote at `p`, up to its closing quote, which `p` moves past. The escapes
    // found on the way are kept (m_escapes), so that unescaping does not look for them again.
    template <typename Handler>
    bool text(Handler &handler, const char *&p, const char *end, bool isKey)
    {
        const char *const begin = p;
        m_escapes.clear();
        while (true) {
            toSpecial(p, end);
            if (p == end || static_cast<unsigned char>(*p) < 0x20)
                return false;
            if (*p == '"')
                break;
            const Escape e = isKey ? Escape {} : escape(p, end);
            if (e.length == 0)
                return false;
            m_escapes.push_back({p, e});
            p += e.length;
        }
        const size_t size = size_t(p - begin);
        ++p;
        if (size > 0xFFFFFFFFu)
            return false;
        if (isKey)
            return handler.Key(begin, unsigned(size), false);
        if (m_escapes.empty())
            return handler.String(begin, unsigned(size), false);
        char *const out = m_buffers.take(size); // unescaped, it is never longer
        return handler.String(out, unsigned(unescape(begin, begin + size, out)), false);
    }

    // The text between `p` and `end` with the escapes text() found replaced by what they stand
    // for, written at `out`; its length.
    size_t unescape(const char *p, const char *const end, char *const out) const
    {
        char *o = out;
        for (const auto &[at, e] : m_escapes) {
            std::memcpy(o, p, size_t(at - p));
            o += at - p;
            p = at + e.length;
            const std::uint32_t c = e.code;
            if (c < 0x80) {
                *o++ = char(c);
            } else if (c < 0x800) {
                *o++ = char(0xC0 | c >> 6);
                *o++ = char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *o++ = char(0xE0 | c >> 12);
                *o++ = char(0x80 | (c >> 6 & 0x3F));
                *o++ = char(0x80 | (c & 0x3F));
            } else {
                *o++ = char(0xF0 | c >> 18);
                *o++ = char(0x80 | (c >> 12 & 0x3F));
                *o++ = char(0x80 | (c >> 6 & 0x3F));
                *o++ = char(0x80 | (c & 0x3F));
            }
        }
        std::memcpy(o, p, size_t(end - p));
        return size_t(o + (end - p) - out);
    }

    // Blocks of unescaped texts, kept from scan to scan.
    class Buffers {
    public:
        void reset()
        {
            m_current = 0;
            m_used = 0;
        }

        char *take(size_t size)
        {
            while (m_current < m_blocks.size() && m_blocks[m_current].size - m_used < size) {
                ++m_current;
                m_used = 0;
            }
            if (m_current == m_blocks.size()) {
                const size_t blockSize = std::max(size, kBlockBytes);
                m_blocks.push_back({std::unique_ptr<char[]>(new char[blockSize]), blockSize});
            }
            char *const out = m_blocks[m_current].data.get() + m_used;
            m_used += size;
            return out;
        }

    private:
        static constexpr size_t kBlockBytes = 256 << 10;
        struct Block {
            std::unique_ptr<char[]> data;
            size_t size;
        };
        std::vector<Block> m_blocks;
        size_t m_current = 0;
        size_t m_used = 0;
    };

    std::vector<std::uint32_t> m_open;
    std::vector<std::pair<const char *, Escape>> m_escapes; // of the text being read
    Buffers m_buffers;
    const char *m_reached = nullptr;
};
