// The agent web functions of WebToolsService: SerpAPI, Exa and Firecrawl under the model's
// control. Every choice comes from the tool call's arguments; no setting is read.

#include "services/WebToolsService.h"

#include "core/HostTable.h"
#include "core/JsonUtil.h"
#include "core/TextUtil.h"
#include "services/WebReplyFields.h"
#include "services/tools/ToolArguments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace WebReplyFields;
using BuiltinTools::stringArgument;
using JsonReply = WebToolsService::JsonReply;

namespace {

// Longest page text kept for one search result, counted in graphemes like the other text limits
// here. Exa and Firecrawl searches share it.
constexpr qsizetype kEntryTextLength = 1200;
constexpr qsizetype kScrapeLength = 12000;
// The heading above the links in `scrapeWork` spells this number out, so the two have to change
// together.
constexpr qsizetype kScrapeLinks = 40;
constexpr int kCrawlPageLimit = 25;
// With `kCrawlPause` before each request this gives 60 x 3 s = 180 s of waiting, the 3 minutes
// named in the time-out message. Changing either constant makes that text wrong.
constexpr int kCrawlStatusRequests = 60;
// Shared by all pages of a crawl, while `kCrawlPageBudget` caps a single one. Seven long pages
// take 7 x 2500 = 17500, which leaves 500 for the eighth and nothing after it.
constexpr qsizetype kCrawlBudget = 18000;
constexpr qsizetype kCrawlPageBudget = 2500;
constexpr int kMapLimit = 500;
constexpr int kAuthorizedGetTimeoutMs = 30'000;
constexpr std::chrono::milliseconds kCrawlPause {3000};

const QString kDash = u" \u2014 "_s;

WebToolResult failed(const QString &message)
{
    return WebToolResult::failure(message);
}

// The arguments of a tool call: a value of another JSON type than expected counts as missing.
std::optional<QString> textArg(const QJsonObject &arguments, const QString &name)
{
    return JsonUtil::asString(arguments.value(name));
}

// Treats an empty text like a missing one, so that an optional field is left out of the request
// instead of being sent blank.
std::optional<QString> nonEmptyTextArg(const QJsonObject &arguments, const QString &name)
{
    std::optional<QString> value = textArg(arguments, name);
    return value && !value->isEmpty() ? value : std::nullopt;
}

// Sets no range of its own: a caller that needs an upper bound applies it with `std::min`.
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

// Turns a zero-based index into a list number: 0 gives "1. ".
QString numbered(qsizetype index)
{
    return QString::number(index + 1) + u". "_s;
}

QByteArray bearer(const QString &key)
{
    return "Bearer " + key.toUtf8();
}

// The default branch stands for Firecrawl, the only other kind passed in here. A further keyed
// service needs its own case, or its users are told to configure the wrong key.
QString keyMissing(WebToolKind kind)
{
    switch (kind) {
    case WebToolKind::serpapi:
        return u"No API key configured for SerpAPI (Google) (Settings \u2192 Web Search)."_s;
    case WebToolKind::exa:
        return u"No API key configured for Exa (neural) (Settings \u2192 Web Search)."_s;
    default:
        return u"No API key configured for Firecrawl (Settings \u2192 Web Search)."_s;
    }
}

using KeyedWork
    = QCoro::Task<WebToolResult> (*)(QJsonObject arguments, QString key, CancelToken cancel);

// Reads the service's key first (no key fails before any argument is looked at), runs `work`
// with it, and keeps the key out of whatever comes back.
QCoro::Task<WebToolResult> withKey(
    WebToolKind kind, QJsonObject arguments, CancelToken cancel, KeyedWork work)
{
    // The parameters are taken by value because this is a coroutine: they live in its frame and
    // stay valid across the wait, after the calling method has returned.
    const std::optional<QString> key = WebToolsService::apiKey(kind);
    if (!key)
        co_return failed(keyMissing(kind));
    auto task = work(arguments, *key, cancel);
    const WebToolResult result = co_await task;
    // Success and failure both pass through here. It matters for failures too, since the SerpAPI
    // key is part of the request address and an error text may quote that address.
    co_return WebToolsService::withoutKey(result, *key);
}

// Firecrawl takes its key as a bearer token, Exa below in a header of its own. Both helpers take a
// path and leave the host to `HostTable`.
QCoro::Task<JsonReply> postFirecrawl(
    QString path, QString key, QJsonObject body, CancelToken cancel)
{
    auto request = WebToolsService::postJSON(
        HostTable::url(u"firecrawl", path), {{"Authorization", bearer(key)}}, body, cancel);
    co_return co_await request;
}

QCoro::Task<JsonReply> postExa(QString path, QString key, QJsonObject body, CancelToken cancel)
{
    auto request = WebToolsService::postJSON(
        HostTable::url(u"exa", path), {{"x-api-key", key.toUtf8()}}, body, cancel);
    co_return co_await request;
}

// Builds the request by hand because the status address needs an Authorization header, then runs
// the response through the same `parse` step so that callers handle one kind of reply.
QCoro::Task<JsonReply> getJSONAuthorized(QUrl url, QString key, CancelToken cancel)
{
    QNetworkRequest request(url);
    // Qt's transfer timeout aborts a request on which no data moves for this long; it does not cap
    // the total duration.
    request.setTransferTimeout(kAuthorizedGetTimeoutMs);
    request.setRawHeader("Authorization", bearer(key));
    auto fetch = Http::fetch(request, "GET", {}, cancel);
    const Http::Response response = co_await fetch;
    co_return WebToolsService::parse(response);
}

// SerpAPI

QCoro::Task<WebToolResult> serpWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    // These four are sent on every search, the engine and the count with defaults for a missing
    // argument. The filters below are added only when the model gave them.
    QList<std::pair<QString, QString>> items {
        {u"engine"_s, textArg(arguments, u"engine"_s).value_or(u"google"_s)},
        {u"q"_s, stringArgument(arguments, u"query"_s)},
        {u"num"_s, QString::number(countArg(arguments, u"num_results"_s).value_or(8))},
        {u"api_key"_s, key},
    };
    // The filter is passed on behind a fixed prefix: "w" becomes `tbs=qdr:w`.
    if (const auto time = nonEmptyTextArg(arguments, u"time_filter"_s))
        items.append({u"tbs"_s, u"qdr:"_s + *time});
    if (const auto country = nonEmptyTextArg(arguments, u"country"_s))
        items.append({u"gl"_s, *country});
    if (const auto language = nonEmptyTextArg(arguments, u"language"_s))
        items.append({u"hl"_s, *language});
    if (const auto location = nonEmptyTextArg(arguments, u"location"_s))
        items.append({u"location"_s, *location});

