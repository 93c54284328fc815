// The store file is most of what a start and a save cost, so both ways are built for a file of
// many megabytes. A large file is read in pieces on several threads, through small windows that
// pread fills; each conversation goes to JsonScanner first and to RapidJSON where the scanner
// gives up. simdjson only checks the UTF-8: the decoding to UTF-16 after it is exact only for
// text that passed. What a fast path cannot settle is decoded again the plain way, whose answer
// holds. A save encodes stretches on workers and writes them in order as they come, an unchanged
// conversation's kept bytes written from where they are.

#include "models/ConversationCoding.h"

#include "core/Saturating.h"
#include "core/WholeCodePoints.h"
#include "models/ConversationFields.h"
#include "models/JsonScanner.h"
#include "models/SearchText.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <simdjson.h>
#include <unistd.h>

namespace {

// Above this size the text check runs beside the parse.
constexpr qsizetype kConcurrentCheckBytes = 1 << 20;
// A store at least this large is coded in pieces on several threads, each piece this large at
// least.
constexpr qsizetype kBytesPerPiece = 4 << 20;
constexpr unsigned kMaxPieces = 8;

// Strict UTF-8, as the Qt parser demands (no overlong forms, no surrogates, nothing above
// U+10FFFF), and no NUL byte.
bool isValidUtf8WithoutNul(const unsigned char *p, const unsigned char *const end)
{
    const size_t size = size_t(end - p);
    if (size == 0)
        return true;
    return std::memchr(p, 0, size) == nullptr
        && simdjson::validate_utf8(reinterpret_cast<const char *>(p), size);
}

// How many pieces a store of about `bytes` is coded in.
int pieceCount(qsizetype bytes)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const qsizetype byCores = std::min(cores, kMaxPieces);
    return int(std::clamp<qsizetype>(bytes / kBytesPerPiece, 1, byCores));
}

// Runs fn(0) … fn(n - 1), each on a thread of its own (the last on this one); a piece whose
// thread cannot start runs here instead.
template <typename Fn> void runPieces(int n, const Fn &fn)
{
    std::vector<std::future<void>> others;
    others.reserve(size_t(n));
    for (int i = 0; i < n - 1; ++i) {
        try {
            others.push_back(std::async(std::launch::async, [&fn, i] { fn(i); }));
        } catch (const std::system_error &) {
            others.push_back(std::async(std::launch::deferred, [&fn, i] { fn(i); }));
        }
    }
    fn(n - 1);
    for (std::future<void> &f : others)
        f.get();
}

// Numbers come to StoreDocument::RawNumber as text: RapidJSON's own conversion reads "0e55" as
// 7.9e28.
constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag
    | rapidjson::kParseNumbersAsStringsFlag;

// A lone high surrogate RapidJSON refuses; those are mended before the parse (see mended).
using StoreTextEncoding = WholeCodePoints<rapidjson::UTF8<>>;

// A parsed store file whose numbers are converted exactly (correctly rounded, as the writer's
// shortest form needs to come back bit for bit). A number too large for a double reads as
// null, so its key counts as missing rather than failing every conversation.
class StoreDocument : public rapidjson::Document {
public:
    StoreDocument() = default;
    explicit StoreDocument(rapidjson::MemoryPoolAllocator<> *allocator)
        : rapidjson::Document(allocator)
    {
    }

    //! Parses `text` in place; false when it is not JSON.
    bool parseInsitu(char *text)
    {
        run<kParseFlags>(*this, text);
        return m_parsed;
    }

    //! Parses the one value at the start of `text` in place and stops after it, whatever
    //! follows; false when it is not JSON. stopOffset() then tells where it ended.
    bool parseValueInsitu(char *text)
    {
        run<kParseFlags | rapidjson::kParseStopWhenDoneFlag>(*this, text);
        return m_parsed;
    }

    //! Reads the one value at `text` without changing the text, as parseValueInsitu would;
    //! where it ends, or nullptr when the scanner gave up (see JsonScanner).
    const char *scanValue(JsonScanner &scanner, const char *text, const char *end)
    {
        const char *stop = nullptr;
        const auto scan = [&](rapidjson::Document &) {
            stop = scanner.scan(*this, text, end);
            return stop != nullptr;
        };
        Populate(scan);
        return stop;
    }

    //! The RapidJSON error of the last parse.
    rapidjson::ParseErrorCode errorCode() const { return m_error; }
    //! Where the last parse ended in its text: past the value, or where it failed.
    size_t stopOffset() const { return m_stop; }

