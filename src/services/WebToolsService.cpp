/*
 * Runs a web query against SerpAPI, Exa or Firecrawl and turns the JSON reply into one readable
 * text, or an error message. Control starts in run, which reads the stored key, awaits the
 * coroutine of the chosen service and strips the key from whatever comes back. Each service
 * coroutine builds its request from the user's settings, sends it through getJSON or postJSON, and
 * formats the object that parse hands back. Errors travel as values in JsonReply and
 * WebToolResult, so every step checks for one before it reads the reply. Separately, a map of
 * which services have a key is kept for hasKey and refreshed from KeyStore.
 */
#include "services/WebToolsService.h"

#include "core/HostTable.h"
#include "core/JsonUtil.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "core/UserDefaults.h"
#include "services/KeyStore.h"
#include "services/WebReplyFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

using namespace Qt::StringLiterals;
using namespace WebReplyFields;

namespace {

// Qt's transfer timeout restarts whenever bytes arrive, so these limit a stalled transfer, not the
// total duration.
constexpr int kGetTimeoutMs = 45'000;
constexpr int kPostTimeoutMs = 60'000;
// Characters of page text an Exa or Firecrawl entry shows, and of a scraped page.
constexpr qsizetype kExcerptLength = 1200;
// Larger than the excerpt length because a scrape returns a single page, while a search joins up
// to ten entries.
constexpr qsizetype kScrapeLength = 6000;

WebToolResult failed(const QString &message)
{
    return WebToolResult::failure(message);
}

// Passes an existing error on unchanged, with an empty text, so a message made in parse reaches
// the caller as it was.
WebToolResult failed(const WebToolError &error)
{
    return {{}, error};
}

// The start of a body that is no JSON object, as the error shows it.
QString excerpt(const QByteArray &body)
{
    // The cut at 200 counts bytes. With Stateless, a UTF-8 sequence left incomplete at the end
    // counts as a decoding error instead of being held for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens when the result is converted to QString, so this line must come before
    // hasError is asked.
    const QString text = decoder(body.left(200));
    return decoder.hasError() ? u"unreadable response"_s : text;
}

// Cuts by grapheme rather than with QString::left, which counts UTF-16 units and could split an
// emoji or a combined letter.
QString firstCharacters(const QString &text, qsizetype count)
{
    return TextUtil::graphemePrefix(text, count);
}

// "<n>. **<title>**", numbered from 1.
QString entryHead(qsizetype index, const QJsonObject &result)
{
    return QString::number(index + 1) + u". **"_s + text(result, u"title"_s, u"Untitled"_s)
        + u"**"_s;
}

// Decides whether the Exa and Firecrawl searches also ask for page text; their result entries then
// gain an excerpt.
bool fetchPageContent()
{
    return UserDefaults::standard().boolValue(SettingsKeys::webToolFetchContent);
}

// The stored search type goes into the request body, so a value outside this list, an empty one
// included, is replaced by "auto".
QString exaType()
{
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
    // Fills the key map at once, so hasKey can answer from memory without reading KeyStore.
    refreshKeyStatus();
}

// Answers from the map, not from KeyStore. A kind that was never recorded, such as off, reads as
// having no key.
bool WebToolsService::hasKey(WebToolKind kind) const
{
    return m_keyConfigured.value(rawValue(kind), false);
}

// Reads KeyStore on each call, so run works with the key stored at that moment rather than with
// the cached status.
std::optional<QString> WebToolsService::apiKey(WebToolKind kind)
{
    if (kind == WebToolKind::off)
        return std::nullopt;
    return KeyStore::key(KeyStore::webToolKeyID(rawValue(kind)));
}

void WebToolsService::refreshKeyStatus()
{
    for (WebToolKind kind : tools())
        setKeyStatus(kind, apiKey(kind).has_value());
}

KeyResult WebToolsService::saveAPIKey(const QString &key, WebToolKind kind)
{
    if (kind == WebToolKind::off)
        return KeyResult::success();
    const KeyResult result = KeyStore::setKey(key, KeyStore::webToolKeyID(rawValue(kind)));
    // Reads the store back instead of relying on the result, so after a failed write the status
    // still matches what is really stored.
    setKeyStatus(kind, apiKey(kind).has_value());
    return result;
}

// The map is keyed by the kind's raw value. The first record of a kind is stored and signalled
// even when it is false; after that, only a change emits the signal.
void WebToolsService::setKeyStatus(WebToolKind kind, bool configured)
{
    const QString raw = rawValue(kind);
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

// Accepts 1 to 10 and uses 5 for anything else: a stored 0 or 25 both give 5, they are not clamped
// to the nearest limit.
int WebToolsService::resultCount()
{
    const int stored = UserDefaults::standard().intValue(SettingsKeys::webToolResultCount);
    return stored >= 1 && stored <= 10 ? stored : 5;
}

// SerpAPI takes the key in the address and a service may echo it in an error, so both the text and
// the error message are cleared of it.
WebToolResult WebToolsService::withoutKey(WebToolResult result, const QString &key)
{
    result.text = withoutSecret(result.text, key);
    if (result.error)
        result.error->message = withoutSecret(result.error->message, key);
    return result;
}

// The coroutine parameters are taken by value because they must stay valid across each co_await,
// after the caller's own arguments may be gone. With off the result is an empty success, and a
// missing key fails before the searching state changes or anything is sent.
QCoro::Task<WebToolResult> WebToolsService::run(WebToolKind kind, QString query, CancelToken cancel)
{
    if (kind == WebToolKind::off)
        co_return WebToolResult::success({});
    const std::optional<QString> key = apiKey(kind);
    if (!key)
        co_return failed(u"No API key configured for "_s + displayName(kind) + u'.');

    // The service can be destroyed while a request is awaited. The guarded pointer turns null
    // then, and the searching state is left alone below.
    QPointer<WebToolsService> self(this);
    setIsSearching(true);
    WebToolResult result;
    if (kind == WebToolKind::serpapi) {
        auto search = serpSearch(query, *key, cancel);
        result = co_await search;
    } else if (kind == WebToolKind::exa) {
        auto search = exaSearch(query, *key, cancel);
        result = co_await search;
    } else {
        // For Firecrawl the query decides the operation: one http or https address without a
        // space, after trimming, is scraped; everything else is searched. An address followed by a
        // question holds a space, so it goes to the search. The scheme check is case-sensitive.
        const QString trimmed = TextUtil::trimWhitespaceAndNewlines(query);
        const bool isAddress = !trimmed.contains(u' ')
            && (trimmed.startsWith(u"http://"_s) || trimmed.startsWith(u"https://"_s));
        if (isAddress) {
            auto scrape = firecrawlScrape(trimmed, *key, cancel);
            result = co_await scrape;
        } else {
            auto search = firecrawlSearch(query, *key, cancel);
            result = co_await search;
        }
    }
    if (self)
        self->setIsSearching(false);
    co_return withoutKey(result, *key);
}

// The SerpAPI path; the key is already part of the address, so no header is added.
QCoro::Task<WebToolsService::JsonReply> WebToolsService::getJSON(QUrl url, CancelToken cancel)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kGetTimeoutMs);
    auto fetch = Http::fetch(request, "GET", {}, cancel);
    const Http::Response response = co_await fetch;
    co_return parse(response);
}

