// The protocol's pure parts: the shell command line, the child's environment, and what is read
// from tools/list and tools/call replies.

#include "TestSupport.h"

#include "core/JsonUtil.h"
#include "services/mcp/MCPConnection.h"
#include "services/mcp/MCPProcess.h"

#include <QJsonArray>

namespace {

// A failed EXPECT does not stop the test, so a malformed literal is reported and an empty object
// is handed on in place of an absent value.
QJsonObject parse(const char *json)
{
    const auto object = JsonUtil::parseObject(QByteArrayView(json));
    EXPECT_TRUE(object) << json;
    return object.value_or(QJsonObject());
}

// The name becomes part of the test's name, so it has to be unique within its table and made of
// letters, digits and underscores only.
struct CommandLineCase {
    const char *name;
    QString command;
    QStringList arguments;
    QString expected;
};

// GoogleTest finds this overload through the type's namespace and uses it when it prints the
// parameter. Without it the struct would be shown as raw bytes.
void PrintTo(const CommandLineCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each word is wrapped in single quotes, inside which a shell treats nothing as special. A quote
// within a word closes the quoting, adds an escaped quote and opens it again, so it's becomes
// 'it'\''s' and a lone quote becomes ''\'''. An empty argument has to appear as '' or the shell
// would drop it.
const CommandLineCase kCommandLineCases[] = {
    {"words_quoted_one_by_one", u"npx"_s, {u"-y"_s, u"server-pkg"_s, u"/Users/me/it's here"_s},
        u"'npx' '-y' 'server-pkg' '/Users/me/it'\\''s here'"_s},
    {"command_holding_a_whole_line_stays_one_word", u"node server.js --flag"_s, {},
        u"'node server.js --flag'"_s},
    {"empty_argument_kept", u"cmd"_s, {u""_s}, u"'cmd' ''"_s},
    {"adjacent_quotes", u"cmd"_s, {u"a''b"_s, u"'"_s}, u"'cmd' 'a'\\'''\\''b' ''\\'''"_s},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> { };

TEST_P(CommandLineTest, QuotesEveryWord)
{
    const CommandLineCase &c = GetParam();
    EXPECT_EQ(MCPProcess::commandLine(c.command, c.arguments), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Quoting, CommandLineTest, ::testing::ValuesIn(kCommandLineCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EnvironmentTest, AllowListPlusConfiguredEntries)
{
    // Built by hand instead of taken from the system, so the outcome does not depend on the
    // machine that runs the test.
    QProcessEnvironment inherited;
    inherited.insert(u"HOME"_s, u"/home/me"_s);
    inherited.insert(u"PATH"_s, u"/usr/bin"_s);
    inherited.insert(u"LANG"_s, u"fr_FR.UTF-8"_s);
    inherited.insert(u"LC_TIME"_s, u"C"_s);
    inherited.insert(u"USER"_s, u"me"_s);
    // These three stand for what a server must not inherit: two credentials, and the variable that
    // makes the dynamic loader load a library into the process.
    inherited.insert(u"OPENAI_API_KEY"_s, u"sk-secret"_s);
    inherited.insert(u"AWS_SECRET_ACCESS_KEY"_s, u"hidden"_s);
    inherited.insert(u"LD_PRELOAD"_s, u"/tmp/evil.so"_s);

    // PATH is both inherited and configured, to show which one wins. API_TOKEN is only configured:
    // entries from the configuration pass without having to be on the allow list.
    const QProcessEnvironment env = MCPProcess::environment(
        inherited, {{u"PATH"_s, u"/opt/bin"_s}, {u"API_TOKEN"_s, u"configured"_s}});

    EXPECT_EQ(env.value(u"HOME"_s), u"/home/me"_s);
    EXPECT_EQ(env.value(u"LANG"_s), u"fr_FR.UTF-8"_s);
    EXPECT_EQ(env.value(u"LC_TIME"_s), u"C"_s);
    EXPECT_EQ(env.value(u"USER"_s), u"me"_s);
    EXPECT_EQ(env.value(u"PATH"_s), u"/opt/bin"_s)
        << "a configured entry replaces an inherited one";
    EXPECT_EQ(env.value(u"API_TOKEN"_s), u"configured"_s);
    EXPECT_FALSE(env.contains(u"OPENAI_API_KEY"_s));
    EXPECT_FALSE(env.contains(u"AWS_SECRET_ACCESS_KEY"_s));
    EXPECT_FALSE(env.contains(u"LD_PRELOAD"_s));
}

// The outer optional keeps two outcomes apart: a listing that fails, and one that succeeds with no
// tools.
struct ToolListCase {
    const char *name;
    const char *reply;
    //! Expected (id, description) pairs; nothing when the listing fails.
    std::optional<std::vector<std::pair<QString, QString>>> tools;
};

void PrintTo(const ToolListCase &c, std::ostream *os)
{
    *os << c.name;
}

// An id is made of mcp, the server name and the tool name joined by double underscores, so "write"
// on "files" gives mcp__files__write. An object without a usable name is dropped alone: four
// entries leave a and b. An entry that is not an object fails the whole listing. A description
// that is absent or not text is replaced by the tool's name.
const ToolListCase kToolListCases[] = {
    {"tools_in_server_order",
        R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"write","description":"W"},{"name":"read","description":"R"}]}})",
        {{{u"mcp__files__write"_s, u"W"_s}, {u"mcp__files__read"_s, u"R"_s}}}},
    {"empty_list_is_success", R"({"result":{"tools":[]}})", {{}}},
    {"entry_without_name_left_out",
        R"({"result":{"tools":[{"name":"a"},{"description":"x"},{"name":5},{"name":"b"}]}})",
        {{{u"mcp__files__a"_s, u"a"_s}, {u"mcp__files__b"_s, u"b"_s}}}},
    {"description_not_text_gives_name", R"({"result":{"tools":[{"name":"a","description":7}]}})",
        {{{u"mcp__files__a"_s, u"a"_s}}}},
    {"tool_name_with_double_underscore_kept_whole", R"({"result":{"tools":[{"name":"a__b"}]}})",
        {{{u"mcp__files__a__b"_s, u"a__b"_s}}}},
    {"error_reply_fails", R"({"error":{"code":-32601,"message":"Method not found"}})",
        std::nullopt},
    {"result_not_object_fails", R"({"result":[1]})", std::nullopt},
    {"tools_missing_fails", R"({"result":{}})", std::nullopt},
    {"tools_not_a_list_fails", R"({"result":{"tools":{"name":"a"}}})", std::nullopt},
    {"any_entry_not_object_fails", R"({"result":{"tools":[{"name":"a"},3]}})", std::nullopt},
};

