// Regular chat's tool settings: the switch, the round limit, the permission table and which
// tools a chat request to a provider carries.

#include "../mcp/McpTestSupport.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "models/AIProviderCatalog.h"
#include "models/MLXLocal.h"
#include "services/mcp/MCPManager.h"
#include "services/tools/BuiltinTools.h"
#include "services/tools/ChatToolsConfig.h"

#include <QJsonArray>

#include <limits>
#include <memory>

namespace {

using testsupport::waitUntil;

// Takes the bare key name and raw JSON, so a case can store a value of the wrong type. Without a
// value nothing is written and the key stays absent, which is a different case from a stored null.
void store(const QString &key, const std::optional<QJsonValue> &value)
{
    if (value)
        UserDefaults::standard().setValue(key, *value);
}

// Read back as raw JSON, so the tests compare what was really stored, invalid entries included.
QJsonValue storedTable()
{
    return UserDefaults::standard().value(SettingsKeys::chatToolPermissions.name);
}

QStringList ids(const QList<ToolSpec> &tools)
{
    QStringList out;
    for (const ToolSpec &tool : tools)
        out.append(tool.id);
    return out;
}

// Built from the catalogue itself, so a new tool joins the all-auto and all-deny tables without a
// change here.
QJsonObject everyBuiltin(const QString &permission)
{
    QJsonObject table;
    for (const ToolSpec &tool : BuiltinTools::all())
        table.insert(tool.id, permission);
    return table;
}

// The table that seeding must store. Web tools other than the crawl get auto, and the file tools
// that only read get ask. firecrawl_crawl, the writing file tools and the run_ tools have no entry
// and so are not offered after seeding.
const QJsonObject kRecommended {
    {u"web_search"_s, u"auto"_s},
    {u"serp_search"_s, u"auto"_s},
    {u"exa_search"_s, u"auto"_s},
    {u"exa_get_contents"_s, u"auto"_s},
    {u"exa_answer"_s, u"auto"_s},
    {u"firecrawl_scrape"_s, u"auto"_s},
    {u"firecrawl_search"_s, u"auto"_s},
    {u"firecrawl_map"_s, u"auto"_s},
    {u"read_file"_s, u"ask"_s},
    {u"list_directory"_s, u"ask"_s},
    {u"search_files"_s, u"ask"_s},
};

// The same eleven ids as in kRecommended. They are listed again because a QJsonObject iterates by
// sorted key and cannot supply the catalogue order.
const QStringList kRecommendedInCatalogueOrder {
    u"web_search"_s,
    u"serp_search"_s,
    u"exa_search"_s,
    u"exa_get_contents"_s,
    u"exa_answer"_s,
    u"firecrawl_scrape"_s,
    u"firecrawl_search"_s,
    u"firecrawl_map"_s,
    u"read_file"_s,
    u"list_directory"_s,
    u"search_files"_s,
};

// --- Which tools a request carries -------------------------------------------------------------

enum class Provider { openAI, anthropic, local, perplexity };

AIProviderSpec providerEntry(Provider provider)
{
    switch (provider) {
    case Provider::openAI:
        return AIProviderCatalog::provider(u"openai");
    case Provider::anthropic:
        return AIProviderCatalog::provider(u"anthropic");
    case Provider::local:
        return MLXLocal::providerSpec();
    case Provider::perplexity:
        return AIProviderCatalog::provider(u"perplexity");
    }
    // Reached only with a value outside the enum. The switch has no default, so a compiler can
    // warn when an enumerator is added without a case.
    return {};
}

struct OfferCase {
    const char *name;
    // Raw JSON, since values other than true and false are tested too.
    std::optional<QJsonValue> enabled;
    Provider provider;
    std::optional<QJsonValue> table; //!< none: the recommended table, seeded
    bool mcpLinked; //!< the manager serves mcp__files__argv and mcp__files__echo
    QStringList expected;
};

void PrintTo(const OfferCase &c, std::ostream *os)
{
    *os << c.name;
}

// Serves both the TEST_P cases and the plain TEST_F further down; GetParam() may be called only in
// the former.
class OfferedTools : public testsupport::TempEnvTest,
                     public ::testing::WithParamInterface<OfferCase> {
protected:
    //! A manager with one connected server whose two tools have no say in the table.
    std::unique_ptr<MCPManager> connectedManager()
    {
        MCPManager::Options options;
        options.limits = mcptest::connectLimits();
        options.connectAtStart = false;
        auto manager = std::make_unique<MCPManager>(options);
        // The fake server is asked for echo before argv, yet the manager lists argv first. The
        // expected lists follow the manager's order.
        manager->add(mcptest::fakeConfig(u"files"_s, {u"--tools=echo,argv"_s}));
        // The tools appear some time after add(), so wait for both. This is EXPECT and not ASSERT
        // because a fatal assertion returns without a value, which does not compile in a function
        // that returns a pointer.
        EXPECT_TRUE(waitUntil([&] { return manager->mcpTools().size() == 2; }, 60s))
            << manager->connectionStatus().value(u"files"_s).toStdString();
        return manager;
    }
};

TEST_P(OfferedTools, FollowTheSwitchTheProviderAndTheTable)
{
    const OfferCase &c = GetParam();
    store(SettingsKeys::chatToolsEnabled.name, c.enabled);
    // Cases without a table go through the real seeding, so they also check that the seeded table
    // works for requests.
    if (c.table)
        store(SettingsKeys::chatToolPermissions.name, *c.table);
    else
        ChatToolsConfig::seedRecommendedDefaultsIfEmpty();
    // Stays null in the cases without a linked manager, so tools() has to accept a null pointer.
    // Declared outside the branch so that the manager outlives the call below.
    std::unique_ptr<MCPManager> manager;
    if (c.mcpLinked) {
        manager = connectedManager();
        // Stops here when the server did not connect; otherwise the failure would look like a
        // wrong choice of tools.
        ASSERT_EQ(
            ids(manager->mcpTools()), (QStringList {u"mcp__files__argv"_s, u"mcp__files__echo"_s}));
    }

    EXPECT_EQ(ids(ChatToolsConfig::tools(providerEntry(c.provider), manager.get())), c.expected);
}

// Six entries, of which four are offered. read_file is denied, and "Auto" is not a valid
// permission because the texts are matched by case. That leaves web_search and run_shortcut in
// catalogue order, then argv and echo in the manager's order.
const QJsonObject kMixedOrder {
    {u"mcp__files__echo"_s, u"auto"_s},
    {u"run_shortcut"_s, u"ask"_s},
    {u"web_search"_s, u"auto"_s},
    {u"mcp__files__argv"_s, u"ask"_s},
    {u"read_file"_s, u"deny"_s},
    {u"exa_answer"_s, u"Auto"_s},
};

// The switch is on only when JSON true is stored: the text "true" and the number 1 offer nothing
// even with every tool on auto. Both auto and ask offer a tool, while deny or a missing entry does
// not, which is why the seeded table leaves MCP tools out. A wrong text spoils just its own entry,
// but one value that is not a text voids the whole table. The local provider and Perplexity get no
// tools whatever the settings are.
const OfferCase kOfferCases[] = {
    {"switch_absent_full_table", std::nullopt, Provider::openAI, everyBuiltin(u"auto"_s), false,
        {}},
    {"switch_off", false, Provider::openAI, everyBuiltin(u"auto"_s), false, {}},
    {"switch_as_text_is_off", u"true"_s, Provider::openAI, everyBuiltin(u"auto"_s), false, {}},
    {"switch_as_number_is_off", 1, Provider::openAI, everyBuiltin(u"auto"_s), false, {}},
    {"seeded_cloud_provider_mcp_tools_without_entries", true, Provider::openAI, std::nullopt, true,
        kRecommendedInCatalogueOrder},
    {"seeded_anthropic_dialect", true, Provider::anthropic, std::nullopt, false,
        kRecommendedInCatalogueOrder},
    {"seeded_local_provider", true, Provider::local, std::nullopt, true, {}},
    {"seeded_perplexity", true, Provider::perplexity, std::nullopt, true, {}},
    {"builtins_in_catalogue_order_then_mcp_in_manager_order", true, Provider::openAI, kMixedOrder,
        true, {u"web_search"_s, u"run_shortcut"_s, u"mcp__files__argv"_s, u"mcp__files__echo"_s}},
    {"mcp_entries_without_a_linked_manager", true, Provider::openAI, kMixedOrder, false,
        {u"web_search"_s, u"run_shortcut"_s}},
    {"mcp_entry_of_a_server_not_connected", true, Provider::openAI,
        QJsonObject {{u"mcp__other__echo"_s, u"auto"_s}, {u"mcp__files__echo"_s, u"ask"_s}}, true,
        {u"mcp__files__echo"_s}},
    {"one_value_not_a_text_offers_nothing", true, Provider::openAI,
        QJsonObject {{u"web_search"_s, u"auto"_s}, {u"read_file"_s, QJsonValue::Null}}, false, {}},
    {"table_not_an_object", true, Provider::openAI, QJsonArray {u"web_search"_s}, false, {}},
    {"every_builtin_denied", true, Provider::openAI, everyBuiltin(u"deny"_s), true, {}},
};

INSTANTIATE_TEST_SUITE_P(ChatToolsConfig, OfferedTools, ::testing::ValuesIn(kOfferCases),
    [](const auto &info) { return std::string(info.param.name); });

// A later change applies to the next request: nothing is cached between readings.
TEST_F(OfferedTools, ReadsTheSettingsAfreshOnEveryCall)
{
    const AIProviderSpec openAI = providerEntry(Provider::openAI);
    UserDefaults::standard().setValue(SettingsKeys::chatToolsEnabled, true);
    // The table starts empty and is not seeded here, so run_shell is the only tool that can be
    // offered.
    ChatToolsConfig::setPermission(ToolPermission::autoRun, u"run_shell"_s);
    EXPECT_EQ(ids(ChatToolsConfig::tools(openAI, nullptr)), QStringList {u"run_shell"_s});

    ChatToolsConfig::setPermission(ToolPermission::deny, u"run_shell"_s);
    EXPECT_TRUE(ChatToolsConfig::tools(openAI, nullptr).isEmpty());

    // The permission goes back to ask before the switch goes off, so the empty list that follows
    // can come only from the switch.
    ChatToolsConfig::setPermission(ToolPermission::ask, u"run_shell"_s);
    UserDefaults::standard().setValue(SettingsKeys::chatToolsEnabled, false);
    EXPECT_TRUE(ChatToolsConfig::tools(openAI, nullptr).isEmpty());
    UserDefaults::standard().setValue(SettingsKeys::chatToolsEnabled, true);
    EXPECT_EQ(ids(ChatToolsConfig::tools(openAI, nullptr)), QStringList {u"run_shell"_s})
        << "switching off and on again offers the same tools";
}

// --- The round limit ---------------------------------------------------------------------------

struct RoundsCase {
    const char *name;
    std::optional<QJsonValue> stored;
    int expected;
};

void PrintTo(const RoundsCase &c, std::ostream *os)
{
    *os << c.name;
}

class RoundLimit : public testsupport::TempEnvTest,
                   public ::testing::WithParamInterface<RoundsCase> { };

TEST_P(RoundLimit, BelowOneOrNotANumberCountsAsSix)
{
    store(SettingsKeys::chatToolsMaxRounds.name, GetParam().stored);
    // The limit is read from the settings at the call, so the value has to be stored first.
    EXPECT_EQ(ChatToolsConfig::maxRounds(), GetParam().expected);
}

// Fractions lose their decimals: 2.9 gives 2, while 0.5 is below one and gives 6. 40 passes
// unchanged, so the range of the settings pane is not enforced here. 1e300 has to be limited
// before the conversion, because turning a double that does not fit into an int is undefined
// behaviour. A stored true does not count as 1.
const RoundsCase kRoundsCases[] = {
    {"absent", std::nullopt, 6},
    {"zero", 0, 6},
    {"negative", -2, 6},
    {"one", 1, 1},
    {"pane_maximum", 15, 15},
    {"above_the_pane_range", 40, 40},
    {"fraction_truncated", 2.9, 2},
    {"fraction_below_one", 0.5, 6},
    {"huge_held_to_int", 1e300, std::numeric_limits<int>::max()},
    {"text", u"10"_s, 6},
    {"boolean", true, 6},
    {"null", QJsonValue::Null, 6},
};

INSTANTIATE_TEST_SUITE_P(ChatToolsConfig, RoundLimit, ::testing::ValuesIn(kRoundsCases),
    [](const auto &info) { return std::string(info.param.name); });

// --- Writing one permission --------------------------------------------------------------------

struct SetCase {
    const char *name;
    std::optional<QJsonValue> before;
    ToolPermission permission;
    QString toolID;
    // The whole table expected afterwards, so a lost or added neighbour fails as well.
    QJsonObject after;
};

void PrintTo(const SetCase &c, std::ostream *os)
{
    *os << c.name;
}

class SetPermission : public testsupport::TempEnvTest,
                      public ::testing::WithParamInterface<SetCase> { };

TEST_P(SetPermission, StoresOneEntryAndKeepsTheOthers)
{
    store(SettingsKeys::chatToolPermissions.name, GetParam().before);
    ChatToolsConfig::setPermission(GetParam().permission, GetParam().toolID);
    EXPECT_EQ(storedTable(), GetParam().after);
}

// A table with a value that is not a text counts as empty, so {web_search: auto, read_file: 1}
// plus list_directory leaves list_directory alone. "Auto" is invalid as a permission but still a
// text, so it survives the write. Deny is stored as an entry and not removed, which matters for
// seeding: a table holding only a deny is not seeded over.
const SetCase kSetCases[] = {
    {"into_absent_table", std::nullopt, ToolPermission::autoRun, u"web_search"_s,
        {{u"web_search"_s, u"auto"_s}}},
    {"replaces_an_earlier_entry", QJsonObject {{u"run_shell"_s, u"auto"_s}}, ToolPermission::ask,
        u"run_shell"_s, {{u"run_shell"_s, u"ask"_s}}},
    {"off_is_stored_as_deny", QJsonObject {{u"run_shell"_s, u"ask"_s}}, ToolPermission::deny,
        u"run_shell"_s, {{u"run_shell"_s, u"deny"_s}}},
    {"keeps_other_entries_invalid_texts_included",
        QJsonObject {{u"exa_answer"_s, u"Auto"_s}, {u"read_file"_s, u"ask"_s}},
        ToolPermission::autoRun, u"mcp__files__echo"_s,
        {{u"exa_answer"_s, u"Auto"_s}, {u"read_file"_s, u"ask"_s},
            {u"mcp__files__echo"_s, u"auto"_s}}},
    {"table_with_a_non_text_value_starts_afresh",
        QJsonObject {{u"web_search"_s, u"auto"_s}, {u"read_file"_s, 1}}, ToolPermission::ask,
        u"list_directory"_s, {{u"list_directory"_s, u"ask"_s}}},
    {"stored_value_not_an_object", u"auto"_s, ToolPermission::autoRun, u"web_search"_s,
        {{u"web_search"_s, u"auto"_s}}},
};

INSTANTIATE_TEST_SUITE_P(ChatToolsConfig, SetPermission, ::testing::ValuesIn(kSetCases),
    [](const auto &info) { return std::string(info.param.name); });

// --- Seeding the recommended table -------------------------------------------------------------

struct SeedCase {
    const char *name;
    std::optional<QJsonValue> before;
    bool seeds; //!< else the stored value stays as it was
};

void PrintTo(const SeedCase &c, std::ostream *os)
{
    *os << c.name;
}

class SeedDefaults : public testsupport::TempEnvTest,
                     public ::testing::WithParamInterface<SeedCase> { };

TEST_P(SeedDefaults, OnlyWhenNoValidEntryIsStored)
{
    const SeedCase &c = GetParam();
    store(SettingsKeys::chatToolPermissions.name, c.before);
    ChatToolsConfig::seedRecommendedDefaultsIfEmpty();
    // before is dereferenced only in cases that do not seed, so each of those needs a stored
    // value. The explicit QJsonValue gives both branches the same type.
    EXPECT_EQ(storedTable(), c.seeds ? QJsonValue(kRecommended) : *c.before);
}

// Seeding asks for at least one valid entry in a readable table. {run_shell: Auto, web_search:
// deny} has one and stays as it is, the invalid text included. {run_shell: auto, write_file:
// false} is replaced although run_shell looks valid, because the false voids the whole table. A
// single deny counts as a choice and keeps the defaults out.
const SeedCase kSeedCases[] = {
    {"absent", std::nullopt, true},
    {"empty_object", QJsonObject {}, true},
    {"only_invalid_texts_replaced", QJsonObject {{u"run_shell"_s, u"Auto"_s}}, true},
    {"non_text_value_replaced", QJsonObject {{u"run_shell"_s, u"auto"_s}, {u"write_file"_s, false}},
        true},
    {"not_an_object_replaced", u"auto"_s, true},
    {"one_deny_prevents_seeding", QJsonObject {{u"run_shell"_s, u"deny"_s}}, false},
    {"one_mcp_entry_prevents_seeding", QJsonObject {{u"mcp__files__echo"_s, u"ask"_s}}, false},
    {"valid_entry_beside_invalid_one",
        QJsonObject {{u"run_shell"_s, u"Auto"_s}, {u"web_search"_s, u"deny"_s}}, false},
};

INSTANTIATE_TEST_SUITE_P(ChatToolsConfig, SeedDefaults, ::testing::ValuesIn(kSeedCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
