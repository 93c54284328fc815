/*
 * Sends scrape, search, crawl and map requests to Firecrawl and decodes the replies. Scrape,
 * search and map take one post each, while a crawl starts a job with a post and then polls its
 * status address until the job ends, a request fails, the caller cancels or the attempts run out.
 * Search and map share one refusal check. Scrape instead hands the reply's error text on beside
 * the page, and crawl looks at that text only when no job id came back.
 */
#include "services/web/FirecrawlClient.h"

#include "core/HostTable.h"
#include "core/JsonUtil.h"
#include "services/web/WebReplyFields.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace WebReplyFields;

namespace FirecrawlClient {

namespace {

// Bounds a single status request, not the crawl as a whole; the posts are sent without it.
constexpr int kStatusTimeoutMs = 30'000;
// 60 pauses of 3 seconds make the 3 minutes named in the time-out message, so a change to either
// number has to reach that text too. The time the requests take comes on top.
constexpr int kCrawlStatusRequests = 60;
constexpr std::chrono::milliseconds kCrawlPause {3000};

WebJson::Headers authorization(const QString &key)
{
    return {{"Authorization", "Bearer " + key.toUtf8()}};
}

QCoro::Task<Result<QJsonObject>> post(
    QString path, QString key, QJsonObject body, CancelToken cancel)
{
    auto request
        = WebJson::post(HostTable::url(u"firecrawl", path), key, authorization(key), body, cancel);
    co_return co_await request;
}

// Serves searches with content and crawls. A single scrape builds its own options, because there
// the links and the main-content switch are the caller's choice.
QJsonObject markdownOptions()
{
    return {{u"formats"_s, QJsonArray {u"markdown"_s}}, {u"onlyMainContent"_s, true}};
}

// A failed exchange, or a reply with "success" false: `prefix` and its error.
std::optional<ServiceError> refusal(
    const Result<QJsonObject> &reply, const QString &prefix, const QString &key)
{
    if (reply.error)
        return reply.error;
    // Only an explicit false is a refusal: an absent "success" reads as undefined, which does not
    // equal false, and passes.
    if (reply.value().value(u"success"_s) == QJsonValue(false))
        return ServiceError::api(prefix + text(reply.value(), u"error"_s, u"unknown error"_s), key);
    return std::nullopt;
}

// Job ids go into the status address only when they look like one.
bool isJobID(const QString &id)
{
    // Static, so the pattern is compiled once. It admits no slash, dot, percent sign or space:
    // "abc-12" passes, "../map" does not.
    static const QRegularExpression pattern(u"^[A-Za-z0-9_-]{1,128}$"_s);
    return pattern.match(id).hasMatch();
}

QList<FirecrawlCrawledPage> crawledPages(const QJsonValue &data)
{
    QList<FirecrawlCrawledPage> pages;
    // A "data" that does not read as a list of objects gives no pages, so a completed crawl can
    // succeed with an empty list.
    for (const QJsonObject &page : JsonUtil::asObjectList(data).value_or(QList<QJsonObject> {})) {
        const QJsonObject metadata = objectOrEmpty(page, u"metadata"_s);
        pages.append({optText(metadata, u"title"_s), optText(metadata, u"sourceURL"_s),
            text(page, u"markdown"_s)});
    }
    return pages;
}

} // namespace

QCoro::Task<Result<FirecrawlScrape>> scrape(
    FirecrawlScrapeRequest request, QString key, CancelToken cancel)
{
    QJsonArray formats {u"markdown"_s};
    if (request.withLinks)
        formats.append(u"links"_s);
    const QJsonObject body {
        {u"url"_s, request.url},
        {u"formats"_s, formats},
        {u"onlyMainContent"_s, request.onlyMainContent},
        {u"timeout"_s, 45000},
    };
    auto sent = post(u"/v2/scrape"_s, key, body, cancel);
    const Result<QJsonObject> reply = co_await sent;
    // Only a failed exchange fails here. An "error" in the reply or a missing page still counts as
    // a success, and the code that formats the scrape decides what to make of it.
    if (reply.error)
        co_return Result<FirecrawlScrape>::failure(*reply.error);
    FirecrawlScrape scraped;
    // This text leaves as plain data, not inside a ServiceError, so the key is taken out here.
    if (const std::optional<QString> error = optText(reply.value(), u"error"_s))
        scraped.error = withoutSecret(*error, key);
    if (const std::optional<QJsonObject> data
        = JsonUtil::asObject(reply.value().value(u"data"_s))) {
        const QJsonObject metadata = objectOrEmpty(*data, u"metadata"_s);
        // Markdown and links sit in "data" itself, title and status code in its metadata. A
        // missing status code reads as 0, which is no HTTP status, so 0 means unknown.
        scraped.page = FirecrawlPage {optText(*data, u"markdown"_s), optText(metadata, u"title"_s),
            JsonUtil::asInteger(metadata.value(u"statusCode"_s)).value_or(0),
            JsonUtil::asStringList(data->value(u"links"_s))};
    }
    co_return Result<FirecrawlScrape>::success(scraped);
}

QCoro::Task<Result<QList<FirecrawlResult>>> search(
    FirecrawlSearchRequest request, QString key, CancelToken cancel)
{
    QJsonObject body {
        {u"query"_s, request.query},
        {u"limit"_s, request.limit},
        {u"sources"_s, QJsonArray {request.source}},
    };
    if (!request.timeFilter.isEmpty())
        body.insert(u"tbs"_s, request.timeFilter);
    if (request.withContent)
        body.insert(u"scrapeOptions"_s, markdownOptions());
    auto sent = post(u"/v2/search"_s, key, body, cancel);
    const Result<QJsonObject> reply = co_await sent;
    if (std::optional<ServiceError> error = refusal(reply, u"Firecrawl: "_s, key))
        co_return Result<QList<FirecrawlResult>>::failure(*error);
    const QJsonObject &json = reply.value();

    // The list named by the source, then the web list, or the data itself when it is a list.
    std::optional<QList<QJsonObject>> results;
    const QJsonValue data = json.value(u"data"_s);
    if (data.isObject()) {
        results = JsonUtil::asObjectList(data.toObject().value(request.source));
        // The web list steps in only when the named one cannot be read as a list. A named list
        // that is merely empty stays and ends in the "no results" failure below.
        if (!results)
            results = JsonUtil::asObjectList(data.toObject().value(u"web"_s));
    } else {
        results = JsonUtil::asObjectList(data);
    }
    if (!results || results->isEmpty())
        co_return Result<QList<FirecrawlResult>>::failure(
            ServiceError::api(u"Firecrawl returned no results."_s));
    QList<FirecrawlResult> list;
    for (const QJsonObject &result : *results)
        list.append(
            {optText(result, u"title"_s), text(result, u"url"_s), optText(result, u"description"_s),
                optText(result, u"snippet"_s), optText(result, u"markdown"_s)});
    co_return Result<QList<FirecrawlResult>>::success(list);
}

// Each round pauses first and asks afterwards, so a new job gets 3 seconds before its first status
// request. `sleeper` is held by reference across the suspensions and must outlive the task.
QCoro::Task<Result<QList<FirecrawlCrawledPage>>> crawl(
    FirecrawlCrawlRequest request, QString key, Sleeper &sleeper, CancelToken cancel)
{
    using Crawl = Result<QList<FirecrawlCrawledPage>>;
    QJsonObject body {
        {u"url"_s, request.url},
        {u"limit"_s, request.limit},
        {u"scrapeOptions"_s, markdownOptions()},
    };
    if (request.maxDepth)
        body.insert(u"maxDiscoveryDepth"_s, *request.maxDepth);
    if (request.includePaths)
        body.insert(u"includePaths"_s, QJsonArray::fromStringList(*request.includePaths));

    auto start = post(u"/v2/crawl"_s, key, body, cancel);
    const Result<QJsonObject> started = co_await start;
    if (started.error)
        co_return Crawl::failure(*started.error);
    const std::optional<QString> jobID = optText(started.value(), u"id"_s);
    // Without an id there is nothing to poll. The reply's own error explains why if it has one,
    // which is why "success" is not looked at separately.
    if (!jobID)
        co_return Crawl::failure(ServiceError::api(
            u"Firecrawl crawl: "_s + text(started.value(), u"error"_s, u"no job id"_s), key));
    if (!isJobID(*jobID))
        co_return Crawl::failure(
            ServiceError::parse(u"Firecrawl crawl: the service returned an invalid job id."_s));

    // isJobID has limited the id to characters that percent-encoding leaves alone, so the address
    // holds it unchanged, and the pure ASCII result loses nothing in fromLatin1.
    const QUrl statusURL = HostTable::url(
        u"firecrawl", u"/v2/crawl/"_s + QString::fromLatin1(QUrl::toPercentEncoding(*jobID)));
    // The loop has no condition: each way out is a co_return in its body, the last one being the
    // attempt limit.
    for (int attempt = 0;; ++attempt) {
        auto pause = sleeper.sleep(kCrawlPause, cancel);
        const bool waited = co_await pause;
        // The pause may have been cut short, or the cancellation may have come just as it ended;
        // testing both keeps another request from starting. The message is worded like a cancelled
        // network request to the status address, though none is running at this point.
        if (!waited || cancel.isCancelled())
            co_return Crawl::failure(ServiceError::cancelled(
                Http::transportErrorText(QNetworkReply::OperationCanceledError, statusURL)));
        auto poll = WebJson::get(statusURL, key, cancel, authorization(key), kStatusTimeoutMs);
        const Result<QJsonObject> reply = co_await poll;
        // One failed status request ends the whole crawl; it is not tried again.
        if (reply.error)
            co_return Crawl::failure(*reply.error);
        // Any status other than "failed" and "completed" counts as still running and leads to the
        // next round.
        const QString status = text(reply.value(), u"status"_s);
        if (status == u"failed"_s)
            co_return Crawl::failure(ServiceError::api(u"Firecrawl crawl failed."_s));
        if (status == u"completed"_s)
            co_return Crawl::success(crawledPages(reply.value().value(u"data"_s)));
        // Tested after the reply has been read, so the last answer still counts: `attempt` runs
        // from 0 to 59, and at 59 the crawl times out only if the job is still unfinished.
        if (attempt == kCrawlStatusRequests - 1)
            co_return Crawl::failure(ServiceError::transport(
                u"Firecrawl crawl timed out after 3 minutes (job "_s + *jobID + u")."_s));
    }
}

QCoro::Task<Result<QList<FirecrawlLink>>> map(
    FirecrawlMapRequest request, QString key, CancelToken cancel)
{
    QJsonObject body {
        {u"url"_s, request.url},
        {u"limit"_s, request.limit},
    };
    if (request.search)
        body.insert(u"search"_s, *request.search);
    auto sent = post(u"/v2/map"_s, key, body, cancel);
    const Result<QJsonObject> reply = co_await sent;
    if (std::optional<ServiceError> error = refusal(reply, u"Firecrawl map: "_s, key))
        co_return Result<QList<FirecrawlLink>>::failure(*error);
    const QJsonObject &json = reply.value();

    QList<FirecrawlLink> links;
    const QJsonValue listed = json.value(u"links"_s);
    // The links may come as objects with an address and perhaps a title, or as bare addresses.
    // When neither shape fits, the list stays empty and the call still succeeds.
    if (const auto objects = JsonUtil::asObjectList(listed)) {
        for (const QJsonObject &link : *objects)
            links.append({text(link, u"url"_s), nonEmptyText(link, u"title"_s)});
    } else if (const auto texts = JsonUtil::asStringList(listed)) {
        for (const QString &url : *texts)
            links.append({url, std::nullopt});
    }
    co_return Result<QList<FirecrawlLink>>::success(links);
}

} // namespace FirecrawlClient
