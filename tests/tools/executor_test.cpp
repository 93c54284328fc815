/*
 * Runs built-in tools through BuiltinTools::execute() and checks the record that comes back:
 * arguments, result text and error flag. Web tools end at a FakeWebTools that records the calls
 * and answers from a script, whereas the shell test starts real commands and the file test reads a
 * real file under the test's home folder. Settings and scripted answers must be in place before
 * the call that should see them. The local execute() helper blocks until the tool's coroutine ends
 * or the wait runs out.
 */
#include "TestSupport.h"

#include "FakeWebTools.h"
#include "ToolPrinters.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/tools/BuiltinTools.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace {

using testsupport::await;

// Malformed text gives an empty object and no failure, so a typo in a literal shows up only in
// later checks.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A wait that ends without a value yields a default record, which the caller's expectations have
// to catch.
ToolCallRecord execute(const QString &toolID, const QJsonObject &arguments, WebTools *web)
{
    return await(BuiltinTools::execute(toolID, arguments, web), 30s).value_or(ToolCallRecord {});
}

class Executor : public testsupport::TempEnvTest {
protected:
    // GoogleTest builds a new fixture for each test, so keys and calls start empty; a test that
    // loops over tools has to clear calls itself.
    FakeWebTools web;
};

TEST_F(Executor, UnknownIdIsCaseSensitiveAndKeepsTheArguments)
{
    // Ids are matched exactly: a wrong case or a trailing space is enough to make a tool unknown.
    for (const QString &id : {u"Read_file"_s, u"mcp__files__read"_s, u""_s, u"web_search "_s}) {
        const ToolCallRecord record = execute(id, json(R"({"path":"/tmp/x","n":2})"), &web);
        EXPECT_EQ(record.toolName, id);
        EXPECT_EQ(record.result, u"Error: unknown builtin tool '%1'."_s.arg(id));
        EXPECT_TRUE(record.isError);
        // Parsed back before comparing, so the order of the keys does not matter.
        EXPECT_EQ(QJsonDocument::fromJson(record.arguments.toUtf8()).object(),
            json(R"({"path":"/tmp/x","n":2})"));
        // No argument value holds a space, so one could come only from indented JSON; the compact
        // form is expected.
        EXPECT_FALSE(record.arguments.contains(u' '));
    }
    EXPECT_TRUE(web.calls.isEmpty());
}

TEST_F(Executor, EmptyArgumentsAreWrittenAsAnEmptyObject)
{
    const ToolCallRecord record = execute(u"exa_answer"_s, {}, &web);
    EXPECT_EQ(record.arguments, u"{}"_s);
}

// Which service the quick web search uses: the composer's choice, SerpAPI for none or off, and
// the first service with a key when the chosen one has none.
struct KindCase {
    const char *name;
    std::optional<QJsonValue> selected; //!< webToolSelected; nothing = absent
    // A set has no order, so the order of the fallback comes from the code under test.
    QSet<WebToolKind> keys;
    QString searchedWith; //!< raw kind passed to run()
    QString result;
    bool isError;
};

void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << c.name;
}

class WebSearchKind : public Executor, public ::testing::WithParamInterface<KindCase> { };

TEST_P(WebSearchKind, PicksTheService)
{
    const KindCase &c = GetParam();
    if (c.selected)
        UserDefaults::standard().setValue(SettingsKeys::webToolSelected.name, *c.selected);
    web.keys = c.keys;
    const ToolCallRecord record
        = execute(u"web_search"_s, json(R"({"query":"qt coroutines"})"), &web);
    // run() is called once even when no service has a key; the message about the missing key then
    // comes from run() itself.
    ASSERT_EQ(web.calls.size(), 1);
    EXPECT_EQ(web.calls[0].function, u"run"_s);
    EXPECT_EQ(web.calls[0].arguments[u"kind"_s].toString(), c.searchedWith);
    EXPECT_EQ(web.calls[0].arguments[u"query"_s].toString(), u"qt coroutines"_s);
    EXPECT_EQ(record.result, c.result);
    EXPECT_EQ(record.isError, c.isError);
}