    auto request = WebToolsService::getJSON(
        Http::withQuery(HostTable::url(u"serpapi", u"/search.json"_s), items), cancel);
    const JsonReply reply = co_await request;
    // An error from the request itself is handed on as it came. Only an error the service reports
    // inside its JSON gets the service's name in front.
    if (reply.error)
        co_return WebToolResult {{}, reply.error};
    const QJsonObject &json = reply.object;
    // Checked before the results are read, so a reply that carries both an error text and some
    // results counts as failed.
    if (const std::optional<QString> error = optText(json, u"error"_s))
        co_return failed(u"SerpAPI: "_s + *error);

    // Sections follow a fixed order: direct answers first, then web results, news and related
    // questions. Each part is optional, and a missing one leaves no heading behind.
    QStringList sections;
    if (const std::optional<QString> answer = serpAnswerBox(json))
        sections.append(u"ANSWER BOX: "_s + *answer);
    if (const std::optional<QString> graph = serpKnowledgeGraph(json))
        sections.append(u"KNOWLEDGE GRAPH: "_s + *graph);
    if (const auto organic = JsonUtil::asObjectList(json.value(u"organic_results"_s))) {
        for (qsizetype i = 0; i < organic->size(); ++i) {
            const QJsonObject &result = organic->at(i);
            QString section = numbered(i) + text(result, u"title"_s, u"?"_s);
            if (const std::optional<QString> date = optText(result, u"date"_s))
                section += u" ("_s + *date + u')';
            section
                += u"\n   "_s + text(result, u"link"_s) + u"\n   "_s + text(result, u"snippet"_s);
            sections.append(section);
        }
    }
    // News numbering starts again at 1, so a reply with both lists has two entries numbered "1. ".
    if (const auto news = JsonUtil::asObjectList(json.value(u"news_results"_s))) {
        for (qsizetype i = 0; i < news->size(); ++i) {
            const QJsonObject &result = news->at(i);
            sections.append(numbered(i) + text(result, u"title"_s, u"?"_s) + kDash
                + text(result, u"source"_s) + u" ("_s + text(result, u"date"_s) + u")\n   "_s
                + text(result, u"link"_s) + u"\n   "_s + text(result, u"snippet"_s));
        }
    }
    if (const std::optional<QStringList> questions = serpRelatedQuestions(json, 4))
        sections.append(u"PEOPLE ALSO ASK: "_s + questions->join(u" \u00b7 "_s));
    // Reached only when none of the parts above was found; an answer box alone is already a
    // success.
    if (sections.isEmpty())
        co_return failed(u"SerpAPI returned no results."_s);
    co_return WebToolResult::success(sections.join(u"\n\n"_s));
}

