#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>

//! Newline-delimited JSON: the bytes an MCP server writes, cut into lines and decoded into the
//! JSON objects they hold. Pure: fed bytes, no process behind it.
class MCPLineFramer {
public:
    //! The longest line accepted by default. A server that writes more without a line feed is
    //! broken or hostile; without a bound it would grow the buffer until memory runs out.
    static constexpr qsizetype kDefaultMaxLineBytes = 64 * 1024 * 1024;

    explicit MCPLineFramer(qsizetype maxLineBytes = kDefaultMaxLineBytes)
        : m_maxLineBytes(maxLineBytes)
    {
    }

    //! Appends `bytes` and returns the objects of every line they complete, in order. Empty
    //! lines, lines that are not JSON and JSON values that are not objects are skipped; bytes
    //! after the last line feed wait for the rest of their line. Once a line grows past the
    //! bound, the framer has failed (`overflowed()`) and takes nothing more.
    QList<QJsonObject> feed(QByteArrayView bytes);

    bool overflowed() const { return m_overflowed; }
    qsizetype maxLineBytes() const { return m_maxLineBytes; }
    //! Bytes of an unfinished line held.
    qsizetype pendingBytes() const { return m_buffer.size(); }

    //! One message as written: compact JSON followed by a line feed.
    static QByteArray frame(const QJsonObject &message);

private:
    QByteArray m_buffer;
    qsizetype m_scanned = 0; // bytes of m_buffer already known to hold no line feed
    qsizetype m_maxLineBytes;
    bool m_overflowed = false;
};
