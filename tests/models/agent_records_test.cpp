/*
 * Checks how agents, tool permissions, tool specs, tool call records, MCP server configs and
 * pending approvals are read from JSON, written back and compared. The table-driven tests join a
 * fixed set of good keys with the extra keys of a case, parse the text with JsonUtil::parseObject
 * and hand the object to fromJson, so a refusal can be traced to the keys the case varies. Records
 * that are read get written and read once more and must come back equal. The approval tests use no
 * parser: they watch how often one answer callback runs.
 */
#include "TestSupport.h"

#include "core/JsonUtil.h"
#include "models/AgentModels.h"
#include "models/JsonRecords.h"

#include <QJsonDocument>
#include <QSet>

namespace {

// The eight keys that the agent cases share, without braces or a trailing comma, so an extraKeys
// text has to begin with its own comma. The keys toolPermissions, maxIterations and
// customTemperature are absent because the cases vary them.
const char *const kAgentKeys = R"("id":"6B0C9D3A-1F2E-4A5B-8C7D-9E0F1A2B3C4D","name":"Researcher",)"
                               R"("emoji":"🔎","description":"Finds things","provider":"openai",)"
                               R"("model":"gpt-4o","instructions":"Cite sources.","createdAt":100)";

// Gives nullopt both for text that is no JSON object and for a record that fromJson refuses. The
// expectation inside tells the two apart: a typing slip in a case's JSON fails the test instead of
// passing as the refusal the case wants.
std::optional<AgentDefinition> readAgent(const std::string &extraKeys)
{
    const std::string json = std::string("{") + kAgentKeys + extraKeys + "}";
    const auto object = JsonUtil::parseObject(QByteArrayView(json.data(), qsizetype(json.size())));
    EXPECT_TRUE(object.has_value()) << json;
    return object ? AgentDefinition::fromJson(*object) : std::nullopt;
}

TEST(AgentDefinition, ReadsItsKeysAndRefusesARecordWithABadOne)
{
    struct Case {
        const char *name;
        std::string extraKeys;
        std::function<void(const AgentDefinition &)> check; // none: must fail
    };
    const Case cases[] = {
        {"WithoutTemperature", R"(,"toolPermissions":{},"maxIterations":8)",
            [](const AgentDefinition &a) {
                EXPECT_EQ(a.customTemperature, std::nullopt);
                EXPECT_EQ(a.name, u"Researcher"_s);
                // This character lies outside the 16-bit range, so the QString holds it as a
                // surrogate pair. The comparison shows that the UTF-8 bytes in kAgentKeys were
                // decoded as one character.
                EXPECT_EQ(a.emoji, u"\U0001F50E"_s);
                EXPECT_EQ(a.provider, u"openai"_s);
                EXPECT_EQ(a.createdAt, Timestamp {100});
                EXPECT_TRUE(a.enabledToolIDs().isEmpty());
            }},
        {"WithTemperatureAndPermissions",
            R"(,"toolPermissions":{"run_shell":"deny","read_file":"auto","web_search":"ask"},)"
            R"("maxIterations":12,"customTemperature":0.3)",
            [](const AgentDefinition &a) {
                EXPECT_EQ(a.customTemperature, 0.3);
                EXPECT_EQ(a.maxIterations, 12);
                EXPECT_EQ(a.toolPermissions.value(u"read_file"_s), ToolPermission::autoRun);
                EXPECT_EQ(a.toolPermissions.value(u"run_shell"_s), ToolPermission::deny);
                // Of the three tools, run_shell is denied and drops out, while web_search stays: a
                // tool that must ask first still counts as enabled.
                EXPECT_EQ(a.enabledToolIDs(), QStringList({u"read_file"_s, u"web_search"_s}));
            }},
        {"NullTemperatureIsNone",
            R"(,"toolPermissions":{},"maxIterations":8,"customTemperature":null)",
            [](const AgentDefinition &a) { EXPECT_EQ(a.customTemperature, std::nullopt); }},
        {"MissingMaxIterationsFails", R"(,"toolPermissions":{})", nullptr},
        {"MissingPermissionsFails", R"(,"maxIterations":8)", nullptr},
        {"UnknownPermissionFails", R"(,"toolPermissions":{"read_file":"always"},"maxIterations":8)",
            nullptr},
        {"PermissionNameIsCaseSensitive",
            R"(,"toolPermissions":{"read_file":"Auto"},"maxIterations":8)", nullptr},
        {"PermissionOfWrongTypeFails", R"(,"toolPermissions":{"read_file":true},"maxIterations":8)",
            nullptr},
        {"FractionalMaxIterationsFails", R"(,"toolPermissions":{},"maxIterations":8.5)", nullptr},
        {"TemperatureAsTextFails",
            R"(,"toolPermissions":{},"maxIterations":8,"customTemperature":"hot")", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AgentDefinition> agent = readAgent(c.extraKeys);
        // A nullptr in the table becomes an empty std::function, which tests as false and marks
        // the case as one that must be refused.
        if (!c.check) {
            EXPECT_FALSE(agent.has_value());
            continue;
        }
        // ASSERT leaves the whole test here, because the next lines dereference the optional. The
        // cases after a failing one are then not run.
        ASSERT_TRUE(agent.has_value());
        c.check(*agent);
        // Round trip through the agents file.
        const QByteArray file = *JsonRecords::encode(QList<AgentDefinition> {*agent});
        const auto back = JsonRecords::decode<AgentDefinition>(file);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->at(0), *agent);
        // Equal bytes are a stricter check than equal records: they also show that encoding what
        // was decoded changes neither the key set nor the formatting.
        EXPECT_EQ(JsonRecords::encode(*back), file);
        // An unset temperature is written as a missing key, not as null. NullTemperatureIsNone
        // therefore reads a null but writes no key at all.
        EXPECT_EQ(back->at(0).toJson().contains(u"customTemperature"_s),
            agent->customTemperature.has_value());
    }
}

TEST(AgentDefinition, NewAgentDefaults)
{
    const AgentDefinition a;
    EXPECT_EQ(a.maxIterations, 8);
    EXPECT_EQ(a.emoji, u"\U0001F916"_s);
    EXPECT_EQ(a.provider, u"anthropic"_s);
    EXPECT_EQ(a.model, u"claude-opus-4-8"_s);
    EXPECT_TRUE(a.name.isEmpty());
    EXPECT_TRUE(a.toolPermissions.isEmpty());
    EXPECT_EQ(a.customTemperature, std::nullopt);
    // The id is made anew for each default-constructed agent, so two fresh agents can be told
    // apart before either has a name.
    EXPECT_NE(a.id, AgentDefinition().id);
    // The ten are the eight keys of kAgentKeys plus toolPermissions and maxIterations, which are
    // written even when they hold their defaults.
    EXPECT_EQ(a.toJson().keys().size(), 10); // no temperature key
}

TEST(AgentDefinition, NonFiniteTemperatureFailsTheFile)
{
    AgentDefinition a;
    // JSON has no way to write infinity. Encoding must refuse the whole list, since a null in its
    // place would read back as an agent without a custom temperature.
    a.customTemperature = std::numeric_limits<double>::infinity();
    EXPECT_EQ(JsonRecords::encode(QList<AgentDefinition> {a}), std::nullopt);
}

TEST(AgentDefinition, EqualityComparesEveryField)
{
    AgentDefinition a;
    // A copy keeps the id. A second default agent would already differ by its id, and the
    // inequalities below would prove nothing about the other fields.
    AgentDefinition b = a;
    EXPECT_EQ(a, b);
    b.toolPermissions.insert(u"read_file"_s, ToolPermission::ask);
    EXPECT_NE(a, b);
    b = a;
    // Zero is a real temperature and must not be equal to having none.
    b.customTemperature = 0.0;
    EXPECT_NE(a, b);
}

TEST(ToolPermission, NamesAndOrder)
{
    EXPECT_EQ(allCases<ToolPermission>(),
        QList<ToolPermission>(
            {ToolPermission::autoRun, ToolPermission::ask, ToolPermission::deny}));
    EXPECT_EQ(rawValue(ToolPermission::autoRun), u"auto"_s);
    EXPECT_EQ(fromRawValue<ToolPermission>(u"deny"), ToolPermission::deny);
    EXPECT_EQ(fromRawValue<ToolPermission>(u"DENY"), std::nullopt);
    // Putting the same value in twice leaves one entry, which needs a hash and an equality that
    // agree.
    EXPECT_EQ(QSet<ToolPermission>({ToolPermission::ask, ToolPermission::ask}).size(), 1);
}

TEST(ToolSpec, EqualAndHashedByIdAlone)
{
    // Here a and b share the id and differ in all other fields, while c differs from a by the id
    // alone.
    ToolSpec a {u"read_file"_s, u"Read File"_s, u"Reads a file"_s, {}, false, std::nullopt};
    ToolSpec b {u"read_file"_s, u"Other"_s, u"Different description"_s,
        QJsonObject {{u"type"_s, u"object"_s}}, true, u"srv"_s};
    ToolSpec c = a;
    c.id = u"write_file"_s;
    EXPECT_EQ(a, b);
    // Equal specs must hash alike, or the set and the map below could keep a and b as separate
    // entries.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, c);
    EXPECT_EQ(QSet<ToolSpec>({a, b, c}).size(), 2);
    QHash<ToolSpec, int> byTool;
    byTool.insert(a, 1);
    byTool.insert(b, 2);
    EXPECT_EQ(byTool.size(), 1);
    // Inserting under an equal key replaces the value, so looking up a finds the 2 stored through
    // b.
    EXPECT_EQ(byTool.value(a), 2);
}

TEST(ToolCallRecord, ArgumentsAreAJsonStringHoldingJson)
{
    const ToolCallRecord r {u"read_file"_s, u"{}"_s, u"contents"_s, false};
    const QString text = r.toJsonText();
    EXPECT_TRUE(text.contains(u"\"arguments\":\"{}\""_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u'\n')); // compact

    // The arguments already hold escaped quotes, and writing them as a JSON string escapes them a
    // second time. Reading must undo exactly one level and give the inner text back unchanged.
    const ToolCallRecord nested {u"run"_s, u"{\"cmd\":\"ls \\\"x\\\"\"}"_s, u"ok"_s, true};
    const auto back = ToolCallRecord::fromJsonText(nested.toJsonText());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->arguments, nested.arguments);
    EXPECT_EQ(back->toolName, u"run"_s);
    EXPECT_EQ(back->result, u"ok"_s);
    EXPECT_TRUE(back->isError);
}

