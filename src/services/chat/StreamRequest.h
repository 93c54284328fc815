#pragma once

#include "core/ServiceError.h"
#include "models/AIProviderCatalog.h"
#include "models/AgentModels.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

//! The HTTP side of a request to a chat provider, without the network: where it goes, its
//! headers and body in each dialect, and the error line of a failed reply.
namespace StreamRequest {

enum class Dialect {
    anthropic, //!< Anthropic Messages
    chatCompletions, //!< OpenAI-compatible chat completions
    responses, //!< OpenAI Responses
};

//! Where a chat request for `model` goes (routed through the host table) and whether it speaks
//! the Responses dialect: OpenAI's responses-only models do, at "/v1/responses" on OpenAI's
//! host; every other model goes to its provider's endpoint. Nothing when that address is not
//! a valid absolute URL.
struct Endpoint {
    QUrl url;
    bool useResponses = false;
};
std::optional<Endpoint> endpoint(const AIProviderSpec &spec, const QString &model);

//! One streamed round as the turn asks for it.
struct Round {
    QString model;
    QString system;
    std::optional<double> temperature;
    QList<QJsonObject> wire; //!< messages already encoded for the dialect
    QList<ToolSpec> tools; //!< empty: no tools
    bool forceAnswer = false;
    bool useResponses = false;
    //! Whether the local server's replies are limited (an agent step sets no limit there).
    bool limitsLocalReplies = true;
};

//! The JSON body of a streamed round. Tools and the forced tool choice only go with a
//! non-empty tool list; the Responses dialect never carries a temperature or tools.
QJsonObject streamBody(const AIProviderSpec &spec, const Round &round);

//! The idle time-out of a streamed round: the `requestTimeout` setting in seconds when it is at
//! least 10, else 600.
std::chrono::milliseconds streamTimeout();

//! A POST to `url` with the JSON content type, the dialect's authentication headers and
//! `timeout` as the longest time the transfer may stay idle.
QNetworkRequest request(const QUrl &url, const AIProviderSpec &spec, bool useResponses,
    const QString &apiKey, std::chrono::milliseconds timeout);

//! The first `bytes` bytes of a reply's `body` as UTF-8 text. A character the cut splits is left
//! out whole; nothing when the bytes are not UTF-8 before it.
std::optional<QString> bodyStart(const QByteArray &body, qsizetype bytes);

//! A reply with a status other than 200: its message (from its JSON, else its first 300 bytes
//! as UTF-8, else "unknown"). The key the request carried never shows, should the provider
//! echo it.
ServiceError httpError(int status, const QByteArray &body, const QString &apiKey);

//! The error line a chat turn shows for a failed round: for a failing status the provider's
//! name, " error ", the status, ": " and the message; else the error's text as it stands.
QString errorLine(const QString &providerName, const ServiceError &error);

} // namespace StreamRequest
