/*
 * Tests the path of a streamed answer from raw bytes to text lines, and the tools for stopping it.
 * SseLineReader cuts byte chunks into lines under a length bound, and ReplyLineStream hands out
 * such lines from a live reply, one per awaited call, until the reply ends, is cancelled or breaks
 * the bound. The network tests play this against a local fake server that can split, stall or
 * repeat its answer. The rest covers address routing, error texts, and the cancel tokens,
 * deadlines and sleeps that waiting code builds on.
 */
#include "TestSupport.h"

#include "core/Clock.h"
#include "core/HostTable.h"
#include "core/Http.h"
#include "core/SseLineReader.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QRandomGenerator>

namespace {

using testsupport::FakeHttpServer;

// Runs the chunks through one reader, which keeps an unfinished line between calls. With flush,
// finish() also gives the last line if the input ended without a newline.
QStringList feedAll(const QList<QByteArray> &chunks, bool flush = true)
{
    SseLineReader reader;
    QStringList lines;
    for (const QByteArray &chunk : chunks)
        reader.feed(chunk, [&](const QString &line) { lines.append(line); });
    if (flush) {
        if (auto last = reader.finish())
            lines.append(*last);
    }
    return lines;
}

struct SplitCase {
    const char *name;
    QList<QByteArray> chunks;
    QStringList lines;
};

// Carries one row of the table below into each run of the test.
class SseLines : public ::testing::TestWithParam<SplitCase> { };

TEST_P(SseLines, CompleteLinesOnly)
{
    EXPECT_EQ(feedAll(GetParam().chunks), GetParam().lines);
}

// "é" is C3 A9, "€" is E2 82 AC, "😀" is F0 9F 98 80.
const SplitCase kSplitCases[] = {
    {"one_chunk", {"data: a\n\ndata: b\n"}, {u"data: a"_s, QString(), u"data: b"_s}},
    {"line_split_across_chunks", {"da", "ta: hel", "lo\n"}, {u"data: hello"_s}},
    {"utf8_split_in_two_byte_char", {"data: caf\xC3", "\xA9\n"}, {u"data: caf\u00e9"_s}},
    {"utf8_split_in_three_byte_char", {"\xE2", "\x82", "\xAC\n"}, {u"\u20ac"_s}},
    {"utf8_split_in_emoji", {"x\xF0\x9F", "\x98\x80y\n"}, {u"x\U0001F600y"_s}},
    {"crlf_stripped", {"data: a\r\n\r\ndata: b\r", "\n"}, {u"data: a"_s, QString(), u"data: b"_s}},
    {"final_line_unterminated", {"data: a\ndata: [DO", "NE]"}, {u"data: a"_s, u"data: [DONE]"_s}},
    {"empty_chunks", {"", "a", "", "\n", ""}, {u"a"_s}},
    {"newline_first_in_chunk", {"abc", "\ndef\n"}, {u"abc"_s, u"def"_s}},
};

// Uses the row's name as the test's name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(SseLineReader, SseLines, ::testing::ValuesIn(kSplitCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SseLineReader, AnyCutGivesTheSameLines)
{
    // Mixes the things a cut can damage: characters of two, three and four bytes, CRLF and plain
    // line ends, and an empty line.
    const QByteArray stream = QStringLiteral(
        "data: {\"t\":\"caf\u00e9 \u20ac \U0001F600\"}\r\n\r\nevent: x\ndata: [DONE]\n")
                                  .toUtf8();
    const QStringList whole = feedAll({stream});
    auto *rng = QRandomGenerator::global();
    for (int round = 0; round < 200; ++round) {
        QList<QByteArray> chunks;
        for (qsizetype i = 0; i < stream.size();) {
            // bounded(7) gives 0 to 6, so a piece has 1 to 7 bytes. It can't be empty, which would
            // keep the loop from advancing.
            const qsizetype n = 1 + rng->bounded(7);
            chunks.append(stream.mid(i, n));
            i += n;
        }
        ASSERT_EQ(feedAll(chunks), whole);
    }
    SseLineReader reader;
    reader.feed(stream.left(10), [](const QString &) {});
    // With no newline in the first ten bytes, nothing comes out and all ten are held.
    EXPECT_EQ(reader.pendingBytes(), 10);
}

TEST(SseLineReader, ALineLongerThanTheBoundFailsTheReader)
{
    // The bound is 16 bytes, and a line of exactly 16 is still allowed: "exactly sixteen!" has 16
    // and comes out once its newline arrives. The second line then grows to 10, to 16, and with
    // one byte more to 17, where the reader fails and drops what it held.
    SseLineReader reader(16);
    QStringList lines;
    const auto take = [&](const QString &line) { lines.append(line); };
    reader.feed("data: a\nexactly sixteen!", take);
    EXPECT_FALSE(reader.overflowed());
    reader.feed("\n0123456789", take);
    reader.feed("012345", take);
    EXPECT_FALSE(reader.overflowed());
    reader.feed("6", take);
    EXPECT_TRUE(reader.overflowed());
    EXPECT_EQ(reader.pendingBytes(), 0);
    // Nothing more is taken, not even complete lines.
    reader.feed("\ndata: b\n", take);
    EXPECT_EQ(lines, QStringList({u"data: a"_s, u"exactly sixteen!"_s}));
    // Finishing a failed reader gives no last line, so a caller can't take the cut-off head for a
    // complete one.
    EXPECT_EQ(reader.finish(), std::nullopt);
}

TEST(SseLineReader, TheBoundHoldsForALineFedWhole)
{
    struct Case {
        const char *name;
        QList<QByteArray> chunks;
        QStringList lines;
    };
    // The bound must not depend on how the bytes arrive. In the second row 2 held bytes and 15 new
    // ones make 17, one too many, even though the newline is in the same chunk.
    const Case cases[] = {
        {"over_the_bound_in_one_chunk", {"data: a\n0123456789abcdefX\ndata: b\n"}, {u"data: a"_s}},
        {"over_the_bound_after_a_held_head", {"data: a\n01", "23456789abcdefX\n"}, {u"data: a"_s}},
        {"at_the_bound_in_one_chunk", {"0123456789abcdef\ndata: b\n"},
            {u"0123456789abcdef"_s, u"data: b"_s}},
    };
    for (const Case &c : cases) {
        SseLineReader reader(16);
        QStringList lines;
        for (const QByteArray &chunk : c.chunks)
            reader.feed(chunk, [&](const QString &line) { lines.append(line); });
        EXPECT_EQ(lines, c.lines) << c.name;
        // The rows that overflow expect one line and the row at the bound expects two, so the
        // number of lines tells which outcome is due. A new row has to keep to this.
        EXPECT_EQ(reader.overflowed(), c.lines.size() == 1) << c.name;
        EXPECT_EQ(reader.pendingBytes(), 0) << c.name;
    }
    // The real bound, one 80 MiB line in a single chunk.
    QByteArray huge(80 * 1024 * 1024, 'x');
    // The newline makes this a complete line, so a reader that looked for line ends before
    // checking the length would deliver it.
    huge.back() = '\n';
    SseLineReader reader;
    qsizetype longest = 0;
    reader.feed(huge, [&](const QString &line) { longest = std::max(longest, line.size()); });
    EXPECT_TRUE(reader.overflowed());
    EXPECT_EQ(longest, 0);
}

TEST(HostTable, ApiBaseRedirectsOutsideHostsOnly)
{
    testsupport::ScopedEnv env;
    const QUrl anthropic(u"https://api.anthropic.com/v1/messages"_s);
    // The variable changes several times within this test, so the route has to be worked out from
    // its current value at each call.
    env.unset("TAVRINE_API_BASE");
    EXPECT_EQ(HostTable::route(anthropic), anthropic);

    env.set("TAVRINE_API_BASE", "http://127.0.0.1:8089");
    struct Case {
        QString in;
        QString out;
    };
    // Outside hosts have scheme, host and port replaced, while path and query stay. Loopback
    // addresses and file URLs pass through as they are, so a local server on another port stays
    // reachable.
    const Case cases[] = {
        {u"https://api.anthropic.com/v1/messages"_s, u"http://127.0.0.1:8089/v1/messages"_s},
        {u"https://serpapi.com/search.json?q=a%2Bb&api_key=k"_s,
            u"http://127.0.0.1:8089/search.json?q=a%2Bb&api_key=k"_s},
        {u"http://127.0.0.1:10240/v1/chat/completions"_s,
            u"http://127.0.0.1:10240/v1/chat/completions"_s},
        {u"http://localhost:10240/health"_s, u"http://localhost:10240/health"_s},
        {u"file:///tmp/x"_s, u"file:///tmp/x"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HostTable::route(QUrl(c.in)).toString(QUrl::FullyEncoded), c.out)
            << c.in.toStdString();

    env.set("TAVRINE_API_BASE", "http://127.0.0.1:8089/prefix/");
    // The base's own path goes in front, and its trailing slash merges with the leading one of the
    // request's path.
    EXPECT_EQ(
        HostTable::route(anthropic).toString(), u"http://127.0.0.1:8089/prefix/v1/messages"_s);
    EXPECT_EQ(HostTable::url(u"openai", u"/v1/responses"_s).toString(),
        u"http://127.0.0.1:8089/prefix/v1/responses"_s);
}

TEST(Http, TransportErrorsNameTheHostButNeverTheQuery)
{
    // The query carries a key and error texts are shown to people, so neither the key's name nor
    // its value may appear, whatever the error.
    const QUrl url(u"https://serpapi.com/search.json?q=x&api_key=SECRET"_s);
    for (auto error : {QNetworkReply::ConnectionRefusedError, QNetworkReply::TimeoutError,
             QNetworkReply::HostNotFoundError, QNetworkReply::UnknownNetworkError}) {
        const QString text = Http::transportErrorText(error, url);
        EXPECT_TRUE(text.contains(u"serpapi.com"_s)) << text.toStdString();
        EXPECT_FALSE(text.contains(u"SECRET"_s)) << text.toStdString();
        EXPECT_FALSE(text.contains(u"api_key"_s)) << text.toStdString();
    }
}

// The caller owns the reply and has to delete it.
QNetworkReply *get(const QUrl &url)
{
    return Http::manager().get(QNetworkRequest(url));
}

TEST(ReplyLineStream, StreamsLinesAsTheyArrive)
{
    FakeHttpServer server;
    // Pieces of 3 bytes part the first "\r" (byte 12) from its "\n" and cut the emoji after its
    // third byte. The last line has no newline and must come out when the reply ends.
    server.enqueue(FakeHttpServer::Response::sseRaw(
        QStringLiteral("data: caf\u00e9\r\n\r\ndata: \U0001F600\ndata: end").toUtf8())
                       .splitEvery(3, 2));
    QNetworkReply *reply = get(server.url(u"/stream"_s));
    ReplyLineStream stream(reply);
    QStringList lines;
    auto collect = [&]() -> QCoro::Task<int> {
        while (auto line = co_await stream.next())
            lines.append(*line);
        co_return int(lines.size());
    };
    EXPECT_EQ(testsupport::await(collect()), 4);
    EXPECT_EQ(lines,
        QStringList({u"data: caf\u00e9"_s, QString(), u"data: \U0001F600"_s, u"data: end"_s}));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    reply->deleteLater();
}

TEST(ReplyLineStream, CancelAbortsAStalledRequestPromptly)
{
    FakeHttpServer server;
    server.enqueue(FakeHttpServer::Response::sse({"first"}).stallAfter());
    QNetworkReply *reply = get(server.url(u"/stall"_s));
    CancelToken token;
    ReplyLineStream stream(reply, token);
    QStringList lines;
    auto run = [&]() -> QCoro::Task<bool> {
        while (auto line = co_await stream.next()) {
            lines.append(*line);
            // The one event gives two lines, its data and the blank line. The delay lets the
            // reader start waiting for a third before the cancel comes.
            if (lines.size() == 2)
                QTimer::singleShot(50, [token] { token.cancel(); });
        }
        co_return true;
    };
    // The stalled reply never ends by itself: ending at all is ending because of the cancel.
    EXPECT_TRUE(testsupport::await(run(), 30s).value_or(false));
    EXPECT_EQ(lines, QStringList({u"data: first"_s, QString()}));
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.openConnections() == 0; }, 30s));
    reply->deleteLater();
}

