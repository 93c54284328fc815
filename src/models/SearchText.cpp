#include "models/SearchText.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>

namespace SearchText {

namespace {

constexpr char kTextSeparator = '\xff';

} // namespace

QString folded(const QString &text)
{
    return text.toLower().normalized(QString::NormalizationForm_C);
}

namespace {

bool isAscii(const QString &text)
{
    const auto *const begin = reinterpret_cast<const char16_t *>(text.utf16());
    return std::none_of(begin, begin + text.size(), [](char16_t c) { return c >= 0x80; });
}

// What folded(text).toUtf8() gives, without the two copies for a text that is all ASCII:
// lower-casing is then A-Z to a-z, and form C leaves it as it is.
void appendFolded(QByteArray &out, const QString &text)
{
    if (!isAscii(text)) {
        out += folded(text).toUtf8();
        return;
    }
    const auto *const begin = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *const end = begin + text.size();
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char *to = out.data() + at;
    for (const char16_t *c = begin; c != end; ++c)
        *to++ = char(*c >= u'A' && *c <= u'Z' ? *c + (u'a' - u'A') : *c);
}

} // namespace

QByteArray of(const QString &title, const QList<ClaudeChatMessage> &messages)
{
    // Sized once for ASCII texts: grown piece by piece, a store's texts would take up to twice
    // their size.
    qsizetype size = title.size();
    for (const ClaudeChatMessage &m : messages)
        size += 1 + m.content.size();
    QByteArray out;
    out.reserve(size);
    appendFolded(out, title);
    for (const ClaudeChatMessage &m : messages) {
        out += kTextSeparator;
        appendFolded(out, m.content);
    }
    out.squeeze();
    return out;
}

std::optional<QByteArray> ofAscii(const QString &title, const QList<ClaudeChatMessage> &messages)
{
    if (!isAscii(title))
        return std::nullopt;
    for (const ClaudeChatMessage &m : messages)
        if (!isAscii(m.content))
            return std::nullopt;
    return of(title, messages);
}

namespace {

// Texts up to this many bytes take the smallest set; longer ones one word more per this many.
constexpr qsizetype kBytesPerWord = 256;
constexpr qsizetype kFewestWords = 64;
constexpr qsizetype kMostWords = 1 << 16;

// A pair (two bytes) or a triple (three, tagged apart from pairs) to its bit, from the top bits
// of a multiplicative hash: neighbouring keys land far apart.
quint64 slotOf(quint32 key, int shift)
{
    return (quint64(key) * 0x9E3779B97F4A7C15ULL) >> shift;
}

quint32 pairKey(const uchar *at)
{
    return (quint32(at[0]) << 8) | at[1];
}

quint32 tripleKey(const uchar *at)
{
    return 0x1000000U | (quint32(at[0]) << 16) | (quint32(at[1]) << 8) | at[2];
}

// The shift that leaves as many bits of a hash as `words` words hold.
int shiftFor(size_t words)
{
    int bits = 6;
    while ((size_t(1) << bits) < words * 64)
        ++bits;
    return 64 - bits;
}

} // namespace

Pairs Pairs::of(const QByteArray &folded)
{
    Pairs pairs;
    qsizetype words = kFewestWords;
    while (words < kMostWords && words * kBytesPerWord < folded.size())
        words *= 2;
    pairs.bits.assign(size_t(words), 0);
    const int shift = shiftFor(pairs.bits.size());
    const auto set = [&](quint64 slot) { pairs.bits[slot >> 6] |= quint64(1) << (slot & 63); };
    const auto *bytes = reinterpret_cast<const uchar *>(folded.constData());
    for (qsizetype i = 1; i < folded.size(); ++i) {
        set(slotOf(pairKey(bytes + i - 1), shift));
        if (i >= 2)
            set(slotOf(tripleKey(bytes + i - 2), shift));
    }
    return pairs;
}

bool Pairs::mayContain(const QByteArray &query) const
{
    if (bits.empty())
        return true;
    const int shift = shiftFor(bits.size());
    const auto has
        = [&](quint64 slot) { return (bits[slot >> 6] & (quint64(1) << (slot & 63))) != 0; };
    const auto *bytes = reinterpret_cast<const uchar *>(query.constData());
    for (qsizetype i = 1; i < query.size(); ++i) {
        if (!has(slotOf(pairKey(bytes + i - 1), shift)))
            return false;
        if (i >= 2 && !has(slotOf(tripleKey(bytes + i - 2), shift)))
            return false;
    }
    return true;
}

namespace {

// Where `needle` first occurs in the `size` bytes at `bytes`, or -1.
qsizetype offsetIn(const char *bytes, qsizetype size, const QByteArray &needle)
{
    const void *at = memmem(bytes, size_t(size), needle.constData(), size_t(needle.size()));
    return at ? static_cast<const char *>(at) - bytes : -1;
}

} // namespace

qsizetype find(const PackedBytes &text, const QByteArray &needle, QByteArray &room, qsizetype from)
{
    from = std::max<qsizetype>(0, from);
    const qsizetype size = text.packed ? text.size : text.data.size();
    if (from + needle.size() > size)
        return -1;
    if (!text.packed) {
        const qsizetype at = offsetIn(text.data.constData() + from, size - from, needle);
        return at < 0 ? -1 : from + at;
    }
    // A part as far as where the needle may first be and a little past it, then one four times
    // as long, up to the whole: at most a third more work than unpacking it all when the needle
    // is absent.
    constexpr qsizetype kFirstPart = 2048;
    qsizetype target = std::min(size, from + needle.size() + kFirstPart);
    qsizetype searched = from;
    for (;;) {
        // Grown only as far as read: a room the size of every long text would be paged in anew.
        if (room.size() < target)
            room.resize(target);
        const int got = LZ4_decompress_safe_partial(
            text.data.constData(), room.data(), int(text.data.size()), int(target), int(target));
        if (got < 0)
            return -1;
        // The needle may straddle the end of the part searched before.
        const qsizetype start = std::max(from, searched - needle.size() + 1);
        if (got > start) {
            const qsizetype at = offsetIn(room.constData() + start, got - start, needle);
            if (at >= 0)
                return start + at;
        }
        if (got >= size || got < target)
            return -1;
        searched = got;
        target = std::min(size, target * 4);
    }
}

} // namespace SearchText
