// The agent web functions of WebToolsService: SerpAPI, Exa and Firecrawl under the model's
// control. Every choice comes from the tool call's arguments; no setting is read.

#include "services/web/WebToolsService.h"

#include "core/JsonUtil.h"
#include "core/TextUtil.h"
#include "services/tools/ToolArguments.h"
#include "services/web/AgentToolText.h"

using namespace Qt::StringLiterals;
using BuiltinTools::stringArgument;

namespace {

// A ceiling on what the model may ask for, not the default, which is 8 pages.
constexpr qint64 kCrawlPageLimit = 25;
// Likewise a ceiling; without a "limit" argument 100 links are asked for.
constexpr qint64 kMapLimit = 500;

// The arguments of a tool call: a value of another JSON type than expected counts as missing.
std::optional<QString> textArg(const QJsonObject &arguments, const QString &name)
{
    return JsonUtil::asString(arguments.value(name));
}

// Treats "" like an absent argument. textArg, by contrast, hands an empty text on as given.
std::optional<QString> nonEmptyTextArg(const QJsonObject &arguments, const QString &name)
{
    std::optional<QString> value = textArg(arguments, name);
    return value && !value->isEmpty() ? value : std::nullopt;
}

// Nothing, and not 0, stands for a missing number, so that each caller can put its own default in
// place.
std::optional<qint64> countArg(const QJsonObject &arguments, const QString &name)
{
    return JsonUtil::asInteger(arguments.value(name));
}

std::optional<bool> switchArg(const QJsonObject &arguments, const QString &name)
{
    return JsonUtil::asBool(arguments.value(name));
}

std::optional<QStringList> listArg(const QJsonObject &arguments, const QString &name)
{
    return JsonUtil::textEntries(arguments.value(name));
}

// "qdr:<filter>" for a time filter the model gave; empty otherwise.
QString timeFilterArg(const QJsonObject &arguments)
{
    // "w" becomes "qdr:w". The empty text for no filter makes both the SerpAPI and the Firecrawl
    // client leave "tbs" out of the request.
    const auto time = nonEmptyTextArg(arguments, u"time_filter"_s);
    return time ? u"qdr:"_s + *time : QString();
}

// A call the model made without an argument it must give.
Result<QString> missing(const QString &text)
{
    // The callers return this at once, so nothing is sent to the service.
    return Result<QString>::failure(ServiceError::parse(text));
}

QString keyMissing(WebToolKind kind)
{
    // The default branch words the Firecrawl message, so a new kind needs a case of its own or its
    // users would be sent after the wrong key.
    switch (kind) {
    case WebToolKind::serpapi:
        return u"No API key configured for SerpAPI (Google) (Settings \u2192 Web Search)."_s;
    case WebToolKind::exa:
        return u"No API key configured for Exa (neural) (Settings \u2192 Web Search)."_s;
    default:
        return u"No API key configured for Firecrawl (Settings \u2192 Web Search)."_s;
    }
}

// What a client fetched, as the model reads it.
template <typename T, typename Format>
Result<QString> shown(const Result<T> &fetched, Format format)
{
    // `format` runs only on a fetched value; a fetch error is passed on unchanged. The formatter
    // returns a Result itself, so it can still turn a successful fetch into a failure.
    if (fetched.error)
        return Result<QString>::failure(*fetched.error);
    return format(fetched.value());
}

using KeyedWork
    = QCoro::Task<Result<QString>> (*)(QJsonObject arguments, QString key, CancelToken cancel);

// Reads the service's key first (no key fails before any argument is looked at), runs `work`
// with it, and keeps the key out of whatever comes back.
QCoro::Task<Result<QString>> withKey(
    WebToolKind kind, QJsonObject arguments, CancelToken cancel, KeyedWork work)
{
    // All parameters are taken by value because the coroutine goes on after its caller's statement
    // has ended; references could dangle at the first suspension.
    auto fetching = WebToolsService::fetchKey(kind, cancel);
    const KeyStore::KeyRead read = co_await fetching;
    const std::optional<QString> key = read.key;
    // No key can mean that none is stored or that the store could not tell. The two get different
    // sentences, so that a user is not told to enter a key that may already be there.
    if (!key)
        co_return Result<QString>::failure(ServiceError::notConfigured(
            read.unknown() ? KeyStore::unknownSentence(read) : keyMissing(kind)));
    auto task = work(arguments, *key, cancel);
    const Result<QString> result = co_await task;
    // Applies to successes and failures alike, since either can repeat text that came from the
    // service.
    co_return WebToolsService::withoutKey(result, *key);
}

// SerpAPI

QCoro::Task<Result<QString>> serpWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    // `safe` is not set from the arguments and keeps its default of false, so no "safe" parameter
    // is sent.
    SerpQuery query;
    query.engine = textArg(arguments, u"engine"_s).value_or(u"google"_s);
    query.query = stringArgument(arguments, u"query"_s);
    query.count = countArg(arguments, u"num_results"_s).value_or(8);
    query.timeFilter = timeFilterArg(arguments);
    // The client drops empty texts from the request, so a missing country, language or location
    // and an empty one lead to the same query.
    query.country = nonEmptyTextArg(arguments, u"country"_s).value_or(QString());
    query.language = nonEmptyTextArg(arguments, u"language"_s).value_or(QString());
    query.location = nonEmptyTextArg(arguments, u"location"_s).value_or(QString());
    auto request = SerpApiClient::search(query, key, cancel);
    const auto reply = co_await request;
    co_return shown(reply, &AgentToolText::serp);
}

