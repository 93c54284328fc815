// The reading of the store file (see StoreFileCoding.h): the file's bytes through pread
// windows, cut into pieces read on several threads, and the plain reading beside them.

#include "services/store/StoreFileCoding.h"

#include "models/ConversationFields.h"
#include "models/SearchText.h"
#include "models/StoreFileFormat.h"
#include "services/store/StoreFileSplitting.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

using StoreFileSplitting::pieceCount;
using StoreFileSplitting::runPieces;
using StoreFormat::isValidUtf8WithoutNul;
using StoreFormat::StoreDocument;

// Above this size the text check runs beside the parse.
constexpr qsizetype kConcurrentCheckBytes = 1 << 20;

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

    std::optional<QList<ChatConversation>> out = StoreFormat::decodeUnchecked(json, clock, dropped);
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

// What reading a file in pieces came to.
struct PieceReading {
    enum class Outcome {
        //! Every piece parsed: `conversations` are the file's.
        read,
        //! The file fails: some of its text is no UTF-8 or holds a NUL byte, or an element is
        //! no conversation and none may be left out.
        unreadable,
        //! The file was not cut, or a piece did not parse: only the whole-file reading can tell.
        readWhole,
    };
    Outcome outcome;
    QList<ChatConversation> conversations;
};

// Decodes a large file in pieces on several threads. Each piece is parsed as an array of its
// own; when every piece parses, the pieces are exactly the file's elements in order (a cut
// inside an element leaves some piece unbalanced). When a piece does not parse, the caller
// decodes the whole file at once, which gives the answer for a broken file.
PieceReading decodePieces(const StoreBytes &bytes, const Clock &clock, qsizetype *dropped,
    QList<QByteArray> *kept, StoreReading *closing)
{
    const int wanted = pieceCount(bytes.size());
    const std::vector<qsizetype> starts = pieceStarts(bytes, wanted);
    // Bytes are kept only from this reading, so a store that wants them is read as one piece
    // when it is not cut.
    if (starts.empty() && (wanted > 1 || !kept))
        return {PieceReading::Outcome::readWhole, {}};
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
            return {PieceReading::Outcome::unreadable, {}};
    }
    for (const Piece &piece : pieces) {
        if (!piece.parsed)
            return {PieceReading::Outcome::readWhole, {}};
    }
    QList<ChatConversation> out;
    qsizetype total = 0;
    for (const Piece &piece : pieces) {
        if (!piece.list)
            return {PieceReading::Outcome::unreadable, {}};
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
    return {PieceReading::Outcome::read, std::move(out)};
}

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
        PieceReading read = decodePieces(bytes, clock, dropped, kept, closing);
        if (read.outcome == PieceReading::Outcome::read)
            return std::move(read.conversations);
        if (read.outcome == PieceReading::Outcome::unreadable) {
            forget();
            return std::nullopt;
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
