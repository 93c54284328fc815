// The composer's plain web search: requests, result texts, errors and the key status.

#include "WebFixture.h"

#include "services/web/WebJson.h"

#include <QSignalSpy>

namespace {

using namespace webtest;

// Runs the web search service against a local test server and compares whole requests and whole
// result texts. A typical test stores a key, queues a reply, searches, and then looks at the
// result and at the last request the server saw. The reply has to be queued before the search
// starts, since the search is waited for until it ends. Settings and keys are shared state: what
// one case sets is still there for the next case of the same test, so loops over cases depend on
// their order. Tables hold the SerpAPI cases and local arrays the others, while the reply check
// and the key status are tested directly.
const QString kDash = u" \u2014 "_s;

class WebSearch : public WebTest {
protected:
    // Starts the task and waits for it in one step, so callers see a finished result. Tests that
    // look at the service during a request call run() themselves and keep the task.
    Result<QString> search(WebToolKind kind, const QString &query)
    {
        return result(service.run(kind, query));
    }

    // GoogleTest builds a new fixture object for each test, so the searching flag and the
    // remembered key status start afresh every time.
    WebToolsService service {sleeper};
};

TEST_F(WebSearch, OffAnswersEmptyAndAMissingKeyFailsBeforeSearching)
{
    // The spy exists before the first call, so even a brief switch to searching and back would be
    // counted. The zero at the end covers all four searches.
    QSignalSpy searching(&service, &WebToolsService::isSearchingChanged);
    EXPECT_EQ(search(WebToolKind::off, u"q"_s), text(u""_s));
    EXPECT_EQ(reading(search(WebToolKind::serpapi, u"q"_s)),
        reading(error(u"No API key configured for SerpAPI (Google)."_s)));
    EXPECT_EQ(reading(search(WebToolKind::exa, u"q"_s)),
        reading(error(u"No API key configured for Exa (neural)."_s)));
    EXPECT_EQ(reading(search(WebToolKind::firecrawl, u"q"_s)),
        reading(error(u"No API key configured for Firecrawl."_s)));
    EXPECT_EQ(searching.count(), 0);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(WebSearch, IsSearchingOnlyWhileTheRequestRuns)
{
    storeKey(WebToolKind::exa, u"sk-exa"_s);
    // The delay keeps the reply back long enough for the flag to be seen while it is set. Without
    // it the request could be over before the check.
    server.enqueue(reply(R"({"results":[{"title":"T","url":"u"}]})").delayFirst(200));
    auto task = service.run(WebToolKind::exa, u"q"_s);
    // Waiting until the server has the request makes the next check independent of how fast the
    // task starts.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(service.isSearching());
    EXPECT_FALSE(result(std::move(task)).error);
    EXPECT_FALSE(service.isSearching());

    // The flag must also fall when a search fails, here with status 429, or the composer would
    // look busy for good.
    server.enqueue(reply(R"({"error":"quota"})", 429));
    EXPECT_EQ(reading(search(WebToolKind::exa, u"q"_s)), reading(error(u"quota"_s)));
    EXPECT_FALSE(service.isSearching());
}

// SerpAPI: the query items in order, as the server decodes them.
struct SerpRequestCase {
    const char *name;
    // Applied in list order before the search. An empty list leaves the defaults in force.
    QList<std::pair<SettingKey, QJsonValue>> settings;
    QString query;
    // A list of pairs rather than a map, so the comparison covers the order of the items and would
    // notice a repeated one.
    QList<std::pair<QString, QString>> items;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the struct. A failing case is then printed by name instead of as raw bytes.
void PrintTo(const SerpRequestCase &c, std::ostream *os)
{
    *os << c.name;
}

// The first four items are sent in every case. The time range, safe search, country and language
// follow the key, and each is left out when it is not set. Safe search needs a real Boolean: the
// stored text "true" adds no item.
const SerpRequestCase kSerpRequests[] = {
    {"defaults", {}, u"c++ & co = fun?"_s,
        {{u"engine"_s, u"google"_s}, {u"q"_s, u"c++ & co = fun?"_s}, {u"num"_s, u"5"_s},
            {u"api_key"_s, u"sk-serp"_s}}},
    {"every setting",
        {{SettingsKeys::webToolSerpEngine, u"bing"_s}, {SettingsKeys::webToolSerpTime, u"qdr:w"_s},
            {SettingsKeys::webToolSerpSafe, true}, {SettingsKeys::webToolSerpGL, u"de"_s},
            {SettingsKeys::webToolSerpHL, u"fr"_s}, {SettingsKeys::webToolResultCount, 3}},
        u"caf\u00e9"_s,
        {{u"engine"_s, u"bing"_s}, {u"q"_s, u"caf\u00e9"_s}, {u"num"_s, u"3"_s},
            {u"api_key"_s, u"sk-serp"_s}, {u"tbs"_s, u"qdr:w"_s}, {u"safe"_s, u"active"_s},
            {u"gl"_s, u"de"_s}, {u"hl"_s, u"fr"_s}}},
    {"safe search stored as a text is off", {{SettingsKeys::webToolSerpSafe, u"true"_s}}, u"q"_s,
        {{u"engine"_s, u"google"_s}, {u"q"_s, u"q"_s}, {u"num"_s, u"5"_s},
            {u"api_key"_s, u"sk-serp"_s}}},
};

// The shared fixture is not parameterised itself, so the parameter interface is mixed in here.
// This keeps one fixture for plain and parameterised tests.
class SerpRequest : public WebSearch, public ::testing::WithParamInterface<SerpRequestCase> { };

TEST_P(SerpRequest, SendsTheItemsInOrder)
{
    const SerpRequestCase &c = GetParam();
    for (const auto &[key, value] : c.settings)
        set(key, value);
    storeKey(WebToolKind::serpapi, u"sk-serp"_s);
    // The reply needs something to show, because a reply without usable content ends in the "no
    // results" error and the check below would fail.
    server.enqueue(reply(R"({"answer_box":{"answer":"a"}})"));
    EXPECT_FALSE(search(WebToolKind::serpapi, c.query).error);
    const Request request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, u"/search.json"_s);
    EXPECT_EQ(formItems(request), c.items);
}

INSTANTIATE_TEST_SUITE_P(Web, SerpRequest, ::testing::ValuesIn(kSerpRequests));

TEST_F(WebSearch, PlusInAQueryReachesTheServiceAsPlus)
{
    storeKey(WebToolKind::serpapi, u"sk-serp"_s);
    server.enqueue(reply(R"({"answer_box":{"answer":"a"}})"));
    (void)search(WebToolKind::serpapi, u"1+1"_s);
    // The raw target is checked because form decoding commonly turns a bare plus into a space,
    // which would make the query "1 1". The closing ampersand shows that the value ends there and
    // the next item follows.
    EXPECT_TRUE(server.lastRequest().target.contains("q=1%2B1&"))
        << server.lastRequest().target.toStdString();
}

// SerpAPI replies, with the default result count of 5 unless the case sets one.
struct SerpReplyCase {
    const char *name;
    const char *reply;
    // Holds either the full text or an error, so one table covers both outcomes.
    Result<QString> expected;
};

void PrintTo(const SerpReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

// The engine is fixed to google because no reply case changes that setting. The head ends with a
// blank line, so the first block can follow directly.
QString serpHead(const QString &query = u"q"_s)
{
    return u"Source: google via SerpAPI"_s + kDash + u"query: "_s + query + u"\n\n"_s;
}

// Blocks come in a fixed order whatever their order in the JSON: answer box, knowledge graph,
// organic, news, related questions, with a blank line between them. An answer that is no text is
// passed over, so 42 gives way to "R", and result beats snippet. A missing link or snippet still
// leaves its indented line. Entries without a question use up one of the three places: a, {"x":1}
// and b are looked at, so c is not shown.
const SerpReplyCase kSerpReplies[] = {
    {"answer box with only a snippet", R"({"answer_box":{"snippet":"Snip"}})",
        text(serpHead() + u"**Answer box:** Snip"_s)},
    {"answer box answer that is a number",
        R"({"answer_box":{"answer":42,"result":"R","snippet":"S"}})",
        text(serpHead() + u"**Answer box:** R"_s)},
    {"answer box without a text adds nothing", R"({"answer_box":{"answer":1}})",
        error(u"SerpAPI returned no results."_s)},
    {"knowledge graph without description", R"({"knowledge_graph":{"title":"Qt"}})",
        text(serpHead() + u"**Knowledge graph:** Qt"_s + kDash)},
    {"organic with and without date and title",
        R"({"organic_results":[{"title":"A","link":"l","snippet":"s","date":"May 1"},{"link":"l2"}]})",
        text(serpHead() + u"1. **A** (May 1)\n   l\n   s\n\n2. **Untitled**\n   l2\n   "_s)},
    {"news without a date keeps the parentheses",
        R"({"news_results":[{"title":"N","source":"S","link":"l","snippet":"x"}]})",
        text(serpHead() + u"1. **N**"_s + kDash + u"S ()\n   l\n   x"_s)},
    {"related questions only, first three looked at",
        R"({"related_questions":[{"question":"a"},{"x":1},{"question":"b"},{"question":"c"}]})",
        text(serpHead() + u"**People also ask:** a \u00b7 b"_s)},
    {"related questions without a question", R"({"related_questions":[{"x":1}]})",
        error(u"SerpAPI returned no results."_s)},
    {"every kind in order",
        R"({"related_questions":[{"question":"why"}],"news_results":[{"title":"N"}],
         "organic_results":[{"title":"O"}],"knowledge_graph":{"title":"K","description":"d"},
         "answer_box":{"result":"R"}})",
        text(serpHead() + u"**Answer box:** R\n\n**Knowledge graph:** K"_s + kDash
            + u"d\n\n1. **O**\n   \n   \n\n1. **N**"_s + kDash
            + u" ()\n   \n   \n\n**People also ask:** why"_s)},
    {"a list holding a non-object is no list", R"({"organic_results":[{"title":"A"},3]})",
        error(u"SerpAPI returned no results."_s)},
    {"error text wins over results",
        R"({"error":"Invalid API key.","organic_results":[{"title":"A"}]})",
        error(u"SerpAPI: Invalid API key."_s)},
    {"an error that is no text is ignored", R"({"error":{"x":1},"answer_box":{"answer":"a"}})",
        text(serpHead() + u"**Answer box:** a"_s)},
};

class SerpReply : public WebSearch, public ::testing::WithParamInterface<SerpReplyCase> { };

TEST_P(SerpReply, Formats)
{
    storeKey(WebToolKind::serpapi, u"sk-serp"_s);
    server.enqueue(reply(GetParam().reply));
    EXPECT_EQ(reading(search(WebToolKind::serpapi, u"q"_s)), reading(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Web, SerpReply, ::testing::ValuesIn(kSerpReplies));

// The result count: asked for and shown, with out-of-range values meaning 5.
TEST_F(WebSearch, ResultCountOutsideOneToTenMeansFive)
{
    // Values outside the range are not clamped: 11 gives 5, not 10. A fraction loses its decimals,
    // so 7.9 becomes 7, while a number stored as text counts as no number and gives 5.
    const struct {
        const char *name;
        // No value means the setting is removed, which is different from storing a zero.
        std::optional<QJsonValue> stored;
        int count;
    } cases[] = {
        {"missing", std::nullopt, 5},
        {"zero", 0, 5},
        {"eleven", 11, 5},
        {"one", 1, 1},
        {"ten", 10, 10},
        {"a text", u"7"_s, 5},
        {"a fraction", 7.9, 7},
        {"negative", -3, 5},
    };
    storeKey(WebToolKind::serpapi, u"sk-serp"_s);
    QJsonArray many;
    // Twelve entries are more than the largest count of 10, so the setting and not the supply
    // limits what is shown.
    for (int i = 0; i < 12; ++i)
        many.append(QJsonObject {{u"title"_s, u"T%1"_s.arg(i)}});
    const QJsonObject body {{u"organic_results"_s, many}, {u"news_results"_s, many}};
    for (const auto &c : cases) {
        // Each pass has to write or remove the setting, because the value of the previous pass is
        // otherwise still stored.
        if (c.stored)
            set(SettingsKeys::webToolResultCount, *c.stored);
        else
            UserDefaults::standard().remove(SettingsKeys::webToolResultCount.name);
        server.enqueue(Response::json(body));
        const Result<QString> got = search(WebToolKind::serpapi, u"q"_s);
        EXPECT_TRUE(formItems(server.lastRequest()).contains({u"num"_s, QString::number(c.count)}))
            << c.name;
        // Organic and news each show `count` entries numbered from 1.
        EXPECT_EQ(got.value().count(u"\n\n1. **"_s), 2) << c.name;
        // Both lists use the same titles, so a count of 7 must give 14 entries. The next check
        // makes sure that number 8 does not appear in either list.
        EXPECT_EQ(got.value().count(u". **T"_s), 2 * c.count) << c.name;
        EXPECT_FALSE(got.value().contains(u"%1. **"_s.arg(c.count + 1))) << c.name;
    }
}

// Exa: request body by settings, then the result texts.
TEST_F(WebSearch, ExaRequestFollowsTheSettings)
{
    // An unknown search type falls back to auto. The page text switch turns the contents off only
    // with a Boolean false, so the stored text "no" leaves them on.
    const struct {
        const char *name;
        QList<std::pair<SettingKey, QJsonValue>> settings;
        const char *body;
    } cases[] = {
        {"defaults", {},
            R"({"query":"a+b","type":"auto","numResults":5,"contents":{"text":{"maxCharacters":1500}}})"},
        {"unknown type means auto, no page text",
            {{SettingsKeys::webToolExaType, u"neural"_s},
                {SettingsKeys::webToolFetchContent, false}},
            R"({"query":"a+b","type":"auto","numResults":5})"},
        {"deep reasoning kept, page text switch not a Boolean",
            {{SettingsKeys::webToolExaType, u"deep-reasoning"_s},
                {SettingsKeys::webToolFetchContent, u"no"_s},
                {SettingsKeys::webToolResultCount, 2}},
            R"({"query":"a+b","type":"deep-reasoning","numResults":2,"contents":{"text":{"maxCharacters":1500}}})"},
    };
    storeKey(WebToolKind::exa, u"sk-exa"_s);
    for (const auto &c : cases) {
        // Settings add up from case to case. The last case therefore sets the type and the page
        // text switch again; left out, they would still hold the values of the case before.
        for (const auto &[key, value] : c.settings)
            set(key, value);
        server.enqueue(reply(R"({"results":[{"title":"T"}]})"));
        (void)search(WebToolKind::exa, u"a+b"_s);
        const Request request = server.lastRequest();
        EXPECT_EQ(request.method, "POST") << c.name;
        EXPECT_EQ(request.path, u"/search"_s) << c.name;
        EXPECT_EQ(request.header("x-api-key"), "sk-exa") << c.name;
        EXPECT_EQ(request.header("content-type"), "application/json") << c.name;
        // Compared as parsed JSON, so the order of the members and the spacing do not matter, but
        // an extra or missing member fails.
        EXPECT_EQ(request.json(), json(c.body)) << c.name;
    }
}

TEST_F(WebSearch, ExaResults)
{
    const QString head = u"Source: Exa neural search"_s + kDash + u"query: q\n\n"_s;
    // Longer than both the 1500 characters asked for and the 1200 shown, so the cut has to happen
    // on this side. It is spliced into the JSON unescaped and must not contain quotes or
    // backslashes.
    const QString longText = digits(5000);
    const struct {
        const char *name;
        QByteArray reply;
        Result<QString> expected;
    } cases[] = {
        {"date cut to ten characters, text to 1200",
            R"({"results":[{"title":"T","url":"u","publishedDate":"2024-05-06T10:00:00.000Z","text":")"
                + longText.toUtf8() + R"("}]})",
            text(head + u"1. **T** (2024-05-06)\n   u\n   "_s + longText.left(1200))},
        {"empty text adds no line, no title", R"({"results":[{"url":"u","text":""}]})",
            text(head + u"1. **Untitled**\n   u"_s)},
        {"error text", R"({"error":"bad key","results":[{"title":"T"}]})",
            error(u"Exa: bad key"_s)},
        {"empty results", R"({"results":[]})", error(u"Exa returned no results."_s)},
        {"results not a list", R"({"results":{"title":"T"}})",
            error(u"Exa returned no results."_s)},
    };
    storeKey(WebToolKind::exa, u"sk-exa"_s);
    for (const auto &c : cases) {
        server.enqueue(Response::json(200, c.reply));
        EXPECT_EQ(reading(search(WebToolKind::exa, u"q"_s)), reading(c.expected)) << c.name;
    }
}

