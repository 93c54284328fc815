/*
 * Formats the parsed replies of the web-search services as plain text for the model. Each function
 * builds a list of sections or lines and joins them, with numbered supplying the headings of
 * search results and "?" standing in for most missing titles. Empty replies are treated
 * differently: some functions report a failure, others succeed with a short or empty text. Long
 * page texts are cut by grapheme, so that a cut does not split a visible character.
 */
#include "services/web/AgentToolText.h"

#include "core/TextUtil.h"
#include "services/web/ResultEntries.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace AgentToolText {

namespace {

constexpr qsizetype kEntryTextLength = 1200;
constexpr qsizetype kScrapeLength = 12000;
constexpr qsizetype kScrapeLinks = 40;
constexpr qsizetype kCrawlBudget = 18000;
constexpr qsizetype kCrawlPageBudget = 2500;

const QString kDash = u" \u2014 "_s;

// Takes a zero-based index: 0 with the title "Qt" gives "1. Qt", and without a title "1. ?".
QString numbered(qsizetype index, const std::optional<QString> &title)
{
    return QString::number(index + 1) + u". "_s + title.value_or(u"?"_s);
}

// Treats an empty text like an absent one, so the caller needs a single test before it writes a
// label.
std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

Result<QString> failed(const QString &text)
{
    return Result<QString>::failure(ServiceError::api(text));
}

// A JSON value that is not a text, written out for the model.
QString rendered(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // A lone scalar: wrap it to let the JSON writer spell it, then unwrap.
    const QByteArray wrapped = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    // For true the wrapped text is "[true]", six bytes; leaving out the first and the last gives
    // "true".
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

} // namespace

Result<QString> serp(const SerpReply &reply)
{
    QStringList sections;
    if (reply.answerBox)
        sections.append(u"ANSWER BOX: "_s + *reply.answerBox);
    if (reply.knowledgeGraph)
        sections.append(u"KNOWLEDGE GRAPH: "_s + *reply.knowledgeGraph);
    for (qsizetype i = 0; i < reply.organic.size(); ++i)
        sections.append(ResultEntries::serpOrganic(
            numbered(i, reply.organic.at(i).title), reply.organic.at(i)));
    for (qsizetype i = 0; i < reply.news.size(); ++i)
        sections.append(
            ResultEntries::serpNews(numbered(i, reply.news.at(i).title), reply.news.at(i)));
    if (!reply.relatedQuestions.isEmpty()) {
        QStringList questions;
        // The first four entries are taken before missing ones are skipped, so a gap among them is
        // not filled from the fifth.
        for (const std::optional<QString> &question : reply.relatedQuestions.mid(0, 4))
            if (question)
                questions.append(*question);
        sections.append(u"PEOPLE ALSO ASK: "_s + questions.join(u" \u00b7 "_s));
    }
    // Tested after every kind of section was tried: an answer box alone, without organic results,
    // is still a success.
    if (sections.isEmpty())
        return failed(u"SerpAPI returned no results."_s);
    return Result<QString>::success(sections.join(u"\n\n"_s));
}

// No pages give a success with an empty text, not a failure.
Result<QString> exaSearch(const QList<ExaPage> &pages)
{
    QStringList entries;
    for (qsizetype i = 0; i < pages.size(); ++i)
        entries.append(
            ResultEntries::exa(numbered(i, pages.at(i).title), pages.at(i), kEntryTextLength));
    return Result<QString>::success(entries.join(u"\n\n"_s));
}

Result<QString> exaContents(const QList<ExaPage> &pages)
{
    QStringList blocks;
    for (const ExaPage &page : pages)
        blocks.append(u"=== "_s + page.title.value_or(u"?"_s) + kDash + page.url + u" ===\n"_s
            + page.text.value_or(u"(no text)"_s));
    return Result<QString>::success(blocks.join(u"\n\n"_s));
}

Result<QString> exaAnswer(const ExaAnswer &answer)
{
    QString result = u"ANSWER: "_s;
    // A text answer is added as it is, without JSON quotes; objects, arrays and other values go
    // through rendered. Without an answer the label stands alone, and citations may still follow.
    if (answer.answer)
        result += answer.answer->isString() ? answer.answer->toString() : rendered(*answer.answer);
    if (!answer.citations.isEmpty()) {
        QStringList lines;
        for (const ExaCitation &citation : answer.citations.mid(0, 8))
            lines.append(u"- "_s + citation.title.value_or(u"?"_s) + kDash + citation.url);
        result += u"\n\nSOURCES:\n"_s + lines.join(u'\n');
    }
    return Result<QString>::success(result);
}

Result<QString> firecrawlScrape(const FirecrawlScrape &scraped, const QString &url)
{
    // Only a missing page is a failure. A page without markdown is a success that says so, and its
    // status code is shown for the model to judge.
    if (!scraped.page)
        return failed(u"Firecrawl scrape: "_s + scraped.error.value_or(u"no data"_s));
    const FirecrawlPage &page = *scraped.page;
    QString result = u"=== "_s + page.title.value_or(url) + u" (status "_s
        + QString::number(page.statusCode) + u") ===\n"_s
        + TextUtil::graphemePrefix(page.markdown.value_or(u"(no content)"_s), kScrapeLength);
    // The heading spells out the number 40, so it has to change together with kScrapeLinks.
    if (page.links && !page.links->isEmpty())
        result
            += u"\n\nLINKS ON PAGE (first 40):\n"_s + page.links->mid(0, kScrapeLinks).join(u'\n');
    return Result<QString>::success(result);
}

Result<QString> firecrawlSearch(const QList<FirecrawlResult> &results)
{
    QStringList entries;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const FirecrawlResult &result = results.at(i);
        // The snippet is used only when the description is absent; a description that is present
        // but empty still wins.
        const QString summary = result.description.value_or(result.snippet.value_or(QString()));
        QString entry = numbered(i, result.title) + u"\n   "_s + result.url + u"\n   "_s + summary;
        if (const std::optional<QString> markdown = nonEmpty(result.markdown))
            entry += u"\n   CONTENT: "_s + TextUtil::graphemePrefix(*markdown, kEntryTextLength);
        entries.append(entry);
    }
    return Result<QString>::success(entries.join(u"\n\n"_s));
}

