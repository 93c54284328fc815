#include "core/Http.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <cstring>
#include <functional>

using namespace Qt::StringLiterals;

namespace Http {

namespace {

void configure(QNetworkAccessManager &manager)
{
    // Redirects are followed only within the same scheme security level.
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

} // namespace

QNetworkAccessManager &manager()
{
    static thread_local QNetworkAccessManager *nam = [] {
        auto *m = new QNetworkAccessManager;
        configure(*m);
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
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

namespace {

// The network thread and what crosses to it. Every object below belongs to one thread and is
// touched only there: the home object, each forwarded reply and `Relay::proxy` to the GUI
// thread; the away object, its manager, each real reply and `Relay::reply` / `forwarding` to
// the network thread. One side reaches the other only by posting a function to the other's
// object (the event queue's lock orders what was written before against what is read after).
// The functions carry values (bytes, a head, an error) and the relay; only reference counts
// (the relay's, those of the implicitly shared values) are written by both threads.

class ForwardedReply;

struct Relay {
    // GUI thread: the reply standing for the real one, while it lives.
    ForwardedReply *proxy = nullptr;
    // Network thread: the real reply and the object its forwarding connections hang on, until
    // it is dropped.
    QNetworkReply *reply = nullptr;
    QObject *forwarding = nullptr;
};

// What the head of a reply says: its address (a redirect changes it), headers and attributes.
struct Head {
    QUrl url;
    QList<QNetworkReply::RawHeaderPair> headers;
    QList<std::pair<QNetworkRequest::Attribute, QVariant>> attributes;

    static Head of(const QNetworkReply *reply)
    {
        Head head {reply->url(), reply->rawHeaderPairs(), {}};
        for (int code = 0; code < QNetworkRequest::User; ++code) {
            const auto attribute = QNetworkRequest::Attribute(code);
            QVariant value = reply->attribute(attribute);
            if (value.isValid())
                head.attributes.append({attribute, std::move(value)});
        }
        return head;
    }
};

std::atomic_int g_repliesOnNetworkThread = 0;

class NetworkThread {
public:
    // GUI thread. Null once stopped.
    static NetworkThread *running() { return s_running; }

    static NetworkThread &start()
    {
        Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
        if (!s_running) {
            s_running = new NetworkThread;
            qAddPostRoutine(&NetworkThread::stop);
        }
        return *s_running;
    }

    // Runs `fn` on the network thread. GUI thread.
    template <typename Fn> void away(Fn fn)
    {
        QMetaObject::invokeMethod(m_away, std::move(fn), Qt::QueuedConnection);
    }
    // Runs `fn` on the GUI thread. Network thread.
    template <typename Fn> void home(Fn fn)
    {
        QMetaObject::invokeMethod(&m_home, std::move(fn), Qt::QueuedConnection);
    }

    // Network thread.
    QNetworkAccessManager &manager()
    {
        if (!m_manager) {
            // A child of the away object: freed with it, and with it every reply still held.
            m_manager = new QNetworkAccessManager(m_away);
            configure(*m_manager);
        }
        return *m_manager;
    }

    // Network thread: forgets the real reply, aborts it while it runs and frees it.
    static void drop(Relay &relay)
    {
        QNetworkReply *reply = std::exchange(relay.reply, nullptr);
        if (!reply)
            return;
        // Only our own connections go: Qt's reach its HTTP thread, which the abort must reach.
        delete std::exchange(relay.forwarding, nullptr);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }

private:
    NetworkThread()
    {
        m_thread.setObjectName(u"Tavrine network"_s);
        m_away = new QObject;
        m_away->moveToThread(&m_thread);
        // Deferred deletions still run as the thread ends: the manager and its replies go there.
        QObject::connect(&m_thread, &QThread::finished, m_away, &QObject::deleteLater);
        m_thread.start();
    }

    ~NetworkThread()
    {
        m_thread.quit();
        m_thread.wait();
    }

    // At the application object's end. Replies deleted later find no thread and post nothing.
    static void stop() { delete std::exchange(s_running, nullptr); }

    static inline NetworkThread *s_running = nullptr;

    QObject m_home; // GUI thread; outlives the thread, so the network side may always post to it
    QThread m_thread;
    QObject *m_away = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
};

// Stands, in the GUI thread, for a reply made on the network thread.
class ForwardedReply final : public QNetworkReply {
public:
    ForwardedReply(std::shared_ptr<Relay> relay, const QNetworkRequest &request)
        : m_relay(std::move(relay))
    {
        m_relay->proxy = this;
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::PostOperation);
        QNetworkReply::open(QIODevice::ReadOnly);
    }

    ~ForwardedReply() override
    {
        m_relay->proxy = nullptr;
        if (NetworkThread *thread = NetworkThread::running())
            thread->away([relay = m_relay] { NetworkThread::drop(*relay); });
    }

    qint64 bytesAvailable() const override { return QNetworkReply::bytesAvailable() + m_available; }

    void abort() override
    {
        QNetworkReply::close();
        m_body.clear();
        m_available = 0;
        if (isFinished())
            return;
        setError(OperationCanceledError, u"Operation canceled"_s);
        setFinished(true);
        if (NetworkThread *thread = NetworkThread::running())
            thread->away([relay = m_relay] { NetworkThread::drop(*relay); });
        Q_EMIT errorOccurred(OperationCanceledError);
        Q_EMIT finished();
    }

    // As Qt's reply: closing stops the download.
    void close() override { abort(); }

    // What the real reply did, in its order. Nothing arrives once this one has finished.
    void takeHead(const Head &head, bool announce)
    {
        if (isFinished())
            return;
        setUrl(head.url);
        for (const QByteArray &name : rawHeaderList())
            setRawHeader(name, QByteArray());
        for (const auto &[name, value] : head.headers)
            setRawHeader(name, value);
        for (const QNetworkRequest::Attribute attribute : std::as_const(m_attributes))
            setAttribute(attribute, QVariant());
        m_attributes.clear();
        for (const auto &[attribute, value] : head.attributes) {
            setAttribute(attribute, value);
            m_attributes.append(attribute);
        }
        if (announce)
            Q_EMIT metaDataChanged();
    }

    void takeBytes(const QByteArray &bytes)
    {
        if (isFinished() || bytes.isEmpty())
            return;
        m_body.push_back(bytes);
        m_available += bytes.size();
        Q_EMIT readyRead();
    }

    void takeError(NetworkError code, const QString &text)
    {
        if (isFinished())
            return;
        setError(code, text);
        Q_EMIT errorOccurred(code);
    }

    void takeEnd(const Head &head)
    {
        if (isFinished())
            return;
        takeHead(head, false);
        setFinished(true);
        Q_EMIT finished();
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_body.empty())
            return isFinished() ? -1 : 0;
        qint64 copied = 0;
        while (copied < maxSize && !m_body.empty()) {
            QByteArray &front = m_body.front();
            const qint64 n = std::min<qint64>(maxSize - copied, front.size() - m_read);
            std::memcpy(data + copied, front.constData() + m_read, size_t(n));
            copied += n;
            m_read += n;
            if (m_read == front.size()) {
                m_body.pop_front();
                m_read = 0;
            }
        }
        m_available -= copied;
        return copied;
    }

private:
    std::shared_ptr<Relay> m_relay;
    QList<QNetworkRequest::Attribute> m_attributes; // those the last head set
    std::deque<QByteArray> m_body; // pieces not yet read, the first from m_read on
    qint64 m_read = 0;
    qint64 m_available = 0;
};

// Network thread: the body's pieces on their way to the GUI thread. Pieces that come closer
// together than kGatherMs go together, so that a reply streaming hundreds of small pieces a
// second wakes the GUI thread at most once a frame; a piece after a pause goes at once.
class BodyForwarder : public QObject {
public:
    static constexpr int kGatherMs = 16;

    BodyForwarder(QNetworkReply *reply, std::function<void(QByteArray)> send)
        : QObject(reply)
        , m_reply(reply)
        , m_send(std::move(send))
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &BodyForwarder::flush);
    }

