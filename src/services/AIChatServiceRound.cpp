// One streamed request of a chat turn: send it, check the status, feed the reply to the
// dialect's parser line by line.

#include "services/AIChatService.h"

#include "core/Http.h"
#include "services/chat/AnthropicStreamParser.h"
#include "services/chat/ChatCompletionsStreamParser.h"
#include "services/chat/ResponsesStreamParser.h"

#include <QJsonDocument>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A transport failure as the user reads it. The idle time-out ends a transfer the way a
// cancellation does; only a cancellation of the turn itself is one.
QString failureText(const QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return Http::transportErrorText(QNetworkReply::TimeoutError, reply->url());
    return Http::transportErrorText(reply);
}

std::unique_ptr<SseEventParser> parserFor(StreamRequest::Dialect dialect, StreamTurnState &state)
{
    switch (dialect) {
    case StreamRequest::Dialect::anthropic:
        return std::make_unique<AnthropicStreamParser>(state);
    case StreamRequest::Dialect::responses:
        return std::make_unique<ResponsesStreamParser>(state);
    case StreamRequest::Dialect::chatCompletions:
        break;
    }
    return std::make_unique<ChatCompletionsStreamParser>(state);
}

} // namespace

QCoro::Task<std::optional<StreamRoundResult>>
AIChatService::streamOneRound(QUrl url, AIProviderSpec spec, QString apiKey,
                              StreamRequest::Round round, CancelToken token)
{
    const QPointer<AIChatService> self(this);
    const StreamRequest::Dialect dialect = StreamRequest::dialectOf(spec, round.useResponses);
    const QNetworkRequest request = StreamRequest::request(url, spec, round.useResponses, apiKey,
                                                           StreamRequest::streamTimeout());
    const QByteArray body =
        QJsonDocument(StreamRequest::streamBody(spec, round)).toJson(QJsonDocument::Compact);
    const Http::ReplyHandle reply(Http::manager().post(request, body));

    auto head = Http::waitForResponseHead(reply.get(), token);
    co_await head;
    if (!self || token.isCancelled())
        co_return std::nullopt;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        setLastError(failureText(reply.get()));
        co_return std::nullopt;
    }

    if (status.toInt() != 200) {
        auto end = Http::waitForFinished(reply.get(), token);
        co_await end;
        if (!self || token.isCancelled())
            co_return std::nullopt;
        if (Http::isTransportError(reply->error()))
            setLastError(failureText(reply.get()));
        else
            setLastError(
                StreamRequest::errorLine(spec.name, status.toInt(), reply->readAll(), apiKey));
        co_return std::nullopt;
    }

    const std::unique_ptr<SseEventParser> parser = parserFor(dialect, m_turn);
    ReplyLineStream lines(reply.get(), token);
    while (!token.isCancelled()) {
        auto next = lines.next();
        const std::optional<QString> line = co_await next;
        if (!self)
            co_return std::nullopt;
        if (!line || !parser->feed(*line))
            break;
    }
    if (!lines.failure().isEmpty() && !token.isCancelled()) {
        setLastError(lines.failure());
        co_return std::nullopt;
    }
    // A stream cut off by the network is a failure; one that ended itself, or that the user
    // stopped, is not.
    if (!token.isCancelled() && !parser->isStopped() && Http::isTransportError(reply->error())) {
        setLastError(failureText(reply.get()));
        co_return std::nullopt;
    }
    const StreamRoundResult result = parser->finish();
    if (dialect == StreamRequest::Dialect::responses)
        co_return StreamRoundResult{};
    co_return result;
}
