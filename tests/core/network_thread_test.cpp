// A request posted from the network thread reads, in the GUI thread, as the same request made
// there: each case goes both ways and the two readings must agree.

#include "TestSupport.h"

#include "core/Http.h"
#include "core/NetworkThread.h"

#include <QSignalSpy>
#include <QTcpServer>

#include <functional>

namespace {

using testsupport::FakeHttpServer;

// What a reader of a finished reply sees.
struct Reading {
    int status = 0;
    QByteArray reason;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentType;
    QByteArray custom;
    QString path;
    bool finished = false;

    // Compares the whole struct, so a field added later takes part in the comparison without
    // further work.
    bool operator==(const Reading &) const = default;
};

// GoogleTest finds this by its name and argument type and uses it when a comparison fails. The
// body is cut to 200 bytes to keep the message readable, with the full size beside it.
void PrintTo(const Reading &r, std::ostream *os)
{
    *os << "status " << r.status << " " << r.reason.toStdString() << ", error " << int(r.error)
        << ", body " << r.body.left(200).toStdString() << " (" << r.body.size() << " bytes)"
        << ", type " << r.contentType.toStdString() << ", x-custom " << r.custom.toStdString()
        << ", path " << r.path.toStdString() << (r.finished ? ", finished" : ", running");
}

// Takes ownership of the reply and waits for its end, so the caller must not touch the pointer
// afterwards. The handle lives until the return, which keeps the reply valid while its attributes
// are read. Without a response the status attribute is empty and reads as 0.
Reading readToEnd(QNetworkReply *reply)
{
    const Http::ReplyHandle owned(reply);
    const std::optional<Http::Body> body
        = testsupport::await(Http::readBody(reply, Http::kJsonBodyLimit));
    Reading r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    r.error = reply->error();
    // The wait may give up without a result. The marker then makes the comparison fail visibly,
    // where an empty body could pass for a real one.
    r.body = body ? body->bytes : QByteArray("<no end>");
    r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    r.custom = reply->rawHeader("X-Custom");
    r.path = reply->url().path();
    r.finished = reply->isFinished();
    return r;
}

QNetworkRequest jsonRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    return request;
}

// The request on the other thread is torn down a little after the reply here has ended, so the
// count is polled and not read once. Tests call this last, to show that they left no reply behind.
bool networkThreadIdle()
{
    return testsupport::waitUntil([] { return Http::repliesOnNetworkThread() == 0; });
}