QCoro::Task<WebToolsService::JsonReply> WebToolsService::postJSON(
    QUrl url, Headers headers, QJsonObject body, CancelToken cancel)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kPostTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    // Set after Content-Type, so a header of the same name from the caller would replace it.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    auto fetch
        = Http::fetch(request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact), cancel);
    const Http::Response response = co_await fetch;
    co_return parse(response);
}

// Reduces a response to either an object or an error, never both. The order matters: a transport
// error comes first because the body means nothing then, and the body is parsed before the status
// is judged so that a service's own message can be shown.
WebToolsService::JsonReply WebToolsService::parse(const Http::Response &response)
{
    if (response.transportError)
        return {{}, WebToolError {*response.transportError}};
    // A body that is no JSON object is an error whatever the status: a 502 with an HTML page
    // becomes "HTTP 502: " and the start of that page.
    const std::optional<QJsonObject> object = JsonUtil::parseObject(response.body);
    if (!object)
        return {
            {}, WebToolError {u"HTTP %1: %2"_s.arg(response.status).arg(excerpt(response.body))}};
    if (response.status >= 400) {
        // Services place their message differently, so three spots are tried: "error" as a text,
        // "message" inside an "error" object, then a top-level "message". A 401 whose body has
        // none of them reads "HTTP 401".
        std::optional<QString> message = optText(*object, u"error"_s);
        if (!message)
            message = optText(objectOrEmpty(*object, u"error"_s), u"message"_s);
        if (!message)
            message = optText(*object, u"message"_s);
        return {{}, WebToolError {message.value_or(u"HTTP %1"_s.arg(response.status))}};
    }
    return {*object, std::nullopt};
}