TEST_F(WebSearch, ExaShowsAtMostTheResultCount)
{
    set(SettingsKeys::webToolResultCount, 1);
    storeKey(WebToolKind::exa, u"sk-exa"_s);
    server.enqueue(reply(R"({"results":[{"title":"A"},{"title":"B"}]})"));
    // The server sends two results although one was asked for, and the second is dropped. The
    // missing address leaves its indented line empty, whereas a missing page text adds no line.
    EXPECT_EQ(search(WebToolKind::exa, u"q"_s).value(),
        u"Source: Exa neural search"_s + kDash + u"query: q\n\n1. **A**\n   "_s);
}

// Firecrawl: a query that is one web address is scraped, anything else searched.
TEST_F(WebSearch, FirecrawlScrapesASingleAddress)
{
    const struct {
        QString query;
        QString path;
        const char *field;
        QString sent;
    } cases[] = {
        {u"  https://example.com/page \n"_s, u"/v2/scrape"_s, "url", u"https://example.com/page"_s},
        {u"http://x.org"_s, u"/v2/scrape"_s, "url", u"http://x.org"_s},
        {u"https://a.com/x y"_s, u"/v2/search"_s, "query", u"https://a.com/x y"_s},
        {u"read https://a.com"_s, u"/v2/search"_s, "query", u"read https://a.com"_s},
        {u"ftp://a.com"_s, u"/v2/search"_s, "query", u"ftp://a.com"_s},
        {u" Https://a.com"_s, u"/v2/search"_s, "query", u" Https://a.com"_s},
    };
    storeKey(WebToolKind::firecrawl, u"fc-key"_s);
    for (const auto &c : cases) {
        // One reply serves both paths: scraping reads the markdown, searching reads the web list.
        server.enqueue(reply(R"({"data":{"markdown":"m","web":[{"title":"T"}]}})"));
        (void)search(WebToolKind::firecrawl, c.query);
        const Request request = server.lastRequest();
        EXPECT_EQ(request.path, c.path) << c.query.toStdString();
        EXPECT_EQ(request.json().value(QLatin1StringView(c.field)).toString(), c.sent)
            << c.query.toStdString();
        EXPECT_EQ(request.header("authorization"), "Bearer fc-key");
    }
}