    bool RawNumber(const Ch *text, rapidjson::SizeType length, bool)
    {
        const char *const end = text + length;
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; })
            == end) {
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

private:
    template <unsigned Flags> static void run(StoreDocument &self, char *text)
    {
        struct Parse {
            StoreDocument &doc;
            char *text;
            bool operator()(rapidjson::Document &) const
            {
                // In place, RapidJSON writes unescaped texts in the source encoding.
                rapidjson::GenericReader<StoreTextEncoding, StoreTextEncoding> reader;
                rapidjson::InsituStringStream in(text);
                const rapidjson::ParseResult result = reader.Parse<Flags>(in, doc);
                doc.m_error = result.Code();
                doc.m_parsed = !result.IsError();
                doc.m_stop = doc.m_parsed ? in.Tell() : result.Offset();
                return doc.m_parsed;
            }
        } parse {self, text};
        self.Populate(parse);
    }

    bool m_parsed = false;
    rapidjson::ParseErrorCode m_error = rapidjson::kParseErrorNone;
    size_t m_stop = 0;
};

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

std::optional<QList<ChatConversation>> decodeWhole(
    QByteArrayView json, const Clock &clock, qsizetype *dropped)
{
    // The encoding is checked over the whole file, as the Qt parser does (keys we skip
    // included), on a second thread for a large file while this one parses. It also refuses
    // NUL bytes, which would end the in-place parse early and hide whatever follows.
    const auto *bytes = reinterpret_cast<const unsigned char *>(json.data());
    const auto checkText
        = [bytes, size = json.size()] { return isValidUtf8WithoutNul(bytes, bytes + size); };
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
    if (!textChecked.get())
        return std::nullopt;
    return out;
}

// The bytes of a store file: in memory, or in the file itself, read as they are needed. A
// large file is read into a few small buffers used again and again rather than mapped: mapping
// costs a page-table entry per 4 KB, and on some machines those are most of a load.
class StoreBytes {
public:
    explicit StoreBytes(QByteArrayView bytes)
        : m_memory(bytes)
        , m_size(bytes.size())
    {
    }
    StoreBytes(int fd, qsizetype size)
        : m_fd(fd)
        , m_size(size)
    {
    }

    qsizetype size() const { return m_size; }

    //! Copies the `length` bytes at `from` to `out`; false when they cannot be read.
    bool copy(qsizetype from, qsizetype length, char *out) const
    {
        if (m_fd < 0) {
            std::memcpy(out, m_memory.data() + from, size_t(length));
            return true;
        }
        while (length > 0) {
            const ssize_t n = ::pread(m_fd, out, size_t(length), off_t(from));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            out += n;
            from += n;
            length -= n;
        }
        return true;
    }

    //! All of it in memory: the bytes themselves, or read into `storage`.
    std::optional<QByteArrayView> whole(QByteArray &storage) const
    {
        if (m_fd < 0)
            return m_memory;
        storage.resize(m_size);
        if (!copy(0, m_size, storage.data()))
            return std::nullopt;
        return QByteArrayView(storage);
    }

private:
    QByteArrayView m_memory;
    int m_fd = -1;
    qsizetype m_size = 0;
};

// Where conversation objects begin, as our writer writes them: `},{"id":"<36>","title":`.
// Pieces are cut only there; a cut that a hand-edited file fools is caught when the pieces are
// parsed (see decodePieces).
std::vector<qsizetype> pieceStarts(const StoreBytes &bytes, int pieces)
{
    static constexpr std::string_view kBoundary = R"(},{"id":")";
    static constexpr std::string_view kTitle = R"(","title":)";
    constexpr qsizetype kMatch = qsizetype(kBoundary.size()) + 36 + qsizetype(kTitle.size());
    constexpr qsizetype kChunk = 64 << 10;
    const qsizetype size = bytes.size();
    std::string chunk;
    std::vector<qsizetype> starts;
    qsizetype from = 0;
    for (int i = 1; i < pieces; ++i) {
        from = std::max(from, size * i / pieces);
        bool found = false;
        while (!found) {
            const qsizetype length = std::min(kChunk, size - from);
            chunk.resize(size_t(std::max<qsizetype>(length, 0)));
            if (length < kMatch || !bytes.copy(from, length, chunk.data()))
                return starts;
            // The next chunk starts where a match could still begin.
            qsizetype next = from + length - qsizetype(kBoundary.size()) + 1;
            for (qsizetype k = 0; !found;) {
                const void *hit = memmem(
                    chunk.data() + k, size_t(length - k), kBoundary.data(), kBoundary.size());
                if (!hit)
                    break;
                const qsizetype at = static_cast<const char *>(hit) - chunk.data();
                if (at + kMatch > length) {
                    next = from + at;
                    break;
                }
                if (std::memcmp(chunk.data() + at + kMatch - qsizetype(kTitle.size()),
                        kTitle.data(), kTitle.size())
                    == 0) {
                    starts.push_back(from + at + 2); // the '{'
                    next = from + at + kMatch - qsizetype(kTitle.size());
                    found = true;
                }
                k = at + 1;
            }
            if (!found && from + length == size)
                return starts;
            from = next;
        }
    }
    return starts;
}

