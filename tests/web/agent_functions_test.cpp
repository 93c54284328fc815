// The eight agent web functions: arguments to requests, replies to texts, the crawl's polling.

#include "WebFixture.h"

#include "services/tools/BuiltinTools.h"

namespace {

using namespace webtest;

// The spaces belong to the separator. Where the part after it is missing, the expected text
// therefore ends in a space, and where the part before it is missing, the line starts with one.
const QString kDash = u" \u2014 "_s;

// Adds the service under test to the web fixture. The agent functions share one signature, so a
// single member pointer type lets the tests keep them in tables and run them through the same
// helper.
class AgentWeb : public WebTest {
protected:
    using Function = QCoro::Task<Result<QString>> (WebToolsService::*)(QJsonObject, CancelToken);

    // Passes a fresh token that nobody cancels and waits for the end of the task. After it
    // returns, the server's last request is the last one this call sent, which the tests rely on
    // when they check path and body.
    Result<QString> call(Function function, const QJsonObject &arguments)
    {
        return result((service.*function)(arguments, CancelToken {}));
    }

    // Takes the base fixture's sleeper, so the crawl's pauses can be counted and held by a test.
    WebToolsService service {sleeper};
};

// No key is stored here, and the arguments are empty too. The key message still comes back from
// functions that would otherwise report a missing 'url' or 'urls', so the key has to be checked
// before the arguments.
TEST_F(AgentWeb, WithoutAKeyEveryFunctionNamesTheSettingsPane)
{
    const QString serp
        = u"No API key configured for SerpAPI (Google) (Settings \u2192 Web Search)."_s;
    const QString exa = u"No API key configured for Exa (neural) (Settings \u2192 Web Search)."_s;
    const QString firecrawl
        = u"No API key configured for Firecrawl (Settings \u2192 Web Search)."_s;
    const std::pair<Function, QString> cases[] = {
        {&WebToolsService::serpAgentSearch, serp},
        {&WebToolsService::exaAgentSearch, exa},
        {&WebToolsService::exaContents, exa},
        {&WebToolsService::exaAnswer, exa},
        {&WebToolsService::firecrawlAgentScrape, firecrawl},
        {&WebToolsService::firecrawlAgentSearch, firecrawl},
        {&WebToolsService::firecrawlCrawl, firecrawl},
        {&WebToolsService::firecrawlMap, firecrawl},
    };
    for (const auto &[function, message] : cases)
        EXPECT_EQ(reading(call(function, {})), reading(error(message)));
    // The missing key must be noticed before anything is sent. The count covers the whole table,
    // so one stray request from one function is enough to fail.
    EXPECT_EQ(server.requestCount(), 0);
}

// Through the tool executor, as the model sees it.
TEST_F(AgentWeb, TheExecutorReachesTheService)
{
    // Only the Exa key is stored. The same test can therefore show a success through exa_answer
    // and a failure through firecrawl_map.
    storeKey(WebToolKind::exa, u"sk-exa"_s);
    server.enqueue(reply(R"({"answer":"42"})"));
    const auto record = testsupport::await(
        BuiltinTools::execute(u"exa_answer"_s, json(R"({"query":"meaning"})"), &service));
    // The wait yields an empty value when the task does not finish in time, so this check has to
    // come before the record is dereferenced.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->result, u"ANSWER: 42"_s);
    EXPECT_FALSE(record->isError);
    // The "text" member was not among the arguments: the service adds it with the value false.
    EXPECT_EQ(server.lastRequest().json(), json(R"({"query":"meaning","text":false})"));

    const auto failed = testsupport::await(
        BuiltinTools::execute(u"firecrawl_map"_s, json(R"({"url":"https://a.b"})"), &service));
    ASSERT_TRUE(failed);
    // The executor puts "Error: " before the service's message and sets isError, so the model gets
    // a failure as ordinary result text.
    EXPECT_EQ(failed->result,
        u"Error: No API key configured for Firecrawl (Settings \u2192 Web Search)."_s);
    EXPECT_TRUE(failed->isError);
}

// The user's stop aborts the request under way: every web function, and the plain search the
// web_search tool uses, ends at once with the cancellation instead of at its transfer time-out.
TEST_F(AgentWeb, CancellingAbortsTheRequestUnderWay)
{
    storeKey(WebToolKind::serpapi, u"sk-serp"_s);
    storeKey(WebToolKind::exa, u"sk-exa"_s);
    storeKey(WebToolKind::firecrawl, u"fc-key"_s);
    // Each reply starts with status 200 and half a JSON object and then stalls. The call can
    // neither parse it nor finish by itself, which leaves the cancellation or the time-out to end
    // it.
    server.setHandler([](const Request &) -> std::optional<Response> {
        return Response::json(200, R"({"partial":)").stallAfter();
    });
    using Call = std::function<QCoro::Task<Result<QString>>(CancelToken)>;
    // Binds a member function and its arguments into a call that needs only a token. The agent
    // functions and the plain search then fit into one table although their signatures differ. The
    // argument text is kept as a bare pointer, which is fine for string literals.
    const auto agent = [this](Function function, const char *arguments) -> Call {
        return [this, function, arguments](
                   CancelToken cancel) { return (service.*function)(json(arguments), cancel); };
    };
    const auto plain = [this](WebToolKind kind, const QString &query) -> Call {
        return [this, kind, query](CancelToken cancel) { return service.run(kind, query, cancel); };
    };
    const struct {
        const char *name;
        Call call;
    } cases[] = {
        {"serp_search", agent(&WebToolsService::serpAgentSearch, R"({"query":"q"})")},
        {"exa_search", agent(&WebToolsService::exaAgentSearch, R"({"query":"q"})")},
        {"exa_get_contents", agent(&WebToolsService::exaContents, R"({"urls":["https://a.b"]})")},
        {"exa_answer", agent(&WebToolsService::exaAnswer, R"({"query":"q"})")},
        {"firecrawl_scrape",
            agent(&WebToolsService::firecrawlAgentScrape, R"({"url":"https://a.b"})")},
        {"firecrawl_search", agent(&WebToolsService::firecrawlAgentSearch, R"({"query":"q"})")},
        {"firecrawl_crawl start",
            agent(&WebToolsService::firecrawlCrawl, R"({"url":"https://a.b"})")},
        {"firecrawl_map", agent(&WebToolsService::firecrawlMap, R"({"url":"https://a.b"})")},
        {"plain search, SerpAPI", plain(WebToolKind::serpapi, u"q"_s)},
        {"plain search, Exa", plain(WebToolKind::exa, u"q"_s)},
        {"plain search, Firecrawl", plain(WebToolKind::firecrawl, u"q"_s)},
        {"plain search, Firecrawl page", plain(WebToolKind::firecrawl, u"https://a.b/page"_s)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CancelToken cancel;
        // The server counts requests over the whole loop, so each case measures from its own
        // starting count.
        const qsizetype before = server.requestCount();
        // A QCoro task starts running when it is called, not when it is awaited, so the request
        // can go out before the await further down.
        auto task = c.call(cancel);
        // Cancelling before the request has arrived would test a call that never started one.
        // Waiting for the arrival makes sure a transfer is under way.
        ASSERT_TRUE(server.waitForRequests(before + 1));
        cancel.cancel();
        // Well before the request's time-out of 45 seconds.
        const Result<QString> got = testsupport::await(std::move(task), 20s)
                                        .value_or(Result<QString>::failure(
                                            ServiceError::transport(u"(still waiting)"_s)));
        ASSERT_TRUE(got.error);
        // The fallback text "(still waiting)" does not start this way, so a call that ignores the
        // token fails here as well.
        EXPECT_TRUE(got.error->text.startsWith(u"The request was cancelled"_s))
            << got.error->text.toStdString();
        EXPECT_EQ(got.error->kind, ServiceError::Kind::cancelled);
        // Still exactly one request: a cancelled call is not retried, and a cancelled crawl start
        // is not followed by status requests.
        EXPECT_EQ(server.requestCount(), before + 1);
    }
}

// serp_search: the query items from the arguments.
TEST_F(AgentWeb, SerpSearchRequest)
{
    using Items = QList<std::pair<QString, QString>>;
    // The comparison includes the order of the items. A query of "a+b" comes back with its plus
    // only if the service sent it as %2B, because formItems reads a bare plus as a space.
    const Items base {{u"engine"_s, u"google"_s}, {u"q"_s, u"a+b"_s}, {u"num"_s, u"8"_s},
        {u"api_key"_s, u"sk-serp"_s}};
    // The optional items appear only for non-empty texts, and "w" becomes "qdr:w". A count of 50
    // is passed on as it is, while the text "5" is not taken as a number and gives the default of
    // 8. A query that is not a text is sent as an empty one and not refused.
    const struct {
        const char *name;
        const char *arguments;
        Items items;
    } cases[] = {
        {"only a query", R"({"query":"a+b"})", base},
        {"empty optional texts add nothing",
            R"({"query":"a+b","time_filter":"","country":"","language":"","location":""})", base},
        {"count as a text counts as missing", R"({"query":"a+b","num_results":"5"})", base},
        {"every argument",
            R"({"query":"a+b","engine":"google_news","num_results":50,"time_filter":"w",
             "country":"us","language":"en","location":"Austin, Texas"})",
            {{u"engine"_s, u"google_news"_s}, {u"q"_s, u"a+b"_s}, {u"num"_s, u"50"_s},
                {u"api_key"_s, u"sk-serp"_s}, {u"tbs"_s, u"qdr:w"_s}, {u"gl"_s, u"us"_s},
                {u"hl"_s, u"en"_s}, {u"location"_s, u"Austin, Texas"_s}}},
        {"no query is sent empty", R"({"query":7})",
            {{u"engine"_s, u"google"_s}, {u"q"_s, u""_s}, {u"num"_s, u"8"_s},
                {u"api_key"_s, u"sk-serp"_s}}},
    };
    storeKey(WebToolKind::serpapi, u"sk-serp"_s);
    // Only the request matters here, so the result is dropped. The queued reply just lets the call
    // finish.
    for (const auto &c : cases) {
        server.enqueue(reply(R"({"answer_box":{"answer":"a"}})"));
        (void)call(&WebToolsService::serpAgentSearch, json(c.arguments));
        EXPECT_EQ(server.lastRequest().path, u"/search.json"_s) << c.name;
        EXPECT_EQ(formItems(server.lastRequest()), c.items) << c.name;
    }
}

TEST_F(AgentWeb, SerpSearchReplies)
{
    // Missing fields keep their place in the layout. An organic result with only a link becomes
    // "2. ?", its link and an indented empty line; a news result with only a title keeps the
    // separator and empty brackets. Numbering starts again at 1 for the news. An answer of 3 is
    // not a text, so the snippet "three" is used instead.
    const struct {
        const char *name;
        const char *reply;
        Result<QString> expected;
    } cases[] = {
        {"answer box: a number answer gives way to the snippet",
            R"({"answer_box":{"answer":3,"snippet":"three"}})", text(u"ANSWER BOX: three"_s)},
        {"knowledge graph", R"({"knowledge_graph":{"title":"Qt","description":"toolkit"}})",
            text(u"KNOWLEDGE GRAPH: Qt"_s + kDash + u"toolkit"_s)},
        {"related questions: first four only",
            R"({"related_questions":[{"question":"a"},{"question":"b"},{"question":"c"},
             {"question":"d"},{"question":"e"},{"question":"f"}]})",
            text(u"PEOPLE ALSO ASK: a \u00b7 b \u00b7 c \u00b7 d"_s)},
        {"related questions without questions", R"({"related_questions":[{"x":1},{"y":2}]})",
            text(u"PEOPLE ALSO ASK: "_s)},
        {"organic and news numbered apart, every result shown",
            R"({"organic_results":[{"title":"O1","link":"l1","snippet":"s1","date":"2d"},{"link":"l2"}],
             "news_results":[{"title":"N1","source":"S","date":"1h"},{"title":"N2"}]})",
            text(u"1. O1 (2d)\n   l1\n   s1\n\n2. ?\n   l2\n   \n\n1. N1"_s + kDash
                + u"S (1h)\n   \n   \n\n2. N2"_s + kDash + u" ()\n   \n   "_s)},
        {"an error text wins over results",
            R"({"error":"Quota","organic_results":[{"title":"O"}]})", error(u"SerpAPI: Quota"_s)},
        {"nothing to show", R"({"search_metadata":{}})", error(u"SerpAPI returned no results."_s)},
    };
    storeKey(WebToolKind::serpapi, u"sk-serp"_s);
    for (const auto &c : cases) {
        server.enqueue(reply(c.reply));
        // Results and errors go through the same comparison of what the model reads, so one table
        // can hold both.
        EXPECT_EQ(reading(call(&WebToolsService::serpAgentSearch, json(R"({"query":"q"})"))),
            reading(c.expected))
            << c.name;
    }
}

TEST_F(AgentWeb, ExaSearchBody)
{
    // A bare start date gets the first second of its day and a bare end date the last, so a range
    // up to 2025-03-31 includes that whole day. A value that already has a time goes out
    // unchanged. "contents" is sent unless include_text is a real false: the text "no" counts as
    // mistyped and keeps the default. In the same way a count of 2.5 falls back to 8.
    const struct {
        const char *name;
        const char *arguments;
        const char *body;
    } cases[] = {
        {"defaults", R"({"query":"q"})",
            R"({"query":"q","type":"auto","numResults":8,"contents":{"text":{"maxCharacters":1500}}})"},
        {"bare dates widened, time stamps kept",
            R"({"query":"q","start_published_date":"2025-03-01","end_published_date":"2025-03-31",
             "include_text":false})",
            R"({"query":"q","type":"auto","numResults":8,"startPublishedDate":"2025-03-01T00:00:00.000Z",
             "endPublishedDate":"2025-03-31T23:59:59.000Z"})"},
        {"full time stamp unchanged",
            R"({"query":"q","start_published_date":"2025-03-01T12:00:00Z","include_text":false})",
            R"({"query":"q","type":"auto","numResults":8,"startPublishedDate":"2025-03-01T12:00:00Z"})"},
        {"domains: text entries only, an empty list stays",
            R"({"query":"q","include_domains":["a.com",3],"exclude_domains":[],"include_text":false,
             "search_type":"deep","num_results":3,"category":"news"})",
            R"({"query":"q","type":"deep","numResults":3,"category":"news","includeDomains":["a.com"],
             "excludeDomains":[]})"},
        {"mistyped arguments take their defaults",
            R"({"query":"q","include_text":"no","include_domains":"a.com","category":"","num_results":2.5})",
            R"({"query":"q","type":"auto","numResults":8,"contents":{"text":{"maxCharacters":1500}}})"},
    };
    storeKey(WebToolKind::exa, u"sk-exa"_s);
    for (const auto &c : cases) {
        server.enqueue(reply(R"({"results":[{"title":"T"}]})"));
        (void)call(&WebToolsService::exaAgentSearch, json(c.arguments));
        EXPECT_EQ(server.lastRequest().path, u"/search"_s) << c.name;
        EXPECT_EQ(server.lastRequest().header("x-api-key"), "sk-exa") << c.name;
        // Compares whole objects, so an extra member in the body fails as surely as a missing one.
        // The order of the members plays no part.
        EXPECT_EQ(server.lastRequest().json(), json(c.body)) << c.name;
    }
}

