#pragma once

#include "core/Clock.h"
#include "services/web/WebJson.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct FirecrawlScrapeRequest {
    QString url;
    bool withLinks = false;
    bool onlyMainContent = true;
};

//! A scraped page. Only texts count.
struct FirecrawlPage {
    std::optional<QString> markdown;
    std::optional<QString> title;
    qint64 statusCode = 0;
    std::optional<QStringList> links;
};

struct FirecrawlScrape {
    //! The reply's "data"; nothing when it has none.
    std::optional<FirecrawlPage> page;
    //! The reply's own "error" text, the key blotted out.
    std::optional<QString> error;
};

struct FirecrawlSearchRequest {
    QString query;
    qint64 limit = 0;
    //! "web", "news" or "images": the list read from the reply, the web list failing that.
    QString source;
    //! Sent as "tbs" unless empty.
    QString timeFilter;
    bool withContent = false;
};

struct FirecrawlResult {
    std::optional<QString> title;
    QString url;
    std::optional<QString> description;
    std::optional<QString> snippet;
    std::optional<QString> markdown;
};

struct FirecrawlCrawlRequest {
    QString url;
    qint64 limit = 0;
    std::optional<qint64> maxDepth;
    std::optional<QStringList> includePaths;
};

struct FirecrawlCrawledPage {
    std::optional<QString> title;
    std::optional<QString> sourceURL;
    QString markdown;
};

struct FirecrawlMapRequest {
    QString url;
    qint64 limit = 0;
    std::optional<QString> search;
};

struct FirecrawlLink {
    QString url;
    //! A title that is a non-empty text.
    std::optional<QString> title;
};

//! The one client of Firecrawl ("firecrawl" in HostTable; the key travels as a bearer token).
namespace FirecrawlClient {

QCoro::Task<Result<FirecrawlScrape>> scrape(
    FirecrawlScrapeRequest request, QString key, CancelToken cancel);
//! A reply with "success" false fails with "Firecrawl: " and its error; one without results
//! with "Firecrawl returned no results.".
QCoro::Task<Result<QList<FirecrawlResult>>> search(
    FirecrawlSearchRequest request, QString key, CancelToken cancel);
//! Starts the job, asks for its status every 3 seconds (60 times at most) through `sleeper` and
//! returns its pages. Cancelling `cancel` ends it at once, in a pause as in a request.
QCoro::Task<Result<QList<FirecrawlCrawledPage>>> crawl(
    FirecrawlCrawlRequest request, QString key, Sleeper &sleeper, CancelToken cancel);
//! A reply with "success" false fails with "Firecrawl map: " and its error.
QCoro::Task<Result<QList<FirecrawlLink>>> map(
    FirecrawlMapRequest request, QString key, CancelToken cancel);

} // namespace FirecrawlClient