// Off, an unknown name and a value that is not a text all count as SerpAPI, and only then is the
// key checked. So 3 with just a Firecrawl key ends at Firecrawl. Firecrawl chosen with keys for
// Exa and SerpAPI goes to SerpAPI, which is tried first. With no key at all the choice stands, and
// the error names that service.
const KindCase kKindCases[] = {
    {"chosen_service_with_key", QJsonValue(u"exa"_s), {WebToolKind::exa, WebToolKind::serpapi},
        u"exa"_s, u"run result"_s, false},
    {"absent_means_serpapi", std::nullopt, {WebToolKind::serpapi, WebToolKind::exa}, u"serpapi"_s,
        u"run result"_s, false},
    {"off_still_searches_with_the_keyed_service", QJsonValue(u"off"_s), {WebToolKind::exa},
        u"exa"_s, u"run result"_s, false},
    {"unknown_name_means_serpapi", QJsonValue(u"bing"_s), {WebToolKind::serpapi}, u"serpapi"_s,
        u"run result"_s, false},
    {"chosen_without_key_falls_back_in_order", QJsonValue(u"firecrawl"_s),
        {WebToolKind::exa, WebToolKind::serpapi}, u"serpapi"_s, u"run result"_s, false},
    {"no_key_anywhere_reports_serpapi", QJsonValue(u"off"_s), {}, u"serpapi"_s,
        u"Error: No API key configured for SerpAPI (Google)."_s, true},
    {"no_key_anywhere_keeps_the_choice", QJsonValue(u"firecrawl"_s), {}, u"firecrawl"_s,
        u"Error: No API key configured for Firecrawl."_s, true},
    {"not_a_text_means_serpapi", QJsonValue(3), {WebToolKind::firecrawl}, u"firecrawl"_s,
        u"run result"_s, false},
};

