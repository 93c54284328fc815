#pragma once

#include "services/tools/WebTools.h"
#include "services/web/ExaClient.h"
#include "services/web/FirecrawlClient.h"
#include "services/web/SerpApiClient.h"

//! The composer's search results as the hidden context of a turn: a "Source: …" heading line,
//! then numbered, bold-titled entries (at most `count` of each list).
namespace SearchText {

Result<QString> serp(
    const SerpReply &reply, const QString &engine, const QString &query, int count);
Result<QString> exa(const QList<ExaPage> &pages, const QString &query, int count);
Result<QString> firecrawl(const QList<FirecrawlResult> &results, const QString &query, int count);
//! One page: title, address and up to 6000 characters.
Result<QString> scrape(const FirecrawlScrape &scraped, const QString &url);

} // namespace SearchText