TEST(NetworkThread, RepliesReadAsTheGuiThreadsOwn)
{
    // Each event is 27 to 29 bytes and holds a two-byte "é". Cut into pieces of 97 bytes, the
    // stream breaks in the middle of events, and the comparison is made on raw bytes.
    QByteArray stream;
    for (int i = 0; i < 200; ++i)
        stream += "data: {\"n\":" + QByteArray::number(i) + ",\"t\":\"caf\xC3\xA9\"}\n\n";
    struct Case {
        const char *name;
        std::function<void(FakeHttpServer &)> script;
        QString path = u"/v1/chat"_s;
        // Zero leaves the request without a transfer time-out.
        int transferTimeoutMs = 0;
        Reading expected;
        // How many requests the server sees for one post: more than one when the client itself
        // sends a follow-up.
        int requestsEach = 1;
    };
    const Case cases[] = {
        {"streamed_in_small_pieces",
            [&](FakeHttpServer &s) {
                s.route("POST", u"/v1/chat"_s,
                    FakeHttpServer::Response::sseRaw(stream).splitEvery(97, 1).header(
                        "X-Custom", "kept"));
            },
            u"/v1/chat"_s, 0,
            {200, "OK", QNetworkReply::NoError, stream, "text/event-stream", "kept", u"/v1/chat"_s,
                true}},
        {"failing_status_with_its_body",
            [](FakeHttpServer &s) {
                // An error status still carries a body, which the caller needs for its message. Qt
                // reports 429 as UnknownContentError, its code for 4xx statuses that have none of
                // their own.
                s.route("POST", u"/v1/chat"_s,
                    FakeHttpServer::Response::json(429, R"({"error":{"message":"slow down"}})")
                        .header("X-Custom", "retry"));
            },
            u"/v1/chat"_s, 0,
            {429, "Too Many Requests", QNetworkReply::UnknownContentError,
                R"({"error":{"message":"slow down"}})", "application/json", "retry", u"/v1/chat"_s,
                true}},
        {"redirect_followed",
            [](FakeHttpServer &s) {
                s.route("POST", u"/old"_s,
                    FakeHttpServer::Response::text(302, "moved").header("Location", "/v1/new"));
                // A client may turn a POST into a GET when it follows a 302, so the new address
                // answers both. The expected path is the new one, since the reply's URL moves with
                // the redirect.
                for (const QByteArray method : {"GET", "POST"})
                    s.route(method, u"/v1/new"_s, FakeHttpServer::Response::json(200, "{}"));
            },
            u"/old"_s, 0,
            {200, "OK", QNetworkReply::NoError, "{}", "application/json", {}, u"/v1/new"_s, true},
            // The old address and the new.
            2},
        {"transfer_time_out",
            [](FakeHttpServer &s) {
                // The server sends one event and goes quiet, so the 300 ms time-out ends the
                // reply. Qt reports that as a cancelled operation, and the status and bytes that
                // had already come stay readable.
                s.route("POST", u"/v1/chat"_s, FakeHttpServer::Response::sse({"a"}).stallAfter());
            },
            u"/v1/chat"_s, 300,
            {200, "OK", QNetworkReply::OperationCanceledError, "data: a\n\n", "text/event-stream",
                {}, u"/v1/chat"_s, true}},
        {"connection_dropped",
            [](FakeHttpServer &s) {
                // The connection closes before any response head, which is why the status is 0 and
                // the reason, body and headers are empty.
                FakeHttpServer::Response drop;
                drop.dropConnection = true;
                s.route("POST", u"/v1/chat"_s, drop);
            },
            u"/v1/chat"_s, 0,
            {0, {}, QNetworkReply::RemoteHostClosedError, {}, {}, {}, u"/v1/chat"_s, true},
            // Qt sends a request whose connection closed unanswered once more.
            2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so its request list holds this case's requests alone.
        FakeHttpServer server;
        c.script(server);
        QNetworkRequest request = jsonRequest(server.url(c.path));
        if (c.transferTimeoutMs > 0)
            request.setTransferTimeout(c.transferTimeoutMs);
        const QByteArray body = R"({"model":"m","stream":true})";
        // The direct post runs to its end before the forwarded one starts. The server's list
        // therefore holds the direct requests first, which the indexing below relies on.
        const Reading direct = readToEnd(Http::manager().post(request, body));
        const Reading forwarded = readToEnd(Http::postFromNetworkThread(request, body));
        EXPECT_EQ(direct, c.expected);
        EXPECT_EQ(forwarded, c.expected);
        // Both sent the same request.
        const QList<FakeHttpServer::Request> sent = server.requests();
        // Asserted, not expected, because the loop below indexes into the list.
        ASSERT_EQ(sent.size(), 2 * c.requestsEach);
        // Takes the first request of each post. With two requests each, the list has four and the
        // forwarded post begins at index 2. Follow-ups are left out, since a redirected one may
        // have another method and no body.
        for (const FakeHttpServer::Request &r : {sent.first(), sent[c.requestsEach]}) {
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.body, body);
            EXPECT_EQ(r.header("Content-Type"), "application/json");
        }
    }
    EXPECT_TRUE(networkThreadIdle());
}

