/*
 * Listens on a loopback port, parses incoming requests and plays back scripted responses, all on
 * the event loop of its thread, so a test has to keep that loop running. Bytes collect per socket
 * until a request is whole; it is then recorded, announced with requestReceived() and answered by
 * respond(), which writes the head and hands the body to sendChunks(). The Response helpers build
 * and re-cut the chunk list that sendChunks() walks. An entry in the socket buffers marks a
 * connection as known and goes away when the socket disconnects.
 */
#include "FakeHttpServer.h"

#include "Await.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

namespace testsupport {

using Response = FakeHttpServer::Response;
using Chunk = FakeHttpServer::Chunk;

Response Response::json(int status, const QByteArray &body)
{
    return text(status, body, "application/json");
}

Response Response::json(const QJsonObject &body, int status)
{
    return json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

Response Response::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    Response r;
    r.status = status;
    r.headers.append({QByteArray("Content-Type"), contentType});
    r.chunks.append(Chunk {body, 0});
    return r;
}

Response Response::sse(const QList<QByteArray> &dataPayloads)
{
    QByteArray transcript;
    for (const QByteArray &payload : dataPayloads)
        transcript += "data: " + payload + "\n\n";
    return sseRaw(transcript);
}

Response Response::sseRaw(const QByteArray &transcript)
{
    Response r = text(200, transcript, "text/event-stream");
    r.headers.append({QByteArray("Cache-Control"), QByteArray("no-cache")});
    return r;
}

QByteArray Response::body() const
{
    QByteArray all;
    for (const Chunk &c : chunks)
        all += c.bytes;
    return all;
}

// Joins the chunks first, so earlier cuts and delays are lost. A 10-byte body with `size` 4
// becomes pieces of 4, 4 and 2 bytes; an empty body leaves no chunks. `size` has to be positive
// for the loop to advance.
Response &Response::splitEvery(int size, int delayMs)
{
    const QByteArray all = body();
    chunks.clear();
    for (qsizetype i = 0; i < all.size(); i += size)
        chunks.append(Chunk {all.mid(i, size), delayMs});
    return *this;
}

// Offsets count from the start of the whole body and are expected in ascending order: "abcdef" cut
// at 2 and 5 gives "ab", "cde" and "f". The last piece is appended even when it is empty.
Response &Response::splitAt(const QList<int> &offsets, int delayMs)
{
    const QByteArray all = body();
    chunks.clear();
    int start = 0;
    for (int offset : offsets) {
        chunks.append(Chunk {all.mid(start, offset - start), delayMs});
        start = offset;
    }
    chunks.append(Chunk {all.mid(start), delayMs});
    return *this;
}

Response &Response::delayFirst(int delayMs)
{
    // With no body yet, an empty chunk carries the delay. The head is not held back by it, since
    // respond() writes that before any chunk.
    if (chunks.isEmpty())
        chunks.append(Chunk {{}, delayMs});
    else
        chunks.first().delayMs = delayMs;
    return *this;
}

Response &Response::header(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

Response &Response::stallAfter()
{
    stall = true;
    return *this;
}

Response &Response::repeatForever(const QByteArray &piece, int everyMs)
{
    // Chunks already present are sent once, in order; only this last one repeats.
    chunks.append({piece, everyMs});
    endless = true;
    return *this;
}

QJsonObject FakeHttpServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
    // Port 0 lets the system pick a free port, so several servers can run side by side; port()
    // tells which one it was.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("FakeHttpServer: cannot listen: %s", qPrintable(m_server.errorString()));
}

FakeHttpServer::~FakeHttpServer()
{
    // Works on a copied key list and cuts the signals first, because abort() can emit
    // disconnected, whose handler would otherwise change the buffers during teardown.
    const auto sockets = m_buffers.keys();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

quint16 FakeHttpServer::port() const
{
    return m_server.serverPort();
}

QByteArray FakeHttpServer::base() const
{
    return "http://127.0.0.1:" + QByteArray::number(port());
}

QUrl FakeHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(QString::fromLatin1(base()) + pathAndQuery);
}

void FakeHttpServer::enqueue(Response response)
{
    m_queue.push_back(std::move(response));
}

void FakeHttpServer::route(const QByteArray &method, const QString &path, Response response)
{
    // Routes are searched in the order added, so the first one for a method and path wins over
    // later duplicates.
    m_routes.append({{method, path}, std::move(response)});
}

void FakeHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

bool FakeHttpServer::waitForRequests(qsizetype count, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return m_requests.size() >= count; }, timeout);
}

