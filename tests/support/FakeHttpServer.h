#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

class QTcpSocket;

namespace testsupport {

//! A scripted HTTP/1.1 server on 127.0.0.1 for tests: each request gets the next scripted
//! response (status, headers, body chunks with delays, optional stall), and every request is
//! captured. Point the application at it with TAVRINE_API_BASE or a direct URL.
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    struct Chunk {
        QByteArray bytes;
        int delayMs = 0; //!< Wait before sending these bytes.
    };

    struct Response {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QList<Chunk> chunks;
        //! Keep the connection open after the last chunk, sending nothing more.
        bool stall = false;
        //! Send the last chunk again and again, each after its delay, until the client goes.
        bool endless = false;
        //! Close the connection without sending anything.
        bool dropConnection = false;

        static Response json(int status, const QByteArray &body);
        static Response json(const QJsonObject &body, int status = 200);
        static Response text(int status, const QByteArray &body,
            const QByteArray &contentType = "text/plain; charset=utf-8");
        //! An event stream whose events are `data: <payload>` followed by a blank line.
        static Response sse(const QList<QByteArray> &dataPayloads);
        //! An event stream sending `transcript` as it stands.
        static Response sseRaw(const QByteArray &transcript);

        //! The whole body, joined.
        QByteArray body() const;
        //! Re-cuts the body into pieces of `size` bytes, each sent `delayMs` after the previous
        //! one (cuts fall anywhere, inside lines and inside UTF-8 sequences).
        Response &splitEvery(int size, int delayMs = 0);
        //! Re-cuts the body at the given byte offsets.
        Response &splitAt(const QList<int> &offsets, int delayMs = 0);
        Response &delayFirst(int delayMs);
        Response &header(const QByteArray &name, const QByteArray &value);
        Response &stallAfter();
        //! A body that never ends: `piece` every `everyMs` for as long as the client reads.
        Response &repeatForever(const QByteArray &piece, int everyMs);
    };

    struct Request {
        QByteArray method;
        QByteArray target; //!< Path and query as sent.
        QString path; //!< Decoded path.
        QUrlQuery query;
        QMap<QByteArray, QByteArray> headers; //!< Names in lower case.
        QByteArray body;

        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        QJsonObject json() const;
    };

    using Handler = std::function<std::optional<Response>(const Request &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    quint16 port() const;
    //! "http://127.0.0.1:<port>"
    QByteArray base() const;
    QUrl url(const QString &pathAndQuery = {}) const;

    //! Answers the next request that no route or handler takes.
    void enqueue(Response response);
    //! Answers every request for `method` and `path` (path without query).
    void route(const QByteArray &method, const QString &path, Response response);
    //! Asked first for every request; nothing lets the routes and the queue answer.
    void setHandler(Handler handler);

    QList<Request> requests() const { return m_requests; }
    qsizetype requestCount() const { return m_requests.size(); }
    Request lastRequest() const { return m_requests.isEmpty() ? Request {} : m_requests.last(); }
    //! Runs the event loop until `count` requests arrived (as generous as waitUntil()).
    bool waitForRequests(
        qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    //! Connections the server still holds open.
    int openConnections() const;
    //! Open connections that carried a request. A client's pool may hold a connection it opened
    //! for a request it then dropped before sending; that one is idle, not a request under way.
    int openConnectionsWithRequests() const;

Q_SIGNALS:
    void requestReceived();

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Request &request);
    void sendChunks(QPointer<QTcpSocket> socket, Response response, int index);

    QTcpServer m_server;
    std::deque<Response> m_queue;
    QList<std::pair<std::pair<QByteArray, QString>, Response>> m_routes;
    Handler m_handler;
    QList<Request> m_requests;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    QSet<const QTcpSocket *> m_asked;
};

} // namespace testsupport