// Exa

// A bare calendar date ("2026-01-01") becomes a time stamp at the given time of day.
QString publishedDate(const QString &date, const QString &timeOfDay)
{
    // Only the length is tested: "2026-01-01" has 10 characters and becomes
    // "2026-01-01T00:00:00.000Z" for a start date, while a full time stamp is longer and passes
    // unchanged.
    return TextUtil::graphemeCount(date) == 10 ? date + timeOfDay : date;
}

QCoro::Task<WebToolResult> exaSearchWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    // The query, type and count are always present. Optional filters are inserted afterwards, so
    // the service never sees a filter the model did not set.
    QJsonObject body {
        {u"query"_s, stringArgument(arguments, u"query"_s)},
        {u"type"_s, textArg(arguments, u"search_type"_s).value_or(u"auto"_s)},
        {u"numResults"_s, countArg(arguments, u"num_results"_s).value_or(8)},
    };
    if (const auto category = nonEmptyTextArg(arguments, u"category"_s))
        body.insert(u"category"_s, *category);
    if (const auto domains = listArg(arguments, u"include_domains"_s))
        body.insert(u"includeDomains"_s, QJsonArray::fromStringList(*domains));
    if (const auto domains = listArg(arguments, u"exclude_domains"_s))
        body.insert(u"excludeDomains"_s, QJsonArray::fromStringList(*domains));
    if (const auto start = nonEmptyTextArg(arguments, u"start_published_date"_s))
        body.insert(u"startPublishedDate"_s, publishedDate(*start, u"T00:00:00.000Z"_s));
    // The end date gets the last second of its day where the start date gets midnight, so a range
    // with the same start and end covers that whole day.
    if (const auto end = nonEmptyTextArg(arguments, u"end_published_date"_s))
        body.insert(u"endPublishedDate"_s, publishedDate(*end, u"T23:59:59.000Z"_s));
    // Page text is requested unless the model turns it off. The request asks for up to 1500
    // characters, and the formatting below keeps at most `kEntryTextLength` of them.
    if (switchArg(arguments, u"include_text"_s).value_or(true))
        body.insert(
            u"contents"_s, QJsonObject {{u"text"_s, QJsonObject {{u"maxCharacters"_s, 1500}}}});

    auto request = postExa(u"/search"_s, key, body, cancel);
    const JsonReply reply = co_await request;
    if (reply.error)
        co_return WebToolResult {{}, reply.error};
    if (const std::optional<QString> error = optText(reply.object, u"error"_s))
        co_return failed(u"Exa: "_s + *error);
    // A missing list and an empty one end in the same failure, so the loop below has at least one
    // result.
    const auto results = JsonUtil::asObjectList(reply.object.value(u"results"_s));
    if (!results || results->isEmpty())
        co_return failed(u"Exa returned no results."_s);

    QStringList entries;
    for (qsizetype i = 0; i < results->size(); ++i) {
        const QJsonObject &result = results->at(i);
        QString entry = numbered(i) + text(result, u"title"_s, u"?"_s);
        // The first ten characters of an ISO time stamp are its date: "2026-01-01T08:30:00.000Z"
        // is shown as "2026-01-01".
        if (const std::optional<QString> date = optText(result, u"publishedDate"_s))
            entry += u" ("_s + TextUtil::graphemePrefix(*date, 10) + u')';
        entry += u"\n   "_s + text(result, u"url"_s);
        // Without page text, as when `include_text` is false, the entry ends at its address rather
        // than with an empty line.
        if (const std::optional<QString> page = nonEmptyText(result, u"text"_s))
            entry += u"\n   "_s + TextUtil::graphemePrefix(*page, kEntryTextLength);
        entries.append(entry);
    }
    co_return WebToolResult::success(entries.join(u"\n\n"_s));
}

