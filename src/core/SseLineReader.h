#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>
#include <optional>

//! Splits a byte stream into text lines as server-sent events arrive: only complete lines come
//! out, a trailing CR is stripped, and a UTF-8 sequence split between two chunks is kept until
//! its line is complete. `finish()` gives the last line when the stream ends without a newline.
class SseLineReader {
public:
    //! The longest line accepted by default, as for MCP servers: a server that sends more
    //! without a line break is broken or hostile, and would otherwise grow the buffer until
    //! memory runs out.
    static constexpr qsizetype kDefaultMaxLineBytes = 64 * 1024 * 1024;

    explicit SseLineReader(qsizetype maxLineBytes = kDefaultMaxLineBytes)
        : m_maxLineBytes(maxLineBytes)
    {
    }

    //! Feeds one chunk; calls `onLine(const QString &)` for every line it completes. Once a line
    //! grows past the bound the reader has failed (`overflowed()`), drops what it held and
    //! takes nothing more.
    template <typename OnLine> void feed(QByteArrayView chunk, OnLine &&onLine);

    bool overflowed() const { return m_overflowed; }

    //! The unterminated rest of the stream, if any; the reader is empty afterwards.
    std::optional<QString> finish();

    //! Bytes held back waiting for a newline.
    qsizetype pendingBytes() const { return m_buffer.size(); }

private:
    static QString decode(const char *data, qsizetype size)
    {
        if (size > 0 && data[size - 1] == '\r')
            --size;
        return QString::fromUtf8(data, size);
    }

    //! Holds back `size` more bytes of an unfinished line, or fails when the line gets too long.
    void holdBack(const char *data, qsizetype size)
    {
        if (m_buffer.size() + size > m_maxLineBytes) {
            m_overflowed = true;
            m_buffer = QByteArray();
            return;
        }
        m_buffer.append(data, size);
    }

    QByteArray m_buffer;
    qsizetype m_maxLineBytes;
    bool m_overflowed = false;
};

template <typename OnLine> void SseLineReader::feed(QByteArrayView chunk, OnLine &&onLine)
{
    const char *data = chunk.data();
    qsizetype size = chunk.size();
    if (size == 0 || m_overflowed)
        return;
    if (!m_buffer.isEmpty()) {
        // Finish the held-back line first, then go on in the chunk itself without copying it.
        const void *nl = std::memchr(data, '\n', size_t(size));
        if (!nl) {
            holdBack(data, size);
            return;
        }
        const qsizetype head = static_cast<const char *>(nl) - data;
        holdBack(data, head);
        if (m_overflowed)
            return;
        onLine(decode(m_buffer.constData(), m_buffer.size()));
        m_buffer.truncate(0);
        data += head + 1;
        size -= head + 1;
    }
    while (size > 0) {
        const void *nl = std::memchr(data, '\n', size_t(size));
        if (!nl) {
            holdBack(data, size);
            return;
        }
        const qsizetype len = static_cast<const char *>(nl) - data;
        // A whole line in one chunk is bound as one that came in pieces.
        if (len > m_maxLineBytes) {
            m_overflowed = true;
            m_buffer = QByteArray();
            return;
        }
        onLine(decode(data, len));
        data += len + 1;
        size -= len + 1;
    }
}