// The status decides who reads the body, so a reader may start only after its first bytes
// arrived; with the provider then quiet, those bytes must still come out.
TEST(ReplyLineStream, ReadsBytesThatArrivedBeforeItWasMade)
{
    FakeHttpServer server;
    server.enqueue(FakeHttpServer::Response::sse({"early"}).stallAfter());
    QNetworkReply *reply = Http::manager().post(QNetworkRequest(server.url(u"/x"_s)), "{}");
    auto head = [&]() -> QCoro::Task<int> {
        auto wait = Http::waitForResponseHead(reply);
        co_await wait;
        co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    EXPECT_EQ(testsupport::await(head()), 200);
    // The bytes must be in the reply's buffer before the stream is made. The server is quiet from
    // then on, so no new arrival would prompt a reader that merely waited for a signal.
    ASSERT_TRUE(testsupport::waitUntil([&] { return reply->bytesAvailable() > 0; }));
    CancelToken token;
    ReplyLineStream stream(reply, token);
    auto first
        = [&]() -> QCoro::Task<QString> { co_return (co_await stream.next()).value_or(u"none"_s); };
    EXPECT_EQ(testsupport::await(first()), u"data: early"_s);
    token.cancel();
    reply->deleteLater();
}

TEST(ReplyLineStream, ALineWithoutEndEndsTheStreamWithAFailure)
{
    FakeHttpServer server;
    // Longer than the default bound by 1024 bytes and without a newline, so the reader has to give
    // up while the line is still growing. The stall afterwards means the reply doesn't end by
    // itself.
    const QByteArray endless(SseLineReader::kDefaultMaxLineBytes + 1024, 'x');
    server.enqueue(
        FakeHttpServer::Response::sseRaw("data: a\n" + endless).splitEvery(1 << 20).stallAfter());
    QNetworkReply *reply = get(server.url(u"/endless"_s));
    ReplyLineStream stream(reply);
    QStringList lines;
    auto collect = [&]() -> QCoro::Task<bool> {
        while (auto line = co_await stream.next())
            lines.append(*line);
        co_return true;
    };
    // A long ceiling, since the whole bound's worth of data has to pass through the connection
    // first.
    EXPECT_TRUE(testsupport::await(collect(), 120s).value_or(false));
    EXPECT_EQ(lines, QStringList({u"data: a"_s}));
    // next() ends the same way after a normal end and after an overflow, so a caller has to ask
    // failure() to tell a complete answer from a stopped one.
    EXPECT_EQ(
        stream.failure(), u"The server sent a line longer than 64 MB; the reply was stopped."_s);
    reply->deleteLater();
}

TEST(Http, DroppingAReplysHandleClosesItsConnection)
{
    FakeHttpServer server;
    // The server goes on sending without end, so the connection closes because the client lets go
    // of it.
    server.enqueue(FakeHttpServer::Response::sse({}).repeatForever("data: more\n\n", 2));
    Http::ReplyHandle reply(Http::manager().get(QNetworkRequest(server.url(u"/x"_s))));
    int reads = 0;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { ++reads; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return reply->bytesAvailable() > 100; }));
    reply.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.openConnections() == 0; }));
    // Nothing reaches a reader once the handle is gone.
    const int before = reads;
    testsupport::spin(50ms);
    EXPECT_EQ(reads, before);
}