QCoro::Task<WebToolResult> WebToolsService::serpSearch(
    QString query, QString key, CancelToken cancel)
{
    const UserDefaults &defaults = UserDefaults::standard();
    QList<std::pair<QString, QString>> items {
        {u"engine"_s, defaults.stringValue(SettingsKeys::webToolSerpEngine)},
        {u"q"_s, query},
        {u"num"_s, QString::number(resultCount())},
        {u"api_key"_s, key},
    };
    // Empty settings are left out of the request, so the service applies its own defaults instead
    // of receiving blank parameters.
    const QString time = defaults.stringValue(SettingsKeys::webToolSerpTime);
    if (!time.isEmpty())
        items.append({u"tbs"_s, time});
    if (defaults.boolValue(SettingsKeys::webToolSerpSafe))
        items.append({u"safe"_s, u"active"_s});
    const QString country = defaults.stringValue(SettingsKeys::webToolSerpGL);
    if (!country.isEmpty())
        items.append({u"gl"_s, country});
    const QString language = defaults.stringValue(SettingsKeys::webToolSerpHL);
    if (!language.isEmpty())
        items.append({u"hl"_s, language});

    auto request
        = getJSON(Http::withQuery(HostTable::url(u"serpapi", u"/search.json"_s), items), cancel);
    const JsonReply reply = co_await request;
    if (reply.error)
        co_return failed(*reply.error);
    const QJsonObject &json = reply.object;
    // An error text can also come with a status below 400, which parse lets through, so it is
    // checked here as well.
    if (const std::optional<QString> error = optText(json, u"error"_s))
        co_return failed(u"SerpAPI: "_s + *error);

    const int count = resultCount();
    // Blocks are gathered in reading order: direct answers first, then organic results, news and
    // related questions. Each is optional, and an answer box alone is enough for a successful
    // result.
    QStringList entries;
    if (const std::optional<QString> answer = serpAnswerBox(json))
        entries.append(u"**Answer box:** "_s + *answer);
    if (const std::optional<QString> graph = serpKnowledgeGraph(json))
        entries.append(u"**Knowledge graph:** "_s + *graph);
    if (const auto organic = JsonUtil::asObjectList(json.value(u"organic_results"_s))) {
        // The service may send more or fewer results than asked for, so the smaller number counts:
        // a limit of 5 with 3 results shows 3.
        for (qsizetype i = 0; i < std::min<qsizetype>(count, organic->size()); ++i) {
            const QJsonObject &result = organic->at(i);
            QString entry = entryHead(i, result);
            if (const std::optional<QString> date = optText(result, u"date"_s))
                entry += u" ("_s + *date + u')';
            entry += u"\n   "_s + text(result, u"link"_s) + u"\n   "_s + text(result, u"snippet"_s);
            entries.append(entry);
        }
    }
    // Numbering starts again at 1 here, so a reply with both lists has two entries numbered 1.
    if (const auto news = JsonUtil::asObjectList(json.value(u"news_results"_s))) {
        for (qsizetype i = 0; i < std::min<qsizetype>(count, news->size()); ++i) {
            const QJsonObject &result = news->at(i);
            entries.append(entryHead(i, result) + u" \u2014 "_s + text(result, u"source"_s)
                + u" ("_s + text(result, u"date"_s) + u")\n   "_s + text(result, u"link"_s)
                + u"\n   "_s + text(result, u"snippet"_s));
        }
    }
    // Looks at the first three questions only and does not replace one without a text. The list
    // can therefore be present but empty, which the second check catches to avoid a bare heading.
    const std::optional<QStringList> questions = serpRelatedQuestions(json, 3);
    if (questions && !questions->isEmpty())
        entries.append(u"**People also ask:** "_s + questions->join(u" \u00b7 "_s));
    if (entries.isEmpty())
        co_return failed(u"SerpAPI returned no results."_s);
    co_return WebToolResult::success(u"Source: "_s
        + UserDefaults::standard().stringValue(SettingsKeys::webToolSerpEngine)
        + u" via SerpAPI \u2014 query: "_s + query + u"\n\n"_s + entries.join(u"\n\n"_s));
}

