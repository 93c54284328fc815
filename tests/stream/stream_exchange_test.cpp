#include "TestSupport.h"

#include "services/chat/ChatCompletionsStreamParser.h"
#include "services/chat/StreamExchange.h"

#include <QElapsedTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// A provider on a thread of its own that answers one request, so that it hears the request
// whatever the GUI thread is doing. It notes when the body it expects has come whole.
class ThreadedProvider {
public:
    ThreadedProvider(QByteArray body, QByteArray events)
        : m_body(std::move(body))
        , m_events(std::move(events))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            std::abort();
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~ThreadedProvider()
    {
        // Wakes a pending accept.
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/v1/chat/completions"_s.arg(m_port)); }
    bool bodyArrived() const { return m_bodyArrived.load(); }

private:
    void serve()
    {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        QByteArray received;
        char buffer[65536];
        while (!received.endsWith(m_body)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
        m_bodyArrived = received.endsWith(m_body);
        const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                 "Connection: close\r\nContent-Length: "
            + QByteArray::number(m_events.size()) + "\r\n\r\n" + m_events;
        ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
        ::close(fd);
    }

    QByteArray m_body;
    QByteArray m_events;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic_bool m_bodyArrived = false;
    std::thread m_thread;
};

// Qt asks the thread that made a request for its body, piece by piece. A chat's request must
// leave while the GUI thread is busy with the redraw its own message started.
TEST(StreamExchange, TheBodyLeavesWhileTheGuiThreadIsBusy)
{
    // A long history: many pieces to hand over.
    const QByteArray body = R"({"stream":true,"messages":[{"role":"user","content":")"
        + QByteArray(300 * 1024, 'x') + R"("}]})";
    ThreadedProvider provider(
        body, "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\ndata: [DONE]\n\n");
    QNetworkRequest request(provider.url());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    StreamTurnState state;
    QObject owner;
    QCoro::Task<StreamExchange> exchange = exchangeStream(
        request, body, {},
        [&state] { return std::make_unique<ChatCompletionsStreamParser>(state); }, CancelToken(),
        &owner);

    // Busy, and running no event meanwhile. The ceiling only matters when the body is held back.
    QElapsedTimer busy;
    busy.start();
    while (!provider.bodyArrived() && busy.elapsed() < 30000)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(provider.bodyArrived());

    auto ending = [](QCoro::Task<StreamExchange> task) -> QCoro::Task<StreamExchange::End> {
        const StreamExchange out = co_await task;
        co_return out.error ? StreamExchange::End::failed : out.end;
    };
    EXPECT_EQ(testsupport::await(ending(std::move(exchange))), StreamExchange::End::streamed);
    EXPECT_EQ(state.streamingText, u"hi"_s);
}

} // namespace
