/*
 * Turns a byte stream into JSON objects and messages into lines: feed() collects bytes in
 * m_buffer, parses each line that a line feed completes and keeps the unfinished rest for the next
 * call.
 */
#include "services/mcp/MCPLineFramer.h"

#include <QJsonDocument>

QList<QJsonObject> MCPLineFramer::feed(QByteArrayView bytes)
{
    QList<QJsonObject> messages;
    if (m_overflowed || bytes.isEmpty())
        return messages;
    m_buffer.append(bytes);

    qsizetype lineStart = 0;
    // Search and line start differ: with 4 bytes held and ":1}\n" arriving, the search starts at 4
    // and finds 7, but the line runs from 0.
    qsizetype scanFrom = m_scanned;
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', scanFrom);
        if (end < 0)
            break;
        const QByteArrayView line = QByteArrayView(m_buffer).sliced(lineStart, end - lineStart);
        if (line.size() > m_maxLineBytes) {
            m_overflowed = true;
            break;
        }
        if (!line.isEmpty()) {
            QJsonParseError error {};
            const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &error);
            if (error.error == QJsonParseError::NoError && doc.isObject())
                messages.append(doc.object());
        }
        lineStart = end + 1;
        scanFrom = lineStart;
    }
    // The unfinished rest counts against the bound too. Objects from earlier lines are still
    // returned.
    if (m_overflowed || m_buffer.size() - lineStart > m_maxLineBytes) {
        m_overflowed = true;
        m_buffer = QByteArray();
        m_scanned = 0;
        return messages;
    }
    m_buffer.remove(0, lineStart);
    // Only the new bytes are searched next time, so a long line arriving in many small reads
    // is scanned once.
    m_scanned = m_buffer.size();
    return messages;
}

QByteArray MCPLineFramer::frame(const QJsonObject &message)
{
    // JSON escapes line feeds inside strings, so the appended one is the only one.
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    return bytes;
}
