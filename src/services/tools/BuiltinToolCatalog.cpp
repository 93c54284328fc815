/*
 * Builds the list of built-in tools that the model is told about, each with an id, a shown name, a
 * description and a JSON schema of its parameters. Small helpers make the property objects,
 * schema() wraps them, and buildCatalog() puts the entries together in a fixed order. all() builds
 * that list on its first call and keeps it; find() and webToolIDs() read from it. No tool runs
 * here: the executing code looks the ids and parameter names up again as texts, so a renamed one
 * must be changed on both sides.
 */
#include "services/tools/BuiltinTools.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace BuiltinTools {

namespace {

// The schema holds types, descriptions, enums and array item types only: every default and
// range lives in the description text, and the executing side applies it.

QJsonObject property(const QString &type, const QString &description)
{
    // Every parameter, whatever its type, starts from these two keys; oneOf() and textList() then
    // add a third.
    return {{u"type"_s, type}, {u"description"_s, description}};
}

QJsonObject text(const QString &description)
{
    // For example, text(u"Page URL to scrape"_s) gives an object with type "string" and that
    // sentence as its description.
    return property(u"string"_s, description);
}

// A range such as 1–20 gets no minimum or maximum key, so a number outside it still fits the
// schema.
QJsonObject integer(const QString &description)
{
    return property(u"integer"_s, description);
}

// A call that leaves the flag out carries no value for it; "default true" is told to the model in
// words only.
QJsonObject boolean(const QString &description)
{
    return property(u"boolean"_s, description);
}

// A text limited to the listed values: with web and news the object has type "string" and enum
// ["web", "news"]. This does not make the parameter required; the list given to schema() decides
// that.
QJsonObject oneOf(const QString &description, const QStringList &values)
{
    QJsonObject p = text(description);
    // The array keeps the order of `values`, so the model sees them as the catalogue lists them.
    p.insert(u"enum"_s, QJsonArray::fromStringList(values));
    return p;
}

// A limit on the length, such as the 10 URLs of exa_get_contents, is told in the description and
// not in the schema.
QJsonObject textList(const QString &description)
{
    QJsonObject p = property(u"array"_s, description);
    // Says what each element must be; with type "array" alone, numbers or objects would fit as
    // elements too.
    p.insert(u"items"_s, QJsonObject {{u"type"_s, u"string"_s}});
    return p;
}

// Wraps the parameters of one tool into an object schema. `required` must name keys of
// `properties`: nothing here compares the two, so a misspelt name would demand a parameter that is
// described nowhere.
QJsonObject schema(const QJsonObject &properties, const QStringList &required)
{
    // QJsonObject keeps its keys sorted, so parameters come out alphabetically whatever their
    // order in the catalogue: run_shortcut yields `input` before `name`. The `required` array
    // keeps the order it is given.
    return {
        {u"type"_s, u"object"_s},
        {u"properties"_s, properties},
        {u"required"_s, QJsonArray::fromStringList(required)},
    };
}

// Each catalogue entry is put together here, so that the fields which do not differ between
// built-in tools are set in one place.
ToolSpec tool(const QString &id, const QString &displayName, const QString &description,
    const QJsonObject &parameters)
{
    // The values go by position and must come in the order ToolSpec expects. The last two, false
    // and no value, are the same for all eighteen tools.
    return ToolSpec {id, displayName, description, parameters, false, std::nullopt};
}

// Shared by serp_search and firecrawl_search, so both offer the same five letters. Their order
// matches the words hour/day/week/month/year in the serp_search description, which has to be kept
// in step.
const QStringList kTimeFilters {u"h"_s, u"d"_s, u"w"_s, u"m"_s, u"y"_s};

// The order of the entries carries meaning: webToolIDs() takes the leading nine as the web tools,
// so a file or system tool must not be placed among them. Ids must be unique, because find() stops
// at the first match.
QList<ToolSpec> buildCatalog()
{
    // Long descriptions are split into adjacent literals, which C++ joins into one; the prefix and
    // suffix on a single piece count for the whole, and the space at each joint has to be written
    // out. An id added here also needs its branch in BuiltinTools.cpp, or calls to it end in the
    // unknown-tool error.
    return {
        // Web
        tool(u"web_search"_s, u"Web Search (quick)"_s,
            u"Quick web search using the user's default search tool. Returns titles, URLs and "
            "snippets. For fine-grained control use serp_search, exa_search or firecrawl_search."_s,
            schema({{u"query"_s, text(u"The search query"_s)}}, {u"query"_s})),
        tool(u"serp_search"_s, u"Google Search (SerpAPI)"_s,
            u"Real Google results via SerpAPI: organic results, answer box, knowledge graph, "
            "People-Also-Ask. Supports engine choice, freshness filter, country/language and "
            "location."_s,
            schema(
                {
                    {u"query"_s, text(u"Search query (supports site:, intitle:, …)"_s)},
                    {u"engine"_s,
                        oneOf(u"Search engine (default google)"_s,
                            {u"google"_s, u"google_news"_s, u"google_scholar"_s, u"google_images"_s,
                                u"google_maps"_s, u"google_shopping"_s, u"bing"_s, u"duckduckgo"_s,
                                u"youtube"_s})},
                    {u"num_results"_s, integer(u"Results to return, 1–20 (default 8)"_s)},
                    {u"time_filter"_s,
                        oneOf(u"Freshness: past hour/day/week/month/year"_s, kTimeFilters)},
                    {u"country"_s, text(u"2-letter country code for gl (us, fr, ca…)"_s)},
                    {u"language"_s, text(u"2-letter UI language for hl (en, fr…)"_s)},
                    {u"location"_s, text(u"Free-text location, e.g. 'Montreal, Quebec, Canada'"_s)},
                },
                {u"query"_s})),
        tool(u"exa_search"_s, u"Neural Search (Exa)"_s,
            u"Exa semantic/neural web search with page text included. Supports search depth, "
            "category, domain filters and published-date range. Best for research, papers, "
            "companies and niche content."_s,
            schema(
                {
                    {u"query"_s, text(u"Natural-language query"_s)},
                    {u"search_type"_s,
                        oneOf(u"Depth/latency tradeoff (default auto; deep = multi-step research, "
                              "slower)"_s,
                            {u"auto"_s, u"instant"_s, u"fast"_s, u"deep-lite"_s, u"deep"_s})},
                    {u"category"_s,
                        oneOf(u"Restrict to a content category"_s,
                            {u"company"_s, u"research paper"_s, u"news"_s, u"personal site"_s,
                                u"financial report"_s, u"people"_s})},
                    {u"num_results"_s, integer(u"1–20 (default 8)"_s)},
                    {u"include_domains"_s, textList(u"Only these domains"_s)},
                    {u"exclude_domains"_s, textList(u"Never these domains"_s)},
                    {u"start_published_date"_s, text(u"ISO date lower bound, e.g. 2026-01-01"_s)},
                    {u"end_published_date"_s, text(u"ISO date upper bound"_s)},
                    {u"include_text"_s,
                        boolean(u"Include ~1500 chars of page text per result (default true)"_s)},
                },
                {u"query"_s})),
        tool(u"exa_get_contents"_s, u"Get Page Contents (Exa)"_s,
            u"Fetch the clean text content of up to 10 known URLs at once (Exa /contents). Use "
            "after a search to read promising pages."_s,
            schema(
                {
                    {u"urls"_s, textList(u"URLs to fetch (max 10)"_s)},
                    {u"max_characters"_s, integer(u"Text budget per page (default 4000)"_s)},
                },
                {u"urls"_s})),
        tool(u"exa_answer"_s, u"Direct Answer (Exa)"_s,
            u"Ask Exa's answer engine a factual question — returns a grounded answer with "
            "source citations in one call."_s,
            schema({{u"query"_s, text(u"The factual question"_s)}}, {u"query"_s})),
        tool(u"firecrawl_scrape"_s, u"Scrape Page (Firecrawl)"_s,
            u"Fetch a single web page as clean Markdown (handles JavaScript rendering, PDFs, "
            "main-content extraction). Optionally list the links found on the page."_s,
            schema(
                {
                    {u"url"_s, text(u"Page URL to scrape"_s)},
                    {u"only_main_content"_s,
                        boolean(u"Strip nav/footer boilerplate (default true)"_s)},
                    {u"include_links"_s, boolean(u"Also return links found on the page"_s)},
                },
                {u"url"_s})),
        tool(u"firecrawl_search"_s, u"Search + Scrape (Firecrawl)"_s,
            u"Web or news search via Firecrawl, optionally scraping each result's full content "
            "as Markdown in the same call."_s,
            schema(
                {
                    {u"query"_s, text(u"Search query"_s)},
                    {u"source"_s, oneOf(u"Result source (default web)"_s, {u"web"_s, u"news"_s})},
                    {u"num_results"_s, integer(u"1–10 (default 6)"_s)},
                    {u"time_filter"_s, oneOf(u"Freshness filter"_s, kTimeFilters)},
                    {u"scrape_content"_s,
                        boolean(u"Scrape each result's page content (default false)"_s)},
                },
                {u"query"_s})),
        tool(u"firecrawl_crawl"_s, u"Crawl Website (Firecrawl)"_s,
            u"Crawl a website: follows internal links from the start URL and returns the "
            "Markdown content of every crawled page. Async job, takes 30 s – 3 min. Use for "
            "'read this whole site/docs section' tasks."_s,
            schema(
                {
                    {u"url"_s, text(u"Start URL"_s)},
                    {u"max_pages"_s, integer(u"Page budget, 1–25 (default 8)"_s)},
                    {u"max_depth"_s, integer(u"Max link-discovery depth from the start URL"_s)},
                    {u"include_paths"_s,
                        textList(u"Regexes on URL paths to include, e.g. ^/docs/"_s)},
                },
                {u"url"_s})),
        tool(u"firecrawl_map"_s, u"Map Website (Firecrawl)"_s,
            u"List the URLs of a website (fast sitemap-style discovery, optionally ranked by a "
            "search term). Use before crawling to pick the right pages."_s,
            schema(
                {
                    {u"url"_s, text(u"Site URL"_s)},
                    {u"search"_s, text(u"Optional relevance filter, e.g. 'pricing'"_s)},
                    {u"limit"_s, integer(u"Max URLs (default 100)"_s)},
                },
                {u"url"_s})),

        // Files
        tool(u"read_file"_s, u"Read File"_s,
            u"Read a text file (or extract text from a PDF) inside the user-granted folders. "
            "Returns up to 24000 characters."_s,
            schema({{u"path"_s, text(u"Absolute file path"_s)}}, {u"path"_s})),
        tool(u"list_directory"_s, u"List Directory"_s,
            u"List files and subdirectories of a directory inside the user-granted folders."_s,
            schema({{u"path"_s, text(u"Absolute directory path"_s)}}, {u"path"_s})),
        tool(u"search_files"_s, u"Search Files"_s,
            u"Recursively find files whose name contains a query, inside the user-granted "
            "folders."_s,
            schema(
                {
                    {u"directory"_s, text(u"Absolute directory to search in"_s)},
                    {u"query"_s, text(u"Case-insensitive filename fragment"_s)},
                },
                {u"directory"_s, u"query"_s})),
        tool(u"write_file"_s, u"Write File"_s,
            u"Create or overwrite ONE text file inside the user-granted folders. Write the "
            "COMPLETE file content — never truncate or use placeholders like '// rest of code'. "
            "For multi-file projects, call this once per file, in dependency order."_s,
            schema(
                {
                    {u"path"_s, text(u"Absolute file path"_s)},
                    {u"content"_s, text(u"Full file content"_s)},
                },
                {u"path"_s, u"content"_s})),
        tool(u"create_directory"_s, u"Create Directory"_s,
            u"Create a directory (with intermediate directories) inside the user-granted "
            "folders."_s,
            schema({{u"path"_s, text(u"Absolute directory path"_s)}}, {u"path"_s})),
        tool(u"edit_file"_s, u"Edit File"_s,
            u"Modify an existing file by replacing an exact text snippet. old_string must match "
            "the file exactly and be unique. Use to fix build errors or make targeted changes "
            "without rewriting the whole file."_s,
            schema(
                {
                    {u"path"_s, text(u"Absolute file path"_s)},
                    {u"old_string"_s, text(u"Exact text to find (must be unique in the file)"_s)},
                    {u"new_string"_s, text(u"Replacement text"_s)},
                },
                {u"path"_s, u"old_string"_s, u"new_string"_s})),

        // System. The shell's 30 s is what the model is told; the runner gives it 300 s.
        tool(u"run_shell"_s, u"Shell Command"_s,
            u"Run a zsh command on the user's computer and return stdout+stderr (30 s timeout). "
            "Powerful — use responsibly."_s,
            schema({{u"command"_s, text(u"The shell command"_s)}}, {u"command"_s})),
        // Neither program exists here: the model and the user are told so up front.
        tool(u"run_applescript"_s, u"AppleScript"_s,
            u"Run an AppleScript with osascript, which this computer does not have: the call "
            "reports that it could not start."_s,
            schema({{u"script"_s, text(u"The AppleScript source"_s)}}, {u"script"_s})),
        tool(u"run_shortcut"_s, u"Apple Shortcut"_s,
            u"Run a Shortcuts workflow by name with the shortcuts program, which this computer "
            "does not have: the call reports that it could not start."_s,
            schema(
                {
                    {u"name"_s, text(u"Exact Shortcut name"_s)},
                    {u"input"_s, text(u"Optional text input"_s)},
                },
                {u"name"_s})),
    };
}

} // namespace

