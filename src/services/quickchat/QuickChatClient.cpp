#include "services/quickchat/QuickChatClient.h"

#include "core/ServiceError.h"
#include "services/AIChatService.h"
#include "services/LocalEngine.h"
#include "services/chat/StreamExchange.h"
#include "services/chat/StreamParsers.h"
#include "services/chat/StreamRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kErrorBodyCut = 200;

} // namespace

QuickChatClient::QuickChatClient(QObject *parent)
    : QObject(parent)
{
}

QJsonObject QuickChatClient::body(
    const AIProviderSpec &spec, bool useResponses, const QString &model, const QString &prompt)
{
    QJsonObject body {{u"model"_s, model}, {u"stream"_s, true}};
    const QJsonArray messages {QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, prompt}}};
    switch (StreamRequest::dialectOf(spec, useResponses)) {
    case StreamRequest::Dialect::anthropic:
        body.insert(u"max_tokens"_s, 4000);
        body.insert(u"messages"_s, messages);
        break;
    case StreamRequest::Dialect::responses:
        body.insert(u"input"_s, prompt);
        break;
    case StreamRequest::Dialect::chatCompletions:
        body.insert(u"messages"_s, messages);
        if (spec.isLocal)
            body.insert(u"max_tokens"_s, 8000);
        break;
    }
    return body;
}

QString QuickChatClient::httpErrorText(int status, const QByteArray &body, const QString &apiKey)
{
    // A decoder that keeps state holds back a sequence the cut left incomplete instead of
    // reporting it; only bytes that are no UTF-8 at all make the text empty.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(withoutSecret(body, apiKey).left(kErrorBodyCut));
    if (decoder.hasError())
        text.clear();
    return u"HTTP "_s + QString::number(status) + u": "_s + withoutSecret(text, apiKey);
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
    if (error && !token.isCancelled())
        append(u"\n\n*Error: "_s + error->text + u"*"_s);
    setRunning(false);
}

QCoro::Task<std::optional<ServiceError>> QuickChatClient::stream(
    QString providerID, QString model, QString prompt, CancelToken token)
{
    const QPointer<QuickChatClient> self(this);
    const AIChatService::RequestKey access = AIChatService::requestKey(providerID);
    if (!access.key) {
        setAnswer(
            u"*No API key configured for "_s + access.providerName + u" \u2014 open Settings.*"_s);
        co_return std::nullopt;
    }
    const AIProviderSpec &spec = access.spec;
    const std::optional<QString> &key = access.key;
    if (spec.isLocal) {
        auto starting = LocalEngine::shared()->ensureRunning(token);
        const bool ready = co_await starting;
        if (!self || token.isCancelled())
            co_return std::nullopt;
        if (!ready) {
            setAnswer(
                u"*Local MLX server is not available \u2014 open Settings \u2192 Local MLX.*"_s);
            co_return std::nullopt;
        }
    }
    const std::optional<StreamRequest::Endpoint> endpoint = StreamRequest::endpoint(spec, model);
    if (!endpoint)
        co_return ServiceError::notConfigured(
            u"The address of "_s + spec.name + u" is not valid."_s);

    const QNetworkRequest request
        = StreamRequest::request(endpoint->url, spec, endpoint->useResponses, *key, kTimeout);
    const QByteArray payload = QJsonDocument(body(spec, endpoint->useResponses, model, prompt))
                                   .toJson(QJsonDocument::Compact);
    StreamTurnState state;
    state.secret = *key;
    state.textAppended = [this](QStringView piece) { append(piece); };
    const StreamRequest::Dialect dialect = StreamRequest::dialectOf(spec, endpoint->useResponses);
    auto exchange = exchangeStream(
        request, payload, *key, [&state, dialect] { return makeStreamParser(dialect, state); },
        token, QPointer<const QObject>(this));
    StreamExchange outcome = std::move(co_await exchange);
    switch (outcome.end) {
    case StreamExchange::End::ownerGone:
    case StreamExchange::End::cancelled:
        co_return std::nullopt;
    case StreamExchange::End::failed:
        co_return *outcome.error;
    case StreamExchange::End::httpError:
        co_return ServiceError::http(
            outcome.error->status, httpErrorText(outcome.error->status, outcome.body, *key));
    case StreamExchange::End::streamed:
        break;
    }
    if (token.isCancelled())
        co_return std::nullopt;
    outcome.parser->finish();
    // An error event ends the answer as a failed request does.
    if (!state.error)
        co_return std::nullopt;
    co_return *state.error;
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