// Reads one piece of the file's array, element by element, as if it were an array of its own:
// `from` is where its first element starts (none: the piece opens the array), `to` where its
// text ends (none: the piece closes the array). The text goes through a small window: each
// element is read there by the scanner or, when the scanner leaves it to RapidJSON, parsed there
// in place, and its tree lives in a small pool. Window and pool are used again for the next
// element: a piece touches little new memory beyond the records it makes. The text is checked
// (UTF-8, no NUL) as it enters the window.
class PieceReader {
public:
    PieceReader(const StoreBytes &bytes, std::optional<qsizetype> from, std::optional<qsizetype> to)
        : m_bytes(bytes)
        , m_pos(from.value_or(0))
        , m_end(to.value_or(bytes.size()))
        , m_opens(!from)
        , m_closes(!to)
        , m_checked(m_pos)
        , m_pool(m_poolBuffer.get(), kPoolBytes)
        , m_doc(&m_pool)
    {
    }

    //! Calls `take(element)` for each element in order; false when the piece does not parse as
    //! an array, cannot be read, or fails the text check (elements before the fault may have
    //! been taken). After true, the whole piece has passed the check.
    template <typename Take> bool read(const Take &take)
    {
        if (m_opens) {
            skipSpace();
            if (m_pos == m_end || at(m_pos) != '[')
                return false;
            ++m_pos;
            skipSpace();
            if (m_pos < m_end && at(m_pos) == ']')
                return closed();
        }
        while (true) {
            if (!parseElement())
                return false;
            take(static_cast<const rapidjson::Value &>(m_doc));
            skipSpace();
            if (m_pos == m_end)
                return !m_closes && checkedToEnd();
            if (at(m_pos) == ']')
                return closed();
            if (at(m_pos) != ',')
                return false;
            ++m_pos;
        }
    }

    //! Whether some of the text read failed the check.
    bool textInvalid() const { return m_textInvalid; }

    //! The text of the element being taken, as it stands in the file; nothing when it cannot
    //! be read again.
    QByteArray elementText() const
    {
        const qsizetype length = m_pos - m_elementFrom;
        if (m_elementIntact && m_elementFrom >= m_windowFrom && m_pos <= m_windowTo)
            return QByteArray(m_window.constData() + (m_elementFrom - m_windowFrom), length);
        // Parsed in place: the window's copy is unescaped.
        QByteArray text(length, Qt::Uninitialized);
        if (!m_bytes.copy(m_elementFrom, length, text.data()))
            return QByteArray();
        return text;
    }

private:
    // Elements larger than this get a window of their own size.
    static constexpr qsizetype kWindowBytes = 1 << 20;
    static constexpr size_t kPoolBytes = 1 << 20;
    static constexpr qsizetype kSlack = 32; // for the SIMD scan (FieldCoding.h)

    bool closed()
    {
        if (!m_closes)
            return false;
        ++m_pos;
        skipSpace();
        return m_pos == m_end && checkedToEnd();
    }

    bool checkedToEnd() { return m_checked == m_end || fill(m_checked, m_end - m_checked); }

    // The byte at `pos` (< m_end), through the window; NUL when it cannot be read.
    char at(qsizetype pos)
    {
        if ((pos < m_windowFrom || pos >= m_windowTo) && !fill(pos, kWindowBytes))
            return '\0';
        return m_window[pos - m_windowFrom];
    }

    void skipSpace()
    {
        while (m_pos < m_end) {
            const char c = at(m_pos);
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return;
            ++m_pos;
        }
    }

    // Reads the text from `from` on, at most `size` bytes of it, into the window, and checks what
    // is new of it. A window starts no later than the check has come, so the check goes on
    // where it stopped.
    bool fill(qsizetype from, qsizetype size)
    {
        size += from - std::min(from, m_checked);
        from = std::min(from, m_checked);
        const qsizetype length = std::min(size, m_end - from);
        if (m_window.size() < length + 1 + kSlack)
            m_window.resize(length + 1 + kSlack);
        m_windowFrom = from;
        m_windowTo = from;
        if (!m_bytes.copy(from, length, m_window.data()))
            return false;
        std::memset(m_window.data() + length, 0, size_t(1 + kSlack));
        m_windowTo = from + length;
        return check();
    }

