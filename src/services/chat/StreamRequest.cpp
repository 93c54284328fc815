/*
 * Works out the parts of a chat request that need no network, and turns a failed reply into an
 * error. What differs between dialects, the body and the authentication headers, is left to the
 * ChatDialect picked from the provider and `useResponses`; address, time-out and error texts are
 * handled here. An error reply is first cleared of the key, then searched for a message, and cut
 * to its start if it has none.
 */
#include "services/chat/StreamRequest.h"

#include "core/HostTable.h"
#include "core/ServiceError.h"
#include "core/SettingsKeys.h"
#include "services/chat/dialects/ChatDialect.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace StreamRequest {

namespace {

constexpr qsizetype kErrorBodyCut = 300;

// Tries the shapes in a fixed order: {"error":{"message":"x"}}, then {"message":"x"}, then
// {"error":"x"}. An error object settles it: without a string message in it the result is nothing,
// even if a top-level message exists.
std::optional<QString> messageOf(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue error = object.value(u"error"_s);
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(u"message"_s);
        return message.isString() ? std::optional(message.toString()) : std::nullopt;
    }
    if (const QJsonValue message = object.value(u"message"_s); message.isString())
        return message.toString();
    if (error.isString())
        return error.toString();
    return std::nullopt;
}

} // namespace

std::optional<Endpoint> endpoint(const AIProviderSpec &spec, const QString &model)
{
    const std::optional<AIModelInfo> info = AIProviderCatalog::model(model, spec.id);
    if (spec.id == u"openai" && info && info->responsesOnly)
        return Endpoint {HostTable::url(u"openai", u"/v1/responses"_s), true};
    const QUrl url(spec.endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    return Endpoint {HostTable::route(url), false};
}

QJsonObject streamBody(const AIProviderSpec &spec, const Round &round)
{
    return ChatDialect::of(spec, round.useResponses).body(spec, round);
}

std::chrono::milliseconds streamTimeout()
{
    const double seconds = UserDefaults::standard().doubleValue(SettingsKeys::requestTimeout);
    // Negated so that NaN also falls back to 600 seconds; a stored 9 gives 600 seconds, a stored
    // 10 gives 10000 ms.
    if (!(seconds >= 10))
        return std::chrono::seconds(600);
    // A huge stored number means "as long as the platform allows", not an overflow.
    return std::chrono::milliseconds(qint64(std::min(seconds * 1000, double(INT_MAX))));
}

QNetworkRequest request(const QUrl &url, const AIProviderSpec &spec, bool useResponses,
    const QString &apiKey, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    ChatDialect::of(spec, useResponses).authorize(request, apiKey);
    // Compared as 64 bits before the narrowing to int.
    request.setTransferTimeout(int(std::min<qint64>(timeout.count(), INT_MAX)));
    return request;
}

std::optional<QString> bodyStart(const QByteArray &body, qsizetype bytes)
{
    // A decoder that keeps state holds back a sequence the cut left unfinished instead of
    // reporting it; only bytes that are no UTF-8 at all are an error.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(body.left(bytes));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

ServiceError httpError(int status, const QByteArray &body, const QString &apiKey)
{
    // The key goes before the cut: a key lying across byte 300 would leave a part that no longer
    // matches it.
    const QByteArray scrubbed = withoutSecret(body, apiKey);
    std::optional<QString> message = messageOf(scrubbed);
    if (!message)
        message = bodyStart(scrubbed, kErrorBodyCut).value_or(u"unknown"_s);
    // JSON escapes may spell the key in the body in a way the byte rule does not see.
    return ServiceError::http(status, *message, apiKey);
}

QString errorLine(const QString &providerName, const ServiceError &error)
{
    if (error.kind != ServiceError::Kind::http)
        return error.text;
    return providerName + u" error "_s + QString::number(error.status) + u": "_s + error.text;
}

} // namespace StreamRequest
