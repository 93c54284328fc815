/*
 * Puts one prompt to a model and turns whatever comes back into either a text or one error. Both
 * public entry points run the same private coroutine: it opens a route, builds the body in that
 * route's dialect, posts it under a deadline, then sorts the response. Status is looked at only
 * after the errors, and the body is parsed only once the status is 200.
 */
#include "services/chat/OneShot.h"

#include "core/Http.h"
#include "core/JsonUtil.h"
#include "services/chat/ProviderRoute.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/dialects/ChatDialect.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace OneShot {

namespace {

// No limit given: the route's time-out.
QCoro::Task<Result<QString>> asking(QString providerID, QString model, QString prompt,
    int maxTokens, CancelToken cancel, std::optional<std::chrono::milliseconds> limit)
{
    using Reply = Result<QString>;
    // Opening may wait for the key and for the local server. The deadline is made after it, so
    // that wait does not count against `limit`.
    auto opening = ProviderRoute::open(providerID, model, ProviderRoute::Kind::oneShot, cancel);
    const ProviderRoute::Resolved route = co_await opening;
    if (!route.ok())
        co_return Reply::failure(route.error->chatError());
    const ChatDialect &dialect = route.value().dialect();
    const QByteArray body
        = QJsonDocument(dialect.oneShotBody(route.value().spec, model, prompt, maxTokens))
              .toJson(QJsonDocument::Compact);
    // The request's own time-out counts only silences: a reply that trickles in would never
    // end, so the whole of it has a deadline too.
    const DeadlineToken bounded(cancel, limit.value_or(route.value().timeout));
    const QNetworkRequest request = route.value().request();
    auto fetching = Http::fetch(request, "POST", body, bounded.token());
    const Http::Response response = co_await fetching;
    // The deadline ends the fetch through the token, so it is tested before the general error,
    // which would hide that time ran out. A reply that arrived without an error is kept even if
    // the deadline has passed since.
    if (response.error && bounded.timedOut()) {
        co_return Reply::failure(ServiceError::transport(
            Http::transportErrorText(QNetworkReply::TimeoutError, request.url())));
    }
    if (response.error)
        co_return Reply::failure(*response.error);
    // Without this test a missing status would fall into the next branch and be worded as HTTP
    // error 0.
    if (response.status == 0) {
        co_return Reply::failure(
            ServiceError::transport(route.value().spec.name + u" gave no reply."_s));
    }
    if (response.status != 200) {
        const ServiceError failed
            = StreamRequest::httpError(response.status, response.body, route.value().key);
        co_return Reply::failure(
            ServiceError::http(failed.status, route.value().errorLine(failed)));
    }
    const QString unread = u"The reply of "_s + route.value().spec.name + u" holds no text."_s;
    const std::optional<QJsonObject> reply = JsonUtil::parseObject(response.body);
    if (!reply)
        co_return Reply::failure(ServiceError::parse(unread));
    // The test is on the optional, not the string: an empty text from the dialect is a success.
    std::optional<QString> text = dialect.oneShotText(*reply);
    if (!text)
        co_return Reply::failure(ServiceError::parse(unread));
    co_return Reply::success(std::move(*text));
}

} // namespace

QCoro::Task<Result<QString>> ask(
    QString providerID, QString model, QString prompt, int maxTokens, CancelToken cancel)
{
    return asking(std::move(providerID), std::move(model), std::move(prompt), maxTokens,
        std::move(cancel), std::nullopt);
}

QCoro::Task<Result<QString>> askWithin(QString providerID, QString model, QString prompt,
    int maxTokens, CancelToken cancel, std::chrono::milliseconds limit)
{
    // `limit` replaces only the deadline on the whole reply. The request keeps the route's 120 s
    // for silences, so with a limit of 300 s a reply that stays silent for 120 s still ends.
    return asking(std::move(providerID), std::move(model), std::move(prompt), maxTokens,
        std::move(cancel), limit);
}

Question::Question(const CancelToken &owner)
{
    // The link runs one way: cancelling this token leaves the owner's alone. The lambda holds its
    // own token rather than `this`, and `m_context` bounds the connection's life.
    owner.onCancel(&m_context, [token = m_token] { token.cancel(); });
}

} // namespace OneShot