    // Checks the window's text past m_checked, up to the start of its last character (which the
    // window's end may cut) unless the window reaches the piece's end.
    bool check()
    {
        const auto *const window = reinterpret_cast<const unsigned char *>(m_window.constData());
        qsizetype upTo = m_windowTo;
        if (upTo < m_end) {
            --upTo;
            for (int i = 0;
                 i < 3 && upTo > m_checked && (window[upTo - m_windowFrom] & 0xC0) == 0x80; ++i)
                --upTo;
        }
        if (upTo <= m_checked)
            return true;
        if (!isValidUtf8WithoutNul(
                window + (m_checked - m_windowFrom), window + (upTo - m_windowFrom))) {
            m_textInvalid = true;
            return false;
        }
        m_checked = upTo;
        return true;
    }

    // Parses the element at m_pos into m_doc and moves past it. The scanner reads it first; an
    // element that the window's end cuts gets a second try from a window that starts with it.
    // What the scanner leaves is parsed by RapidJSON in place in the window, which it changes
    // only within the element, so the next element is read from the same copy. An element that
    // the window's end cuts short there (it fails, or a number stops there) is parsed again from
    // a larger window, up to the piece's end, which gives the true answer.
    bool parseElement()
    {
        if (m_pos >= m_windowTo && !fill(m_pos, kWindowBytes))
            return false;
        m_elementFrom = m_pos;
        m_elementIntact = true;
        for (bool again = true;; again = false) {
            m_pool.Clear();
            const char *const begin = m_window.constData() + (m_pos - m_windowFrom);
            const char *const end = m_window.constData() + (m_windowTo - m_windowFrom);
            const char *const stop = m_doc.scanValue(m_scanner, begin, end);
            if (stop && (stop < end || m_windowTo == m_end)) {
                m_pos += stop - begin;
                return true;
            }
            // Nothing the scanner takes looks further ahead than a number's longest text.
            constexpr std::ptrdiff_t kLookahead = 80;
            if (!again || m_windowTo == m_end || end - m_scanner.reached() > kLookahead)
                break;
            if (!fill(m_pos, kWindowBytes))
                return false;
        }
        qsizetype size = kWindowBytes;
        m_elementIntact = false;
        while (true) {
            m_pool.Clear();
            const bool parsed = m_doc.parseValueInsitu(m_window.data() + (m_pos - m_windowFrom));
            const qsizetype stop = m_pos + qsizetype(m_doc.stopOffset());
            if (m_windowTo == m_end || (parsed && stop < m_windowTo)) {
                if (parsed)
                    m_pos = stop;
                return parsed;
            }
            size = std::max(size, m_windowTo - m_pos) * 2;
            if (!fill(m_pos, size))
                return false;
        }
    }

    const StoreBytes &m_bytes;
    qsizetype m_pos;
    const qsizetype m_end;
    const bool m_opens;
    const bool m_closes;
    qsizetype m_checked;
    bool m_textInvalid = false;
    QByteArray m_window;
    qsizetype m_windowFrom = 0;
    qsizetype m_windowTo = 0;
    qsizetype m_elementFrom = 0;
    bool m_elementIntact = false;
    std::unique_ptr<char[]> m_poolBuffer {new char[kPoolBytes]};
    rapidjson::MemoryPoolAllocator<> m_pool;
    StoreDocument m_doc;
    JsonScanner m_scanner;
};