QCoro::Task<WebToolResult> exaContentsWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    // A missing `urls` argument becomes an empty list and is refused together with one that was
    // given empty, before any request is made.
    const QStringList urls = listArg(arguments, u"urls"_s).value_or(QStringList {});
    if (urls.isEmpty())
        co_return failed(u"exa_get_contents: 'urls' is required."_s);
    // At most ten addresses go out: of twelve, the first ten are sent. The text length defaults to
    // 4000 per page and is left to the service; the reply is not cut again here.
    const QJsonObject body {
        {u"urls"_s, QJsonArray::fromStringList(urls.mid(0, 10))},
        {u"text"_s,
            QJsonObject {
                {u"maxCharacters"_s, countArg(arguments, u"max_characters"_s).value_or(4000)}}},
    };
    auto request = postExa(u"/contents"_s, key, body, cancel);
    const JsonReply reply = co_await request;
    if (reply.error)
        co_return WebToolResult {{}, reply.error};
    if (const std::optional<QString> error = optText(reply.object, u"error"_s))
        co_return failed(u"Exa: "_s + *error);
    const auto results = JsonUtil::asObjectList(reply.object.value(u"results"_s));
    if (!results || results->isEmpty())
        co_return failed(u"Exa returned no contents."_s);

    QStringList blocks;
    // Pages are set apart by a head line instead of a number, and a page without text still gets
    // its block, so the model can tell that it was fetched.
    for (const QJsonObject &result : *results)
        blocks.append(u"=== "_s + text(result, u"title"_s, u"?"_s) + kDash + text(result, u"url"_s)
            + u" ===\n"_s + text(result, u"text"_s, u"(no text)"_s));
    co_return WebToolResult::success(blocks.join(u"\n\n"_s));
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
    // Drops the brackets: 42 is written as `[42]`, four bytes, of which the middle two are kept.
    // True and null come out as the words JSON uses for them.
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

QCoro::Task<WebToolResult> exaAnswerWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    // Page text is switched off because only the title and address of each citation are printed
    // below.
    const QJsonObject body {
        {u"query"_s, stringArgument(arguments, u"query"_s)},
        {u"text"_s, false},
    };
    auto request = postExa(u"/answer"_s, key, body, cancel);
    const JsonReply reply = co_await request;
    if (reply.error)
        co_return WebToolResult {{}, reply.error};
    const QJsonObject &json = reply.object;
    if (const std::optional<QString> error = optText(json, u"error"_s))
        co_return failed(u"Exa: "_s + *error);

    QString result = u"ANSWER: "_s;
    // The answer may be a text or structured JSON. A text goes in as it is, without JSON quotes or
    // escapes; anything else is spelled out by `rendered`.
    if (json.contains(u"answer"_s)) {
        const QJsonValue answer = json.value(u"answer"_s);
        result += answer.isString() ? answer.toString() : rendered(answer);
    }
    const auto citations = JsonUtil::asObjectList(json.value(u"citations"_s));
    // Sources are an addition: an answer without citations is still a success and just lacks this
    // section. At most eight are listed.
    if (citations && !citations->isEmpty()) {
        QStringList lines;
        for (const QJsonObject &citation : citations->mid(0, 8))
            lines.append(
                u"- "_s + text(citation, u"title"_s, u"?"_s) + kDash + text(citation, u"url"_s));
        result += u"\n\nSOURCES:\n"_s + lines.join(u'\n');
    }
    co_return WebToolResult::success(result);
}

