/*
 * Posts a streaming request and drives its reply to one outcome: streamed, HTTP error, cancelled,
 * owner gone, or a transport or parse error. It waits for the head first, since the status decides
 * whether the body is read whole as an error or line by line through a parser. The owner and the
 * token are looked at again after the waits, as either can change while the coroutine is
 * suspended.
 */
#include "services/chat/StreamExchange.h"

#include "core/Http.h"
#include "core/NetworkThread.h"
#include "services/chat/StreamRequest.h"

QCoro::Task<StreamExchange> exchangeStream(QNetworkRequest request, QByteArray body, QString secret,
    std::function<std::unique_ptr<SseEventParser>()> makeParser, CancelToken token,
    QPointer<const QObject> owner)
{
    using End = StreamExchange::End;
    // Transport and parse failures below set only `error` and leave `end` at its initial value.
    StreamExchange out;
    const Http::ReplyHandle reply(Http::postFromNetworkThread(request, body));

    auto head = Http::waitForResponseHead(reply.get(), token);
    co_await head;
    if (!owner) {
        out.end = End::ownerGone;
        co_return out;
    }
    if (token.isCancelled()) {
        out.end = End::cancelled;
        co_return out;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        out.error = ServiceError::transport(reply.get());
        co_return out;
    }

    if (status.toInt() != 200) {
        auto reading = Http::readBody(reply.get(), Http::kErrorBodyLimit, token);
        Http::Body whole = co_await reading;
        if (!owner || token.isCancelled()) {
            out.end = owner ? End::cancelled : End::ownerGone;
            co_return out;
        }
        if (whole.tooLarge) {
            out.error = Http::tooLargeError(reply->url(), Http::kErrorBodyLimit);
            co_return out;
        }
        // Qt also reports a failing status such as 404 as a reply error, so only a transport error
        // counts as a broken read here.
        if (Http::isTransportError(reply->error())) {
            out.error = ServiceError::transport(reply.get());
            co_return out;
        }
        out.end = End::httpError;
        // Must stay ahead of the next step, which moves the bytes away.
        out.error = StreamRequest::httpError(status.toInt(), whole.bytes, secret);
        out.body = withoutSecret(std::move(whole.bytes), secret);
        co_return out;
    }

    // Made only after a 200, because constructing a parser begins a new round in the turn state.
    // Earlier exits carry no parser.
    out.parser = makeParser();
    ReplyLineStream lines(reply.get(), token);
    while (!token.isCancelled()) {
        auto next = lines.next();
        const std::optional<QString> line = co_await next;
        if (!owner) {
            out.end = End::ownerGone;
            co_return out;
        }
        if (!line || !out.parser->feed(*line))
            break;
    }
    if (!lines.failure().isEmpty() && !token.isCancelled()) {
        out.error = ServiceError::parse(lines.failure());
        co_return out;
    }
    // A stream cut off by the network is a failure; one that ended itself, or that the user
    // stopped, is not.
    if (!token.isCancelled() && !out.parser->isStopped()
        && Http::isTransportError(reply->error())) {
        out.error = ServiceError::transport(reply.get());
        co_return out;
    }
    // Also the end of a stream cancelled midway: the parser goes back with what it gathered, ready
    // for `finish()`.
    out.end = End::streamed;
    co_return out;
}