TEST(NetworkThread, ARefusedConnectionIsATransportFailure)
{
    // Listening and closing again yields a port that was just free, so a connection to it is
    // refused. The port has to be read before the close, because a closed server reports 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl url(u"http://127.0.0.1:%1/v1/chat"_s.arg(closed.serverPort()));
    closed.close();
    QNetworkReply *reply = Http::postFromNetworkThread(jsonRequest(url), "{}");
    // The spy must be attached before readToEnd runs the event loop and deletes the reply. Its
    // record outlives the reply, so the count can still be read afterwards.
    QSignalSpy errors(reply, &QNetworkReply::errorOccurred);
    const Reading r = readToEnd(reply);
    EXPECT_EQ(r,
        (Reading {0, {}, QNetworkReply::ConnectionRefusedError, {}, {}, {}, u"/v1/chat"_s, true}));
    EXPECT_EQ(errors.count(), 1);
    EXPECT_TRUE(networkThreadIdle());
}

// Aborting here, as a cancel or a line too long does, ends the reply at once, and the request
// there goes too: its connection closes and its reply is freed.
TEST(NetworkThread, AnAbortEndsTheReplyAtOnceAndTheRequestThere)
{
    FakeHttpServer server;
    // The server sends one event and then holds the connection open, so the abort is the one thing
    // here that can end the reply.
    server.enqueue(FakeHttpServer::Response::sse({"first"}).stallAfter());
    const Http::ReplyHandle reply(
        Http::postFromNetworkThread(jsonRequest(server.url(u"/v1/chat"_s)), "{}"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return reply->bytesAvailable() > 0; }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(Http::repliesOnNetworkThread(), 1);
    QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    reply->abort();
    // Checked without running the event loop in between: abort() has to emit both signals before
    // it returns, once each.
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(reply->isFinished());
    EXPECT_FALSE(reply->isOpen());
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    // The real connection belongs to the network thread, so unlike the signals above its closing
    // takes a moment and is waited for.
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.openConnections() == 0; }));
    EXPECT_TRUE(networkThreadIdle());
    // Nothing more arrives on the reply.
    testsupport::spin(50ms);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(reply->bytesAvailable(), 0);
}

// A stream of many small pieces wakes the GUI thread far fewer times than it has pieces, and
// reads the same.
TEST(NetworkThread, PiecesCloseTogetherReachTheGuiThreadTogether)
{
    // Events of 15 to 17 bytes, 4990 bytes in total, make about 125 pieces of 40 bytes.
    QByteArray stream;
    for (int i = 0; i < 300; ++i)
        stream += "data: {\"n\":" + QByteArray::number(i) + "}\n\n";
    FakeHttpServer server;
    const FakeHttpServer::Response response
        = FakeHttpServer::Response::sseRaw(stream).splitEvery(40, 2);
    const qsizetype pieces = response.chunks.size();
    server.route("POST", u"/v1/chat"_s, response);
    QNetworkReply *reply
        = Http::postFromNetworkThread(jsonRequest(server.url(u"/v1/chat"_s)), "{}");
    QSignalSpy arrivals(reply, &QNetworkReply::readyRead);
    const Reading read = readToEnd(reply);
    EXPECT_EQ(read.body, stream);
    EXPECT_EQ(read.error, QNetworkReply::NoError);
    // Guards the comparison below: with few pieces, a low number of wake-ups would prove nothing.
    EXPECT_GT(pieces, 100);
    // At most one wake-up for three pieces. With 125 pieces, 41 wake-ups pass (123) and 42 fail
    // (126).
    EXPECT_LE(arrivals.size() * 3, pieces) << arrivals.size() << " wake-ups for " << pieces;
    EXPECT_TRUE(networkThreadIdle());
}

