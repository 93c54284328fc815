/*
 * Sends HTTP requests from coroutines and gives back either a whole body held to a size limit or a
 * stream of text lines. fetch() sends through the calling thread's manager, lets readBody()
 * collect the body as it arrives, and turns the outcome into a Response. ReplyLineStream instead
 * queues lines from the reply's signals, and next() hands them out one by one. Cancelling the
 * token aborts a running reply and wakes its waiter, which is resumed through a queued call and
 * not from inside the reply's signal.
 */
#include "core/Http.h"

#include <algorithm>
#include <coroutine>

using namespace Qt::StringLiterals;

namespace Http {

void configure(QNetworkAccessManager &manager)
{
    // Redirects are followed only within the same scheme security level.
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QNetworkAccessManager &manager()
{
    // A network manager may be used only on the thread it belongs to, so each thread gets its own
    // on first use and keeps it.
    static thread_local QNetworkAccessManager *nam = [] {
        auto *m = new QNetworkAccessManager;
        configure(*m);
        return m;
    }();
    return *nam;
}

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt numbers its errors by group: network and proxy failures lie below ContentAccessDenied
    // (201), errors drawn from an HTTP status from there up. TimeoutError (4) is therefore a
    // transport error, while ContentNotFoundError (203), a 404, is not: the server did answer.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

QString transportErrorText(QNetworkReply::NetworkError error, const QUrl &url)
{
    const QString host = url.host().isEmpty() ? u"the server"_s : url.host();
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return u"Could not connect to the server (%1): connection refused."_s.arg(host);
    case QNetworkReply::RemoteHostClosedError:
        return u"The network connection was lost (%1)."_s.arg(host);
    case QNetworkReply::HostNotFoundError:
        return u"A server with the specified hostname could not be found (%1)."_s.arg(host);
    case QNetworkReply::TimeoutError:
        return u"The request timed out (%1)."_s.arg(host);
    case QNetworkReply::OperationCanceledError:
        return u"The request was cancelled (%1)."_s.arg(host);
    case QNetworkReply::SslHandshakeFailedError:
        return u"A secure connection to the server could not be made (%1)."_s.arg(host);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return u"The network connection appears to be offline (%1)."_s.arg(host);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return u"The proxy could not be reached (%1)."_s.arg(host);
    default:
        return u"A network error occurred (%1)."_s.arg(host);
    }
}

QString transportErrorText(const QNetworkReply *reply)
{
    return transportErrorText(reply->error(), reply->url());
}

QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>> &items)
{
    QStringList parts;
    // Name and value are encoded apart, so a separator inside them cannot split the item: "q" with
    // "a&b c" becomes q=a%26b%20c.
    for (const auto &[name, value] : items)
        parts.append(QString::fromLatin1(
            QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value)));
    url.setQuery(parts.join(u'&'), QUrl::StrictMode);
    return url;
}

