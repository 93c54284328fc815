/*
 * Pins the catalogue of built-in tools as a model receives it: the ids and their order, the shape
 * of the parameter schemas, and the exact wording of selected texts. The tests read the catalogue
 * through BuiltinTools::all(), find() and webToolIDs() and compare it with literals kept here, so
 * adding or moving a tool means updating kCatalogOrder as well. They change no shared state and
 * can run in any order.
 */
#include "TestSupport.h"

#include "services/tools/BuiltinTools.h"

#include <QJsonArray>
#include <QSet>

namespace {

// Expected ids in catalogue order. The nine web tools must stay in front, because the first test
// builds the expected webToolIDs() from that prefix.
const QStringList kCatalogOrder {
    u"web_search"_s,
    u"serp_search"_s,
    u"exa_search"_s,
    u"exa_get_contents"_s,
    u"exa_answer"_s,
    u"firecrawl_scrape"_s,
    u"firecrawl_search"_s,
    u"firecrawl_crawl"_s,
    u"firecrawl_map"_s,
    u"read_file"_s,
    u"list_directory"_s,
    u"search_files"_s,
    u"write_file"_s,
    u"create_directory"_s,
    u"edit_file"_s,
    u"run_shell"_s,
    u"run_applescript"_s,
    u"run_shortcut"_s,
};

// Comparing whole id lists checks order and count at once and keeps failure messages readable.
QStringList ids(const QList<ToolSpec> &specs)
{
    QStringList out;
    for (const ToolSpec &entry : specs)
        out.append(entry.id);
    return out;
}

TEST(BuiltinCatalog, EighteenToolsInOrderNoneFromMCP)
{
    const QList<ToolSpec> &all = BuiltinTools::all();
    EXPECT_EQ(ids(all), kCatalogOrder);
    // A set drops duplicates, so a size of 18 shows that the expected list names 18 different ids;
    // with the comparison above, the catalogue's own ids are unique too.
    EXPECT_EQ(QSet<QString>(kCatalogOrder.begin(), kCatalogOrder.end()).size(), 18);
    for (const ToolSpec &entry : all) {
        EXPECT_FALSE(entry.isMCP) << entry.id.toStdString();
        EXPECT_FALSE(entry.serverName.has_value()) << entry.id.toStdString();
        EXPECT_FALSE(entry.displayName.isEmpty()) << entry.id.toStdString();
    }
    // The range ends before read_file, so it covers web_search through firecrawl_map. Sets compare
    // without regard to order.
    EXPECT_EQ(BuiltinTools::webToolIDs(),
        QSet<QString>(kCatalogOrder.begin(), kCatalogOrder.begin() + 9));
}

TEST(BuiltinCatalog, EverySchemaIsAnObjectOfTypedProperties)
{
    // Names of the array parameters of all tools, repeats included, so a second tool with a urls
    // array would fail the final comparison.
    QStringList arrays;
    for (const ToolSpec &entry : BuiltinTools::all()) {
        SCOPED_TRACE(entry.id.toStdString());
        const QJsonObject &schema = entry.parameters;
        // QJsonObject::keys() returns sorted keys, hence the alphabetical literal. The equality
        // also rejects a schema with any further key.
        EXPECT_EQ(schema.keys(), (QStringList {u"properties"_s, u"required"_s, u"type"_s}));
        EXPECT_EQ(schema[u"type"_s].toString(), u"object"_s);
        const QJsonObject properties = schema[u"properties"_s].toObject();
        const QJsonArray required = schema[u"required"_s].toArray();
        EXPECT_FALSE(required.isEmpty());
        for (const QJsonValue &name : required)
            EXPECT_TRUE(properties.contains(name.toString())) << name.toString().toStdString();
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const QJsonObject property = it.value().toObject();
            const QString type = property[u"type"_s].toString();
            EXPECT_TRUE(
                (QStringList {u"string"_s, u"integer"_s, u"boolean"_s, u"array"_s}.contains(type)))
                << it.key().toStdString();
            EXPECT_TRUE(property[u"description"_s].isString());
            EXPECT_FALSE(property.contains(u"items"_s) && property.contains(u"enum"_s));
            // With type and description present, this leaves room for one more key, such as items
            // or enum.
            EXPECT_LE(property.size(), 3);
            if (property.contains(u"enum"_s)) {
                EXPECT_EQ(type, u"string"_s);
            }
            if (type == u"array") {
                arrays.append(it.key());
                EXPECT_EQ(
                    property[u"items"_s].toObject(), (QJsonObject {{u"type"_s, u"string"_s}}));
            } else {
                EXPECT_FALSE(property.contains(u"items"_s));
            }
        }
    }
    // The names were gathered in catalogue order, so they are sorted to match the literal.
    arrays.sort();
    EXPECT_EQ(arrays,
        (QStringList {u"exclude_domains"_s, u"include_domains"_s, u"include_paths"_s, u"urls"_s}));
}

// Texts go to the model as written: the en dash, the ellipsis, the em dash and straight
// apostrophes survive, and the schema's required lists keep their order.
struct TextCase {
    const char *name;
    QString id;
    QString expected; //!< description, or "<parameter>: <description>"
};

// Without this GoogleTest would dump the bytes of the struct; the name is enough to find the case
// in the table.
void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

class CatalogTexts : public ::testing::TestWithParam<TextCase> { };