QCoro::Task<WebToolResult> WebToolsService::exaSearch(
    QString query, QString key, CancelToken cancel)
{
    QJsonObject body {
        {u"query"_s, query},
        {u"type"_s, exaType()},
        {u"numResults"_s, resultCount()},
    };
    // Page text is requested only when the setting is on. The 1500 characters asked for exceed the
    // 1200 shown, so the final cut is made here, on a whole character.
    if (fetchPageContent())
        body.insert(
            u"contents"_s, QJsonObject {{u"text"_s, QJsonObject {{u"maxCharacters"_s, 1500}}}});
    auto request = postJSON(
        HostTable::url(u"exa", u"/search"_s), {{"x-api-key", key.toUtf8()}}, body, cancel);
    const JsonReply reply = co_await request;
    if (reply.error)
        co_return failed(*reply.error);
    if (const std::optional<QString> error = optText(reply.object, u"error"_s))
        co_return failed(u"Exa: "_s + *error);
    // A missing list, a value that is no list and an empty list all end in the same message.
    const auto results = JsonUtil::asObjectList(reply.object.value(u"results"_s));
    if (!results || results->isEmpty())
        co_return failed(u"Exa returned no results."_s);

    QStringList entries;
    const qsizetype shown = std::min<qsizetype>(resultCount(), results->size());
    for (qsizetype i = 0; i < shown; ++i) {
        const QJsonObject &result = results->at(i);
        QString entry = entryHead(i, result);
        // The first ten characters of an ISO timestamp are its year, month and day; the time of
        // day is dropped.
        if (const std::optional<QString> date = optText(result, u"publishedDate"_s))
            entry += u" ("_s + firstCharacters(*date, 10) + u')';
        entry += u"\n   "_s + text(result, u"url"_s);
        // Without requested contents there is no page text, and an empty one is skipped too, so
        // the entry ends at its address without a blank line.
        if (const std::optional<QString> page = nonEmptyText(result, u"text"_s))
            entry += u"\n   "_s + firstCharacters(*page, kExcerptLength);
        entries.append(entry);
    }
    co_return WebToolResult::success(u"Source: Exa neural search \u2014 query: "_s + query
        + u"\n\n"_s + entries.join(u"\n\n"_s));
}

