#include "services/chat/StreamRequest.h"

#include "core/HostTable.h"
#include "core/Http.h"
#include "core/ServiceError.h"
#include "core/SettingsKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace StreamRequest {

namespace {

constexpr qsizetype kErrorBodyCut = 300;

QJsonArray anthropicTools(const QList<ToolSpec> &tools)
{
    QJsonArray out;
    for (const ToolSpec &tool : tools) {
        out.append(QJsonObject {{u"name"_s, tool.id}, {u"description"_s, tool.description},
            {u"input_schema"_s, tool.parameters}});
    }
    return out;
}

QJsonArray functionTools(const QList<ToolSpec> &tools)
{
    QJsonArray out;
    for (const ToolSpec &tool : tools) {
        out.append(QJsonObject {{u"type"_s, u"function"_s},
            {u"function"_s,
                QJsonObject {{u"name"_s, tool.id}, {u"description"_s, tool.description},
                    {u"parameters"_s, tool.parameters}}}});
    }
    return out;
}

QJsonArray withSystemMessage(const QString &system, const QList<QJsonObject> &wire)
{
    QJsonArray out {QJsonObject {{u"role"_s, u"system"_s}, {u"content"_s, system}}};
    for (const QJsonObject &message : wire)
        out.append(message);
    return out;
}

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

Dialect dialectOf(const AIProviderSpec &spec, bool useResponses)
{
    if (spec.wire == AIWireProtocol::anthropic)
        return Dialect::anthropic;
    return useResponses ? Dialect::responses : Dialect::chatCompletions;
}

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
    QJsonObject body {{u"model"_s, round.model}, {u"stream"_s, true}};
    switch (dialectOf(spec, round.useResponses)) {
    case Dialect::responses:
        body.insert(u"input"_s, withSystemMessage(round.system, round.wire));
        return body;
    case Dialect::anthropic: {
        body.insert(u"max_tokens"_s, 16000);
        body.insert(u"system"_s, round.system);
        QJsonArray messages;
        for (const QJsonObject &message : round.wire)
            messages.append(message);
        body.insert(u"messages"_s, messages);
        if (!round.tools.isEmpty()) {
            body.insert(u"tools"_s, anthropicTools(round.tools));
            if (round.forceAnswer)
                body.insert(u"tool_choice"_s, QJsonObject {{u"type"_s, u"none"_s}});
        }
        break;
    }
    case Dialect::chatCompletions:
        body.insert(u"messages"_s, withSystemMessage(round.system, round.wire));
        if (spec.id == u"openai")
            body.insert(u"stream_options"_s, QJsonObject {{u"include_usage"_s, true}});
        if (spec.isLocal)
            body.insert(u"max_tokens"_s, 16000);
        if (!round.tools.isEmpty()) {
            body.insert(u"tools"_s, functionTools(round.tools));
            if (round.forceAnswer)
                body.insert(u"tool_choice"_s, u"none"_s);
        }
        break;
    }
    if (round.temperature)
        body.insert(u"temperature"_s, *round.temperature);
    return body;
}

std::chrono::milliseconds streamTimeout()
{
    const double seconds = UserDefaults::standard().doubleValue(SettingsKeys::requestTimeout);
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
    if (dialectOf(spec, useResponses) == Dialect::anthropic) {
        request.setRawHeader("x-api-key", apiKey.toUtf8());
        request.setRawHeader("anthropic-version", "2023-06-01");
    } else {
        request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    }
    request.setTransferTimeout(int(std::min<qint64>(timeout.count(), INT_MAX)));
    return request;
}

QString errorLine(
    const QString &providerName, int status, const QByteArray &body, const QString &apiKey)
{
    const QByteArray scrubbed = withoutSecret(body, apiKey);
    std::optional<QString> message = messageOf(scrubbed);
    if (!message) {
        // A cut that splits a character leaves bytes that are not UTF-8: the whole text is
        // then unknown, as the reply's own decoding would have it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(scrubbed.left(kErrorBodyCut));
        message = decoder.hasError() ? u"unknown"_s : text;
    }
    // JSON escapes may spell the key in the body in a way the byte rule does not see.
    return providerName + u" error "_s + QString::number(status) + u": "_s
        + withoutSecret(*message, apiKey);
}

QString failureText(const QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return Http::transportErrorText(QNetworkReply::TimeoutError, reply->url());
    return Http::transportErrorText(reply);
}

} // namespace StreamRequest