void ReplyDeleter::operator()(QNetworkReply *reply) const
{
    // Only what a reader listens to: the toolkit's own connections carry the abort to its
    // HTTP thread, and without them the connection stays open and keeps downloading.
    QObject::disconnect(reply, &QNetworkReply::metaDataChanged, nullptr, nullptr);
    QObject::disconnect(reply, &QNetworkReply::readyRead, nullptr, nullptr);
    QObject::disconnect(reply, &QNetworkReply::errorOccurred, nullptr, nullptr);
    QObject::disconnect(reply, &QNetworkReply::finished, nullptr, nullptr);
    QObject::disconnect(reply, &QObject::destroyed, nullptr, nullptr);
    // Comes after the disconnects because abort() can emit finished() before it returns, which
    // would call a reader that is being torn down.
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

namespace {

// Resumes its waiter on the next event-loop turn after the head, the end or a cancellation.
class ReplyWait : public QObject {
public:
    enum class Until { head, end };

    ReplyWait(QNetworkReply *reply, const CancelToken &token, Until until)
        : m_reply(reply)
        , m_token(token)
        , m_until(until)
    {
        connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWait::wake);
        connect(reply, &QNetworkReply::finished, this, &ReplyWait::wake);
        connect(reply, &QObject::destroyed, this, &ReplyWait::wake);
        // The abort already wakes the waiter through finished(); the wake() after it serves a
        // reply that had ended or gone. A token cancelled beforehand runs this inside the
        // constructor, when no waiter is stored yet, so wake() does nothing.
        token.onCancel(this, [this] {
            if (m_reply && m_reply->isRunning())
                m_reply->abort();
            wake();
        });
    }

    bool ready() const
    {
        if (!m_reply || m_reply->isFinished() || m_token.isCancelled())
            return true;
        // A head without a status (a redirect being followed) is waited past.
        return m_until == Until::head
            && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }

    struct Awaiter {
        ReplyWait *wait;
        bool await_ready() const { return wait->ready(); }
        void await_suspend(std::coroutine_handle<> handle) { wait->m_waiter = handle; }
        void await_resume() const noexcept { }
    };

private:
    void wake()
    {
        // Emptying m_waiter first makes several signals in one turn resume the coroutine once. The
        // queued call is bound to this object and is dropped if the object is destroyed before it
        // runs.
        if (auto handle = std::exchange(m_waiter, {}))
            QMetaObject::invokeMethod(
                this, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    QPointer<QNetworkReply> m_reply;
    CancelToken m_token;
    Until m_until;
    std::coroutine_handle<> m_waiter;
};

QCoro::Task<> waitFor(QNetworkReply *reply, CancelToken token, ReplyWait::Until until)
{
    ReplyWait wait(reply, token, until);
    // A wake-up is only a hint: the arriving head also wakes a wait for the end, so the condition
    // is tested again each time.
    while (!wait.ready()) {
        ReplyWait::Awaiter awaiter {&wait};
        co_await awaiter;
    }
}

} // namespace

QCoro::Task<> waitForResponseHead(QNetworkReply *reply, CancelToken token)
{
    return waitFor(reply, std::move(token), ReplyWait::Until::head);
}

QCoro::Task<> waitForFinished(QNetworkReply *reply, CancelToken token)
{
    return waitFor(reply, std::move(token), ReplyWait::Until::end);
}

namespace {

// Keeps a reply's body as it arrives, so that its size is known before it all sits in memory.
class BodyReader : public QObject {
public:
    BodyReader(QNetworkReply *reply, qint64 limit)
        : m_reply(reply)
        , m_limit(limit)
    {
        connect(reply, &QNetworkReply::readyRead, this, &BodyReader::read);
    }

    // Takes at most what brings the total one byte over the limit. With a limit of 10 and 8 bytes
    // held, 5 available bytes give min(5, 3) = 3; the total is 11 and the body is refused. Exactly
    // 10 bytes pass.
    void read()
    {
        if (!m_reply || m_body.tooLarge || !m_reply->isOpen())
            return;
        // One byte past the limit is enough to know.
        const qint64 wanted
            = std::min(m_reply->bytesAvailable(), m_limit + 1 - m_body.bytes.size());
        if (wanted > 0)
            m_body.bytes += m_reply->read(wanted);
        if (m_body.bytes.size() <= m_limit)
            return;
        m_body.bytes.clear();
        // Set before abort(), whose signals can lead back into read(); the flag makes that call
        // return at once.
        m_body.tooLarge = true;
        m_reply->abort();
    }

    Body take() { return std::move(m_body); }

private:
    QPointer<QNetworkReply> m_reply;
    qint64 m_limit;
    Body m_body;
};

} // namespace

QCoro::Task<Body> readBody(QNetworkReply *reply, qint64 limit, CancelToken token)
{
    BodyReader reader(reply, limit);
    // Bytes that arrived before the reader connected may bring no further readyRead, so they are
    // fetched by hand.
    reader.read();
    QCoro::Task<> finished = waitForFinished(reply, token);
    co_await finished;
    reader.read();
    co_return reader.take();
}

ServiceError tooLargeError(const QUrl &url, qint64 limit)
{
    const QString host = url.host().isEmpty() ? u"the server"_s : url.host();
    return ServiceError::parse(
        u"The server sent more than %1 MB; the reply was stopped (%2)."_s.arg(limit / (1024 * 1024))
            .arg(host));
}

QCoro::Task<Response> fetch(
    QNetworkRequest request, QByteArray verb, QByteArray body, CancelToken cancel, qint64 limit)
{
    Response response;
    if (cancel.isCancelled()) {
        response.error = ServiceError::cancelled(
            transportErrorText(QNetworkReply::OperationCanceledError, request.url()));
        co_return response;
    }
    ReplyHandle reply(manager().sendCustomRequest(request, verb, body));
    QCoro::Task<Body> reading = readBody(reply.get(), limit, cancel);
    Body whole = co_await reading;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        response.status = status.toInt();
    // The limit's own abort leaves OperationCanceledError on the reply, so this is tested before
    // transport errors; otherwise an oversized body would pass for a failed connection. A
    // cancelled token takes precedence.
    if (whole.tooLarge && !cancel.isCancelled()) {
        response.error = tooLargeError(request.url(), limit);
        co_return response;
    }
    response.body = std::move(whole.bytes);
    // An HTTP error such as 404 sets no error here; status and the server's body tell of it.
    if (isTransportError(reply->error()))
        response.error = ServiceError::transport(reply.get(), cancel.isCancelled());
    co_return response;
}

} // namespace Http

ReplyLineStream::ReplyLineStream(QNetworkReply *reply, CancelToken token)
    : m_reply(reply)
    , m_token(std::move(token))
{
    connect(reply, &QNetworkReply::readyRead, this, &ReplyLineStream::readAvailable);
    connect(reply, &QNetworkReply::finished, this, &ReplyLineStream::onFinished);
    connect(reply, &QObject::destroyed, this, &ReplyLineStream::onFinished);
    m_token.onCancel(this, [this] {
        if (m_reply && m_reply->isRunning())
            m_reply->abort();
        onFinished();
    });
    // Bytes that came with the head, before anyone listened, are read now.
    if (reply->isFinished())
        onFinished();
    else if (reply->bytesAvailable() > 0)
        readAvailable();
}

void ReplyLineStream::readAvailable()
{
    if (!m_reply || m_done || !m_reply->isOpen())
        return;
    const QByteArray chunk = m_reply->readAll();
    m_bytes += chunk.size();
    m_reader.feed(chunk, [this](const QString &line) { m_lines.push_back(line); });
    if (m_reader.overflowed()) {
        m_failure = u"The server sent a line longer than %1 MB; the reply was stopped."_s.arg(
            SseLineReader::kDefaultMaxLineBytes / (1024 * 1024));
        // Set before abort(), because finished() leads to onFinished(), which would otherwise read
        // on and could queue another line. Lines queued earlier stay for next().
        m_done = true;
        m_reply->abort();
        wake();
        return;
    }
    if (!m_lines.empty())
        wake();
}

void ReplyLineStream::onFinished()
{
    if (m_done)
        return;
    readAvailable();
    if (auto last = m_reader.finish())
        m_lines.push_back(*last);
    m_done = true;
    // Wakes even without a new line, so that a waiting next() can report the end.
    wake();
}

void ReplyLineStream::wake()
{
    // Resume on the next event-loop turn: the waiting coroutine may free this stream or the
    // reply, which must not happen inside their own signal emission.
    if (auto handle = std::exchange(m_waiter, {}))
        QMetaObject::invokeMethod(
            this, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// Gives nullopt for the end, a failure and a cancellation alike. m_waiter has room for one
// coroutine, so await one next() at a time.
QCoro::Task<std::optional<QString>> ReplyLineStream::next()
{
    if (m_token.isCancelled())
        co_return std::nullopt;
    // A named awaiter: g++ 12 mishandles temporaries inside co_await expressions.
    Awaiter awaiter {this};
    co_await awaiter;
    // Tested again because the token may be cancelled during the wait; lines still queued are then
    // withheld.
    if (m_token.isCancelled() || m_lines.empty())
        co_return std::nullopt;
    QString line = std::move(m_lines.front());
    m_lines.pop_front();
    co_return line;
}