// Decodes a large file in pieces on several threads. Each piece is parsed as an array of its
// own; when every piece parses, the pieces are exactly the file's elements in order (a cut
// inside an element leaves some piece unbalanced). Nothing when a piece does not parse: the
// caller then decodes the whole file at once, which gives the answer for a broken file.
std::optional<std::optional<QList<ChatConversation>>> decodePieces(const StoreBytes &bytes,
    const Clock &clock, qsizetype *dropped, QList<QByteArray> *kept, StoreReading *closing)
{
    const int wanted = pieceCount(bytes.size());
    const std::vector<qsizetype> starts = pieceStarts(bytes, wanted);
    // Bytes are kept only from this reading, so a store that wants them is read as one piece
    // when it is not cut.
    if (starts.empty() && (wanted > 1 || !kept))
        return std::nullopt;
    const int n = int(starts.size()) + 1;
    struct Piece {
        bool parsed = false;
        bool textValid = false;
        std::optional<QList<ChatConversation>> list {std::in_place};
        QList<QByteArray> kept;
        QList<ConversationSums> sums;
        QList<bool> closed;
        QList<std::optional<PackedBytes>> searchTexts;
        bool undated = false;
        qsizetype dropped = 0;
    };
    std::vector<Piece> pieces(static_cast<size_t>(n));
    // Messages without a timestamp are dated afterwards, on this thread and in file order, so
    // the clock is read as the whole-file decoder reads it. NaN cannot come from a file.
    constexpr double kUndated = std::numeric_limits<double>::quiet_NaN();
    runPieces(n, [&](int i) {
        const qsizetype begin = i == 0 ? 0 : starts[size_t(i - 1)];
        const qsizetype end = i == n - 1 ? bytes.size() : starts[size_t(i)];
        Piece &piece = pieces[size_t(i)];
        PieceReader reader(bytes, i == 0 ? std::optional<qsizetype>() : begin,
            i == n - 1 ? std::optional<qsizetype>() : end - 1); // no comma
        // A conversation dated by the clock would read back otherwise: its bytes are not kept.
        bool dated = false;
        const auto now = [&piece, &dated] {
            piece.undated = true;
            dated = true;
            return Timestamp {kUndated};
        };
        RepeatedTexts texts;
        piece.parsed = reader.read([&](const rapidjson::Value &item) {
            if (!piece.list)
                return;
            std::optional<ChatConversation> c;
            dated = false;
            if (item.IsObject()) {
                RapidFieldReader r(item, &texts);
                c = readConversation(r, now);
            }
            if (c) {
                if (kept)
                    piece.kept.append(dated ? QByteArray() : reader.elementText());
                // Bytes that hold the messages let them go here, on the thread that made them.
                if (closing) {
                    piece.sums.append(ConversationSums::of(c->messages));
                    piece.closed.append(kept && !dated);
                    std::optional<QByteArray> text;
                    if (piece.closed.last())
                        text = SearchText::ofAscii(c->title, c->messages);
                    piece.searchTexts.append(text ? std::optional(PackedBytes::of(
                                                 std::move(*text), PackedBytes::Effort::fast))
                                                  : std::nullopt);
                    if (piece.closed.last())
                        c->messages = {};
                }
                piece.list->append(std::move(*c));
            } else if (dropped) {
                ++piece.dropped;
            } else {
                piece.list.reset(); // the file fails, once it is known to parse
            }
        });
        piece.textValid = !reader.textInvalid();
    });
    for (const Piece &piece : pieces) {
        if (!piece.textValid)
            return std::optional<QList<ChatConversation>>();
    }
    for (const Piece &piece : pieces) {
        if (!piece.parsed)
            return std::nullopt;
    }
    QList<ChatConversation> out;
    qsizetype total = 0;
    for (const Piece &piece : pieces) {
        if (!piece.list)
            return std::optional<QList<ChatConversation>>();
        total += piece.list->size();
    }
    if (dropped)
        for (const Piece &piece : pieces)
            *dropped += piece.dropped;
    out.reserve(total);
    for (Piece &piece : pieces) {
        if (piece.undated) {
            for (ChatConversation &c : *piece.list)
                for (ClaudeChatMessage &m : c.messages)
                    if (std::isnan(m.timestamp.seconds))
                        m.timestamp = clock.timestamp();
        }
        out.append(std::move(*piece.list));
        if (kept)
            kept->append(std::move(piece.kept));
        if (closing) {
            closing->sums.append(std::move(piece.sums));
            closing->dropped.append(std::move(piece.closed));
            closing->searchTexts.append(std::move(piece.searchTexts));
        }
    }
    return std::optional<QList<ChatConversation>>(std::move(out));
}

// About a conversation's encoded size (texts mostly ASCII), to size the buffers and balance the
// pieces; a buffer that turns out too small grows.
size_t encodedSizeEstimate(const ChatConversation &c)
{
    const auto text = [](const QString &s) { return size_t(s.size()) + size_t(s.size()) / 4; };
    size_t bytes = 400 + text(c.title);
    for (const ClaudeChatMessage &m : c.messages) {
        bytes += 320 + text(m.content) + text(m.model);
        for (const QStringList *list : {&m.attachmentNames, &m.imagePaths, &m.sources})
            for (const QString &s : *list)
                bytes += 4 + text(s);
    }
    return bytes;
}

// The bytes kept for conversation `i`, as they are held; empty data when none are.
PackedBytes keptBytes(const ConversationBytesList *kept, qsizetype i)
{
    if (!kept)
        return {};
    const std::shared_ptr<ConversationBytes> &entry = kept->at(i);
    return entry ? entry->held() : PackedBytes {};
}

// Kept bytes to be written at an offset of a stretch's text, in the text's order.
using Splices = std::vector<std::pair<size_t, PackedBytes>>;

