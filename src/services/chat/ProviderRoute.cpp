#include "services/chat/ProviderRoute.h"

#include "core/HostTable.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/dialects/ChatDialect.h"
#include "services/keys/KeyStore.h"
#include "services/local/LocalEngine.h"

using namespace Qt::StringLiterals;

namespace {

std::chrono::milliseconds timeoutOf(ProviderRoute::Kind kind)
{
    switch (kind) {
    case ProviderRoute::Kind::chatRound:
        return StreamRequest::streamTimeout();
    case ProviderRoute::Kind::agentStep:
        return std::chrono::seconds(300);
    case ProviderRoute::Kind::quickChat:
    case ProviderRoute::Kind::oneShot:
        break;
    }
    return std::chrono::seconds(120);
}

} // namespace

const ChatDialect &ProviderRoute::dialect() const
{
    return ChatDialect::of(spec, useResponses);
}

QNetworkRequest ProviderRoute::request() const
{
    return StreamRequest::request(url, spec, useResponses, key, timeout);
}

QString ProviderRoute::errorLine(const ServiceError &error) const
{
    return StreamRequest::errorLine(spec.name, error);
}

Result<ProviderRoute> ProviderRoute::resolve(
    const QString &providerID, const QString &model, Kind kind)
{
    const AIProviderSpec spec = AIProviderCatalog::provider(providerID);
    // The lookup answers an unknown id with the first provider: fine to show, never to send to.
    const bool known = spec.id == providerID;
    std::optional<QString> key;
    if (known) {
        key = KeyStore::key(KeyStore::providerKeyID(spec.id));
        if (!key && !spec.requiresKey)
            key = kPlaceholderKey.toString();
    }
    if (!key) {
        return Result<ProviderRoute>::failure(ServiceError::notConfigured(
            u"No API key configured for "_s + (known ? spec.name : providerID) + u'.'));
    }
    return to(spec, *key, model, kind);
}

ServiceError ProviderRoute::badAddress(const AIProviderSpec &spec)
{
    return ServiceError::notConfigured(u"The address of "_s + spec.name + u" is not valid."_s);
}

Result<ProviderRoute> ProviderRoute::to(
    const AIProviderSpec &spec, const QString &key, const QString &model, Kind kind)
{
    if (spec.isLocal && model.isEmpty()) {
        return Result<ProviderRoute>::failure(
            ServiceError::notConfigured(u"No local MLX model installed yet \u2014 open Settings "
                                        u"\u2192 Local MLX to download one."_s));
    }
    ProviderRoute route;
    route.spec = spec;
    route.key = key;
    route.model = model;
    route.timeout = timeoutOf(kind);
    std::optional<StreamRequest::Endpoint> endpoint;
    if (kind == Kind::agentStep) {
        const QUrl url(spec.endpoint, QUrl::StrictMode);
        if (url.isValid() && !url.isRelative() && !url.host().isEmpty())
            endpoint = StreamRequest::Endpoint {HostTable::route(url), false};
    } else {
        endpoint = StreamRequest::endpoint(spec, model);
    }
    if (!endpoint)
        return Result<ProviderRoute>::failure(badAddress(spec));
    route.url = endpoint->url;
    route.useResponses = endpoint->useResponses;
    return Result<ProviderRoute>::success(std::move(route));
}

QCoro::Task<std::optional<ServiceError>> ProviderRoute::whenReady(
    ProviderRoute route, CancelToken token)
{
    if (!route.spec.isLocal)
        co_return std::nullopt;
    const QPointer<LocalEngine> engine = LocalEngine::shared();
    auto starting = engine->ensureRunning(token);
    const bool ready = co_await starting;
    if (token.isCancelled())
        co_return ServiceError::cancelled();
    if (ready)
        co_return std::nullopt;
    const QString reason = engine ? engine->lastError() : QString();
    co_return ServiceError::notConfigured(
        reason.isEmpty() ? u"Local MLX server is not available."_s : reason);
}

QCoro::Task<Result<ProviderRoute>> ProviderRoute::open(
    QString providerID, QString model, Kind kind, CancelToken token)
{
    Result<ProviderRoute> route = resolve(providerID, model, kind);
    if (!route.ok())
        co_return route;
    auto waiting = whenReady(route.value, token);
    if (std::optional<ServiceError> failed = co_await waiting)
        co_return Result<ProviderRoute>::failure(std::move(*failed));
    co_return route;
}