// Exa

// A bare calendar date ("2026-01-01") becomes a time stamp at the given time of day.
std::optional<QString> publishedDate(
    const QJsonObject &arguments, const QString &name, const QString &timeOfDay)
{
    const std::optional<QString> date = nonEmptyTextArg(arguments, name);
    if (!date)
        return std::nullopt;
    // Length is the only test. "2026-01-01" has 10 characters and with the start time becomes
    // "2026-01-01T00:00:00.000Z"; a full stamp such as "2026-01-01T12:00:00Z" has 20 and goes out
    // as given.
    return TextUtil::graphemeCount(*date) == 10 ? *date + timeOfDay : *date;
}

QCoro::Task<Result<QString>> exaSearchWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    ExaSearch search;
    search.query = stringArgument(arguments, u"query"_s);
    search.type = textArg(arguments, u"search_type"_s).value_or(u"auto"_s);
    search.count = countArg(arguments, u"num_results"_s).value_or(8);
    search.category = nonEmptyTextArg(arguments, u"category"_s);
    search.includeDomains = listArg(arguments, u"include_domains"_s);
    search.excludeDomains = listArg(arguments, u"exclude_domains"_s);
    // The start takes the first second of its day and the end below the last one, so both named
    // days lie inside the range. The same date given twice covers that whole day.
    search.startPublishedDate
        = publishedDate(arguments, u"start_published_date"_s, u"T00:00:00.000Z"_s);
    search.endPublishedDate
        = publishedDate(arguments, u"end_published_date"_s, u"T23:59:59.000Z"_s);
    // Page texts are asked for unless the model turns them off.
    search.withText = switchArg(arguments, u"include_text"_s).value_or(true);
    auto request = ExaClient::search(search, key, cancel);
    const auto reply = co_await request;
    co_return shown(reply, &AgentToolText::exaSearch);
}

QCoro::Task<Result<QString>> exaContentsWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    const QStringList urls = listArg(arguments, u"urls"_s).value_or(QStringList {});
    // A missing list and an empty one are the same mistake here, as there would be no page to
    // fetch.
    if (urls.isEmpty())
        co_return missing(u"exa_get_contents: 'urls' is required."_s);
    // The model's character limit goes on without a ceiling at this point, while the number of
    // addresses is cut in the client.
    auto request = ExaClient::contents(
        urls, countArg(arguments, u"max_characters"_s).value_or(4000), key, cancel);
    const auto reply = co_await request;
    co_return shown(reply, &AgentToolText::exaContents);
}

QCoro::Task<Result<QString>> exaAnswerWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    // An answer request succeeds even with an empty reply, so the formatter has to cope with a
    // missing answer.
    auto request = ExaClient::answer(stringArgument(arguments, u"query"_s), key, cancel);
    const auto reply = co_await request;
    co_return shown(reply, &AgentToolText::exaAnswer);
}

// Firecrawl

QCoro::Task<Result<QString>> scrapeWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    const std::optional<QString> url = nonEmptyTextArg(arguments, u"url"_s);
    if (!url)
        co_return missing(u"firecrawl_scrape: 'url' is required."_s);
    // Filled by position: the two switches are neighbours of the same type, so a swap would
    // compile and quietly exchange links and main content.
    const FirecrawlScrapeRequest request {*url,
        switchArg(arguments, u"include_links"_s).value_or(false),
        switchArg(arguments, u"only_main_content"_s).value_or(true)};
    auto scraping = FirecrawlClient::scrape(request, key, cancel);
    const auto reply = co_await scraping;
    // The lambda brings in the address, which the reply struct does not carry. Capturing by
    // reference works because shown() calls it before returning, while `url` is still in this
    // coroutine's frame.
    co_return shown(reply, [&](const FirecrawlScrape &scraped) {
        return AgentToolText::firecrawlScrape(scraped, *url);
    });
}