// Encodes conversations [begin, end) into `out` as a stretch of the file's array: the first
// stretch opens the array, the others continue it after a comma, and the last closes it, so
// the stretches need only be put end to end. A conversation with kept bytes is noted in
// `splices` (given with `kept`), to be written from where they are; the bytes of one encoded
// are kept in its entry. False when a number is not finite.
bool encodeRange(const QList<ChatConversation> &conversations, const ConversationBytesList *kept,
    qsizetype begin, qsizetype end, bool first, bool last, rapidjson::StringBuffer &out,
    Splices *splices = nullptr)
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

// The conversations cut into consecutive stretches of about `bytes` (estimated) each, at least
// one conversation per stretch; `estimates` gets each conversation's estimate.
std::vector<qsizetype> cutInto(const QList<ChatConversation> &conversations,
    const ConversationBytesList *kept, size_t bytes, std::vector<size_t> *estimates)
{
    estimates->resize(size_t(conversations.size()));
    std::vector<qsizetype> cuts {0};
    size_t sum = 0;
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        const qsizetype keptSize = keptBytes(kept, i).size;
        sum += (*estimates)[size_t(i)]
            = keptSize > 0 ? size_t(keptSize) + 1 : encodedSizeEstimate(conversations.at(i));
        if (sum >= bytes) {
            cuts.push_back(i + 1);
            sum = 0;
        }
    }
    if (cuts.size() < 2 || cuts.back() != conversations.size())
        cuts.push_back(conversations.size());
    return cuts;
}

size_t estimateOf(const std::vector<size_t> &estimates, qsizetype begin, qsizetype end)
{
    size_t bytes = 16;
    for (qsizetype k = begin; k < end; ++k)
        bytes += estimates[size_t(k)];
    return bytes;
}

// A streamed save cuts the file into stretches of about this size: small enough that the first
// reaches the disk early and a few in flight hold little memory, large enough that handing them
// over costs nothing.
constexpr size_t kStretchBytes = 2 << 20;

// One stretch of a streamed save: what was encoded, and the kept bytes that go in between.
// Kept bytes are written from where they are kept rather than copied into the text: copying
// a large store into fresh buffers cost a save most of its time and left the buffers' pages
// with the worker threads' heaps.
struct Stretch {
    rapidjson::StringBuffer text;
    Splices splices;

    //! `unpacked` is room for kept bytes held compressed, reused from stretch to stretch.
    bool writeTo(const std::function<bool(QByteArrayView)> &write, QByteArray &unpacked) const
    {
        // Small pieces (commas, short conversations) are gathered so that each write is large.
        constexpr qsizetype kGathered = 64 << 10;
        QByteArray gathered;
        const auto put = [&](QByteArrayView piece) {
            if (piece.size() >= kGathered / 4) {
                if (!gathered.isEmpty() && !write(gathered))
                    return false;
                gathered.clear();
                return write(piece);
            }
            if (gathered.capacity() == 0)
                gathered.reserve(kGathered);
            gathered.append(piece);
            if (gathered.size() < kGathered)
                return true;
            const bool ok = write(gathered);
            gathered.clear();
            return ok;
        };
        size_t at = 0;
        for (const auto &[offset, bytes] : splices) {
            if (!put(QByteArrayView(text.GetString() + at, qsizetype(offset - at))))
                return false;
            if (bytes.packed && !bytes.unpackInto(unpacked))
                return false;
            if (!put(bytes.packed ? QByteArrayView(unpacked) : QByteArrayView(bytes.data)))
                return false;
            at = offset;
        }
        if (!put(QByteArrayView(text.GetString() + at, qsizetype(text.GetSize() - at))))
            return false;
        return gathered.isEmpty() || write(gathered);
    }
};

// Encodes the stretches on worker threads, at most a few ahead of the one being written, and
// hands them to `write` on this thread in file order. Buffers go back to the workers once
// written, so their pages are touched once.
class StretchPipeline {
public:
    StretchPipeline(const QList<ChatConversation> &conversations, const ConversationBytesList *kept,
        std::vector<qsizetype> cuts, std::vector<size_t> estimates,
        const std::function<bool(QByteArrayView)> &write)
        : m_conversations(conversations)
        , m_kept(kept)
        , m_cuts(std::move(cuts))
        , m_estimates(std::move(estimates))
        , m_write(write)
        , m_ready(m_cuts.size() - 1)
    {
    }