TEST(NetworkThread, CancellingMidStreamEndsPromptlyAndFreesTheReply)
{
    FakeHttpServer server;
    server.enqueue(FakeHttpServer::Response::sse({"first", "second"}).stallAfter());
    const Http::ReplyHandle reply(
        Http::postFromNetworkThread(jsonRequest(server.url(u"/v1/chat"_s)), "{}"));
    CancelToken token;
    ReplyLineStream stream(reply.get(), token);
    QStringList lines;
    // The coroutine uses its captures through the closure, so the closure is kept in a variable
    // that outlives the wait.
    auto run = [&]() -> QCoro::Task<bool> {
        while (auto line = co_await stream.next()) {
            lines.append(*line);
            // Two events make four lines, as the blank line after each one counts too. The timer
            // lets the loop go back to waiting for a fifth line first, so the cancel meets a
            // reader that is suspended. The copied token shares its state with the stream's.
            if (lines.size() == 4)
                QTimer::singleShot(20, [token] { token.cancel(); });
        }
        co_return true;
    };
    // The stalled reply never ends by itself: ending at all is ending because of the cancel.
    EXPECT_TRUE(testsupport::await(run(), 30s).value_or(false));
    EXPECT_EQ(lines, QStringList({u"data: first"_s, QString(), u"data: second"_s, QString()}));
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.openConnections() == 0; }));
    EXPECT_TRUE(networkThreadIdle());
}

// The reply goes while the network thread is still delivering (or before it has even made the
// request): what it delivers is dropped, and the request there is aborted and freed.
TEST(NetworkThread, DeletingTheReplyWhileBytesArriveStopsTheRequest)
{
    // Three ways to lose the reply: through its handle's own clean-up, by a plain delete, and
    // through the handle before any byte was waited for.
    enum class Drop { handle, deleteAtOnce, beforeItLeft };
    for (const Drop drop : {Drop::handle, Drop::deleteAtOnce, Drop::beforeItLeft}) {
        SCOPED_TRACE(int(drop));
        FakeHttpServer server;
        server.enqueue(FakeHttpServer::Response::sse({}).repeatForever("data: more\n\n", 2));
        Http::ReplyHandle reply(
            Http::postFromNetworkThread(jsonRequest(server.url(u"/v1/chat"_s)), "{}"));
        if (drop != Drop::beforeItLeft) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return reply->bytesAvailable() > 100; }));
        }
        // Released first, so that the reset below finds an empty handle and the reply isn't
        // deleted twice.
        if (drop == Drop::deleteAtOnce)
            delete reply.release();
        reply.reset();
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.openConnections() == 0; }));
        EXPECT_TRUE(networkThreadIdle());
    }
}

TEST(NetworkThread, ManyRequestsEachGetTheirOwnAnswer)
{
    FakeHttpServer server;
    // Echoes the request's body in the answer, so an answer delivered to the wrong reply shows up
    // as a wrong number.
    server.setHandler([](const FakeHttpServer::Request &request) {
        return FakeHttpServer::Response::sseRaw("data: " + request.body + "\n\n").splitEvery(7);
    });
    const auto body = [](int i) { return "{\"n\":" + QByteArray::number(i) + "}"; };
    // One after another, as a turn's rounds go.
    for (int i = 0; i < 30; ++i) {
        const Reading r = readToEnd(
            Http::postFromNetworkThread(jsonRequest(server.url(u"/v1/chat"_s)), body(i)));
        ASSERT_EQ(r.body, "data: " + body(i) + "\n\n") << i;
        ASSERT_EQ(r.error, QNetworkReply::NoError) << i;
    }
    // And many at once.
    std::vector<Http::ReplyHandle> replies;
    for (int i = 0; i < 20; ++i)
        replies.emplace_back(
            Http::postFromNetworkThread(jsonRequest(server.url(u"/v1/chat"_s)), body(i)));
    for (int i = 0; i < 20; ++i) {
        // readToEnd takes ownership, so the handle has to give the reply up first. The other
        // replies go on receiving while this one is awaited, since they were posted before the
        // first wait.
        QNetworkReply *reply = replies[size_t(i)].release();
        EXPECT_EQ(readToEnd(reply).body, "data: " + body(i) + "\n\n") << i;
    }
    // 30 in sequence and 20 together: nothing was sent twice or lost.
    EXPECT_EQ(server.requestCount(), 50);
    EXPECT_TRUE(networkThreadIdle());
}

} // namespace