INSTANTIATE_TEST_SUITE_P(Executor, WebSearchKind, ::testing::ValuesIn(kKindCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Executor, WebSearchQueryThatIsNotATextSearchesForNothing)
{
    web.keys = {WebToolKind::serpapi};
    execute(u"web_search"_s, json(R"({"query": 42})"), &web);
    ASSERT_EQ(web.calls.size(), 1);
    // The number is not turned into the text "42", and the search is still sent.
    EXPECT_EQ(web.calls[0].arguments[u"query"_s].toString(), QString());
}

// The eight richer web tools pass the whole arguments object, unchecked, to their function.
TEST_F(Executor, RicherWebToolsReachTheirFunctionWithTheArgumentsUnchanged)
{
    const std::pair<QString, QString> routes[] = {
        {u"serp_search"_s, u"serpAgentSearch"_s},
        {u"exa_search"_s, u"exaAgentSearch"_s},
        {u"exa_get_contents"_s, u"exaContents"_s},
        {u"exa_answer"_s, u"exaAnswer"_s},
        {u"firecrawl_scrape"_s, u"firecrawlAgentScrape"_s},
        {u"firecrawl_search"_s, u"firecrawlAgentSearch"_s},
        {u"firecrawl_crawl"_s, u"firecrawlCrawl"_s},
        {u"firecrawl_map"_s, u"firecrawlMap"_s},
    };
    // A text for num_results, an unknown key and a null must all arrive as they are.
    const QJsonObject arguments
        = json(R"({"urls":["https://a.example"],"num_results":"x","z":null})");
    for (const auto &[tool, function] : routes) {
        // Cleared for each route, so calls[0] is the call of the current tool.
        web.calls.clear();
        const ToolCallRecord record = execute(tool, arguments, &web);
        ASSERT_EQ(web.calls.size(), 1) << tool.toStdString();
        EXPECT_EQ(web.calls[0], (FakeWebTools::Call {function, arguments}));
        EXPECT_EQ(record.result, function + u" result"_s);
        EXPECT_FALSE(record.isError);
    }
}

TEST_F(Executor, AFailingWebToolReportsItsMessage)
{
    web.answer = [](const FakeWebTools::Call &) {
        return Result<QString>::failure(ServiceError::transport(u"Firecrawl crawl timed out."_s));
    };
    const ToolCallRecord record = execute(u"firecrawl_crawl"_s, json(R"({"url":"x"})"), &web);
    EXPECT_EQ(record.result, u"Error: Firecrawl crawl timed out."_s);
    EXPECT_TRUE(record.isError);
}

TEST_F(Executor, WebToolsWithoutTheServiceAreNotAvailable)
{
    for (const QString &tool : {u"web_search"_s, u"exa_search"_s}) {
        // This message carries no "Error: " prefix, unlike a failure reported by the service, so
        // only the flag marks it as an error.
        const ToolCallRecord record = execute(tool, json(R"({"query":"x"})"), nullptr);
        EXPECT_EQ(record.result, u"Tool runtime not available."_s);
        EXPECT_TRUE(record.isError);
    }
}

// Every result is cut to 24000 user-perceived characters, with no marker.
TEST_F(Executor, ResultsAreCutToTwentyFourThousandCharacters)
{
    const QString flag = u"\U0001F1EB\U0001F1F7"_s; // one character, four code units
    QString longText;
    // Each round adds two characters in five code units, so the text has 30000 characters, 6000
    // over the limit.
    for (int i = 0; i < 15000; ++i)
        longText += u'a' + flag;
    web.answer = [&](const FakeWebTools::Call &) { return Result<QString>::success(longText); };
    const ToolCallRecord record = execute(u"exa_answer"_s, json(R"({"query":"x"})"), &web);
    // 24000 characters are 12000 rounds, or 60000 code units. Counting code units or code points
    // would cut earlier.
    EXPECT_EQ(record.result, longText.left(12000 * 5));

    web.answer = [](const FakeWebTools::Call &) {
        return Result<QString>::failure(ServiceError::api(QString(30000, u'e')));
    };
    const ToolCallRecord failed = execute(u"exa_answer"_s, json(R"({"query":"x"})"), &web);
    // The prefix counts towards the limit: "Error: " takes 7 characters, which leaves 23993 of the
    // 30000.
    EXPECT_EQ(failed.result, u"Error: "_s + QString(24000 - 7, u'e'));
}

// The system tools hand back whatever the runner says, failures included, as a normal result.
TEST_F(Executor, SystemToolsNeverReportAnError)
{
    const ToolCallRecord shell
        = execute(u"run_shell"_s, json(R"({"command":"echo hi; echo err >&2; exit 3"})"), &web);
    // Both streams arrive in one text, and exit status 3 leaves no trace in the record.
    EXPECT_EQ(shell.result, u"hi\nerr\n"_s);
    EXPECT_FALSE(shell.isError);

    const ToolCallRecord script = execute(u"run_applescript"_s, json(R"({"script":"beep"})"), &web);
    // The text is the only sign of the failure, since the flag stays false.
    EXPECT_TRUE(script.result.startsWith(u"Error: "_s)) << script.result.toStdString();
    EXPECT_FALSE(script.isError);

    // A printout far past the cut still ends as soon as the command does.
    const ToolCallRecord big = execute(
        u"run_shell"_s, json(R"({"command":"head -c 1000000 /dev/zero | tr '\\0' x"})"), &web);
    // The JSON escape reaches tr as \0, so each zero byte becomes an x; of the million printed,
    // 24000 are kept.
    EXPECT_EQ(big.result, QString(24000, u'x'));
}

// The file tools read the granted folders when called and run through the same frame.
TEST_F(Executor, FileToolsReadTheGrantListAtEachCall)
{
    const QString folder = tempEnv.home() + u"/notes"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + u"/a.txt"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Longer than the limit, so the successful read also shows the cut.
    file.write(QByteArray(30000, 'n'));
    file.close();
    const QJsonObject arguments {{u"path"_s, u"~/notes/a.txt"_s}};

    // Must come before the folder is granted; the same call succeeds afterwards without anything
    // being rebuilt.
    const ToolCallRecord refused = execute(u"read_file"_s, arguments, &web);
    EXPECT_EQ(refused.result,
        u"Error: '~/notes/a.txt' is outside the folders the user granted to agents. Granted "
        "folders: none. Ask the user to grant access in Settings → Agents."_s);
    EXPECT_TRUE(refused.isError);

    UserDefaults::standard().setValue(SettingsKeys::agentAllowedFolders.name, QJsonArray {folder});
    const ToolCallRecord read = execute(u"read_file"_s, arguments, &web);
    EXPECT_EQ(read.result, QString(24000, u'n'));
    EXPECT_FALSE(read.isError);
    // The record keeps the path as it was passed, with the ~ not expanded.
    EXPECT_EQ(read.arguments, u"{\"path\":\"~/notes/a.txt\"}"_s);
}

} // namespace