TEST(FakeHttpServer, CapturesRequests)
{
    FakeHttpServer server;
    // The route is given without a query and still answers the request below, which has one. The
    // captured request keeps path and query apart.
    server.route("POST", u"/v1/messages"_s, FakeHttpServer::Response::json(200, R"({"ok":true})"));
    QNetworkRequest request(server.url(u"/v1/messages?beta=1"_s));
    request.setRawHeader("x-api-key", "k1");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply *reply = Http::manager().post(request, QByteArray(R"({"model":"m"})"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->readAll(), QByteArray(R"({"ok":true})"));
    const auto captured = server.lastRequest();
    EXPECT_EQ(captured.method, QByteArray("POST"));
    EXPECT_EQ(captured.path, u"/v1/messages"_s);
    EXPECT_EQ(captured.query.queryItemValue(u"beta"_s), u"1"_s);
    // Sent in lower case and looked up in mixed case, as header names don't depend on case.
    EXPECT_EQ(captured.header("X-Api-Key"), QByteArray("k1"));
    EXPECT_EQ(captured.json().value(u"model"_s).toString(), u"m"_s);
    reply->deleteLater();
}

TEST(Sleeper, SleepsOrStopsOnCancel)
{
    QElapsedTimer timer;
    timer.start();
    // True means the sleep ran its full time, false that it was cancelled. The check below allows
    // 5 ms less than asked, because a timer may fire slightly early.
    EXPECT_EQ(testsupport::await(Sleeper::system().sleep(30ms)), true);
    EXPECT_GE(timer.elapsed(), 25);

    // An hour's sleep that ends within the wait's ceiling ended because of the cancel.
    CancelToken token;
    QTimer::singleShot(20, [token] { token.cancel(); });
    EXPECT_EQ(testsupport::await(Sleeper::system().sleep(std::chrono::hours(1), token)), false);
    // Already cancelled: returns at once.
    EXPECT_EQ(testsupport::await(Sleeper::system().sleep(std::chrono::hours(1), token)), false);
}

// A wait's token ends with its deadline or with the outer token, and tells which.
TEST(DeadlineToken, EndsAtItsDeadlineOrWithTheOuterToken)
{
    const CancelToken quiet;
    const DeadlineToken short_(quiet, 20ms);
    EXPECT_TRUE(testsupport::waitUntil([&] { return short_.token().isCancelled(); }));
    EXPECT_TRUE(short_.timedOut());
    // Cancelling goes one way: a deadline that passes ends its own token and leaves the outer one
    // running, which other waits may share.
    EXPECT_FALSE(quiet.isCancelled());

    const CancelToken outer;
    const DeadlineToken long_(outer, std::chrono::hours(1));
    EXPECT_FALSE(long_.token().isCancelled());
    outer.cancel();
    EXPECT_TRUE(testsupport::waitUntil([&] { return long_.token().isCancelled(); }));
    EXPECT_FALSE(long_.timedOut());

    // The outer token is already cancelled, so this one is cancelled from the start. Spinning past
    // its 10 ms deadline shows that the late timer doesn't turn a cancel into a time-out.
    const DeadlineToken already(outer, 10ms);
    EXPECT_TRUE(already.token().isCancelled());
    testsupport::spin(50ms);
    EXPECT_FALSE(already.timedOut());
}

TEST(CancelToken, CopiesShareOneFlagAndNotifyOnce)
{
    CancelToken a;
    // A copy refers to the same flag, which is why code can pass tokens by value and cancel
    // through any copy.
    CancelToken b = a;
    QObject context;
    int calls = 0;
    a.onCancel(&context, [&] { ++calls; });
    b.cancel();
    b.cancel();
    EXPECT_TRUE(a.isCancelled());
    EXPECT_EQ(calls, 1);
    // Registering on a token that is already cancelled runs the callback at once, so code that
    // registers late doesn't miss the cancel. The count goes from 1 to 2 without the event loop
    // running.
    a.onCancel(&context, [&] { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(CancelToken().isCancelled());
}

} // namespace
