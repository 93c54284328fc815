#include "services/chat/OneShot.h"

#include "core/Http.h"
#include "core/JsonUtil.h"
#include "services/chat/ProviderRoute.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/dialects/ChatDialect.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace OneShot {

QCoro::Task<Result<QString>> ask(
    QString providerID, QString model, QString prompt, int maxTokens, CancelToken cancel)
{
    using Reply = Result<QString>;
    auto opening = ProviderRoute::open(providerID, model, ProviderRoute::Kind::oneShot, cancel);
    const Result<ProviderRoute> route = co_await opening;
    if (!route.ok())
        co_return Reply::failure(*route.error);
    const ChatDialect &dialect = route.value.dialect();
    const QByteArray body
        = QJsonDocument(dialect.oneShotBody(route.value.spec, model, prompt, maxTokens))
              .toJson(QJsonDocument::Compact);
    auto fetching = Http::fetch(route.value.request(), "POST", body, cancel);
    const Http::Response response = co_await fetching;
    if (response.error)
        co_return Reply::failure(*response.error);
    if (response.status == 0) {
        co_return Reply::failure(
            ServiceError::transport(route.value.spec.name + u" gave no reply."_s));
    }
    if (response.status != 200) {
        const ServiceError failed
            = StreamRequest::httpError(response.status, response.body, route.value.key);
        co_return Reply::failure(ServiceError::http(failed.status, route.value.errorLine(failed)));
    }
    const QString unread = u"The reply of "_s + route.value.spec.name + u" holds no text."_s;
    const std::optional<QJsonObject> reply = JsonUtil::parseObject(response.body);
    if (!reply)
        co_return Reply::failure(ServiceError::parse(unread));
    std::optional<QString> text = dialect.oneShotText(*reply);
    if (!text)
        co_return Reply::failure(ServiceError::parse(unread));
    co_return Reply::success(std::move(*text));
}

} // namespace OneShot