TEST_F(WebSearch, FirecrawlScrape)
{
    const QString page = digits(7000);
    // Without a title the address takes its place, so it appears twice in the head. An empty page
    // is a failure even with status 200, with the error text of the reply as the reason, or "no
    // content" if there is none.
    const struct {
        const char *name;
        QByteArray reply;
        Result<QString> expected;
    } cases[] = {
        {"title from the metadata, page cut to 6000",
            R"({"data":{"markdown":")" + page.toUtf8() + R"(","metadata":{"title":"Home"}}})",
            text(u"Source: Home"_s + kDash + u"https://e.com (scraped via Firecrawl)\n\n"_s
                + page.left(6000))},
        {"no title: the address", R"({"data":{"markdown":"m"}})",
            text(u"Source: https://e.com"_s + kDash
                + u"https://e.com (scraped via Firecrawl)\n\nm"_s)},
        {"empty page with an error", R"({"data":{"markdown":""},"error":"blocked"})",
            error(u"Firecrawl scrape: blocked"_s)},
        {"no data", R"({"success":true})", error(u"Firecrawl scrape: no content"_s)},
    };
    storeKey(WebToolKind::firecrawl, u"fc-key"_s);
    for (const auto &c : cases) {
        server.enqueue(Response::json(200, c.reply));
        EXPECT_EQ(reading(search(WebToolKind::firecrawl, u"https://e.com"_s)), reading(c.expected))
            << c.name;
    }
    // Looks at the last case's request only, which is enough because every case sends the same
    // address under the same settings.
    EXPECT_EQ(server.lastRequest().json(),
        json(
            R"({"url":"https://e.com","formats":["markdown"],"onlyMainContent":true,"timeout":45000})"));
}

TEST_F(WebSearch, FirecrawlSearch)
{
    const QString head = u"Source: Firecrawl web search"_s + kDash + u"query: q\n\n"_s;
    // The results may be in a web list inside data or be data itself. Only a Boolean false for
    // success is a failure, and it wins over any results present; the text "false" is not one. The
    // excerpt line appears when there is markdown, while the description line stays even when
    // empty.
    const struct {
        const char *name;
        const char *reply;
        Result<QString> expected;
    } cases[] = {
        {"web list inside data",
            R"({"success":true,"data":{"web":[{"title":"T","url":"u","description":"d","markdown":"md"}]}})",
            text(head + u"1. **T**\n   u\n   d\n   Content excerpt: md"_s)},
        {"data itself a list", R"({"data":[{"url":"u"}]})",
            text(head + u"1. **Untitled**\n   u\n   "_s)},
        {"data object without web", R"({"data":{"news":[{"title":"T"}]}})",
            error(u"Firecrawl returned no results."_s)},
        {"success false with error", R"({"success":false,"error":"rate limited"})",
            error(u"Firecrawl: rate limited"_s)},
        {"success false without error", R"({"success":false,"data":[{"title":"T"}]})",
            error(u"Firecrawl: unknown error"_s)},
        {"success as a text is no failure", R"({"success":"false","data":[]})",
            error(u"Firecrawl returned no results."_s)},
    };
    storeKey(WebToolKind::firecrawl, u"fc-key"_s);
    for (const auto &c : cases) {
        server.enqueue(reply(c.reply));
        EXPECT_EQ(reading(search(WebToolKind::firecrawl, u"q"_s)), reading(c.expected)) << c.name;
    }
}

TEST_F(WebSearch, FirecrawlSearchRequestFollowsTheSettings)
{
    storeKey(WebToolKind::firecrawl, u"fc-key"_s);
    server.enqueue(reply(R"({"data":[{"title":"T"}]})"));
    (void)search(WebToolKind::firecrawl, u"q"_s);
    EXPECT_EQ(server.lastRequest().json(), json(R"({"query":"q","limit":5,"sources":["web"],
                       "scrapeOptions":{"formats":["markdown"],"onlyMainContent":true}})"));

    set(SettingsKeys::webToolSerpTime, u"qdr:m"_s);
    set(SettingsKeys::webToolFetchContent, false);
    set(SettingsKeys::webToolResultCount, 1);
    server.enqueue(reply(R"({"data":[{"title":"A"},{"title":"B"}]})"));
    // Of the two results sent, one is shown: the limit is applied to the reply as well as put into
    // the request.
    EXPECT_EQ(search(WebToolKind::firecrawl, u"q"_s).value(),
        u"Source: Firecrawl web search"_s + kDash + u"query: q\n\n1. **A**\n   \n   "_s);
    // The time range stored for SerpAPI is used here too. With page text off, the scrape options
    // are missing altogether rather than sent empty.
    EXPECT_EQ(server.lastRequest().json(),
        json(R"({"query":"q","limit":1,"sources":["web"],"tbs":"qdr:m"})"));
}

// The check every client's reply passes: what failed, how, and never with the key it carried.
TEST_F(WebSearch, RepliesThatAreNoObjectOrAnErrorStatus)
{
    using Kind = ServiceError::Kind;
    const QString key = u"sk-echoed-key"_s;
    const QByteArray html = "<html><head><title>502 Bad Gateway</title></head><body>"
        + QByteArray(300, 'x') + "</body></html>";
    // 199 ASCII bytes, then "é" cut after its first byte.
    const QByteArray cutCharacter = QByteArray(199, 'a') + "\xc3\xa9 more";
    // The key straddles the 200-byte cut: no piece of it may be left.
    const QByteArray keyAtCut = QByteArray(190, 'b') + key.toUtf8() + " tail";
    // A success status with an unusable body is a parse error with status 0, and an error status
    // is kept as it came. For an error status the message is the error text, else the message
    // inside the error object, else the top-level message, else the bare status. Only a body that
    // is no object is quoted.
    const struct {
        const char *name;
        Response response;
        Kind kind;
        int status;
        QString message;
    } cases[] = {
        {"502 page", Response::text(502, html, "text/html"), Kind::http, 502,
            u"HTTP 502: "_s + QString::fromLatin1(html.left(200))},
        {"204 empty", Response::text(204, ""), Kind::parse, 0, u"HTTP 204: "_s},
        {"200 array", Response::json(200, R"([{"title":"T"}])"), Kind::parse, 0,
            u"HTTP 200: [{\"title\":\"T\"}]"_s},
        {"character cut at 200 bytes", Response::text(500, cutCharacter), Kind::http, 500,
            u"HTTP 500: unreadable response"_s},
        {"key at the cut", Response::text(500, keyAtCut), Kind::http, 500,
            u"HTTP 500: "_s + QString(190, u'b') + u"[key remov"_s},
        {"error text", reply(R"({"error":"bad request"})", 400), Kind::http, 400, u"bad request"_s},
        {"error object message", reply(R"({"error":{"message":"no credits"}})", 402), Kind::http,
            402, u"no credits"_s},
        {"top-level message", reply(R"({"error":{"code":1},"message":"slow down"})", 429),
            Kind::http, 429, u"slow down"_s},
        {"nothing to say", reply(R"({"detail":"x"})", 500), Kind::http, 500, u"HTTP 500"_s},
        {"key echoed", reply(R"({"error":"Invalid key sk-echoed-key"})", 401), Kind::http, 401,
            u"Invalid key [key removed]"_s},
    };
    for (const auto &c : cases) {
        server.enqueue(c.response);
        // Calls the JSON client directly, without the service, so the messages are seen before any
        // search tool formats them.
        const auto got = testsupport::await(WebJson::get(server.url(u"/x"_s), key));
        ASSERT_TRUE(got) << c.name;
        ASSERT_TRUE(got->error) << c.name;
        EXPECT_EQ(got->error->text, c.message) << c.name;
        EXPECT_EQ(got->error->kind, c.kind) << c.name;
        EXPECT_EQ(got->error->status, c.status) << c.name;
    }

    // With a success status an object passes even if it has an error member. Judging that member
    // is left to the caller, as the SerpAPI and Exa cases above show.
    server.enqueue(reply(R"({"error":"not fatal","data":1})", 200));
    const auto passed = testsupport::await(WebJson::get(server.url(u"/x"_s), key));
    ASSERT_TRUE(passed);
    EXPECT_FALSE(passed->error);
    EXPECT_EQ(passed->value(), json(R"({"error":"not fatal","data":1})"));
}

// A reply that never ends, its pieces close enough together that the idle time-out never
// fires, is stopped at its bound with a sentence instead of growing in memory without end.
TEST_F(WebSearch, AnEndlessReplyIsStoppedAtItsBound)
{
    storeKey(WebToolKind::serpapi, u"sk-serp"_s);
    // The opening is the start of a valid reply and the spaces are legal JSON white space, so the
    // size alone can end it. At 256 KB a piece, the bound is reached after about 64 pieces.
    server.enqueue(Response::text(200, R"({"organic_results":[)", "application/json")
                       .repeatForever(QByteArray(256 * 1024, ' '), 2));
    const Result<QString> got = search(WebToolKind::serpapi, u"q"_s);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(
        got.error->text, u"The server sent more than 16 MB; the reply was stopped (127.0.0.1)."_s);
    EXPECT_FALSE(service.isSearching());
    // Nothing more is read: the connection is gone.
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.openConnections() == 0; }));
}

