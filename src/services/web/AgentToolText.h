#pragma once

#include "services/tools/WebTools.h"
#include "services/web/ExaClient.h"
#include "services/web/FirecrawlClient.h"
#include "services/web/SerpApiClient.h"

//! The agent web tools' results as the model reads them: plain numbered entries, capital
//! section names, every list in full unless a limit is named.
namespace AgentToolText {

Result<QString> serp(const SerpReply &reply);
Result<QString> exaSearch(const QList<ExaPage> &pages);
Result<QString> exaContents(const QList<ExaPage> &pages);
Result<QString> exaAnswer(const ExaAnswer &answer);
//! Up to 12000 characters of the page and its first 40 links.
Result<QString> firecrawlScrape(const FirecrawlScrape &scraped, const QString &url);
Result<QString> firecrawlSearch(const QList<FirecrawlResult> &results);
//! A head line, then each page's text while the budget lasts: up to 2500 characters per page,
//! 18000 in all.
Result<QString> firecrawlCrawl(const QList<FirecrawlCrawledPage> &pages, const QString &startURL);
Result<QString> firecrawlMap(const QList<FirecrawlLink> &links, const QString &url);

} // namespace AgentToolText
