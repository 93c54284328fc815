/*
 * Formats decoded search replies, or one scraped page, as text opened by a "Source:" line. The
 * list formatters cut each result list to the caller's count, number the entries and join them
 * with blank lines. Only serp and scrape fail when there is nothing to show; exa and firecrawl do
 * not check, since both clients already turn an empty result list into a failure.
 */
#include "services/web/SearchText.h"

#include "core/TextUtil.h"
#include "services/web/ResultEntries.h"

using namespace Qt::StringLiterals;

namespace SearchText {

namespace {

// Characters of page text an Exa or Firecrawl entry shows, and of a scraped page.
constexpr qsizetype kExcerptLength = 1200;
constexpr qsizetype kScrapeLength = 6000;

// "<n>. **<title>**", numbered from 1.
QString entryHead(qsizetype index, const std::optional<QString> &title)
{
    return QString::number(index + 1) + u". **"_s + title.value_or(u"Untitled"_s) + u"**"_s;
}

// Makes an empty text look absent, so that callers need a single test for both.
std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

Result<QString> entries(const QString &heading, const QStringList &entries)
{
    return Result<QString>::success(heading + u"\n\n"_s + entries.join(u"\n\n"_s));
}

} // namespace

Result<QString> serp(const SerpReply &reply, const QString &engine, const QString &query, int count)
{
    QStringList list;
    if (reply.answerBox)
        list.append(u"**Answer box:** "_s + *reply.answerBox);
    if (reply.knowledgeGraph)
        list.append(u"**Knowledge graph:** "_s + *reply.knowledgeGraph);
    // Organic results and news are each numbered from 1 and each get up to `count` entries, so a
    // reply with both may show twice that many. std::min is given its type because `count` is an
    // int and size() a qsizetype.
    for (qsizetype i = 0; i < std::min<qsizetype>(count, reply.organic.size()); ++i)
        list.append(ResultEntries::serpOrganic(
            entryHead(i, reply.organic.at(i).title), reply.organic.at(i)));
    for (qsizetype i = 0; i < std::min<qsizetype>(count, reply.news.size()); ++i)
        list.append(
            ResultEntries::serpNews(entryHead(i, reply.news.at(i).title), reply.news.at(i)));
    QStringList questions;
    // The cut to three comes before blanks are skipped: of text, nothing, text, text, only the
    // first and third are shown.
    for (const std::optional<QString> &question : reply.relatedQuestions.mid(0, 3))
        if (question)
            questions.append(*question);
    if (!questions.isEmpty())
        list.append(u"**People also ask:** "_s + questions.join(u" \u00b7 "_s));
    // Tested once everything is gathered, because an answer box or a related question alone is
    // enough for a success.
    if (list.isEmpty())
        return Result<QString>::failure(ServiceError::api(u"SerpAPI returned no results."_s));
    return entries(u"Source: "_s + engine + u" via SerpAPI \u2014 query: "_s + query, list);
}

Result<QString> exa(const QList<ExaPage> &pages, const QString &query, int count)
{
    QStringList list;
    for (qsizetype i = 0; i < std::min<qsizetype>(count, pages.size()); ++i)
        list.append(
            ResultEntries::exa(entryHead(i, pages.at(i).title), pages.at(i), kExcerptLength));
    return entries(u"Source: Exa neural search \u2014 query: "_s + query, list);
}

Result<QString> firecrawl(const QList<FirecrawlResult> &results, const QString &query, int count)
{
    QStringList list;
    for (qsizetype i = 0; i < std::min<qsizetype>(count, results.size()); ++i) {
        const FirecrawlResult &result = results.at(i);
        QString entry = entryHead(i, result.title) + u"\n   "_s + result.url + u"\n   "_s
            + result.description.value_or(QString());
        if (const std::optional<QString> markdown = nonEmpty(result.markdown))
            entry += u"\n   Content excerpt: "_s
                + TextUtil::graphemePrefix(*markdown, kExcerptLength);
        list.append(entry);
    }
    return entries(u"Source: Firecrawl web search \u2014 query: "_s + query, list);
}

Result<QString> scrape(const FirecrawlScrape &scraped, const QString &url)
{
    const std::optional<QString> markdown
        = scraped.page ? nonEmpty(scraped.page->markdown) : std::nullopt;
    // A missing page, missing markdown and empty markdown all end here, with the service's own
    // error when it gave one. An error that comes along with usable markdown is not reported.
    if (!markdown)
        return Result<QString>::failure(
            ServiceError::api(u"Firecrawl scrape: "_s + scraped.error.value_or(u"no content"_s)));
    // `page` is set at this point, as the markdown could only come from it.
    const QString title = scraped.page->title.value_or(url);
    return Result<QString>::success(u"Source: "_s + title + u" \u2014 "_s + url
        + u" (scraped via Firecrawl)\n\n"_s + TextUtil::graphemePrefix(*markdown, kScrapeLength));
}

} // namespace SearchText