class ToolListTest : public ::testing::TestWithParam<ToolListCase> { };

TEST_P(ToolListTest, ReadsTheListing)
{
    const ToolListCase &c = GetParam();
    const auto tools = MCPConnection::toolsFromReply(parse(c.reply), u"files"_s);
    // Once both sides are known to agree, an absent listing has nothing more to compare, and past
    // the return both optionals hold a value.
    ASSERT_EQ(tools.has_value(), c.tools.has_value());
    if (!tools)
        return;
    std::vector<std::pair<QString, QString>> got;
    for (const ToolSpec &t : *tools)
        got.emplace_back(t.id, t.description);
    EXPECT_EQ(got, *c.tools);
}

INSTANTIATE_TEST_SUITE_P(Listing, ToolListTest, ::testing::ValuesIn(kToolListCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ToolListTest, FieldsOfOneTool)
{
    // The second tool gives a string where a schema object belongs, to exercise the fallback
    // checked at the end.
    const auto tools = MCPConnection::toolsFromReply(parse(R"({"result":{"tools":[
            {"name":"read_text_file","description":"Read","inputSchema":{"type":"object","required":["path"]}},
            {"name":"bare","inputSchema":"not an object"}]}})"),
        u"fs"_s);
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->size(), 2);
    const ToolSpec &read = tools->at(0);
    EXPECT_EQ(read.id, u"mcp__fs__read_text_file"_s);
    EXPECT_EQ(read.displayName, u"read_text_file (fs)"_s);
    EXPECT_EQ(read.parameters, parse(R"({"type":"object","required":["path"]})"));
    EXPECT_TRUE(read.isMCP);
    EXPECT_EQ(read.serverName, u"fs"_s);
    // A schema that is not an object is replaced by one for an object without properties, so the
    // tool stays in the list and still has valid parameters.
    EXPECT_EQ(tools->at(1).parameters, parse(R"({"type":"object","properties":{}})"));
}