int FakeHttpServer::openConnections() const
{
    int open = 0;
    // The state is checked because a socket keeps its entry while it is still closing.
    for (auto it = m_buffers.cbegin(); it != m_buffers.cend(); ++it)
        open += it.key()->state() == QAbstractSocket::ConnectedState;
    return open;
}

int FakeHttpServer::openConnectionsWithRequests() const
{
    int open = 0;
    for (auto it = m_buffers.cbegin(); it != m_buffers.cend(); ++it)
        open += it.key()->state() == QAbstractSocket::ConnectedState && m_asked.contains(it.key());
    return open;
}

void FakeHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            m_asked.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // The head may arrive in several reads; what came so far stays in the buffer until the blank
    // line is there.
    if (headerEnd < 0)
        return;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // value() yields an empty array for a missing part, so a malformed request line gives empty
    // fields.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(
                line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // Without a Content-Length the body counts as empty. The 4 added below is the blank-line
    // separator: a head ending at 100 with length 20 needs 124 bytes in the buffer.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    // The request leaves the buffer before respond() runs, since dropping the connection there can
    // remove this socket's entry and end the life of `buffer`.
    buffer.remove(0, headerEnd + 4 + length);
    const QUrl parsed(QString::fromLatin1(request.target));
    request.path = parsed.path();
    // The query stays encoded so that an escaped "&" or "=" inside a value is not taken for a
    // separator.
    request.query = QUrlQuery(parsed.query(QUrl::FullyEncoded));
    m_requests.append(request);
    m_asked.insert(socket);
    Q_EMIT requestReceived();
    respond(socket, request);
}

static QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Picks the answer in a fixed order: handler, routes, queue, then a 404. A route's response is
// copied and serves again, while a queued one is moved out and used up, so a request taken by a
// handler or route leaves the queue untouched.
void FakeHttpServer::respond(QTcpSocket *socket, const Request &request)
{
    std::optional<Response> response;
    if (m_handler)
        response = m_handler(request);
    if (!response) {
        for (const auto &[key, r] : std::as_const(m_routes)) {
            if (key.first == request.method && key.second == request.path) {
                response = r;
                break;
            }
        }
    }
    if (!response && !m_queue.empty()) {
        response = std::move(m_queue.front());
        m_queue.pop_front();
    }
    if (!response)
        response = Response::text(404, "no scripted response");

    if (response->dropConnection) {
        socket->abort();
        return;
    }

    // A stalled, endless, delayed or multi-chunk body counts as streamed and gets no
    // Content-Length. With a length, a client could regard a stalled response as complete once the
    // bytes were in.
    bool streamed = response->stall || response->endless;
    for (const Chunk &c : std::as_const(response->chunks))
        streamed = streamed || c.delayMs > 0;
    streamed = streamed || response->chunks.size() > 1;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response->status) + ' '
        + reasonPhrase(response->status) + "\r\n";
    for (const auto &[name, value] : std::as_const(response->headers))
        head += name + ": " + value + "\r\n";
    // Streamed bodies end when the connection closes, so each chunk reaches the client as sent.
    if (!streamed)
        head += "Content-Length: " + QByteArray::number(response->body().size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    sendChunks(socket, *response, 0);
}

// Sends one chunk and schedules the next through `send`, which carries its own copy of the
// response. The guarded pointer matters because the socket may be deleted while a timer is
// pending.
void FakeHttpServer::sendChunks(QPointer<QTcpSocket> socket, Response response, int index)
{
    if (!socket)
        return;
    if (index >= response.chunks.size()) {
        if (response.endless && !response.chunks.isEmpty()) {
            // Steps back to the last chunk: with three chunks, index 3 becomes 2 each time round.
            index = int(response.chunks.size()) - 1;
        } else {
            // disconnectFromHost() lets pending bytes go out before closing, which marks the end
            // of a streamed body. A stalled response skips it and stays open.
            if (!response.stall)
                socket->disconnectFromHost();
            return;
        }
    }
    const Chunk chunk = response.chunks[index];
    auto send = [this, socket, response, index, chunk]() {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        socket->write(chunk.bytes);
        socket->flush();
        sendChunks(socket, response, index + 1);
    };
    if (chunk.delayMs > 0)
        QTimer::singleShot(chunk.delayMs, this, send);
    else if (index == 0)
        send();
    else
        // Even undelayed pieces go out in separate writes so the client sees them apart.
        QTimer::singleShot(1, this, send);
}

} // namespace testsupport