TEST_F(AgentWeb, ExaSearchResults)
{
    // Longer than the 1200 characters shown per result, so the expected text below proves the cut.
    const QString page = digits(5000);
    storeKey(WebToolKind::exa, u"sk-exa"_s);
    // The body is joined from raw literals around the long page. In a raw literal \n stays two
    // characters, which JSON then decodes to a line break; the expected text therefore holds a
    // real one.
    server.enqueue(Response::json(200,
        R"({"results":[{"title":"T","url":"u","publishedDate":"2024-05-06T10:00:00.000Z","text":")"
            + page.toUtf8() + R"("},{"text":"line\nbreak"}]})"));
    // The time stamp is cut to its date, and a result without a date gets no brackets. The second
    // result has no title and no url, which gives "?" and an indented empty line. Its line break
    // is kept as it came.
    EXPECT_EQ(call(&WebToolsService::exaAgentSearch, json(R"({"query":"q"})")),
        text(u"1. T (2024-05-06)\n   u\n   "_s + page.left(1200)
            + u"\n\n2. ?\n   \n   line\nbreak"_s));

    // No query is passed here, and the call still reaches the server: exa_search does not refuse a
    // missing query. An empty list is an error for the model, not an empty text.
    server.enqueue(reply(R"({"results":[]})"));
    EXPECT_EQ(reading(call(&WebToolsService::exaAgentSearch, {})),
        reading(error(u"Exa returned no results."_s)));
    server.enqueue(reply(R"({"error":"bad"})"));
    EXPECT_EQ(reading(call(&WebToolsService::exaAgentSearch, {})), reading(error(u"Exa: bad"_s)));
}