TEST_P(CatalogTexts, ReachTheModelUnchanged)
{
    const TextCase &c = GetParam();
    const std::optional<ToolSpec> entry = BuiltinTools::find(c.id);
    ASSERT_TRUE(entry);
    // For "query: Search query (…)" colon is 5, so the parameter is "query" and the expected text
    // starts at 7, past the colon and the space.
    const qsizetype colon = c.expected.indexOf(u": ");
    const QString parameter = c.expected.left(colon);
    // A tool description may contain ": " as well. "Crawl a website: follows…" gives the prefix
    // "Crawl a website", which is no property, so the whole text is compared with the tool's
    // description. A misspelt parameter name lands in the else branch too and fails there.
    if (colon > 0 && entry->parameters[u"properties"_s].toObject().contains(parameter)) {
        EXPECT_EQ(entry->parameters[u"properties"_s][parameter][u"description"_s].toString(),
            c.expected.mid(colon + 2));
    } else {
        EXPECT_EQ(entry->description, c.expected);
    }
}

// Adjacent literals join before _s applies, so a piece that breaks between words has to end with
// the space.
const TextCase kTextCases[] = {
    {"web_search_description", u"web_search"_s,
        u"Quick web search using the user's default search tool. Returns titles, URLs and "
        u"snippets. "
        "For fine-grained control use serp_search, exa_search or firecrawl_search."_s},
    {"en_dash_in_range", u"serp_search"_s, u"num_results: Results to return, 1–20 (default 8)"_s},
    {"ellipsis_in_query", u"serp_search"_s, u"query: Search query (supports site:, intitle:, …)"_s},
    {"em_dash_in_answer", u"exa_answer"_s,
        u"Ask Exa's answer engine a factual question — returns a grounded answer with source "
        "citations in one call."_s},
    {"crawl_time_span", u"firecrawl_crawl"_s,
        u"Crawl a website: follows internal links from the start URL and returns the Markdown "
        "content of every crawled page. Async job, takes 30 s – 3 min. Use for 'read this whole "
        "site/docs section' tasks."_s},
    {"write_file_description", u"write_file"_s,
        u"Create or overwrite ONE text file inside the user-granted folders. Write the COMPLETE "
        "file content — never truncate or use placeholders like '// rest of code'. For multi-file "
        "projects, call this once per file, in dependency order."_s},
    {"shell_tells_thirty_seconds", u"run_shell"_s,
        u"Run a zsh command on the user's computer and return stdout+stderr (30 s timeout). "
        "Powerful — use responsibly."_s},
    {"edit_old_string", u"edit_file"_s,
        u"old_string: Exact text to find (must be unique in the file)"_s},
    {"applescript_says_what_runs_here", u"run_applescript"_s,
        u"Run an AppleScript with osascript, which this computer does not have: the call reports "
        "that it could not start."_s},
    {"shortcuts_says_what_runs_here", u"run_shortcut"_s,
        u"Run a Shortcuts workflow by name with the shortcuts program, which this computer does "
        "not have: the call reports that it could not start."_s},
};

// The case name becomes the suffix of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(BuiltinCatalog, CatalogTexts, ::testing::ValuesIn(kTextCases),
    [](const auto &info) { return std::string(info.param.name); });

// What the model and the user read about a tool names this computer's programs, not another
// platform's.
TEST(BuiltinCatalog, NoTextNamesAnotherPlatform)
{
    for (const ToolSpec &entry : BuiltinTools::all()) {
        // Ids are not scanned, so run_applescript may keep its name.
        QStringList texts {entry.displayName, entry.description};
        for (const QJsonValue &property : entry.parameters[u"properties"_s].toObject())
            texts.append(property[u"description"_s].toString());
        // The search is a case-sensitive substring match: "Mac" would also reject "Machine" but
        // does not find "macOS", which therefore has its own entry.
        for (const QString &text : std::as_const(texts))
            for (const QString &word :
                {u"macOS"_s, u"Mac"_s, u"Finder"_s, u"Safari"_s, u"Mail, Notes"_s, u"Linux apps"_s})
                EXPECT_FALSE(text.contains(word))
                    << entry.id.toStdString() << ": " << text.toStdString();
    }
}

TEST(BuiltinCatalog, EnumsAndRequiredListsKeepTheirOrder)
{
    const auto serp = BuiltinTools::find(u"serp_search"_s);
    ASSERT_TRUE(serp);
    // JSON arrays compare element by element, so a moved engine fails just as a missing one does.
    EXPECT_EQ(serp->parameters[u"properties"_s][u"engine"_s][u"enum"_s].toArray(),
        QJsonArray::fromStringList(
            {u"google"_s, u"google_news"_s, u"google_scholar"_s, u"google_images"_s,
                u"google_maps"_s, u"google_shopping"_s, u"bing"_s, u"duckduckgo"_s, u"youtube"_s}));
    const auto edit = BuiltinTools::find(u"edit_file"_s);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->parameters[u"required"_s].toArray(),
        QJsonArray::fromStringList({u"path"_s, u"old_string"_s, u"new_string"_s}));
    // Lookup is by exact case and covers built-in tools only, so an MCP id finds nothing.
    EXPECT_FALSE(BuiltinTools::find(u"Read_file"_s));
    EXPECT_FALSE(BuiltinTools::find(u"mcp__fs__read_file"_s));
}

} // namespace