const QList<ToolSpec> &all()
{
    // C++ guards the initialisation of a local static, so the list is built once even when several
    // threads ask for it first at the same moment. Callers get a reference that stays valid until
    // the program shuts down; to add entries they must work on a copy, as ChatToolsConfig::tools()
    // does.
    static const QList<ToolSpec> catalog = buildCatalog();
    return catalog;
}

// A linear search, which is enough for eighteen entries. Case counts: `read_file` is found,
// `Read_File` is not. The caller receives a copy of the entry.
std::optional<ToolSpec> find(const QString &id)
{
    for (const ToolSpec &entry : all())
        if (entry.id == id)
            return entry;
    // Reached for an unknown or empty id, so a caller has to test the result before using it.
    return std::nullopt;
}

const QSet<QString> &webToolIDs()
{
    // The lambda runs once and fills the set from the catalogue, so the ids need not be written
    // out a second time.
    static const QSet<QString> ids = [] {
        QSet<QString> set;
        // Takes entries 0 to 8, web_search to firecrawl_map; entry 9 is read_file. The count is
        // fixed and not derived from the entries: with a tenth web tool in the group, the last of
        // them would be missing from the set until this number is raised.
        for (const ToolSpec &entry : all().mid(0, 9))
            set.insert(entry.id);
        return set;
    }();
    return ids;
}

} // namespace BuiltinTools