// No key in any text: neither an echo of the service nor a transport failure shows it.
TEST_F(WebSearch, KeysNeverReachTheTexts)
{
    storeKey(WebToolKind::serpapi, u"sk-serp-secret"_s);
    storeKey(WebToolKind::exa, u"sk-exa-secret"_s);
    storeKey(WebToolKind::firecrawl, u"fc-secret"_s);
    // Plays a service that repeats the key it was given. It takes the key from wherever the
    // request carries it: the query item, the x-api-key header, or the authorization header after
    // the seven characters of "Bearer ". A request without the query item uses one of the two
    // headers, so joining them gives that key.
    server.setHandler([](const Request &request) -> std::optional<Response> {
        const QByteArray key = request.target.contains("api_key=")
            ? QUrlQuery(QUrl(QString::fromLatin1(request.target)))
                  .queryItemValue(u"api_key"_s)
                  .toUtf8()
            : request.header("x-api-key") + request.header("authorization").mid(7);
        return Response::json(401, R"({"error":"Invalid key )" + key + R"("})");
    });
    for (WebToolKind kind : WebToolsService::tools()) {
        const Result<QString> got = search(kind, u"q"_s);
        ASSERT_TRUE(got.error);
        // The text is the same for every tool: an error status is reported without the service
        // name that errors inside a successful reply get.
        EXPECT_EQ(got.error->text, u"Invalid key [key removed]"_s);
        EXPECT_EQ(got.error->kind, ServiceError::Kind::http);
        EXPECT_EQ(got.error->status, 401);
    }

    server.setHandler([](const Request &) -> std::optional<Response> {
        Response dropped;
        // Closing the connection without a reply forces a transport failure, whose text does not
        // come from the service.
        dropped.dropConnection = true;
        return dropped;
    });
    // SerpAPI is the tool to try here because its key travels in the address, and a network error
    // text may well quote the address.
    const Result<QString> dropped = search(WebToolKind::serpapi, u"q"_s);
    ASSERT_TRUE(dropped.error);
    EXPECT_FALSE(dropped.error->text.contains(u"secret"_s)) << dropped.error->text.toStdString();
    EXPECT_FALSE(dropped.error->text.contains(u"api_key"_s));
}