// Firecrawl

QCoro::Task<WebToolResult> scrapeWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    const std::optional<QString> url = nonEmptyTextArg(arguments, u"url"_s);
    if (!url)
        co_return failed(u"firecrawl_scrape: 'url' is required."_s);
    // Markdown is always requested because the result is built from it; the link list comes on top
    // when asked for.
    QJsonArray formats {u"markdown"_s};
    if (switchArg(arguments, u"include_links"_s).value_or(false))
        formats.append(u"links"_s);
    const QJsonObject body {
        {u"url"_s, *url},
        {u"formats"_s, formats},
        {u"onlyMainContent"_s, switchArg(arguments, u"only_main_content"_s).value_or(true)},
        {u"timeout"_s, 45000},
    };
    auto request = postFirecrawl(u"/v2/scrape"_s, key, body, cancel);
    const JsonReply reply = co_await request;
    if (reply.error)
        co_return WebToolResult {{}, reply.error};
    // The page sits under `data`. When that is no object, the service's own error text is
    // reported, or "no data" if it gave none.
    const std::optional<QJsonObject> data = JsonUtil::asObject(reply.object.value(u"data"_s));
    if (!data)
        co_return failed(u"Firecrawl scrape: "_s + text(reply.object, u"error"_s, u"no data"_s));

    // Metadata is optional: without it the heading shows the requested address as title and 0 as
    // status.
    const QJsonObject metadata = objectOrEmpty(*data, u"metadata"_s);
    const qint64 status = JsonUtil::asInteger(metadata.value(u"statusCode"_s)).value_or(0);
    QString result = u"=== "_s + text(metadata, u"title"_s, *url) + u" (status "_s
        + QString::number(status) + u") ===\n"_s
        + TextUtil::graphemePrefix(text(*data, u"markdown"_s, u"(no content)"_s), kScrapeLength);
    // Links are printed when the reply has them, whatever was asked. They come after the cut page
    // text and do not count towards `kScrapeLength`.
    const auto links = JsonUtil::asStringList(data->value(u"links"_s));
    if (links && !links->isEmpty())
        result += u"\n\nLINKS ON PAGE (first 40):\n"_s + links->mid(0, kScrapeLinks).join(u'\n');
    co_return WebToolResult::success(result);
}

