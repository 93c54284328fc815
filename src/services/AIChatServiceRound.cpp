// One streamed request of a chat turn: the exchange with the provider, and what the turn makes
// of how it ended.

#include "services/AIChatService.h"

#include "services/chat/StreamExchange.h"
#include "services/chat/StreamParsers.h"

#include <QJsonDocument>

#include <memory>

using namespace Qt::StringLiterals;

// Sends one request of a turn and waits until its stream ends. exchangeStream is given a factory
// for the dialect's parser, the cancel token and a weak pointer to the service, and reports how
// the exchange ended. An empty optional means the round did not stream to its end; only a failure
// or HTTP error also sets the error line.
QCoro::Task<std::optional<StreamRoundResult>> AIChatService::streamOneRound(
    QUrl url, AIProviderSpec spec, QString apiKey, StreamRequest::Round round, CancelToken token)
{
    const StreamRequest::Dialect dialect = StreamRequest::dialectOf(spec, round.useResponses);
    const QNetworkRequest request = StreamRequest::request(
        url, spec, round.useResponses, apiKey, StreamRequest::streamTimeout());
    const QByteArray body
        = QJsonDocument(StreamRequest::streamBody(spec, round)).toJson(QJsonDocument::Compact);
    auto exchange = exchangeStream(
        request, body, apiKey, [this, dialect] { return makeStreamParser(dialect, m_turn); }, token,
        QPointer<const QObject>(this));
    StreamExchange outcome = std::move(co_await exchange);
    switch (outcome.end) {
    // The service may no longer exist here, so this path must return without touching a member.
    case StreamExchange::End::ownerGone:
    case StreamExchange::End::cancelled:
        co_return std::nullopt;
    case StreamExchange::End::failed:
    case StreamExchange::End::httpError:
        // An outcome without error details falls back to a default ServiceError, so a line is
        // still set.
        setLastError(StreamRequest::errorLine(spec.name, outcome.error.value_or(ServiceError {})));
        co_return std::nullopt;
    case StreamExchange::End::streamed:
        break;
    }
    const StreamRoundResult result = outcome.parser->finish();
    if (dialect == StreamRequest::Dialect::responses)
        co_return StreamRoundResult {};
    co_return result;
}
