/*
 * Sends one HTTP request and turns the reply into a JSON object or a `ServiceError`. `get` and
 * `post` build the request and hand it to `send`, which awaits the fetch and passes the response
 * to `read`. The secret travels along only to be removed from error texts; neither function adds
 * it to the request, so the caller puts it into the URL or the headers.
 */
#include "services/web/WebJson.h"

#include "core/JsonUtil.h"
#include "services/web/WebReplyFields.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QStringDecoder>

using namespace Qt::StringLiterals;
using namespace WebReplyFields;

namespace WebJson {

namespace {

constexpr int kPostTimeoutMs = 60'000;

// The start of a body that is no JSON object, as the error shows it. The key goes before the
// cut, which could otherwise leave a piece of it.
QString excerpt(const QByteArray &body, const QString &secret)
{
    // Stateless makes a character broken off at the end count as an error instead of being kept
    // for a next call. `hasError()` is asked only after the text is decoded.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(withoutSecret(body, secret).left(200));
    return decoder.hasError() ? u"unreadable response"_s : text;
}

QCoro::Task<Result<QJsonObject>> send(
    QNetworkRequest request, QByteArray verb, QByteArray body, QString secret, CancelToken cancel)
{
    auto fetch = Http::fetch(request, verb, body, cancel);
    const Http::Response response = co_await fetch;
    co_return read(response, secret);
}

} // namespace

QCoro::Task<Result<QJsonObject>> get(
    QUrl url, QString secret, CancelToken cancel, Headers headers, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // Not a coroutine itself: the task of `send` owns its copies of the request and the strings,
    // so nothing refers to locals of this call.
    return send(request, "GET", {}, std::move(secret), std::move(cancel));
}

QCoro::Task<Result<QJsonObject>> post(
    QUrl url, QString secret, Headers headers, QJsonObject body, CancelToken cancel)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kPostTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return send(request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact),
        std::move(secret), std::move(cancel));
}

Result<QJsonObject> read(const Http::Response &response, const QString &secret)
{
    if (response.error)
        return Result<QJsonObject>::failure(*response.error);
    const std::optional<QJsonObject> object = JsonUtil::parseObject(response.body);
    if (!object) {
        // The excerpt is filled in last, so a "%1" inside the body stays as it is. Status 502 with
        // the body "Bad gateway" gives "HTTP 502: Bad gateway".
        const QString text
            = u"HTTP %1: %2"_s.arg(response.status).arg(excerpt(response.body, secret));
        if (response.status >= 400)
            return Result<QJsonObject>::failure(ServiceError::http(response.status, text, secret));
        return Result<QJsonObject>::failure(ServiceError::parse(withoutSecret(text, secret)));
    }
    if (response.status >= 400) {
        // Three shapes are tried in turn: {"error": "text"}, {"error": {"message": "text"}} and
        // {"message": "text"}. With none of them, a status of 429 reads "HTTP 429".
        std::optional<QString> message = optText(*object, u"error"_s);
        if (!message)
            message = optText(objectOrEmpty(*object, u"error"_s), u"message"_s);
        if (!message)
            message = optText(*object, u"message"_s);
        return Result<QJsonObject>::failure(ServiceError::http(
            response.status, message.value_or(u"HTTP %1"_s.arg(response.status)), secret));
    }
    return Result<QJsonObject>::success(*object);
}

} // namespace WebJson
