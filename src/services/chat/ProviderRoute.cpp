/*
 * Decides where a model request goes, with which key, dialect and time-out, or why it cannot go.
 * The full path fetches the key, resolves the provider's entry into a route without waiting, then
 * waits for the local server if the route leads there. The key has to be fetched first, because
 * resolving reads only what the key store already knows. A failure carries its kind and details,
 * and is put into words separately.
 */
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

ServiceError RouteFailure::chatError() const
{
    switch (kind) {
    case Kind::noKey:
        return ServiceError::notConfigured(u"No API key configured for "_s + provider + u'.');
    case Kind::noLocalModel:
        return ServiceError::notConfigured(u"No local MLX model installed yet \u2014 open Settings "
                                           u"\u2192 Local MLX to download one."_s);
    case Kind::badAddress:
        return ServiceError::notConfigured(u"The address of "_s + provider + u" is not valid."_s);
    case Kind::serverNotReady:
        // The engine may have given no reason, or may itself be gone, so an empty one gets a
        // general sentence.
        return ServiceError::notConfigured(
            engineReason.isEmpty() ? u"Local MLX server is not available."_s : engineReason);
    case Kind::keyring:
        return ServiceError::notConfigured(engineReason);
    case Kind::cancelled:
        break;
    }
    // Uses no provider name, since a route cancelled during the key fetch has none to give.
    return ServiceError::cancelled();
}

namespace {

// The two ids differ when the catalog answers an unknown id with another entry. For an unknown
// "x", quick chat reads that entry's key, while an agent step looks under "x". Fetching and
// resolving must both take the id from here, or one would load a key that the other never reads.
QString keyIDOf(const AIProviderSpec &spec, const QString &providerID, ProviderRoute::Kind kind)
{
    return KeyStore::providerKeyID(kind == ProviderRoute::Kind::agentStep ? providerID : spec.id);
}

} // namespace

bool ProviderRoute::keyUnknown(const QString &providerID, Kind kind)
{
    const AIProviderSpec spec = AIProviderCatalog::provider(providerID);
    return spec.requiresKey && KeyStore::known(keyIDOf(spec, providerID, kind)).unknown();
}

// The outcome of the fetch is dropped on purpose: `resolve` asks the key store again and reports a
// keyring that could not tell.
QCoro::Task<> ProviderRoute::fetchKey(QString providerID, Kind kind, CancelToken token)
{
    const AIProviderSpec spec = AIProviderCatalog::provider(providerID);
    if (!spec.requiresKey)
        co_return;
    auto fetching = KeyStore::fetch(keyIDOf(spec, providerID, kind), token);
    (void)co_await fetching;
}

ProviderRoute::Resolved ProviderRoute::resolve(
    const QString &providerID, const QString &model, Kind kind)
{
    const AIProviderSpec spec = AIProviderCatalog::provider(providerID);
    const KeyStore::KeyRead read = KeyStore::known(keyIDOf(spec, providerID, kind));
    std::optional<QString> key = read.key;
    // Must come before the `noKey` test: a keyring that could not answer would otherwise be
    // reported as holding no key.
    if (!key && spec.requiresKey && read.unknown())
        return Resolved::failure(
            {RouteFailure::Kind::keyring, spec.name, KeyStore::unknownSentence(read)});
    // A key stored for a provider that needs none still wins; the placeholder only fills the gap.
    if (!key && !spec.requiresKey)
        key = kPlaceholderKey.toString();
    if (!key)
        return Resolved::failure({RouteFailure::Kind::noKey, spec.name, {}});
    return to(spec, *key, model, kind);
}

ProviderRoute::Resolved ProviderRoute::to(
    const AIProviderSpec &spec, const QString &key, const QString &model, Kind kind)
{
    if (spec.isLocal && model.isEmpty())
        return Resolved::failure({RouteFailure::Kind::noLocalModel, spec.name, {}});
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
        return Resolved::failure({RouteFailure::Kind::badAddress, spec.name, {}});
    route.url = endpoint->url;
    route.useResponses = endpoint->useResponses;
    return Resolved::success(std::move(route));
}

QCoro::Task<std::optional<RouteFailure>> ProviderRoute::whenReady(
    ProviderRoute route, CancelToken token)
{
    if (!route.spec.isLocal)
        co_return std::nullopt;
    // The engine can be destroyed during the wait below, so it is held weakly and tested again
    // before its last error is read.
    const QPointer<LocalEngine> engine = LocalEngine::shared();
    auto starting = engine->ensureRunning(token);
    const bool ready = co_await starting;
    // Tested before `ready`, so a wait the user stopped is told as cancelled and not as a server
    // that failed to start.
    if (token.isCancelled())
        co_return RouteFailure {RouteFailure::Kind::cancelled, route.spec.name, {}};
    if (ready)
        co_return std::nullopt;
    co_return RouteFailure {RouteFailure::Kind::serverNotReady, route.spec.name,
        engine ? engine->lastError() : QString()};
}

QCoro::Task<ProviderRoute::Resolved> ProviderRoute::open(
    QString providerID, QString model, Kind kind, CancelToken token)
{
    auto fetching = fetchKey(providerID, kind, token);
    co_await fetching;
    // Resolving after a cancelled fetch could blame the keyring for a key that nobody waited for.
    if (token.isCancelled())
        co_return Resolved::failure({RouteFailure::Kind::cancelled, {}, {}});
    Resolved route = resolve(providerID, model, kind);
    if (!route.ok())
        co_return route;
    // The wait gets its own copy of the route; this one is kept to be returned once the server is
    // up.
    auto waiting = whenReady(route.value(), token);
    if (std::optional<RouteFailure> failed = co_await waiting)
        co_return Resolved::failure(std::move(*failed));
    co_return route;
}
