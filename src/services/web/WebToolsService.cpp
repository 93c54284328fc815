/*
 * Answers a plain web query through one of three search services and keeps track of which of them
 * have a key. `run` fetches the key, raises the searching flag and leaves settings, choice of
 * client and formatting to `search`, then removes the key from the text. Key status flows
 * separately: store events and saves made here end in `setKeyStatus`, which signals real changes
 * only. The service can be destroyed during a `co_await`, so `run` and `saveAPIKeyAsync` check a
 * `QPointer` before they touch it again.
 */
#include "services/web/WebToolsService.h"

#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "core/UserDefaults.h"
#include "services/keys/KeyStore.h"
#include "services/web/SearchText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

bool fetchPageContent()
{
    return UserDefaults::standard().boolValue(SettingsKeys::webToolFetchContent);
}

QString exaType()
{
    // The comparison is exact, so a stored "Deep" or an unset value falls back to "auto".
    static const QStringList accepted {
        u"instant"_s, u"fast"_s, u"auto"_s, u"deep-lite"_s, u"deep"_s, u"deep-reasoning"_s};
    const QString stored = UserDefaults::standard().stringValue(SettingsKeys::webToolExaType);
    return accepted.contains(stored) ? stored : u"auto"_s;
}

} // namespace

WebToolsService::WebToolsService(Sleeper &sleeper, QObject *parent)
    : QObject(parent)
    , m_sleeper(sleeper)
{
    // Connected before the first refresh, so that a change announced while the store refreshes
    // also reaches `followKeyStore`.
    connect(KeyStore::events(), &KeyStore::Events::changed, this, &WebToolsService::followKeyStore);
    refreshKeyStatus();
}

bool WebToolsService::hasKey(WebToolKind kind) const
{
    // `off` never gets an entry in the map and so reads as false.
    return m_keyConfigured.value(rawValue(kind), false);
}

std::optional<QString> WebToolsService::apiKey(WebToolKind kind)
{
    if (kind == WebToolKind::off)
        return std::nullopt;
    return KeyStore::known(KeyStore::webToolKeyID(rawValue(kind))).key;
}

QCoro::Task<KeyStore::KeyRead> WebToolsService::fetchKey(WebToolKind kind, CancelToken cancel)
{
    if (kind == WebToolKind::off)
        co_return KeyStore::KeyRead {};
    auto fetching = KeyStore::fetch(KeyStore::webToolKeyID(rawValue(kind)), cancel);
    co_return co_await fetching;
}

void WebToolsService::refreshKeyStatus()
{
    KeyStore::refresh();
    followKeyStore();
}

void WebToolsService::followKeyStore()
{
    // Asks for every kind again, whichever key changed; `setKeyStatus` drops those whose status is
    // the same.
    for (WebToolKind kind : tools())
        setKeyStatus(kind, apiKey(kind).has_value());
}

KeyResult WebToolsService::saveAPIKey(const QString &key, WebToolKind kind)
{
    if (kind == WebToolKind::off)
        return KeyResult::success();
    const KeyResult result = KeyStore::setKey(key, KeyStore::webToolKeyID(rawValue(kind)));
    // Read back from the store instead of derived from `result`: when a new key is refused but an
    // older one is still held, the kind stays configured.
    setKeyStatus(kind, KeyStore::key(KeyStore::webToolKeyID(rawValue(kind))).has_value());
    return result;
}

QCoro::Task<KeyResult> WebToolsService::saveAPIKeyAsync(QString key, WebToolKind kind)
{
    if (kind == WebToolKind::off)
        co_return KeyResult::success();
    // The saving goes on without the service. If it is gone by then, the status update is skipped,
    // but the caller still gets the result.
    QPointer<WebToolsService> self(this);
    QCoro::Task<KeyStore::Saved> saving
        = KeyStore::setKeyAsync(std::move(key), KeyStore::webToolKeyID(rawValue(kind)));
    const KeyStore::Saved saved = co_await saving;
    if (self && saved.present)
        self->setKeyStatus(kind, *saved.present);
    co_return saved.result;
}

void WebToolsService::setKeyStatus(WebToolKind kind, bool configured)
{
    const QString raw = rawValue(kind);
    // `contains` matters on the first fill: `value` alone returns false for a missing entry, so a
    // kind without a key would look unchanged and never enter the map.
    if (m_keyConfigured.contains(raw) && m_keyConfigured.value(raw) == configured)
        return;
    m_keyConfigured.insert(raw, configured);
    Q_EMIT keyConfiguredChanged();
}