    bool run(int workers)
    {
        m_window = 2 * workers;
        std::vector<std::thread> threads;
        for (int i = 0; i < workers; ++i) {
            try {
                threads.emplace_back([this] { encodeStretches(); });
            } catch (const std::system_error &) {
                break;
            }
        }
        // No thread could start: every stretch is encoded here, just before it is written.
        const bool ok = threads.empty() ? writeInline() : writeAsReady();
        for (std::thread &t : threads)
            t.join();
        return ok && !m_failed;
    }

private:
    int stretches() const { return int(m_ready.size()); }

    bool encode(int k, Stretch &out) const
    {
        const qsizetype begin = m_cuts[size_t(k)];
        const qsizetype end = m_cuts[size_t(k) + 1];
        out.text.Clear();
        out.splices.clear();
        // Kept bytes are not copied, so only what is encoded needs room.
        size_t room = 16;
        for (qsizetype i = begin; i < end; ++i)
            room += keptBytes(m_kept, i).size == 0 ? m_estimates[size_t(i)] : 1;
        out.text.Reserve(room);
        return encodeRange(m_conversations, m_kept, begin, end, k == 0, k == stretches() - 1,
            out.text, &out.splices);
    }

    void encodeStretches()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [this] {
                return m_stop || m_next >= stretches() || m_next < m_written + m_window;
            });
            if (m_stop || m_next >= stretches())
                return;
            const int k = m_next++;
            std::unique_ptr<Stretch> buffer;
            if (!m_spare.empty()) {
                buffer = std::move(m_spare.back());
                m_spare.pop_back();
            }
            lock.unlock();
            if (!buffer)
                buffer = std::make_unique<Stretch>();
            const bool ok = encode(k, *buffer);
            lock.lock();
            if (!ok) {
                m_failed = true;
                m_stop = true;
            } else {
                m_ready[size_t(k)] = std::move(buffer);
            }
            m_changed.notify_all();
        }
    }

    bool writeAsReady()
    {
        for (int k = 0; k < stretches(); ++k) {
            std::unique_ptr<Stretch> buffer;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_ready[size_t(k)]; });
                if (!m_ready[size_t(k)])
                    return false;
                buffer = std::move(m_ready[size_t(k)]);
            }
            const bool written = buffer->writeTo(m_write, m_unpacked);
            std::lock_guard lock(m_mutex);
            m_written = k + 1;
            m_spare.push_back(std::move(buffer));
            if (!written)
                m_stop = true;
            m_changed.notify_all();
            if (!written)
                return false;
        }
        return true;
    }

    bool writeInline()
    {
        Stretch buffer;
        for (int k = 0; k < stretches(); ++k) {
            if (!encode(k, buffer) || !buffer.writeTo(m_write, m_unpacked))
                return false;
        }
        return true;
    }

    const QList<ChatConversation> &m_conversations;
    const ConversationBytesList *const m_kept;
    const std::vector<qsizetype> m_cuts;
    const std::vector<size_t> m_estimates;
    const std::function<bool(QByteArrayView)> &m_write;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Stretch>> m_ready;
    std::vector<std::unique_ptr<Stretch>> m_spare;
    QByteArray m_unpacked; // the writing thread's
    int m_window = 2;
    int m_next = 0;
    int m_written = 0;
    bool m_stop = false;
    bool m_failed = false;
};

std::optional<QList<ChatConversation>> decodeStore(const StoreBytes &bytes, const Clock &clock,
    qsizetype *dropped, QList<QByteArray> *kept, StoreReading *closing = nullptr)
{
    const auto forget = [&] {
        if (kept)
            kept->clear();
        if (closing) {
            closing->sums.clear();
            closing->dropped.clear();
            closing->searchTexts.clear();
        }
    };
    if (dropped)
        *dropped = 0;
    forget();
    if (kept || pieceCount(bytes.size()) > 1) {
        if (std::optional<std::optional<QList<ChatConversation>>> result
            = decodePieces(bytes, clock, dropped, kept, closing)) {
            if (!*result)
                forget();
            return std::move(*result);
        }
        if (dropped)
            *dropped = 0;
        forget();
    }
    QByteArray storage;
    const std::optional<QByteArrayView> whole = bytes.whole(storage);
    if (!whole)
        return std::nullopt;
    std::optional<QList<ChatConversation>> out = decodeWhole(*whole, clock, dropped);
    // What only this reading takes (a mended file) keeps no bytes.
    if (kept && out)
        kept->resize(out->size());
    return out;
}

} // namespace

std::optional<QList<ChatConversation>> decodeConversations(
    QByteArrayView json, const Clock &clock, qsizetype *dropped, QList<QByteArray> *kept)
{
    return decodeStore(StoreBytes(json), clock, dropped, kept);
}