    void arrived()
    {
        if (m_timer.isActive())
            return;
        const qint64 since = m_sent.isValid() ? m_sent.elapsed() : kGatherMs;
        if (since >= kGatherMs)
            flush();
        else
            m_timer.start(int(kGatherMs - since));
    }

    // What has arrived, sent now (before an error or the end, in the order they came).
    void flush()
    {
        m_timer.stop();
        // An aborted reply (its transfer time-out) is closed: what it held is gone, as here.
        QByteArray bytes = m_reply->isOpen() ? m_reply->readAll() : QByteArray();
        if (bytes.isEmpty())
            return;
        m_sent.start();
        m_send(std::move(bytes));
    }

private:
    QNetworkReply *m_reply;
    std::function<void(QByteArray)> m_send;
    QTimer m_timer;
    QElapsedTimer m_sent;
};

// Network thread: makes the real reply and forwards what it does to the GUI thread.
void postAway(NetworkThread *thread, const std::shared_ptr<Relay> &relay,
    const QNetworkRequest &request, const QByteArray &body)
{
    QNetworkReply *reply = thread->manager().post(request, body);
    ++g_repliesOnNetworkThread;
    QObject::connect(reply, &QObject::destroyed, [] { --g_repliesOnNetworkThread; });
    relay->reply = reply;
    const auto toProxy = [thread, relay](auto fn) {
        thread->home([relay, fn = std::move(fn)] {
            if (relay->proxy)
                fn(*relay->proxy);
        });
    };
    auto *forwarding = new BodyForwarder(reply, [toProxy](QByteArray bytes) {
        toProxy([bytes = std::move(bytes)](ForwardedReply &proxy) { proxy.takeBytes(bytes); });
    });
    relay->forwarding = forwarding;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, forwarding, [reply, toProxy] {
        toProxy([head = Head::of(reply)](ForwardedReply &proxy) { proxy.takeHead(head, true); });
    });
    QObject::connect(
        reply, &QNetworkReply::readyRead, forwarding, [forwarding] { forwarding->arrived(); });
    QObject::connect(reply, &QNetworkReply::errorOccurred, forwarding,
        [reply, forwarding, toProxy](QNetworkReply::NetworkError code) {
            forwarding->flush();
            toProxy([code, text = reply->errorString()](
                        ForwardedReply &proxy) { proxy.takeError(code, text); });
        });
    QObject::connect(
        reply, &QNetworkReply::finished, forwarding, [relay, reply, forwarding, toProxy] {
            forwarding->flush();
            toProxy([head = Head::of(reply)](ForwardedReply &proxy) { proxy.takeEnd(head); });
            // Nothing more is wanted from it.
            NetworkThread::drop(*relay);
        });
}

} // namespace

QNetworkReply *postFromNetworkThread(const QNetworkRequest &request, const QByteArray &body)
{
    NetworkThread &thread = NetworkThread::start();
    auto relay = std::make_shared<Relay>();
    auto *proxy = new ForwardedReply(relay, request);
    thread.away(
        [thread = &thread, relay, request, body] { postAway(thread, relay, request, body); });
    return proxy;
}

int repliesOnNetworkThread()
{
    return g_repliesOnNetworkThread.load();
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
    if (whole.tooLarge && !cancel.isCancelled()) {
        response.error = tooLargeError(request.url(), limit);
        co_return response;
    }
    response.body = std::move(whole.bytes);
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

QCoro::Task<std::optional<QString>> ReplyLineStream::next()
{
    if (m_token.isCancelled())
        co_return std::nullopt;
    // A named awaiter: g++ 12 mishandles temporaries inside co_await expressions.
    Awaiter awaiter {this};
    co_await awaiter;
    if (m_token.isCancelled() || m_lines.empty())
        co_return std::nullopt;
    QString line = std::move(m_lines.front());
    m_lines.pop_front();
    co_return line;
}
