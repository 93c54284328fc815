#pragma once

#include "services/tools/WebTools.h"
#include "services/web/ExaClient.h"
#include "services/web/FirecrawlClient.h"
#include "services/web/SerpApiClient.h"

//! The agent web tools' results as the model reads them: plain numbered entries, capital
//! section names, every list in full unless a limit is named.
namespace AgentToolText {

WebToolResult serp(const SerpReply &reply);
WebToolResult exaSearch(const QList<ExaPage> &pages);
WebToolResult exaContents(const QList<ExaPage> &pages);
WebToolResult exaAnswer(const ExaAnswer &answer);
//! Up to 12000 characters of the page and its first 40 links.
WebToolResult firecrawlScrape(const FirecrawlScrape &scraped, const QString &url);
WebToolResult firecrawlSearch(const QList<FirecrawlResult> &results);
//! A head line, then each page's text while the budget lasts: up to 2500 characters per page,
//! 18000 in all.
WebToolResult firecrawlCrawl(const QList<FirecrawlCrawledPage> &pages, const QString &startURL);
WebToolResult firecrawlMap(const QList<FirecrawlLink> &links, const QString &url);

} // namespace AgentToolText