QCoro::Task<WebToolResult> firecrawlSearchWork(
    QJsonObject arguments, QString key, CancelToken cancel)
{
    // Used twice: it tells the service where to search, and it names the list to read from the
    // reply.
    const QString source = textArg(arguments, u"source"_s).value_or(u"web"_s);
    QJsonObject body {
        {u"query"_s, stringArgument(arguments, u"query"_s)},
        {u"limit"_s, countArg(arguments, u"num_results"_s).value_or(6)},
        {u"sources"_s, QJsonArray {source}},
    };
    if (const auto time = nonEmptyTextArg(arguments, u"time_filter"_s))
        body.insert(u"tbs"_s, u"qdr:"_s + *time);
    // Scraping is off by default, unlike the page text of the Exa search. When it is on, each
    // result can carry markdown, which becomes its CONTENT line.
    if (switchArg(arguments, u"scrape_content"_s).value_or(false))
        body.insert(u"scrapeOptions"_s,
            QJsonObject {{u"formats"_s, QJsonArray {u"markdown"_s}}, {u"onlyMainContent"_s, true}});
    auto request = postFirecrawl(u"/v2/search"_s, key, body, cancel);
    const JsonReply reply = co_await request;
    if (reply.error)
        co_return WebToolResult {{}, reply.error};
    const QJsonObject &json = reply.object;
    // Only an explicit false counts as failure. A reply without the `success` key gives an
    // undefined value, which does not equal false, and goes on to the results.
    if (json.value(u"success"_s) == QJsonValue(false))
        co_return failed(u"Firecrawl: "_s + text(json, u"error"_s, u"unknown error"_s));

    // The list named by the source, then the web list, or the data itself when it is a list.
    std::optional<QList<QJsonObject>> results;
    const QJsonValue data = json.value(u"data"_s);
    // With source "news" this reads `data.news`, then `data.web`. The second lookup happens only
    // if the first yields no list at all, not if it yields an empty one.
    if (data.isObject()) {
        results = JsonUtil::asObjectList(data.toObject().value(source));
        if (!results)
            results = JsonUtil::asObjectList(data.toObject().value(u"web"_s));
    } else {
        results = JsonUtil::asObjectList(data);
    }
    if (!results || results->isEmpty())
        co_return failed(u"Firecrawl returned no results."_s);

    QStringList entries;
    for (qsizetype i = 0; i < results->size(); ++i) {
        const QJsonObject &result = results->at(i);
        // The two names cover differently shaped results: `description` is preferred and `snippet`
        // stands in when it is missing.
        const QString summary
            = optText(result, u"description"_s).value_or(text(result, u"snippet"_s));
        QString entry = numbered(i) + text(result, u"title"_s, u"?"_s) + u"\n   "_s
            + text(result, u"url"_s) + u"\n   "_s + summary;
        if (const std::optional<QString> markdown = nonEmptyText(result, u"markdown"_s))
            entry += u"\n   CONTENT: "_s + TextUtil::graphemePrefix(*markdown, kEntryTextLength);
        entries.append(entry);
    }
    co_return WebToolResult::success(entries.join(u"\n\n"_s));
}

// The sections of a completed crawl: a head line, then each page's text while the budget lasts.
QString crawlText(const QList<QJsonObject> &pages, const QString &startURL)
{
    // The count is that of all pages received, not of those printed: 25 long pages give "Crawled
    // 25 pages" although the budget ends after the eighth.
    QStringList sections {
        u"Crawled "_s + QString::number(pages.size()) + u" pages from "_s + startURL + u':'};
    qsizetype budget = kCrawlBudget;
    for (const QJsonObject &page : pages) {
        const QJsonObject metadata = objectOrEmpty(page, u"metadata"_s);
        const std::optional<QString> source = optText(metadata, u"sourceURL"_s);
        // The title falls back to the page's address, then to "?", so a heading is never without a
        // name.
        const QString title = optText(metadata, u"title"_s).value_or(source.value_or(u"?"_s));
        // The smaller of the two limits applies, so the last page gets only what is left and the
        // total cannot pass `kCrawlBudget`. Headings are not counted.
        const QString taken = TextUtil::graphemePrefix(
            text(page, u"markdown"_s), std::min(budget, kCrawlPageBudget));
        // What was really taken is subtracted, not the page limit, so short pages leave room for
        // more pages after them.
        budget -= TextUtil::graphemeCount(taken);
        sections.append(
            u"=== "_s + title + kDash + source.value_or(QString()) + u" ===\n"_s + taken);
        // Tested after the page was added: the page that uses up the budget is still shown,
        // followed by the note that the text stops there.
        if (budget <= 0) {
            sections.append(u"\u2026 (content budget reached)"_s);
            break;
        }
    }
    return sections.join(u"\n\n"_s);
}

// Job ids go into the status address only when they look like one.
bool isJobID(const QString &id)
{
    // Full stops, slashes and question marks are outside the set, so an id such as "../x" is
    // refused and cannot turn the status address into another path. The pattern is compiled once
    // and reused.
    static const QRegularExpression pattern(u"^[A-Za-z0-9_-]{1,128}$"_s);
    return pattern.match(id).hasMatch();
}