QCoro::Task<Result<QString>> firecrawlSearchWork(
    QJsonObject arguments, QString key, CancelToken cancel)
{
    // `source` does double duty: it is sent to the service and also names the list that the client
    // reads from the reply.
    const FirecrawlSearchRequest request {stringArgument(arguments, u"query"_s),
        countArg(arguments, u"num_results"_s).value_or(6),
        textArg(arguments, u"source"_s).value_or(u"web"_s), timeFilterArg(arguments),
        switchArg(arguments, u"scrape_content"_s).value_or(false)};
    auto searching = FirecrawlClient::search(request, key, cancel);
    const auto reply = co_await searching;
    co_return shown(reply, &AgentToolText::firecrawlSearch);
}

// Takes a sleeper on top of the usual parameters for the pauses between status requests, so its
// signature does not fit KeyedWork.
QCoro::Task<Result<QString>> crawlWork(
    QJsonObject arguments, QString key, Sleeper &sleeper, CancelToken cancel)
{
    const std::optional<QString> url = nonEmptyTextArg(arguments, u"url"_s);
    if (!url)
        co_return missing(u"firecrawl_crawl: 'url' is required."_s);
    // Without "max_pages" 8 pages are asked for, 10 stays 10, and 40 is lowered to 25. Depth and
    // paths stay unset when not given and are then left out of the request.
    const FirecrawlCrawlRequest request {*url,
        std::min<qint64>(countArg(arguments, u"max_pages"_s).value_or(8), kCrawlPageLimit),
        countArg(arguments, u"max_depth"_s), listArg(arguments, u"include_paths"_s)};
    auto crawling = FirecrawlClient::crawl(request, key, sleeper, cancel);
    const auto reply = co_await crawling;
    co_return shown(reply, [&](const QList<FirecrawlCrawledPage> &pages) {
        return AgentToolText::firecrawlCrawl(pages, *url);
    });
}

QCoro::Task<Result<QString>> mapWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    const std::optional<QString> url = nonEmptyTextArg(arguments, u"url"_s);
    if (!url)
        co_return missing(u"firecrawl_map: 'url' is required."_s);
    // The same pattern as for a crawl: no limit gives 100, and 1000 is lowered to 500. An empty
    // "search" counts as none, so the map is not filtered by it.
    const FirecrawlMapRequest request {*url,
        std::min<qint64>(countArg(arguments, u"limit"_s).value_or(100), kMapLimit),
        nonEmptyTextArg(arguments, u"search"_s)};
    auto mapping = FirecrawlClient::map(request, key, cancel);
    const auto reply = co_await mapping;
    co_return shown(reply, [&](const QList<FirecrawlLink> &links) {
        return AgentToolText::firecrawlMap(links, *url);
    });
}

} // namespace

QCoro::Task<Result<QString>> WebToolsService::serpAgentSearch(
    QJsonObject arguments, CancelToken cancel)
{
    // Not a coroutine itself: withKey holds its own copies of the arguments, so its task can be
    // handed straight back. The other agent functions below work the same way, except the crawl.
    return withKey(WebToolKind::serpapi, arguments, cancel, &serpWork);
}

QCoro::Task<Result<QString>> WebToolsService::exaAgentSearch(
    QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::exa, arguments, cancel, &exaSearchWork);
}

QCoro::Task<Result<QString>> WebToolsService::exaContents(QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::exa, arguments, cancel, &exaContentsWork);
}

QCoro::Task<Result<QString>> WebToolsService::exaAnswer(QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::exa, arguments, cancel, &exaAnswerWork);
}

QCoro::Task<Result<QString>> WebToolsService::firecrawlAgentScrape(
    QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::firecrawl, arguments, cancel, &scrapeWork);
}

QCoro::Task<Result<QString>> WebToolsService::firecrawlAgentSearch(
    QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::firecrawl, arguments, cancel, &firecrawlSearchWork);
}

QCoro::Task<Result<QString>> WebToolsService::firecrawlMap(
    QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::firecrawl, arguments, cancel, &mapWork);
}

QCoro::Task<Result<QString>> WebToolsService::firecrawlCrawl(
    QJsonObject arguments, CancelToken cancel)
{
    // Repeats the steps of withKey, because KeyedWork is a plain function pointer with no room for
    // the sleeper, and a capturing lambda cannot be turned into one. A change to the key handling
    // there has to be made here as well.
    auto fetching = fetchKey(WebToolKind::firecrawl, cancel);
    // The service must still exist when the key arrives, as m_sleeper is read after this
    // suspension. From the start of crawlWork on, its members are no longer used.
    const KeyStore::KeyRead read = co_await fetching;
    const std::optional<QString> key = read.key;
    if (!key)
        co_return Result<QString>::failure(ServiceError::notConfigured(
            read.unknown() ? KeyStore::unknownSentence(read) : keyMissing(WebToolKind::firecrawl)));
    // The sleeper outlives the service (it is the system's or the test's own).
    auto work = crawlWork(arguments, *key, m_sleeper, cancel);
    const Result<QString> result = co_await work;
    // The finished text goes through the same key removal as in withKey, whether the crawl
    // succeeded or failed.
    co_return withoutKey(result, *key);
}