void WebToolsService::setIsSearching(bool searching)
{
    if (m_isSearching == searching)
        return;
    m_isSearching = searching;
    Q_EMIT isSearchingChanged();
}

int WebToolsService::resultCount()
{
    const int stored = UserDefaults::standard().intValue(SettingsKeys::webToolResultCount);
    // A value out of range is replaced, not clamped: 10 stays 10, while 11 and 0 both give 5.
    return stored >= 1 && stored <= 10 ? stored : 5;
}

Result<QString> WebToolsService::withoutKey(Result<QString> result, const QString &key)
{
    if (result.ok())
        result.value() = withoutSecret(result.value(), key);
    return result;
}

QCoro::Task<Result<QString>> WebToolsService::run(
    WebToolKind kind, QString query, CancelToken cancel)
{
    if (kind == WebToolKind::off)
        co_return Result<QString>::success({});
    QPointer<WebToolsService> self(this);
    auto fetching = fetchKey(kind, cancel);
    const KeyStore::KeyRead read = co_await fetching;
    const std::optional<QString> key = read.key;
    // No key has two causes with a sentence each: the store could not tell whether there is one,
    // or it answered that there is none.
    if (!key)
        co_return Result<QString>::failure(ServiceError::notConfigured(read.unknown()
                ? KeyStore::unknownSentence(read)
                : u"No API key configured for "_s + displayName(kind) + u'.'));
    // From here on members are used, so a service destroyed while the key was being read ends the
    // run as cancelled.
    if (!self)
        co_return Result<QString>::failure(ServiceError::cancelled());

    setIsSearching(true);
    auto searching = search(kind, query, *key, cancel);
    const Result<QString> result = co_await searching;
    if (self)
        self->setIsSearching(false);
    // `withoutKey` is static and `key` is a local of this coroutine, so this works even when the
    // service is gone.
    co_return withoutKey(result, *key);
}

QCoro::Task<Result<QString>> WebToolsService::search(
    WebToolKind kind, QString query, QString key, CancelToken cancel)
{
    // This function is static and reads its settings before the first `co_await`, so a setting
    // changed during the request does not affect it. Each branch passes the client's error on
    // unchanged or formats the reply.
    const UserDefaults &defaults = UserDefaults::standard();
    const int count = resultCount();
    const QString time = defaults.stringValue(SettingsKeys::webToolSerpTime);
    if (kind == WebToolKind::serpapi) {
        const QString engine = defaults.stringValue(SettingsKeys::webToolSerpEngine);
        // The fields are filled by position, so this list must follow the order in which
        // `SerpQuery` declares them.
        SerpQuery serp {engine, query, count, time,
            defaults.boolValue(SettingsKeys::webToolSerpSafe),
            defaults.stringValue(SettingsKeys::webToolSerpGL),
            defaults.stringValue(SettingsKeys::webToolSerpHL), {}};
        auto request = SerpApiClient::search(serp, key, cancel);
        const auto reply = co_await request;
        if (reply.error)
            co_return Result<QString>::failure(*reply.error);
        co_return SearchText::serp(reply.value(), engine, query, count);
    }
    if (kind == WebToolKind::exa) {
        ExaSearch exa;
        exa.query = query;
        exa.type = exaType();
        exa.count = count;
        exa.withText = fetchPageContent();
        auto request = ExaClient::search(exa, key, cancel);
        const auto reply = co_await request;
        if (reply.error)
            co_return Result<QString>::failure(*reply.error);
        co_return SearchText::exa(reply.value(), query, count);
    }
    // A Firecrawl query that is one web address scrapes that page.
    const QString trimmed = TextUtil::trimWhitespaceAndNewlines(query);
    const bool isAddress = !trimmed.contains(u' ')
        && (trimmed.startsWith(u"http://"_s) || trimmed.startsWith(u"https://"_s));
    if (isAddress) {
        auto request = FirecrawlClient::scrape({trimmed, false, true}, key, cancel);
        const auto reply = co_await request;
        if (reply.error)
            co_return Result<QString>::failure(*reply.error);
        co_return SearchText::scrape(reply.value(), trimmed);
    }
    // Reached by any kind other than SerpAPI and Exa; `run` has already turned `off` away.
    auto request
        = FirecrawlClient::search({query, count, u"web"_s, time, fetchPageContent()}, key, cancel);
    const auto reply = co_await request;
    if (reply.error)
        co_return Result<QString>::failure(*reply.error);
    co_return SearchText::firecrawl(reply.value(), query, count);
}