TEST_F(WebSearch, KeyStatusFollowsTheStore)
{
    QSignalSpy changed(&service, &WebToolsService::keyConfiguredChanged);
    // Every tool has an entry even without a key; off has none. The comparison needs a key store
    // that is empty when the test starts.
    const WebToolsService::KeyStatus none {
        {u"serpapi"_s, false}, {u"exa"_s, false}, {u"firecrawl"_s, false}};
    EXPECT_EQ(service.keyConfigured(), none);

    // White space around a pasted key is removed before storing, so "  sk-1 \n" is read back as
    // "sk-1". The change is signalled exactly once.
    EXPECT_TRUE(service.saveAPIKey(u"  sk-1 \n"_s, WebToolKind::exa));
    EXPECT_TRUE(service.hasKey(WebToolKind::exa));
    EXPECT_EQ(WebToolsService::apiKey(WebToolKind::exa), u"sk-1"_s);
    EXPECT_EQ(changed.count(), 1);

    // A key of nothing but white space is empty after trimming and removes the stored one. This
    // counts as a successful save, and reading the key then gives no value rather than an empty
    // text.
    EXPECT_TRUE(service.saveAPIKey(u" \n"_s, WebToolKind::exa));
    EXPECT_FALSE(service.hasKey(WebToolKind::exa));
    EXPECT_EQ(WebToolsService::apiKey(WebToolKind::exa), std::nullopt);
    EXPECT_FALSE(service.hasKey(WebToolKind::off));

    // A key stored elsewhere (the settings window's store switch) shows after a refresh.
    storeKey(WebToolKind::firecrawl, u"fc"_s);
    // The service answers from a remembered status, not from the store, so a key written past it
    // stays unseen until the refresh.
    EXPECT_FALSE(service.hasKey(WebToolKind::firecrawl));
    service.refreshKeyStatus();
    EXPECT_TRUE(service.hasKey(WebToolKind::firecrawl));
}

} // namespace