// Starts a crawl job, then asks for its status until it is completed, failed, cancelled or out of
// requests. The sleeper is held by reference across each wait, so it has to outlive this
// coroutine.
QCoro::Task<WebToolResult> crawlWork(
    QJsonObject arguments, QString key, Sleeper &sleeper, CancelToken cancel)
{
    const std::optional<QString> url = nonEmptyTextArg(arguments, u"url"_s);
    if (!url)
        co_return failed(u"firecrawl_crawl: 'url' is required."_s);
    // The page limit is 8 by default and capped at 25: a call asking for 100 pages sends 25. The
    // cap is applied before sending because the number decides how much the service crawls.
    QJsonObject body {
        {u"url"_s, *url},
        {u"limit"_s,
            std::min<qint64>(countArg(arguments, u"max_pages"_s).value_or(8), kCrawlPageLimit)},
        {u"scrapeOptions"_s,
            QJsonObject {{u"formats"_s, QJsonArray {u"markdown"_s}}, {u"onlyMainContent"_s, true}}},
    };
    // Depth and paths are sent only when given, which leaves their defaults to the service.
    if (const auto depth = countArg(arguments, u"max_depth"_s))
        body.insert(u"maxDiscoveryDepth"_s, *depth);
    if (const auto paths = listArg(arguments, u"include_paths"_s))
        body.insert(u"includePaths"_s, QJsonArray::fromStringList(*paths));

    auto start = postFirecrawl(u"/v2/crawl"_s, key, body, cancel);
    const JsonReply started = co_await start;
    if (started.error)
        co_return WebToolResult {{}, started.error};
    // The reply to the start request carries only the job, not pages. Without an id there is
    // nothing to poll, so the service's error text is reported instead.
    const std::optional<QString> jobID = optText(started.object, u"id"_s);
    if (!jobID)
        co_return failed(u"Firecrawl crawl: "_s + text(started.object, u"error"_s, u"no job id"_s));
    if (!isJobID(*jobID))
        co_return failed(u"Firecrawl crawl: the service returned an invalid job id."_s);

    const QUrl statusURL = HostTable::url(
        u"firecrawl", u"/v2/crawl/"_s + QString::fromLatin1(QUrl::toPercentEncoding(*jobID)));
    // The pause comes before each request, the first included, since a job just started is
    // unlikely to be done.
    for (int request = 0;; ++request) {
        auto pause = sleeper.sleep(kCrawlPause, cancel);
        const bool waited = co_await pause;
        // Both are tested because the token may be cancelled just as the pause ends. The failure
        // uses the wording of a cancelled network request, so a cancel reads the same in either
        // phase.
        if (!waited || cancel.isCancelled())
            co_return failed(
                Http::transportErrorText(QNetworkReply::OperationCanceledError, statusURL));
        auto poll = getJSONAuthorized(statusURL, key, cancel);
        const JsonReply reply = co_await poll;
        // One failed status request ends the whole call; it is not retried on the next round.
        if (reply.error)
            co_return WebToolResult {{}, reply.error};
        const QString status = text(reply.object, u"status"_s);
        if (status == u"failed"_s)
            co_return failed(u"Firecrawl crawl failed."_s);
        // Any status other than "failed" and "completed", an absent one included, means the job is
        // still running and leads to another round.
        if (status == u"completed"_s) {
            const auto pages = JsonUtil::asObjectList(reply.object.value(u"data"_s));
            // Unlike a search without results, an empty crawl is a success: the job did finish,
            // and the model is told so.
            if (!pages || pages->isEmpty())
                co_return WebToolResult::success(u"Crawl completed but returned no pages."_s);
            co_return WebToolResult::success(crawlText(*pages, *url));
        }
        // Stands after the status checks, so a job that completes on the 60th request (index 59)
        // still delivers its pages. The message names the job id.
        if (request == kCrawlStatusRequests - 1)
            co_return failed(
                u"Firecrawl crawl timed out after 3 minutes (job "_s + *jobID + u")."_s);
    }
}

