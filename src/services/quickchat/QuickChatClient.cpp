#include "services/quickchat/QuickChatClient.h"

#include "core/ServiceError.h"
#include "services/chat/ProviderRoute.h"
#include "services/chat/StreamExchange.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/dialects/ChatDialect.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

// The start of a failing reply's body that its error line shows.
constexpr qsizetype kErrorBodyCut = 200;

// What keeps a request from being made, said where the user can mend it: the key in Settings;
// for the local provider, whatever keeps it from answering (no model, no server, a port that
// makes no address), its pane.
QString unmadeText(const RouteFailure &failure)
{
    if (failure.kind == RouteFailure::Kind::noKey)
        return u"No API key configured for "_s + failure.provider + u" \u2014 open Settings."_s;
    if (failure.kind == RouteFailure::Kind::keyring)
        return failure.engineReason;
    return u"Local MLX server is not available \u2014 open Settings \u2192 Local MLX."_s;
}

} // namespace

QuickChatClient::QuickChatClient(QObject *parent)
    : QObject(parent)
{
}

void QuickChatClient::ask(const QString &providerID, const QString &model, const QString &prompt)
{
    if (m_running)
        return;
    m_token = CancelToken();
    setAnswer({});
    setRunning(true);
    run(providerID, model, prompt, m_token);
}

void QuickChatClient::stop()
{
    m_token.cancel();
}

QCoro::Task<> QuickChatClient::run(
    QString providerID, QString model, QString prompt, CancelToken token)
{
    const QPointer<QuickChatClient> self(this);
    auto streaming = stream(providerID, model, prompt, token);
    const std::optional<ServiceError> error = co_await streaming;
    if (!self)
        co_return;
    // A failed request ends what arrived.
    if (error && !token.isCancelled())
        append(u"\n\n*Error: "_s + error->text + u"*"_s);
    setRunning(false);
}

QCoro::Task<std::optional<ServiceError>> QuickChatClient::stream(
    QString providerID, QString model, QString prompt, CancelToken token)
{
    const QPointer<QuickChatClient> self(this);
    auto opening = ProviderRoute::open(providerID, model, ProviderRoute::Kind::quickChat, token);
    const ProviderRoute::Resolved route = co_await opening;
    if (!self || token.isCancelled())
        co_return std::nullopt;
    if (!route.ok()) {
        const RouteFailure &failure = *route.error;
        // A cloud address that is no URL: a request that cannot be made, told as a failed one.
        if (failure.kind == RouteFailure::Kind::badAddress
            && !AIProviderCatalog::provider(providerID).isLocal)
            co_return failure.chatError();
        // What is not set up takes the answer's place.
        if (failure.kind != RouteFailure::Kind::cancelled)
            setAnswer(u"*"_s + unmadeText(failure) + u"*"_s);
        co_return std::nullopt;
    }
    const ChatDialect &dialect = route.value().dialect();
    const QByteArray payload
        = QJsonDocument(dialect.quickChatBody(route.value().spec, model, prompt))
              .toJson(QJsonDocument::Compact);
    StreamTurnState state;
    state.secret = route.value().key;
    state.textAppended = [this](QStringView piece) { append(piece); };
    auto exchange = exchangeStream(
        route.value().request(), payload, route.value().key,
        [&state, &dialect] { return dialect.parser(state); }, token, QPointer<const QObject>(this));
    StreamExchange outcome = std::move(co_await exchange);
    switch (outcome.end) {
    case StreamExchange::End::ownerGone:
    case StreamExchange::End::cancelled:
        co_return std::nullopt;
    case StreamExchange::End::failed:
        co_return outcome.error;
    case StreamExchange::End::httpError: {
        ServiceError failed = *outcome.error;
        failed.text = u"HTTP "_s + QString::number(failed.status) + u": "_s
            + StreamRequest::bodyStart(outcome.body, kErrorBodyCut).value_or(QString());
        co_return failed;
    }
    case StreamExchange::End::streamed:
        break;
    }
    if (token.isCancelled())
        co_return std::nullopt;
    outcome.parser->finish();
    // An error event ends the answer as a failed request does.
    co_return state.error;
}

void QuickChatClient::append(QStringView piece)
{
    if (piece.isEmpty())
        return;
    m_answer.append(piece);
    Q_EMIT answerChanged();
}

void QuickChatClient::setAnswer(const QString &text)
{
    m_answer = text;
    Q_EMIT answerChanged();
}

void QuickChatClient::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    Q_EMIT runningChanged();
}
