#pragma once

#include "core/CancelToken.h"
#include "core/ServiceError.h"
#include "core/SseLineReader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <qcoro6/qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace Http {

//! The one network access manager of the GUI thread.
QNetworkAccessManager &manager();

//! Gives a network access manager the settings every one of ours has.
void configure(QNetworkAccessManager &manager);

//! A transport failure as shown to the user or the model: the failure and the host, never the
//! address's query or a header (keys travel there).
QString transportErrorText(QNetworkReply::NetworkError error, const QUrl &url);
QString transportErrorText(const QNetworkReply *reply);

//! True for errors of the transport itself (no connection, time-out, TLS, cancelled) as
//! opposed to an HTTP status the server sent.
bool isTransportError(QNetworkReply::NetworkError error);

//! `url` with the query `items` in order, every name and value percent-encoded ("+" as "%2B":
//! servers read a bare "+" as a space).
QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>> &items);

//! How much of a body read whole is kept, at most. A server that sends more (an endless or
//! runaway body) is stopped there rather than filling memory.
//! A JSON reply of a web service or a model (an image inside one is far bigger).
inline constexpr qint64 kJsonBodyLimit = qint64(16) << 20;
//! An image, or a JSON reply that carries one.
inline constexpr qint64 kImageBodyLimit = qint64(64) << 20;
//! The reply to a failing status: only its message is shown.
inline constexpr qint64 kErrorBodyLimit = qint64(1) << 20;

//! A body read whole, or the news that it grew past its limit (what came is then dropped).
struct Body {
    QByteArray bytes;
    bool tooLarge = false;
};

//! Waits until the reply has finished or `token` is cancelled, keeping its body as it arrives.
//! A body longer than `limit` bytes aborts the reply and comes back `tooLarge`.
QCoro::Task<Body> readBody(QNetworkReply *reply, qint64 limit, CancelToken token = {});

//! Why a reply from `url` was stopped at `limit` bytes (the host only, as transport texts).
ServiceError tooLargeError(const QUrl &url, qint64 limit);

//! A whole reply, read to its end.
struct Response {
    //! The HTTP status; 0 when no HTTP answer came.
    int status = 0;
    QByteArray body;
    //! Set when no whole answer came: the transport failed (no connection, time-out:
    //! `transport`; stopped through the token: `cancelled`, worded by `transportErrorText`), or
    //! the body grew past the limit (`tooLarge`). Status and body are then whatever arrived.
    std::optional<ServiceError> error;
};

//! Sends `request` with the method `verb` and `body`, and reads the whole answer, at most
//! `limit` bytes of it. Cancelling `cancel` aborts the request; a transfer time-out on the
//! request reads as a time-out.
QCoro::Task<Response> fetch(QNetworkRequest request, QByteArray verb = "GET", QByteArray body = {},
    CancelToken cancel = {}, qint64 limit = kJsonBodyLimit);
//! Owns a reply: when dropped, the reply is disconnected, aborted while still running and
//! deleted on the next event-loop turn.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const;
};
using ReplyHandle = std::unique_ptr<QNetworkReply, ReplyDeleter>;

//! Waits until the reply's status line and headers have arrived, the reply has finished (a
//! transport failure comes without a head) or `token` is cancelled, whichever comes first.
//! Cancelling aborts the reply.
QCoro::Task<> waitForResponseHead(QNetworkReply *reply, CancelToken token = {});
//! Waits until the reply has finished (its whole body is then readable) or `token` is
//! cancelled. Cancelling aborts the reply.
QCoro::Task<> waitForFinished(QNetworkReply *reply, CancelToken token = {});

} // namespace Http

//! Reads a reply's body line by line while it streams in. Cancelling the token aborts the reply.
//! The reply must be deleted with deleteLater(), never directly, while a read may be pending.
class ReplyLineStream : public QObject {
    Q_OBJECT
public:
    explicit ReplyLineStream(QNetworkReply *reply, CancelToken token = {});

    //! The next line of the body; nothing at its end, after a transport error, or once the
    //! token is cancelled.
    QCoro::Task<std::optional<QString>> next();

    bool atEnd() const { return m_done && m_lines.empty(); }
    //! Why the stream was cut short by this side: a line too long to hold (the reply is
    //! aborted); empty otherwise.
    QString failure() const { return m_failure; }
    //! Bytes received so far.
    qint64 bytesRead() const { return m_bytes; }

private:
    struct Awaiter {
        ReplyLineStream *stream;
        bool await_ready() const noexcept { return !stream->m_lines.empty() || stream->m_done; }
        void await_suspend(std::coroutine_handle<> handle) { stream->m_waiter = handle; }
        void await_resume() const noexcept { }
    };

    void readAvailable();
    void onFinished();
    void wake();

    QPointer<QNetworkReply> m_reply;
    CancelToken m_token;
    SseLineReader m_reader;
    QString m_failure;
    std::deque<QString> m_lines;
    std::coroutine_handle<> m_waiter;
    bool m_done = false;
    qint64 m_bytes = 0;
};