Result<QString> firecrawlCrawl(const QList<FirecrawlCrawledPage> &pages, const QString &startURL)
{
    if (pages.isEmpty())
        return Result<QString>::success(u"Crawl completed but returned no pages."_s);
    // The heading counts all pages received, even when the budget below ends the list earlier.
    QStringList sections {
        u"Crawled "_s + QString::number(pages.size()) + u" pages from "_s + startURL + u':'};
    // Shared by all pages. With pages longer than 2500 graphemes, seven take 17500, the eighth
    // gets the remaining 500, and the list ends there with the notice.
    qsizetype budget = kCrawlBudget;
    for (const FirecrawlCrawledPage &page : pages) {
        const QString title = page.title.value_or(page.sourceURL.value_or(u"?"_s));
        const QString taken
            = TextUtil::graphemePrefix(page.markdown, std::min(budget, kCrawlPageBudget));
        // Charges what was really taken, not the page's limit, so short pages leave more room for
        // later ones.
        budget -= TextUtil::graphemeCount(taken);
        sections.append(
            u"=== "_s + title + kDash + page.sourceURL.value_or(QString()) + u" ===\n"_s + taken);
        // Tested after the page was added, so the notice also appears when the last page uses up
        // the budget exactly.
        if (budget <= 0) {
            sections.append(u"\u2026 (content budget reached)"_s);
            break;
        }
    }
    return Result<QString>::success(sections.join(u"\n\n"_s));
}

Result<QString> firecrawlMap(const QList<FirecrawlLink> &links, const QString &url)
{
    QStringList lines;
    for (const FirecrawlLink &link : links)
        lines.append(link.title ? link.url + kDash + *link.title : link.url);
    // Unlike an empty crawl, an empty map is reported as a failure.
    if (lines.isEmpty())
        return failed(u"Firecrawl map returned no links."_s);
    return Result<QString>::success(u"Site map of "_s + url + u" ("_s
        + QString::number(lines.size()) + u" URLs):\n"_s + lines.join(u'\n'));
}

} // namespace AgentToolText