struct CallResultCase {
    const char *name;
    const char *reply;
    bool ok;
    QString text; // the result, or the failure's description
};

void PrintTo(const CallResultCase &c, std::ostream *os)
{
    *os << c.name;
}

// Only text items count, joined by line feeds: one, image, two gives "one\ntwo". A content list
// with any non-object yields no texts at all, so "a" is lost beside "b". A result object without
// texts reads "(empty result)", while a missing or non-object result reads "(no result)". An error
// member wins over a result, and isError counts only as a JSON boolean. A failed call without
// texts keeps an empty description.
const CallResultCase kCallResultCases[] = {
    {"text_items_joined", R"({"result":{"content":[{"type":"text","text":"Echo: hi"}]}})", true,
        u"Echo: hi"_s},
    {"image_between_texts_skipped",
        R"({"result":{"content":[{"type":"text","text":"one"},{"type":"image","data":"AA=="},{"type":"text","text":"two"}]}})",
        true, u"one\ntwo"_s},
    {"resource_link_skipped_text_kept",
        R"({"result":{"content":[{"type":"resource_link","uri":"demo://x"},{"type":"text","text":"t"}]}})",
        true, u"t"_s},
    {"no_texts_is_empty_result", R"({"result":{"content":[{"type":"image","data":"AA=="}]}})", true,
        u"(empty result)"_s},
    {"content_missing_is_empty_result", R"({"result":{"structuredContent":{"a":1}}})", true,
        u"(empty result)"_s},
    {"content_with_a_non_object_gives_no_texts",
        R"({"result":{"content":[{"type":"text","text":"a"},"b"]}})", true, u"(empty result)"_s},
    {"no_result_member", R"({"jsonrpc":"2.0","id":3})", true, u"(no result)"_s},
    {"result_not_an_object", R"({"result":"done"})", true, u"(no result)"_s},
    {"error_object_message", R"({"error":{"code":-32000,"message":"bad things"}})", false,
        u"bad things"_s},
    {"error_object_without_message", R"({"error":{"code":-32000}})", false, u"MCP tool error"_s},
    {"error_wins_over_result",
        R"({"error":{"message":"e"},"result":{"content":[{"type":"text","text":"r"}]}})", false,
        u"e"_s},
    {"is_error_true_fails_with_texts",
        R"({"result":{"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}],"isError":true}})",
        false, u"a\nb"_s},
    {"is_error_without_texts_fails_empty", R"({"result":{"content":[],"isError":true}})", false,
        u""_s},
    {"is_error_not_boolean_is_success",
        R"({"result":{"content":[{"type":"text","text":"a"}],"isError":"true"}})", true, u"a"_s},
};

class CallResultTest : public ::testing::TestWithParam<CallResultCase> { };

TEST_P(CallResultTest, ReadsTheReply)
{
    const CallResultCase &c = GetParam();
    const Result<QString> result = MCPConnection::toolResultFromReply(parse(c.reply));
    EXPECT_EQ(result.ok(), c.ok);
    // Chooses by the actual outcome, not the expected one, so that a mismatch in the check above
    // still reads a member that is present and shows its text.
    EXPECT_EQ(result.ok() ? result.value() : result.error->text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallResultTest, ::testing::ValuesIn(kCallResultCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
