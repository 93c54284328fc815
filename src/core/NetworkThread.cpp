// The network thread and what crosses to it: a model's streamed request is posted there, and
// its reply forwarded to the GUI thread (see NetworkThread.h).

#include "core/NetworkThread.h"

#include "core/Http.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace Http {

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

} // namespace Http