std::optional<QList<ChatConversation>> decodeConversations(
    QFile &file, const Clock &clock, qsizetype *dropped, QList<QByteArray> *kept)
{
    if (kept)
        kept->clear();
    const qint64 size = file.size();
    if (file.handle() < 0 || size < 0 || size > std::numeric_limits<qsizetype>::max())
        return std::nullopt;
    return decodeStore(StoreBytes(file.handle(), qsizetype(size)), clock, dropped, kept);
}

std::optional<QList<ChatConversation>> decodeConversationsKeepingBytes(
    QFile &file, const Clock &clock, qsizetype *dropped, StoreReading &reading)
{
    reading = {};
    const qint64 size = file.size();
    if (file.handle() < 0 || size < 0 || size > std::numeric_limits<qsizetype>::max())
        return std::nullopt;
    return decodeStore(
        StoreBytes(file.handle(), qsizetype(size)), clock, dropped, &reading.kept, &reading);
}

std::optional<ChatConversation> decodeConversation(QByteArrayView bytes)
{
    QByteArray array;
    array.reserve(bytes.size() + 2);
    array.append('[').append(bytes).append(']');
    std::optional<QList<ChatConversation>> one
        = decodeStore(StoreBytes(array), Clock::system(), nullptr, nullptr);
    if (!one || one->size() != 1)
        return std::nullopt;
    return std::move(one->first());
}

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

std::optional<QByteArray> encodeConversations(const QList<ChatConversation> &conversations)
{
    // Pieces of about equal size, each written on a thread of its own.
    size_t total = 0;
    for (const ChatConversation &c : conversations)
        total += encodedSizeEstimate(c);
    const int wanted
        = std::max<int>(1, std::min<qsizetype>(pieceCount(qsizetype(total)), conversations.size()));
    std::vector<size_t> estimates;
    const std::vector<qsizetype> cuts
        = cutInto(conversations, nullptr, total / size_t(wanted) + 1, &estimates);
    const int n = int(cuts.size()) - 1;

    std::vector<std::unique_ptr<rapidjson::StringBuffer>> buffers(static_cast<size_t>(n));
    std::vector<char> ok(static_cast<size_t>(n), 0);
    runPieces(n, [&](int i) {
        const qsizetype begin = cuts[size_t(i)];
        const qsizetype end = cuts[size_t(i + 1)];
        buffers[size_t(i)]
            = std::make_unique<rapidjson::StringBuffer>(nullptr, estimateOf(estimates, begin, end));
        ok[size_t(i)] = encodeRange(
            conversations, nullptr, begin, end, i == 0, i == n - 1, *buffers[size_t(i)]);
    });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return std::nullopt;
    if (n == 1)
        return QByteArray(buffers[0]->GetString(), qsizetype(buffers[0]->GetSize()));

    std::vector<qsizetype> offsets(static_cast<size_t>(n));
    qsizetype size = 0;
    for (int i = 0; i < n; ++i) {
        offsets[size_t(i)] = size;
        size += qsizetype(buffers[size_t(i)]->GetSize());
    }
    QByteArray out(size, Qt::Uninitialized);
    char *const joined = out.data();
    runPieces(n, [&](int i) {
        const rapidjson::StringBuffer &piece = *buffers[size_t(i)];
        std::memcpy(joined + offsets[size_t(i)], piece.GetString(), piece.GetSize());
        buffers[size_t(i)].reset(); // its pages are given back on this thread, not the caller's
    });
    return out;
}

namespace {

bool encodeStreamed(const QList<ChatConversation> &conversations, const ConversationBytesList *kept,
    const std::function<bool(QByteArrayView)> &write)
{
    std::vector<size_t> estimates;
    std::vector<qsizetype> cuts = cutInto(conversations, kept, kStretchBytes, &estimates);
    size_t total = 0;
    for (const size_t e : estimates)
        total += e;
    const int stretches = int(cuts.size()) - 1;
    const int workers = stretches > 1 ? std::min(pieceCount(qsizetype(total)), stretches) : 0;
    StretchPipeline pipeline(conversations, kept, std::move(cuts), std::move(estimates), write);
    return pipeline.run(workers);
}

} // namespace

bool encodeConversations(
    const QList<ChatConversation> &conversations, const std::function<bool(QByteArrayView)> &write)
{
    return encodeStreamed(conversations, nullptr, write);
}

bool encodeConversations(const QList<ChatConversation> &conversations,
    const ConversationBytesList &kept, const std::function<bool(QByteArrayView)> &write)
{
    // A record whose messages its bytes hold cannot be encoded without them.
    if (kept.size() != conversations.size())
        return false;
    return encodeStreamed(conversations, &kept, write);
}