QCoro::Task<WebToolResult> mapWork(QJsonObject arguments, QString key, CancelToken cancel)
{
    const std::optional<QString> url = nonEmptyTextArg(arguments, u"url"_s);
    if (!url)
        co_return failed(u"firecrawl_map: 'url' is required."_s);
    // The limit is 100 by default and at most 500: an argument of 2000 sends 500.
    QJsonObject body {
        {u"url"_s, *url},
        {u"limit"_s, std::min<qint64>(countArg(arguments, u"limit"_s).value_or(100), kMapLimit)},
    };
    if (const auto search = nonEmptyTextArg(arguments, u"search"_s))
        body.insert(u"search"_s, *search);
    auto request = postFirecrawl(u"/v2/map"_s, key, body, cancel);
    const JsonReply reply = co_await request;
    if (reply.error)
        co_return WebToolResult {{}, reply.error};
    const QJsonObject &json = reply.object;
    if (json.value(u"success"_s) == QJsonValue(false))
        co_return failed(u"Firecrawl map: "_s + text(json, u"error"_s, u"unknown error"_s));

    QStringList lines;
    // The links may come as objects with an address and a title or as plain texts. Both become one
    // line per link, and any other shape leaves the list empty and fails below.
    const QJsonValue links = json.value(u"links"_s);
    if (const auto objects = JsonUtil::asObjectList(links)) {
        for (const QJsonObject &link : *objects) {
            QString line = text(link, u"url"_s);
            // A link without a title is its address alone, with no dangling dash.
            if (const std::optional<QString> title = nonEmptyText(link, u"title"_s))
                line += kDash + *title;
            lines.append(line);
        }
    } else if (const auto texts = JsonUtil::asStringList(links)) {
        lines = *texts;
    }
    if (lines.isEmpty())
        co_return failed(u"Firecrawl map returned no links."_s);
    // The count is taken from the printed lines, so it always agrees with the list below it.
    co_return WebToolResult::success(u"Site map of "_s + *url + u" ("_s
        + QString::number(lines.size()) + u" URLs):\n"_s + lines.join(u'\n'));
}

} // namespace

// Not a coroutine itself: it hands back the task of `withKey`, which holds its own copies of the
// arguments and does not use this object. The other agent functions do the same, except the crawl.
QCoro::Task<WebToolResult> WebToolsService::serpAgentSearch(
    QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::serpapi, arguments, cancel, &serpWork);
}

QCoro::Task<WebToolResult> WebToolsService::exaAgentSearch(
    QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::exa, arguments, cancel, &exaSearchWork);
}

QCoro::Task<WebToolResult> WebToolsService::exaContents(QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::exa, arguments, cancel, &exaContentsWork);
}

QCoro::Task<WebToolResult> WebToolsService::exaAnswer(QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::exa, arguments, cancel, &exaAnswerWork);
}

QCoro::Task<WebToolResult> WebToolsService::firecrawlAgentScrape(
    QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::firecrawl, arguments, cancel, &scrapeWork);
}

QCoro::Task<WebToolResult> WebToolsService::firecrawlAgentSearch(
    QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::firecrawl, arguments, cancel, &firecrawlSearchWork);
}

QCoro::Task<WebToolResult> WebToolsService::firecrawlMap(QJsonObject arguments, CancelToken cancel)
{
    return withKey(WebToolKind::firecrawl, arguments, cancel, &mapWork);
}

// Repeats the steps of `withKey` because `crawlWork` also needs the sleeper and so does not fit
// `KeyedWork`. A change to the key handling there belongs here too.
QCoro::Task<WebToolResult> WebToolsService::firecrawlCrawl(
    QJsonObject arguments, CancelToken cancel)
{
    const std::optional<QString> key = apiKey(WebToolKind::firecrawl);
    if (!key)
        co_return failed(keyMissing(WebToolKind::firecrawl));
    // The sleeper outlives the service (it is the system's or the test's own).
    auto work = crawlWork(arguments, *key, m_sleeper, cancel);
    const WebToolResult result = co_await work;
    // Nothing of this object is used after the wait: the key is a local copy and `withoutKey` is
    // static.
    co_return withoutKey(result, *key);
}