TEST_F(AgentWeb, ExaContents)
{
    storeKey(WebToolKind::exa, u"sk-exa"_s);
    // 'urls' has to be a list with at least one text in it. A single text, a list of numbers and a
    // missing argument are refused alike, before any request.
    for (const char *arguments : {R"({"urls":"https://a.com"})", R"({"urls":[1,2]})", "{}"})
        EXPECT_EQ(reading(call(&WebToolsService::exaContents, json(arguments))),
            reading(error(u"exa_get_contents: 'urls' is required."_s)))
            << arguments;
    EXPECT_EQ(server.requestCount(), 0);

    // Two more than the service sends on: the request below must hold the first ten of these
    // twelve, in order.
    QStringList urls;
    for (int i = 1; i <= 12; ++i)
        urls.append(u"https://site/%1"_s.arg(i));
    // Covers three kinds of text. "body" is shown as it is, a missing text becomes "(no text)",
    // and a text that is present but empty stays empty.
    server.enqueue(reply(R"({"results":[{"title":"A","url":"u1","text":"body"},{"url":"u2"},
                                        {"title":"C","text":""}]})"));
    EXPECT_EQ(call(&WebToolsService::exaContents, {{u"urls"_s, QJsonArray::fromStringList(urls)}}),
        text(u"=== A"_s + kDash + u"u1 ===\nbody\n\n=== ?"_s + kDash
            + u"u2 ===\n(no text)\n\n=== C"_s + kDash + u" ===\n"_s));
    EXPECT_EQ(server.lastRequest().path, u"/contents"_s);
    // Without max_characters the limit sent is 4000. The next call passes 100 and must find that
    // value in its place.
    EXPECT_EQ(server.lastRequest().json(),
        QJsonObject({{u"urls"_s, QJsonArray::fromStringList(urls.mid(0, 10))},
            {u"text"_s, QJsonObject {{u"maxCharacters"_s, 4000}}}}));

    server.enqueue(reply(R"({"results":[]})"));
    EXPECT_EQ(reading(call(
                  &WebToolsService::exaContents, json(R"({"urls":["u"],"max_characters":100})"))),
        reading(error(u"Exa returned no contents."_s)));
    EXPECT_EQ(
        server.lastRequest().json().value(u"text"_s).toObject(), json(R"({"maxCharacters":100})"));
}

TEST_F(AgentWeb, ExaAnswer)
{
    // Twelve citations against eight expected lines show that the source list stops at eight,
    // without a note about the rest.
    QJsonArray twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.append(QJsonObject {{u"title"_s, u"S%1"_s.arg(i)}, {u"url"_s, u"u%1"_s.arg(i)}});
    QString eight;
    for (int i = 1; i <= 8; ++i)
        eight += u"\n- S%1"_s.arg(i) + kDash + u"u%1"_s.arg(i);
    // An answer of 42 is written out as text here, unlike the number in SerpAPI's answer box,
    // which is passed over. A missing answer still gives the "ANSWER: " label and is no error. The
    // "SOURCES:" heading appears only when there is at least one citation, even if that citation
    // is an empty object.
    const struct {
        const char *name;
        QJsonObject reply;
        Result<QString> expected;
    } cases[] = {
        {"answer with twelve citations", {{u"answer"_s, u"Yes."_s}, {u"citations"_s, twelve}},
            text(u"ANSWER: Yes.\n\nSOURCES:"_s + eight)},
        {"no citations", {{u"answer"_s, u"Yes."_s}, {u"citations"_s, QJsonArray {}}},
            text(u"ANSWER: Yes."_s)},
        {"no answer", {}, text(u"ANSWER: "_s)},
        {"an answer that is a number", {{u"answer"_s, 42}}, text(u"ANSWER: 42"_s)},
        {"citation without title or url",
            {{u"answer"_s, u""_s}, {u"citations"_s, QJsonArray {QJsonObject {}}}},
            text(u"ANSWER: \n\nSOURCES:\n- ?"_s + kDash)},
        {"error text", {{u"error"_s, u"nope"_s}}, error(u"Exa: nope"_s)},
    };
    storeKey(WebToolKind::exa, u"sk-exa"_s);
    for (const auto &c : cases) {
        server.enqueue(Response::json(c.reply));
        EXPECT_EQ(reading(call(&WebToolsService::exaAnswer, json(R"({"query":"q"})"))),
            reading(c.expected))
            << c.name;
        EXPECT_EQ(server.lastRequest().path, u"/answer"_s);
    }
}

TEST_F(AgentWeb, FirecrawlScrape)
{
    storeKey(WebToolKind::firecrawl, u"fc-key"_s);
    // An empty text and a list count as a missing url, and nothing is sent for them.
    for (const char *arguments : {"{}", R"({"url":""})", R"({"url":["https://a.com"]})"})
        EXPECT_EQ(reading(call(&WebToolsService::firecrawlAgentScrape, json(arguments))),
            reading(error(u"firecrawl_scrape: 'url' is required."_s)));
    EXPECT_EQ(server.requestCount(), 0);

    // Fifty-five links against the forty that are shown, so the heading's "first 40" is tested
    // with a real cut.
    QJsonArray links;
    for (int i = 1; i <= 55; ++i)
        links.append(u"https://a.com/%1"_s.arg(i));
    QStringList forty;
    for (int i = 1; i <= 40; ++i)
        forty.append(u"https://a.com/%1"_s.arg(i));
    // 20000 characters against a limit of 12000: the page is cut without a mark, and the link list
    // follows the cut text.
    const QString page = digits(20000);
    // In the second case the reply holds links that were not asked for, and they must not show up.
    // The same case covers the fallbacks: the requested address stands in for the title, 0 for the
    // status and "(no content)" for the markdown. Without a usable data object the error text of
    // the reply is reported, or "no data" if there is none.
    const struct {
        const char *name;
        const char *arguments;
        const char *body;
        QJsonObject reply;
        Result<QString> expected;
    } cases[] = {
        {"links asked for, page cut, first forty links",
            R"({"url":"https://a.com","include_links":true})",
            R"({"url":"https://a.com","formats":["markdown","links"],"onlyMainContent":true,"timeout":45000})",
            {{u"data"_s,
                QJsonObject {{u"markdown"_s, page}, {u"links"_s, links},
                    {u"metadata"_s,
                        QJsonObject {{u"title"_s, u"Home"_s}, {u"statusCode"_s, 200}}}}}},
            text(u"=== Home (status 200) ===\n"_s + page.left(12000)
                + u"\n\nLINKS ON PAGE (first 40):\n"_s + forty.join(u'\n'))},
        {"no title, no status, no markdown", R"({"url":"https://a.com","only_main_content":false})",
            R"({"url":"https://a.com","formats":["markdown"],"onlyMainContent":false,"timeout":45000})",
            {{u"data"_s, QJsonObject {{u"links"_s, QJsonArray {u"x"_s, 1}}}}},
            text(u"=== https://a.com (status 0) ===\n(no content)"_s)},
        {"data not an object", R"({"url":"https://a.com"})",
            R"({"url":"https://a.com","formats":["markdown"],"onlyMainContent":true,"timeout":45000})",
            {{u"data"_s, QJsonArray {}}}, error(u"Firecrawl scrape: no data"_s)},
        {"error without data", R"({"url":"https://a.com"})",
            R"({"url":"https://a.com","formats":["markdown"],"onlyMainContent":true,"timeout":45000})",
            {{u"success"_s, false}, {u"error"_s, u"timeout"_s}},
            error(u"Firecrawl scrape: timeout"_s)},
    };
    for (const auto &c : cases) {
        server.enqueue(Response::json(c.reply));
        EXPECT_EQ(reading(call(&WebToolsService::firecrawlAgentScrape, json(c.arguments))),
            reading(c.expected))
            << c.name;
        EXPECT_EQ(server.lastRequest().path, u"/v2/scrape"_s);
        EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer fc-key");
        EXPECT_EQ(server.lastRequest().json(), json(c.body)) << c.name;
    }
}

TEST_F(AgentWeb, FirecrawlSearch)
{
    // The list named by the source is taken if it is there, even when it is empty; only a missing
    // one gives way to "web". So "news":[] beside a filled web list ends as "no results". A
    // description goes before a snippet, and the CONTENT line needs a markdown text that is not
    // empty. The default limit is 6.
    const struct {
        const char *name;
        const char *arguments;
        const char *body;
        const char *reply;
        Result<QString> expected;
    } cases[] = {
        {"news asked for, only a web list given",
            R"({"query":"q","source":"news","time_filter":"d","scrape_content":true,"num_results":2})",
            R"({"query":"q","limit":2,"sources":["news"],"tbs":"qdr:d",
             "scrapeOptions":{"formats":["markdown"],"onlyMainContent":true}})",
            R"({"data":{"web":[{"title":"W","url":"u","description":"d","snippet":"s","markdown":"m"}]}})",
            text(u"1. W\n   u\n   d\n   CONTENT: m"_s)},
        {"the source's own list first", R"({"query":"q","source":"news"})",
            R"({"query":"q","limit":6,"sources":["news"]})",
            R"({"data":{"web":[{"title":"W"}],"news":[{"title":"N","snippet":"s","markdown":""}]}})",
            text(u"1. N\n   \n   s"_s)},
        {"data itself a list", R"({"query":"q"})", R"({"query":"q","limit":6,"sources":["web"]})",
            R"({"data":[{"title":"A"},{"url":"b"}]})",
            text(u"1. A\n   \n   \n\n2. ?\n   b\n   "_s)},
        {"an empty source list wins and fails", R"({"query":"q","source":"news"})",
            R"({"query":"q","limit":6,"sources":["news"]})",
            R"({"data":{"news":[],"web":[{"title":"W"}]}})",
            error(u"Firecrawl returned no results."_s)},
        {"success false", R"({"query":"q"})", R"({"query":"q","limit":6,"sources":["web"]})",
            R"({"success":false})", error(u"Firecrawl: unknown error"_s)},
    };
    storeKey(WebToolKind::firecrawl, u"fc-key"_s);
    // Each case checks the reply's text and the request body, so the table pins both directions of
    // one call.
    for (const auto &c : cases) {
        server.enqueue(reply(c.reply));
        EXPECT_EQ(reading(call(&WebToolsService::firecrawlAgentSearch, json(c.arguments))),
            reading(c.expected))
            << c.name;
        EXPECT_EQ(server.lastRequest().path, u"/v2/search"_s);
        EXPECT_EQ(server.lastRequest().json(), json(c.body)) << c.name;
    }
}

TEST_F(AgentWeb, FirecrawlMap)
{
    // A limit of 1000 is lowered to 500, and a missing one becomes 100; an empty search text is
    // left out of the body. An entry with a title but no url still counts and gives a line that
    // starts with the separator, hence "3 URLs". A list has to be all objects or all texts: the
    // mixed one yields no lines and so an error.
    const struct {
        const char *name;
        const char *arguments;
        const char *body;
        const char *reply;
        Result<QString> expected;
    } cases[] = {
        {"limit held to 500, titles after a dash, empty title left out",
            R"({"url":"https://a.com","limit":1000,"search":"docs"})",
            R"({"url":"https://a.com","limit":500,"search":"docs"})",
            R"({"links":[{"url":"https://a.com/1","title":"One"},{"url":"https://a.com/2","title":""},{"title":"T"}]})",
            text(u"Site map of https://a.com (3 URLs):\nhttps://a.com/1"_s + kDash
                + u"One\nhttps://a.com/2\n"_s + kDash + u"T"_s)},
        {"links as plain texts", R"({"url":"https://a.com","search":""})",
            R"({"url":"https://a.com","limit":100})", R"({"success":true,"links":["x","y"]})",
            text(u"Site map of https://a.com (2 URLs):\nx\ny"_s)},
        {"mixed list gives no lines", R"({"url":"https://a.com"})",
            R"({"url":"https://a.com","limit":100})", R"({"links":["x",{"url":"y"}]})",
            error(u"Firecrawl map returned no links."_s)},
        {"success false", R"({"url":"https://a.com"})", R"({"url":"https://a.com","limit":100})",
            R"({"success":false,"error":"blocked"})", error(u"Firecrawl map: blocked"_s)},
    };
    storeKey(WebToolKind::firecrawl, u"fc-key"_s);
    // A number is not taken as a url. Arguments are checked before the table's replies are queued,
    // so this call uses up none of them.
    EXPECT_EQ(reading(call(&WebToolsService::firecrawlMap, json(R"({"url":5})"))),
        reading(error(u"firecrawl_map: 'url' is required."_s)));
    for (const auto &c : cases) {
        server.enqueue(reply(c.reply));
        EXPECT_EQ(
            reading(call(&WebToolsService::firecrawlMap, json(c.arguments))), reading(c.expected))
            << c.name;
        EXPECT_EQ(server.lastRequest().path, u"/v2/map"_s);
        EXPECT_EQ(server.lastRequest().json(), json(c.body)) << c.name;
    }
}

// The crawl: a start request, then status requests 3 s apart until the job ends.
class Crawl : public AgentWeb {
protected:
    // The base version has to run as well: it sets the address of the fake server, without which
    // the crawl's requests would not come here.
    void SetUp() override
    {
        AgentWeb::SetUp();
        storeKey(WebToolKind::firecrawl, u"fc-key"_s);
    }

    Result<QString> crawl(const char *arguments = R"({"url":"https://docs.a.com"})")
    {
        return call(&WebToolsService::firecrawlCrawl, json(arguments));
    }

    //! Answers the start with job "job-1" and each status request with the next of `statuses`
    //! (the last one repeats).
    void script(QList<QJsonObject> statuses)
    {
        server.route("POST", u"/v2/crawl"_s, reply(R"({"success":true,"id":"job-1"})"));
        // The handler takes the GET requests only and leaves the start request to the route above.
        // It holds its own copy of the list, so the caller's may go away.
        server.setHandler([this, statuses](const Request &request) -> std::optional<Response> {
            if (request.method != "GET")
                return std::nullopt;
            // Counts the request and picks its reply in one step. With two statuses, requests 0, 1
            // and 2 get entries 0, 1 and 1. The list must not be empty, or the index would be -1.
            const qsizetype index = std::min<qsizetype>(m_polls++, statuses.size() - 1);
            return Response::json(statuses[index]);
        });
    }

    int statusRequests() const { return m_polls; }

    static QJsonObject status(const QString &state) { return {{u"status"_s, state}}; }

    static QJsonObject completed(const QJsonArray &pages)
    {
        return {{u"status"_s, u"completed"_s}, {u"data"_s, pages}};
    }

    static QJsonObject page(const QString &title, const QString &source, const QString &markdown)
    {
        return {{u"markdown"_s, markdown},
            {u"metadata"_s, QJsonObject {{u"title"_s, title}, {u"sourceURL"_s, source}}}};
    }

private:
    // Runs on through repeated script() calls in one test. A second script therefore starts at a
    // later entry, unless it has only one, as in PageEdges.
    int m_polls = 0;
};

TEST_F(Crawl, StartBody)
{
    // The page limit is 8 by default and lowered to 25 at most, so 40 becomes 25, but 0 is sent as
    // 0. The number in include_paths is dropped. Depth and paths are left out of the body when
    // they are not given.
    const struct {
        const char *arguments;
        const char *body;
    } cases[] = {
        {R"({"url":"https://a.com"})",
            R"({"url":"https://a.com","limit":8,"scrapeOptions":{"formats":["markdown"],"onlyMainContent":true}})"},
        {R"({"url":"https://a.com","max_pages":40,"max_depth":2,"include_paths":["^/docs/",1]})",
            R"({"url":"https://a.com","limit":25,"maxDiscoveryDepth":2,"includePaths":["^/docs/"],
             "scrapeOptions":{"formats":["markdown"],"onlyMainContent":true}})"},
        {R"({"url":"https://a.com","max_pages":0})",
            R"({"url":"https://a.com","limit":0,"scrapeOptions":{"formats":["markdown"],"onlyMainContent":true}})"},
    };
    for (const auto &c : cases) {
        // An error in the reply to the start ends the crawl there. No status request follows, and
        // the last request is still the start whose body is checked.
        server.enqueue(reply(R"({"error":"stop here"})"));
        EXPECT_EQ(reading(crawl(c.arguments)), reading(error(u"Firecrawl crawl: stop here"_s)));
        EXPECT_EQ(server.lastRequest().path, u"/v2/crawl"_s);
        EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer fc-key");
        EXPECT_EQ(server.lastRequest().json(), json(c.body)) << c.arguments;
    }
    // A start that reports success is not enough: without an id there is nothing to poll.
    server.enqueue(reply(R"({"success":true})"));
    EXPECT_EQ(reading(crawl()), reading(error(u"Firecrawl crawl: no job id"_s)));
    EXPECT_EQ(reading(crawl(R"({"max_pages":3})")),
        reading(error(u"firecrawl_crawl: 'url' is required."_s)));
}

TEST_F(Crawl, PollsUntilCompleted)
{
    // The second status reply is an empty object. A reply without a status counts as "not finished
    // yet", so the crawl goes on to the third.
    script({status(u"scraping"_s), {},
        completed({page(u"Intro"_s, u"https://docs.a.com/"_s, u"Hello"_s)})});
    EXPECT_EQ(crawl(),
        text(u"Crawled 1 pages from https://docs.a.com:\n\n=== Intro"_s + kDash
            + u"https://docs.a.com/ ===\nHello"_s));
    EXPECT_EQ(statusRequests(), 3);
    // As many pauses as status requests: each request has its pause before it, the first one
    // included.
    EXPECT_EQ(sleeper.pauses(3s), 3);
    const Request poll = server.lastRequest();
    EXPECT_EQ(poll.path, u"/v2/crawl/job-1"_s);
    EXPECT_EQ(poll.header("authorization"), "Bearer fc-key");
}

TEST_F(Crawl, EndsOnFailureOrAfterSixtyStatusRequests)
{
    // The failed state ends the crawl at the second status request; no further one follows, and
    // the message names no job.
    script({status(u"scraping"_s), status(u"failed"_s)});
    EXPECT_EQ(reading(crawl()), reading(error(u"Firecrawl crawl failed."_s)));
    EXPECT_EQ(statusRequests(), 2);
}

TEST_F(Crawl, NeverFinishingTimesOut)
{
    // The single status repeats for ever, so only the crawl's own limit can end it.
    script({status(u"scraping"_s)});
    EXPECT_EQ(reading(crawl()),
        reading(error(u"Firecrawl crawl timed out after 3 minutes (job job-1)."_s)));
    EXPECT_EQ(statusRequests(), 60);
    // Sixty pauses of 3 s make the 3 minutes in the message. That is far more than the 30 seconds
    // result() waits, so the test depends on a sleeper that does not really wait that long.
    EXPECT_EQ(sleeper.pauses(3s), 60);
}

TEST_F(Crawl, AFailedStatusRequestEndsIt)
{
    // The start reply has an id but no "success" member, and that is enough to begin polling.
    server.route("POST", u"/v2/crawl"_s, reply(R"({"id":"job-1"})"));
    server.route("GET", u"/v2/crawl/job-1"_s, reply(R"({"error":"Job expired"})", 404));
    // The service's own error text is passed on without the "Firecrawl crawl:" prefix that errors
    // of the start request carry.
    EXPECT_EQ(reading(crawl()), reading(error(u"Job expired"_s)));
}

TEST_F(Crawl, AJobIdThatIsNoIdIsNeverPutIntoAnAddress)
{
    // The id becomes the last part of the status address. A slash or question mark in it would
    // make the request go to another path or add a query, so such an id is refused, as are an
    // empty one and one with a space.
    for (const char *id : {"../../v2/scrape", "a?b=c", "", "job 1"}) {
        server.enqueue(Response::json({{u"id"_s, QString::fromLatin1(id)}}));
        EXPECT_EQ(reading(crawl()),
            reading(error(u"Firecrawl crawl: the service returned an invalid job id."_s)))
            << id;
    }
    // One start request for each of the four ids and no status request at all.
    EXPECT_EQ(server.requestCount(), 4);
}

TEST_F(Crawl, PagesShareATextBudget)
{
    // Each page is longer than the 2500 characters one page may take, and together they exceed
    // what the whole crawl may return, so both limits are at work.
    QJsonArray ten;
    for (int i = 1; i <= 10; ++i)
        ten.append(page(u"P%1"_s.arg(i), u"https://a.com/%1"_s.arg(i), digits(3000)));
    script({completed(ten)});
    const Result<QString> got = crawl();
    QStringList expected {u"Crawled 10 pages from https://docs.a.com:"_s};
    // Seven pages at 2500 characters use 17500 of the 18000 in the budget, which leaves 500 for
    // the eighth. Pages nine and ten are left out, though the heading still counts ten. The page
    // headings do not count towards the budget.
    for (int i = 1; i <= 7; ++i)
        expected.append(
            u"=== P%1"_s.arg(i) + kDash + u"https://a.com/%1 ===\n"_s.arg(i) + digits(2500));
    expected.append(u"=== P8"_s + kDash + u"https://a.com/8 ===\n"_s + digits(500));
    expected.append(u"\u2026 (content budget reached)"_s);
    EXPECT_EQ(got, text(expected.join(u"\n\n"_s)));
}

TEST_F(Crawl, PageEdges)
{
    // A completed crawl without pages is a success with a short note, not an error. Without a
    // title the source address is used, and "?" if that is missing too. Missing markdown leaves
    // the space under the heading empty, unlike the scrape with its "(no content)".
    const struct {
        const char *name;
        QJsonObject status;
        Result<QString> expected;
    } cases[] = {
        {"no pages", completed({}), text(u"Crawl completed but returned no pages."_s)},
        {"data not a list", {{u"status"_s, u"completed"_s}, {u"data"_s, QJsonObject {}}},
            text(u"Crawl completed but returned no pages."_s)},
        {"budget met exactly at the last page", completed([] {
             // 7 times 2500 plus 500 is exactly 18000. The budget note is added as soon as the
             // budget is used up, even though no page is left out.
             QJsonArray pages;
             for (int i = 0; i < 8; ++i)
                 pages.append(QJsonObject {{u"markdown"_s, digits(i < 7 ? 2500 : 500)}});
             return pages;
         }()),
            text([] {
                QStringList s {u"Crawled 8 pages from https://docs.a.com:"_s};
                for (int i = 0; i < 8; ++i)
                    s.append(u"=== ?"_s + kDash + u" ===\n"_s + digits(i < 7 ? 2500 : 500));
                s.append(u"\u2026 (content budget reached)"_s);
                return s.join(u"\n\n"_s);
            }())},
        {"title falls back to the source",
            completed(
                {QJsonObject {{u"metadata"_s, QJsonObject {{u"sourceURL"_s, u"https://s"_s}}}}}),
            text(u"Crawled 1 pages from https://docs.a.com:\n\n=== https://s"_s + kDash
                + u"https://s ===\n"_s)},
    };
    for (const auto &c : cases) {
        // Sets up the start route and the status handler again for each case. With one status in
        // the list, the request count carried over from earlier cases does not matter.
        script({c.status});
        EXPECT_EQ(reading(crawl()), reading(c.expected)) << c.name;
    }
}

// Through the tool executor, as a stopped turn or run reaches the crawl: in its pause between
// two status requests, and in a status request that does not answer.
TEST_F(Crawl, TheExecutorsStopEndsThePauseAndThePoll)
{
    for (const bool inPause : {true, false}) {
        SCOPED_TRACE(inPause ? "in the pause" : "in a status request");
        server.route("POST", u"/v2/crawl"_s, reply(R"({"success":true,"id":"job-1"})"));
        // The GET reply breaks off inside its JSON, so in the second pass the poll hangs until the
        // stop. In the first pass the crawl never gets this far.
        server.setHandler([](const Request &request) -> std::optional<Response> {
            if (request.method != "GET")
                return std::nullopt;
            return Response::json(200, R"({"status":)").stallAfter();
        });
        // Holds the sleeper for the first pass and lets it go for the second, where the crawl has
        // to get through its pause to reach the status request.
        sleeper.hold(inPause);
        CancelToken cancel;
        const qsizetype before = server.requestCount();
        auto task = BuiltinTools::execute(
            u"firecrawl_crawl"_s, json(R"({"url":"https://docs.a.com"})"), &service, cancel);
        // The stop must come at a known point: either one sleeper is waiting, or both the start
        // and the first status request have arrived.
        if (inPause)
            ASSERT_TRUE(testsupport::waitUntil([&] { return sleeper.waiting() == 1; }));
        else
            ASSERT_TRUE(server.waitForRequests(before + 2));
        cancel.cancel();
        const auto record = testsupport::await(std::move(task), 20s);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->isError);
        EXPECT_TRUE(record->result.startsWith(u"Error: The request was cancelled"_s))
            << record->result.toStdString();
        // Stopped in the pause, the crawl has sent only its start; stopped in the poll, also one
        // status request. In neither case does another request follow.
        EXPECT_EQ(server.requestCount(), before + (inPause ? 1 : 2));
    }
}

TEST_F(Crawl, CancellingEndsItAtThePause)
{
    script({status(u"scraping"_s)});
    // Keeps the crawl in its first pause, which comes before the first status request. That is why
    // the count at the end is 0 although a status is scripted.
    sleeper.hold(true);
    CancelToken cancel;
    // Calls the service directly and not through the executor, because the error's kind is checked
    // below and the executor's tests see only a text and a flag.
    auto task = service.firecrawlCrawl(json(R"({"url":"https://docs.a.com"})"), cancel);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sleeper.waiting() == 1; }));
    // The token was passed by value, yet cancelling this one stops the task: copies share their
    // state.
    cancel.cancel();
    const Result<QString> got = result(std::move(task));
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->text.startsWith(u"The request was cancelled"_s))
        << got.error->text.toStdString();
    EXPECT_EQ(got.error->kind, ServiceError::Kind::cancelled);
    EXPECT_EQ(statusRequests(), 0);
}

} // namespace
