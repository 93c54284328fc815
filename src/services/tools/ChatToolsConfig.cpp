/*
 * Decides which tools a regular chat request offers, from settings that are read anew on each
 * call. tools() filters the built-in catalogue and the MCP tools through permissions(), which
 * reads the stored table by way of storedTextTable(). setPermission() and
 * seedRecommendedDefaultsIfEmpty() write that same table, so a change counts from the next call
 * on.
 */
#include "services/tools/ChatToolsConfig.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "services/mcp/MCPManager.h"
#include "services/tools/BuiltinTools.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace ChatToolsConfig {

namespace {

//! The stored table when it is an object whose values are all texts.
std::optional<QJsonObject> storedTextTable()
{
    const QJsonValue stored
        = UserDefaults::standard().value(SettingsKeys::chatToolPermissions.name);
    if (!stored.isObject())
        return std::nullopt;
    const QJsonObject table = stored.toObject();
    for (auto it = table.begin(); it != table.end(); ++it) {
        // One value that is not a text voids the whole table, not just its own entry.
        if (!it.value().isString())
            return std::nullopt;
    }
    return table;
}

bool offersTools(const AIProviderSpec &provider)
{
    // The local server and Perplexity's API take no tool definitions.
    return !provider.isLocal && provider.id != u"perplexity";
}

} // namespace

bool enabled()
{
    return UserDefaults::standard().boolValue(SettingsKeys::chatToolsEnabled);
}

int maxRounds()
{
    const int stored = UserDefaults::standard().intValue(SettingsKeys::chatToolsMaxRounds);
    return stored < 1 ? kDefaultMaxRounds : stored;
}

QList<ToolSpec> tools(const AIProviderSpec &provider, const MCPManager *mcp)
{
    if (!enabled() || !offersTools(provider))
        return {};
    // Appending to this copy leaves the shared catalogue unchanged.
    QList<ToolSpec> candidates = BuiltinTools::all();
    if (mcp)
        candidates.append(mcp->mcpTools());
    const QMap<QString, ToolPermission> table = permissions();
    QList<ToolSpec> offered;
    for (const ToolSpec &tool : std::as_const(candidates)) {
        const auto permission = table.constFind(tool.id);
        // A missing entry counts like deny, so a newly linked MCP tool stays hidden until it is
        // given a permission.
        if (permission != table.cend() && *permission != ToolPermission::deny)
            offered.append(tool);
    }
    return offered;
}

QMap<QString, ToolPermission> permissions()
{
    const auto table = storedTextTable();
    if (!table)
        return {};
    QMap<QString, ToolPermission> out;
    for (auto it = table->begin(); it != table->end(); ++it) {
        if (const auto permission = fromRawValue<ToolPermission>(it.value().toString()))
            out.insert(it.key(), *permission);
    }
    return out;
}

void setPermission(ToolPermission permission, const QString &toolID)
{
    // Edits the stored texts and not the result of permissions(), which would lose the entries it
    // does not recognise.
    QJsonObject table = storedTextTable().value_or(QJsonObject {});
    table.insert(toolID, rawValue(permission));
    UserDefaults::standard().setValue(SettingsKeys::chatToolPermissions, table);
}

void seedRecommendedDefaultsIfEmpty()
{
    // A single valid entry, even a deny, prevents the seeding; a table holding nothing but
    // unrecognised texts does not.
    if (!permissions().isEmpty())
        return;
    const QString autoRun = rawValue(ToolPermission::autoRun);
    const QString ask = rawValue(ToolPermission::ask);
    // Of the web tools, firecrawl_crawl alone is left out.
    const QJsonObject recommended {
        {u"web_search"_s, autoRun},
        {u"serp_search"_s, autoRun},
        {u"exa_search"_s, autoRun},
        {u"exa_get_contents"_s, autoRun},
        {u"exa_answer"_s, autoRun},
        {u"firecrawl_scrape"_s, autoRun},
        {u"firecrawl_search"_s, autoRun},
        {u"firecrawl_map"_s, autoRun},
        {u"read_file"_s, ask},
        {u"list_directory"_s, ask},
        {u"search_files"_s, ask},
    };
    UserDefaults::standard().setValue(SettingsKeys::chatToolPermissions, recommended);
}

} // namespace ChatToolsConfig
