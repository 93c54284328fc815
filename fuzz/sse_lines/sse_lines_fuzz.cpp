// The line reader cuts a byte stream into the same lines however the bytes arrive: here the
// input whole, and in pieces chosen from the input, against a plain split of the bytes.

#include "FuzzInput.h"

#include "core/SseLineReader.h"

#include <QStringList>

namespace {

// Each line is decoded only after the cut, so a multi-byte character is never split. "a\r\n\nb"
// gives "a", "" and "b"; a final line feed adds no empty line after it.
QStringList splitPlainly(QByteArrayView bytes)
{
    QStringList lines;
    qsizetype from = 0;
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != '\n')
            continue;
        QByteArrayView line = bytes.sliced(from, at - from);
        // One carriage return at most is dropped: "a\r\r\n" keeps "a\r".
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(QString::fromUtf8(line));
        from = at + 1;
    }
    // An unterminated tail still counts as a line, and a tail of just "\r" becomes an empty one.
    if (from < bytes.size()) {
        QByteArrayView line = bytes.sliced(from);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(QString::fromUtf8(line));
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::Input input(data, size);
    fuzzinput::Random random(input.byte() | input.byte() << 8);
    // The range is 1 to 256, so a used-up input gives pieces of one byte.
    const size_t maxPiece = 1 + input.byte();
    const QByteArrayView bytes = input.rest();

    SseLineReader reader;
    QStringList lines;
    const auto collect = [&lines](const QString &line) { lines.append(line); };
    fuzzinput::forEachPiece(size_t(bytes.size()), random, maxPiece, [&](size_t from, size_t to) {
        reader.feed(bytes.sliced(qsizetype(from), qsizetype(to - from)), collect);
        // Without a line feed so far this is -1, making all `to` bytes pending; with `to` 5 and
        // the last feed at 2, two are.
        const qsizetype lastBreak = bytes.first(qsizetype(to)).lastIndexOf('\n');
        FUZZ_CHECK(reader.pendingBytes() == qsizetype(to) - (lastBreak + 1),
            "only the bytes after the last line feed are held back");
    });
    // The unterminated tail comes out only here, so this must precede the comparison.
    if (const std::optional<QString> last = reader.finish())
        lines.append(*last);
    FUZZ_CHECK(reader.pendingBytes() == 0, "finish() empties the reader");
    FUZZ_CHECK(lines == splitPlainly(bytes), "the lines are the bytes split at line feeds");
    return 0;
}
