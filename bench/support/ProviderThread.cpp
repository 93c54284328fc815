/*
 * Serves a canned event stream over a loopback socket and measures how soon a request reaches it.
 * The constructor prepares the reply's parts, opens the listener and starts the thread, which then
 * takes one connection at a time: it reads the request, sends the reply and closes. The GUI thread
 * and the serving thread share state only through atomics: sendByReturn() clears firstByte,
 * presses the key and polls until serve() has stored an arrival time. The two memory readings
 * parse the process's status file and are independent of the server.
 */
#include "ProviderThread.h"

#include "BenchTiming.h"
#include "WindowKeys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace benchsupport {

namespace {

// Takes the number after the key and turns kB into megabytes: "VmRSS:  204800 kB" gives 204800 /
// 1024 = 200. The result is 0 when the file cannot be opened or has no such line.
double statusMegabytes(const QByteArray &key)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

} // namespace

double residentMegabytes()
{
    return statusMegabytes("VmRSS");
}

double anonymousMegabytes()
{
    return statusMegabytes("RssAnon");
}

namespace {

// The blank line is what ends a server-sent event, and compact JSON keeps the data on a single
// line.
QByteArray event(const QJsonObject &object)
{
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

} // namespace

ProviderThread::ProviderThread(QString replyText, qsizetype pieceSize, int piecesPerSecond)
    : m_piecesPerSecond(piecesPerSecond)
{
    m_head = event({{u"type"_s, u"message_start"_s},
        {u"message"_s, QJsonObject {{u"usage"_s, QJsonObject {{u"input_tokens"_s, 900}}}}}});
    // With pieces of 64, a text of 150 characters becomes 64, 64 and 22. pieceSize must be above
    // 0, or the loop would never advance.
    for (qsizetype at = 0; at < replyText.size(); at += pieceSize) {
        m_pieces += event({{u"type"_s, u"content_block_delta"_s}, {u"index"_s, 0},
            {u"delta"_s,
                QJsonObject {
                    {u"type"_s, u"text_delta"_s}, {u"text"_s, replyText.mid(at, pieceSize)}}}});
    }
    m_tail = event({{u"type"_s, u"message_delta"_s},
        {u"usage"_s, QJsonObject {{u"output_tokens"_s, int(replyText.size() / 4)}}}});
    m_tail += event({{u"type"_s, u"message_stop"_s}});

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one and getsockname() reads it back into
    // address.
    socklen_t length = sizeof address;
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 8);
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because serve() uses the listener and the prepared parts, which are not
    // changed from here on.
    m_thread = std::thread([this] { serve(); });
}

ProviderThread::~ProviderThread()
{
    // Set first, so that a paced reply stops before its next piece. Shutting the listener down
    // then wakes a blocked accept4(), whose failure ends serve() and lets the join return.
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
}

QByteArray ProviderThread::base() const
{
    return "http://127.0.0.1:" + QByteArray::number(m_port);
}

double ProviderThread::sendByReturn(QPlainTextEdit *field, const QString &text, int timeoutMs)
{
    field->setPlainText(text);
    field->setFocus();
    // Typed before Return is pressed: the composer has grown and been drawn.
    runFor(100);
    // Cleared before the key is pressed, so that an earlier request's time is not taken for this
    // one's.
    firstByte = 0;
    const qint64 start = std::chrono::steady_clock::now().time_since_epoch().count();
    pressKey(field, Qt::Key_Return);
    QElapsedTimer deadline;
    deadline.start();
    // Polling does not blur the result: the time was noted on the serving thread, whenever this
    // loop comes to see it.
    while (firstByte == 0 && deadline.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 arrived = firstByte;
    return arrived == 0 ? -1.0 : double(arrived - start) / 1e6;
}

void ProviderThread::serve()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        QByteArray request;
        char buffer[65536];
        qsizetype end = -1;
        // end stays -1 until the headers are complete, then holds the size of the whole request:
        // headers ending at 200 and a body of 1000 give 200 + 4 + 1000 = 1204.
        while (end < 0 || request.size() < end) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            if (request.isEmpty())
                firstByte = std::chrono::steady_clock::now().time_since_epoch().count();
            request.append(buffer, n);
            const qsizetype headerEnd = request.indexOf("\r\n\r\n");
            if (end < 0 && headerEnd >= 0) {
                // Header names are case-insensitive, hence the lowered copy, whose offsets still
                // fit the original. The name and its colon are 15 bytes; without the header the
                // body counts as empty.
                const qsizetype at = request.toLower().indexOf("content-length:");
                const qsizetype eol = request.indexOf("\r\n", at);
                const qsizetype length
                    = at >= 0 ? request.mid(at + 15, eol - at - 15).trimmed().toLongLong() : 0;
                end = headerEnd + 4 + length;
            }
        }
        ++requests;
        // The length must be known before the first byte goes, even when the pieces follow slowly.
        // It counts the body alone, not the HTTP headers.
        qsizetype length = m_head.size() + m_tail.size();
        for (const QByteArray &piece : std::as_const(m_pieces))
            length += piece.size();
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                "Connection: close\r\nContent-Length: "
            + QByteArray::number(length) + "\r\n\r\n" + m_head;
        // MSG_NOSIGNAL turns a departed client into a false result instead of a SIGPIPE. A partial
        // send counts as failure too.
        const auto send = [fd](const QByteArray &bytes) {
            return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL)
                == ssize_t(bytes.size());
        };
        if (m_piecesPerSecond <= 0) {
            send(head + m_pieces.join() + m_tail);
        } else {
            // Each piece at its time, however late the one before went.
            const auto start = std::chrono::steady_clock::now();
            bool open = send(head);
            for (qsizetype i = 0; open && !m_stopping && i < m_pieces.size(); ++i) {
                // Due times count from the start, so delays do not add up: at 50 pieces a second,
                // piece 3 is due after 3 * 1000000 / 50 = 60,000 microseconds.
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(i * 1000000 / m_piecesPerSecond));
                open = send(m_pieces[i]);
                ownCpu = threadSeconds();
            }
            if (open)
                send(m_tail);
        }
        replyEndCpu = processSeconds();
        ownCpu = threadSeconds();
        ::close(fd);
    }
}

} // namespace benchsupport