QCoro::Task<WebToolResult> WebToolsService::firecrawlScrape(
    QString url, QString key, CancelToken cancel)
{
    // The service's own limit of 45000 ms is shorter than the 60000 ms of kPostTimeoutMs, which
    // leaves it time to report a timeout before the client gives up.
    const QJsonObject body {
        {u"url"_s, url},
        {u"formats"_s, QJsonArray {u"markdown"_s}},
        {u"onlyMainContent"_s, true},
        {u"timeout"_s, 45000},
    };
    auto request = postJSON(HostTable::url(u"firecrawl", u"/v2/scrape"_s),
        {{"Authorization", "Bearer " + key.toUtf8()}}, body, cancel);
    const JsonReply reply = co_await request;
    if (reply.error)
        co_return failed(*reply.error);
    // A missing "data" or "metadata" reads as an empty object, so the lookups below need no checks
    // of their own: the title falls back to the address, and missing markdown leads to the failure
    // at the end.
    const QJsonObject data = objectOrEmpty(reply.object, u"data"_s);
    if (const std::optional<QString> markdown = nonEmptyText(data, u"markdown"_s)) {
        const QString title = text(objectOrEmpty(data, u"metadata"_s), u"title"_s, url);
        co_return WebToolResult::success(u"Source: "_s + title + u" \u2014 "_s + url
            + u" (scraped via Firecrawl)\n\n"_s + firstCharacters(*markdown, kScrapeLength));
    }
    // Reached when the reply has no usable markdown, even if the request itself succeeded. The
    // service's error text is shown if there is one, otherwise "no content".
    co_return failed(u"Firecrawl scrape: "_s + text(reply.object, u"error"_s, u"no content"_s));
}

QCoro::Task<WebToolResult> WebToolsService::firecrawlSearch(
    QString query, QString key, CancelToken cancel)
{
    QJsonObject body {
        {u"query"_s, query},
        {u"limit"_s, resultCount()},
        {u"sources"_s, QJsonArray {u"web"_s}},
    };
    // The time filter is the same setting the SerpAPI search uses, sent under the same "tbs" name.
    const QString time = UserDefaults::standard().stringValue(SettingsKeys::webToolSerpTime);
    if (!time.isEmpty())
        body.insert(u"tbs"_s, time);
    if (fetchPageContent())
        body.insert(u"scrapeOptions"_s,
            QJsonObject {{u"formats"_s, QJsonArray {u"markdown"_s}}, {u"onlyMainContent"_s, true}});
    auto request = postJSON(HostTable::url(u"firecrawl", u"/v2/search"_s),
        {{"Authorization", "Bearer " + key.toUtf8()}}, body, cancel);
    const JsonReply reply = co_await request;
    if (reply.error)
        co_return failed(*reply.error);
    const QJsonObject &json = reply.object;
    // Only an explicit false fails here; a reply without "success" goes on and is judged by its
    // results.
    if (json.value(u"success"_s) == QJsonValue(false))
        co_return failed(u"Firecrawl: "_s + text(json, u"error"_s, u"unknown error"_s));

    // Two reply shapes are accepted: an object with the results under "web", or the list directly
    // in "data".
    const QJsonValue data = json.value(u"data"_s);
    std::optional<QList<QJsonObject>> results;
    if (data.isObject())
        results = JsonUtil::asObjectList(data.toObject().value(u"web"_s));
    else
        results = JsonUtil::asObjectList(data);
    if (!results || results->isEmpty())
        co_return failed(u"Firecrawl returned no results."_s);

    QStringList entries;
    const qsizetype shown = std::min<qsizetype>(resultCount(), results->size());
    for (qsizetype i = 0; i < shown; ++i) {
        const QJsonObject &result = results->at(i);
        QString entry = entryHead(i, result) + u"\n   "_s + text(result, u"url"_s) + u"\n   "_s
            + text(result, u"description"_s);
        // The markdown comes in addition to the description and appears only when the service
        // returned some, which is what scrapeOptions asks for.
        if (const std::optional<QString> markdown = nonEmptyText(result, u"markdown"_s))
            entry += u"\n   Content excerpt: "_s + firstCharacters(*markdown, kExcerptLength);
        entries.append(entry);
    }
    co_return WebToolResult::success(u"Source: Firecrawl web search \u2014 query: "_s + query
        + u"\n\n"_s + entries.join(u"\n\n"_s));
}
