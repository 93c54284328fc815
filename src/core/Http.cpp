#include "core/Http.h"

#include <QThread>

#include <coroutine>

using namespace Qt::StringLiterals;

namespace Http {

QNetworkAccessManager &manager()
{
    static thread_local QNetworkAccessManager *nam = [] {
        auto *m = new QNetworkAccessManager;
        // Redirects are followed only within the same scheme security level.
        m->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        return m;
    }();
    return *nam;
}

bool isTransportError(QNetworkReply::NetworkError error)
{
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
    for (const auto &[name, value] : items)
        parts.append(QString::fromLatin1(QUrl::toPercentEncoding(name) + '='
                                         + QUrl::toPercentEncoding(value)));
    url.setQuery(parts.join(u'&'), QUrl::StrictMode);
    return url;
}

namespace {

// Resumes the waiting coroutine on the event-loop turn after the reply finished, so the
// coroutine may delete the reply without doing so inside the reply's own signal.
struct FinishedAwaiter {
    QNetworkReply *reply;

    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(reply, &QNetworkReply::finished, reply, [handle] { handle.resume(); },
                         static_cast<Qt::ConnectionType>(Qt::QueuedConnection
                                                         | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<Response> fetch(QNetworkRequest request, QByteArray verb, QByteArray body,
                            CancelToken cancel)
{
    Response response;
    if (cancel.isCancelled()) {
        response.transportError =
            transportErrorText(QNetworkReply::OperationCanceledError, request.url());
        co_return response;
    }
    QNetworkReply *reply = manager().sendCustomRequest(request, verb, body);
    QObject context;
    cancel.onCancel(&context, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
    // A named awaiter: g++ 12 mishandles temporaries inside co_await expressions.
    FinishedAwaiter finished{reply};
    co_await finished;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        response.status = status.toInt();
    response.body = reply->readAll();
    QNetworkReply::NetworkError error = reply->error();
    if (isTransportError(error)) {
        // Qt ends a request whose transfer time-out ran out as "cancelled".
        if (error == QNetworkReply::OperationCanceledError && !cancel.isCancelled())
            error = QNetworkReply::TimeoutError;
        response.transportError = transportErrorText(error, reply->url());
    }
    reply->deleteLater();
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
    if (reply->isFinished())
        onFinished();
}

void ReplyLineStream::readAvailable()
{
    if (!m_reply || m_done || !m_reply->isOpen())
        return;
    const QByteArray chunk = m_reply->readAll();
    m_bytes += chunk.size();
    m_reader.feed(chunk, [this](const QString &line) { m_lines.push_back(line); });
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
    wake();
}

void ReplyLineStream::wake()
{
    // Resume on the next event-loop turn: the waiting coroutine may free this stream or the
    // reply, which must not happen inside their own signal emission.
    if (auto handle = std::exchange(m_waiter, {}))
        QMetaObject::invokeMethod(this, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<std::optional<QString>> ReplyLineStream::next()
{
    if (m_token.isCancelled())
        co_return std::nullopt;
    // A named awaiter: g++ 12 mishandles temporaries inside co_await expressions.
    Awaiter awaiter{this};
    co_await awaiter;
    if (m_token.isCancelled() || m_lines.empty())
        co_return std::nullopt;
    QString line = std::move(m_lines.front());
    m_lines.pop_front();
    co_return line;
}