TEST(ToolCallRecord, EveryKeyIsRequired)
{
    // The first four texts each lack one of the four keys, the fifth gives arguments as an object
    // instead of a text, and the last two are not JSON objects.
    const char *const cases[] = {
        R"({"arguments":"{}","result":"r","isError":false})",
        R"({"toolName":"t","result":"r","isError":false})",
        R"({"toolName":"t","arguments":"{}","isError":false})",
        R"({"toolName":"t","arguments":"{}","result":"r"})",
        R"({"toolName":"t","arguments":{},"result":"r","isError":false})",
        "plain text, not a record",
        "[]",
    };
    for (const char *text : cases)
        EXPECT_EQ(ToolCallRecord::fromJsonText(QString::fromUtf8(text)).has_value(), false) << text;
    // The complete record is the counter-check: without it the loop above would also pass if every
    // text were refused.
    EXPECT_TRUE(ToolCallRecord::fromJsonText(
        uR"({"toolName":"t","arguments":"{}","result":"r","isError":false})"_s)
                    .has_value());
}

TEST(MCPServerConfig, ReadsItsKeysAndRefusesARecordWithABadOne)
{
    const char *const base = R"("id":"6B0C9D3A-1F2E-4A5B-8C7D-9E0F1A2B3C4D","name":"files",)"
                             R"("command":"npx","enabled":true)";
    const std::string args = R"(,"arguments":["-y","@modelcontextprotocol/server-filesystem"])";
    struct Case {
        const char *name;
        std::string extra;
        bool reads;
    };
    const Case cases[] = {
        {"EmptyEnvironment", args + R"(,"environment":{})", true},
        {"WithEnvironment", args + R"(,"environment":{"TOKEN":"x","LANG":"C"})", true},
        {"MissingEnvironmentFails", args, false},
        {"EnvironmentValueNotTextFails", args + R"(,"environment":{"N":1})", false},
        {"ArgumentsNotTextsFail", R"(,"environment":{},"arguments":[1])", false},
        {"MissingArgumentsFail", R"(,"environment":{})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = std::string("{") + base + c.extra + "}";
        const auto object
            = JsonUtil::parseObject(QByteArrayView(json.data(), qsizetype(json.size())));
        ASSERT_TRUE(object.has_value());
        const auto server = MCPServerConfig::fromJson(*object);
        // Past this line the server has a value exactly when the case expects one, so the skip
        // below passes over expected refusals only.
        ASSERT_EQ(server.has_value(), c.reads);
        if (!server)
            continue;
        EXPECT_EQ(server->arguments,
            QStringList({u"-y"_s, u"@modelcontextprotocol/server-filesystem"_s}));
        const QJsonObject written = server->toJson();
        EXPECT_TRUE(written[u"environment"_s].isObject()); // an empty map is written as {}
        // The six are the four keys of base plus arguments and environment.
        EXPECT_EQ(written.keys().size(), 6);
        EXPECT_EQ(MCPServerConfig::fromJson(written), server);
    }
}

TEST(PendingToolApproval, AnswersOnceWhoeverCallsTwice)
{
    QList<bool> answers;
    PendingToolApproval approval(
        u"run_shell"_s, u"{\n  \"cmd\": \"ls\"\n}"_s, [&](bool allow) { answers.append(allow); });
    // The copy shares its answered state with the original, so an answer through either one
    // settles both.
    const PendingToolApproval copy = approval;
    EXPECT_FALSE(copy.isAnswered());
    EXPECT_EQ(copy.id, approval.id);
    EXPECT_FALSE(approval.id.isNull());

    copy.respond(false); // the stop path
    approval.respond(true); // a late click on the sheet
    copy.respond(true);
    // The list checks the count and the value together: the first answer, false, is the one that
    // stands.
    EXPECT_EQ(answers, QList<bool> {false});
    EXPECT_TRUE(approval.isAnswered());
}

TEST(PendingToolApproval, AnswerMayDropTheApprovalAndAnswerAgain)
{
    int calls = 0;
    // The approval sits in an optional on the heap so that its own callback can destroy it. The
    // holder is declared first because the callback captures it by reference.
    auto holder = std::make_unique<std::optional<PendingToolApproval>>();
    holder->emplace(u"t"_s, u"{}"_s, [&](bool) {
        // The approval must count as answered before the callback is called, otherwise the nested
        // respond would call it again without end.
        ++calls;
        (*holder)->respond(true); // re-entrant answer is ignored
        // This destroys the approval while its respond is still running, so respond must not need
        // the object once the callback has returned.
        holder->reset(); // the service clears its published approval
    });
    (*holder)->respond(true);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(holder->has_value());
}

} // namespace
