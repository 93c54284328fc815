// The agents file: built-in agents on a first start, strict reading, import and export.

#include "TestSupport.h"

#include "core/AtomicFile.h"
#include "core/JsonUtil.h"
#include "models/JsonRecords.h"
#include "services/agents/AgentService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

using Permissions = QMap<QString, ToolPermission>;
// Short names for the three permission values, so that the expected tables below stay readable.
constexpr ToolPermission kAuto = ToolPermission::autoRun;
constexpr ToolPermission kAsk = ToolPermission::ask;
constexpr ToolPermission kDeny = ToolPermission::deny;

//! A complete agent object as a file holds it.
QJsonObject agentObject()
{
    // The id is in upper case and without braces, the form the written file is checked against
    // later. There is no customTemperature, so a test that needs one adds it. The .25 in createdAt
    // has an exact binary form, so the date can be compared after a round trip.
    return {{u"id"_s, u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s}, {u"name"_s, u"Helper"_s},
        {u"emoji"_s, u"\U0001F916"_s}, {u"description"_s, u"Helps."_s},
        {u"provider"_s, u"openai"_s}, {u"model"_s, u"gpt-4o"_s},
        {u"instructions"_s, u"Be useful."_s},
        {u"toolPermissions"_s, QJsonObject {{u"read_file"_s, u"auto"_s}}}, {u"maxIterations"_s, 4},
        {u"createdAt"_s, 700000000.25}};
}

class AgentStoreTest : public testsupport::TempEnvTest {
protected:
    QString filePath() const { return tempEnv.appDataDir() + u"/agents.json"_s; }

    // A file that cannot be read gives empty bytes here, so a comparison with expected contents
    // fails instead of throwing.
    QByteArray fileBytes() const { return AtomicFile::read(filePath()).value_or(QByteArray()); }

    // Call this before constructing an AgentService, which reads the file as it is built. The
    // folder is made first because no service has run yet. A failed ASSERT leaves only this
    // helper, not the calling test.
    void writeFile(const QByteArray &bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(tempEnv.appDataDir()));
        ASSERT_TRUE(AtomicFile::write(filePath(), bytes));
    }

    //! The files moved aside as unreadable.
    QStringList asideFiles() const
    {
        return QDir(tempEnv.appDataDir()).entryList({u"agents.json.unreadable-*"_s}, QDir::Files);
    }

    // Reduces a list to its names in order, which gives short failure messages and checks count
    // and order together.
    static QStringList names(const QList<AgentDefinition> &agents)
    {
        QStringList out;
        for (const AgentDefinition &a : agents)
            out << a.name;
        return out;
    }
};

TEST_F(AgentStoreTest, FirstStartWritesTheFiveBuiltInAgents)
{
    AgentService service;
    const QList<AgentDefinition> agents = service.agents();
    // This has to be an ASSERT: the loop below indexes expected[] by position, so a list of
    // another length must stop the test here.
    ASSERT_EQ(names(agents),
        (QStringList {u"Research Assistant"_s, u"Site Crawler"_s, u"App Builder"_s,
            u"File Organizer"_s, u"Desktop Automator"_s}));

    // The tool lists must be written in ascending order, because they are compared with lists
    // filled by walking a QMap.
    struct Expected {
        QString emoji;
        qint64 maxIterations;
        QStringList autoTools;
        QStringList askTools;
    };
    const Expected expected[] = {
        {u"\U0001F50E"_s, 10,
            {u"exa_answer"_s, u"exa_get_contents"_s, u"exa_search"_s, u"firecrawl_scrape"_s,
                u"firecrawl_search"_s, u"serp_search"_s, u"web_search"_s},
            {}},
        {u"\U0001F577\uFE0F"_s, 12,
            {u"firecrawl_crawl"_s, u"firecrawl_map"_s, u"firecrawl_scrape"_s, u"firecrawl_search"_s,
                u"serp_search"_s},
            {}},
        {u"\U0001F477"_s, 25,
            {u"create_directory"_s, u"edit_file"_s, u"list_directory"_s, u"read_file"_s,
                u"search_files"_s, u"web_search"_s, u"write_file"_s},
            {u"run_shell"_s}},
        {u"\U0001F5C2\uFE0F"_s, 12, {u"list_directory"_s, u"read_file"_s, u"search_files"_s},
            {u"run_shell"_s, u"write_file"_s}},
        {u"\u2699\uFE0F"_s, 10, {u"web_search"_s},
            {u"run_applescript"_s, u"run_shell"_s, u"run_shortcut"_s}},
    };
    for (qsizetype i = 0; i < agents.size(); ++i) {
        const AgentDefinition &a = agents[i];
        SCOPED_TRACE(a.name.toStdString());
        EXPECT_EQ(a.emoji, expected[i].emoji);
        EXPECT_EQ(a.maxIterations, expected[i].maxIterations);
        EXPECT_EQ(a.provider, u"anthropic"_s);
        EXPECT_EQ(a.model, u"claude-opus-4-8"_s);
        EXPECT_FALSE(a.customTemperature.has_value());
        EXPECT_FALSE(a.description.isEmpty());
        EXPECT_FALSE(a.instructions.isEmpty());
        QStringList autoTools, askTools;
        // QMap iterates in key order, so both lists come out sorted without a sort: exa_answer,
        // then exa_get_contents, then exa_search.
        for (auto it = a.toolPermissions.cbegin(); it != a.toolPermissions.cend(); ++it) {
            // Anything that is not autoRun lands in askTools on the next line, so a deny has to be
            // caught here or it would pass as an ask.
            EXPECT_NE(it.value(), kDeny) << it.key().toStdString();
            (it.value() == kAuto ? autoTools : askTools) << it.key();
        }
        EXPECT_EQ(autoTools, expected[i].autoTools);
        EXPECT_EQ(askTools, expected[i].askTools);
    }
    // defaults() must give equal agents on each call. Other tests rely on this when they compare a
    // service's list with a fresh defaults().
    EXPECT_EQ(AgentService::defaults(), agents);

    // Written at once, compact, and reading back to the same five.
    const QByteArray bytes = fileBytes();
    EXPECT_EQ(bytes, JsonRecords::encode(agents).value());
    EXPECT_FALSE(bytes.contains('\n'));
    // A failed decode holds no value and so compares unequal to the list; no separate check for
    // success is needed.
    EXPECT_EQ(JsonRecords::decode<AgentDefinition>(bytes), agents);
    // The second service finds the file the first one wrote, so this covers a normal later start.
    AgentService again;
    EXPECT_EQ(again.agents(), agents);
}

// One file for the loading test and what the service should hold after reading it.
struct LoadCase {
    const char *name;
    QByteArray file;
    //! The names loaded; empty with `builtIn` set means the five built-in agents.
    QStringList names;
    // Defaults to false, so a row that gives only names describes a readable file.
    bool builtIn = false;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure.
// Without it the struct would be dumped as raw bytes.
void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.name;
}

// AgentStoreTest is a plain fixture, so the parameter interface that TEST_P needs is mixed in
// here.
class AgentFileLoad : public AgentStoreTest, public ::testing::WithParamInterface<LoadCase> { };

// Builds a file holding one agent, altered by `change`. The indented layout matters twice: it
// differs from the compact form the service writes, so an unwanted rewrite shows up in a byte
// comparison, and it ends in "]" and a newline, which the last table row cuts off with chopped(2)
// after mid(1) drops the "[". That leaves a bare object.
QByteArray withChange(const std::function<void(QJsonObject &)> &change)
{
    QJsonObject o = agentObject();
    change(o);
    return QJsonDocument(QJsonArray {o}).toJson(QJsonDocument::Indented);
}

// Reading is all or nothing: one missing member, wrong type or unknown permission rejects the
// whole file. An empty array is different, a valid file with no agents, so it must load as an
// empty list and not bring in the built-in five.
const LoadCase kLoadCases[] = {
    {"empty_array", "[]", {}, false},
    {"complete_agent_with_a_lower_case_id", withChange([](QJsonObject &o) {
         // The same id as in agentObject(), now in lower case: reading accepts either case,
         // although writing uses capitals.
         o.insert(u"id"_s, u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s);
     }),
        {u"Helper"_s}},
    {"unknown_members_are_ignored", withChange([](QJsonObject &o) {
         // Members the reader does not know, whether plain values or arrays, must not make the
         // file unreadable.
         o.insert(u"colour"_s, u"red"_s);
         o.insert(u"tags"_s, QJsonArray {1, 2});
     }),
        {u"Helper"_s}},
    {"missing_max_iterations", withChange([](QJsonObject &o) { o.remove(u"maxIterations"_s); }), {},
        true},
    {"missing_id", withChange([](QJsonObject &o) { o.remove(u"id"_s); }), {}, true},
    {"null_instructions",
        withChange([](QJsonObject &o) { o.insert(u"instructions"_s, QJsonValue::Null); }), {},
        true},
    {"permission_not_one_of_the_three", withChange([](QJsonObject &o) {
         // A word outside auto, ask and deny is an error; it is not quietly turned into some
         // default permission.
         o.insert(u"toolPermissions"_s, QJsonObject {{u"read_file"_s, u"always"_s}});
     }),
        {}, true},
    {"permission_in_capitals", withChange([](QJsonObject &o) {
         // Permission words are matched with their case, so "Auto" is as wrong as an unknown word.
         o.insert(u"toolPermissions"_s, QJsonObject {{u"read_file"_s, u"Auto"_s}});
     }),
        {}, true},
    {"max_iterations_as_text",
        withChange([](QJsonObject &o) { o.insert(u"maxIterations"_s, u"4"_s); }), {}, true},
    {"max_iterations_with_fraction",
        withChange([](QJsonObject &o) { o.insert(u"maxIterations"_s, 4.5); }), {}, true},
    {"temperature_as_text",
        withChange([](QJsonObject &o) { o.insert(u"customTemperature"_s, u"hot"_s); }), {}, true},
    {"not_json", "[{\"id\":", {}, true},
    {"an_object_not_an_array", withChange([](QJsonObject &) {}).mid(1).chopped(2), {}, true},
};

// Follows each file through a start, and then either through the next save, for an unreadable
// file, or through a second start, for a readable one.
TEST_P(AgentFileLoad, LoadsTheFileOrFallsBackToTheBuiltInAgents)
{
    const LoadCase &c = GetParam();
    writeFile(c.file);
    {
        // This scope ends the first service before the second one below reads the same file.
        AgentService service;
        if (c.builtIn) {
            EXPECT_EQ(service.agents(), AgentService::defaults());
            // Not written over at start-up: kept aside with its bytes, the name left free.
            EXPECT_FALSE(QFile::exists(filePath()));
            // Exactly one file may match. The size is asserted because first() on an empty list is
            // not allowed.
            const QStringList aside = asideFiles();
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(AtomicFile::read(tempEnv.appDataDir() + u'/' + aside.first()), c.file);
            // The next save writes the list in memory.
            service.update(AgentDefinition(service.agents().first()));
            service.flush();
            EXPECT_EQ(JsonRecords::decode<AgentDefinition>(fileBytes()), AgentService::defaults());
        } else {
            EXPECT_EQ(names(service.agents()), c.names);
            EXPECT_EQ(fileBytes(), c.file) << "a readable file is not rewritten at start-up";
            EXPECT_TRUE(asideFiles().isEmpty());
        }
    }
    // This matters most for the empty array: c.names is empty, so the second start must again show
    // no agents instead of treating the empty list as a first start.
    if (!c.builtIn) {
        AgentService again;
        EXPECT_EQ(names(again.agents()), c.names) << "the built-in agents never come back";
    }
}

// The case name becomes part of the test name, so each must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, AgentFileLoad, ::testing::ValuesIn(kLoadCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AgentStoreTest, ReadsEveryFieldAndWritesTheTemperatureOnlyWhenSet)
{
    // Both agents carry the same id. The file must still load as two entries, and the update
    // further down must replace only the first match, or the second would gain a temperature as
    // well.
    QJsonObject warm = agentObject();
    warm.insert(u"customTemperature"_s, 0.7);
    writeFile(QJsonDocument(QJsonArray {warm, agentObject()}).toJson());
    AgentService service;
    ASSERT_EQ(service.agents().size(), 2);
    // A reference into the service's list, which is why update() below is given a copy. It is not
    // used after that call.
    const AgentDefinition &a = service.agents().first();
    EXPECT_EQ(a.id, QUuid(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s));
    EXPECT_EQ(a.provider, u"openai"_s);
    EXPECT_EQ(a.maxIterations, 4);
    EXPECT_EQ(a.customTemperature, 0.7);
    EXPECT_DOUBLE_EQ(a.createdAt.seconds, 700000000.25);
    EXPECT_EQ(a.toolPermissions, (Permissions {{u"read_file"_s, kAuto}}));
    EXPECT_FALSE(service.agents()[1].customTemperature.has_value());

    // Saving an unchanged agent makes the service write the list again, so the checks below see
    // its own output and not the test's input.
    service.update(AgentDefinition(a));
    service.flush();
    const QJsonArray written = QJsonDocument::fromJson(fileBytes()).array();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].toObject().value(u"customTemperature"_s).toDouble(), 0.7);
    EXPECT_FALSE(written[1].toObject().contains(u"customTemperature"_s));
    // QUuid::toString() gives lower case with braces by default, so the writer has to produce this
    // bare upper-case form on purpose.
    EXPECT_EQ(
        written[0].toObject().value(u"id"_s).toString(), u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s);
}

TEST_F(AgentStoreTest, UpdateReplacesInPlaceAndIgnoresAnUnknownId)
{
    AgentService service;
    // Taken after construction, because the first start has just written the built-in agents.
    const QByteArray before = fileBytes();
    int changes = 0;
    // Counts the signals, to show that an ignored update sends none and a real one sends exactly
    // one.
    QObject::connect(&service, &AgentService::agentsChanged, &service, [&] { ++changes; });

    // A new AgentDefinition has an id that matches no built-in agent, so update() must neither add
    // it nor touch the file.
    AgentDefinition stranger;
    stranger.name = u"Stranger"_s;
    service.update(stranger);
    service.flush();
    EXPECT_EQ(service.agents(), AgentService::defaults());
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(changes, 0);

    AgentDefinition edited = service.agents()[2];
    edited.name = u"Builder"_s;
    // App Builder already has run_shell as ask; QMap::insert replaces that value, so the edit
    // changes a permission without adding a key.
    edited.toolPermissions.insert(u"run_shell"_s, kDeny);
    service.update(edited);
    // The agent stays at index 2: an edit must not move it or add a second entry.
    EXPECT_EQ(service.agents()[2], edited);
    EXPECT_EQ(service.agents().size(), 5);
    EXPECT_EQ(changes, 1);
    // Without the flush the file might not yet hold the edit, as a save can still be pending.
    service.flush();
    EXPECT_EQ(JsonRecords::decode<AgentDefinition>(fileBytes()).value()[2], edited);
}

TEST_F(AgentStoreTest, ExportListsSortedKeysOnePerLine)
{
    // File Organizer has both auto and ask tools, five in all, which gives the order check below
    // something to work on.
    AgentDefinition agent = AgentService::defaults()[3];
    const auto keysOf = [](const QByteArray &bytes) {
        QStringList keys;
        // Matches only members indented by exactly four spaces, the top level of Qt's indented
        // JSON. Tool names inside toolPermissions sit deeper and are skipped. The multiline option
        // lets ^ match at the start of each line, not just of the text.
        static const QRegularExpression topLevelKey(
            u"^    \"(\\w+)\":"_s, QRegularExpression::MultilineOption);
        for (auto it = topLevelKey.globalMatch(QString::fromUtf8(bytes)); it.hasNext();)
            keys << it.next().captured(1);
        return keys;
    };

    const QByteArray plain = AgentService::exportAgent(agent).value();
    EXPECT_EQ(keysOf(plain),
        (QStringList {u"createdAt"_s, u"description"_s, u"emoji"_s, u"id"_s, u"instructions"_s,
            u"maxIterations"_s, u"model"_s, u"name"_s, u"provider"_s, u"toolPermissions"_s}));
    const QJsonObject permissions
        = QJsonDocument::fromJson(plain).object().value(u"toolPermissions"_s).toObject();
    const QString text = QString::fromUtf8(plain);
    // Starting at -1 also catches a missing tool: indexOf() then returns -1, which is not greater
    // than any earlier position.
    qsizetype last = -1;
    for (const QString &tool : permissions.keys()) { // keys() is sorted
        const qsizetype at = text.indexOf(u'"' + tool + u'"');
        EXPECT_GT(at, last) << tool.toStdString() << " out of order";
        last = at;
    }

    agent.customTemperature = 0.2;
    const QByteArray warm = AgentService::exportAgent(agent).value();
    // "customTemperature" sorts after "createdAt" and before "description", so it must be the
    // second key, index 1.
    EXPECT_EQ(keysOf(warm).at(1), u"customTemperature"_s);
    EXPECT_EQ(AgentDefinition::fromJson(QJsonDocument::fromJson(warm).object()), agent);

    // JSON has no way to write NaN, so the export must return no value rather than a file that
    // reads back differently.
    agent.customTemperature = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(AgentService::exportAgent(agent).has_value());
}

TEST_F(AgentStoreTest, ImportingAnExportAddsACopyAtTheFront)
{
    AgentService service;
    // A copy, not a reference, because the import inserts at the front and shifts the list.
    const AgentDefinition original = service.agents()[1];
    ASSERT_TRUE(service.importAgent(AgentService::exportAgent(original).value()));

    ASSERT_EQ(service.agents().size(), 6);
    AgentDefinition copy = service.agents().first();
    EXPECT_NE(copy.id, original.id);
    EXPECT_EQ(copy.name, original.name);
    // The new id is the one permitted difference. Setting it back lets a single comparison cover
    // the remaining fields.
    copy.id = original.id;
    EXPECT_EQ(copy, original) << "every other field, the date included, is kept";
    // The original moved from index 1 to 2 when the copy went in at 0, and is otherwise untouched.
    EXPECT_EQ(service.agents()[2], original);
    service.flush();
    EXPECT_EQ(JsonRecords::decode<AgentDefinition>(fileBytes()), service.agents());
}

TEST_F(AgentStoreTest, AnImportedAgentAsksBeforeSystemWritingAndMCPTools)
{
    // One agent with tools from each group: reading and searching, writing, system commands and
    // MCP, under a mix of permissions.
    AgentDefinition agent;
    agent.name = u"From the web"_s;
    agent.toolPermissions = {
        {u"read_file"_s, kAuto},
        {u"web_search"_s, kAuto},
        {u"list_directory"_s, kAsk},
        {u"write_file"_s, kAuto},
        {u"create_directory"_s, kAuto},
        {u"edit_file"_s, kAuto},
        {u"run_shell"_s, kAuto},
        {u"run_applescript"_s, kAuto},
        {u"run_shortcut"_s, kAuto},
        {u"mcp__fs__write_file"_s, kAuto},
        {u"mcp__fs__read_file"_s, kDeny},
        {u"exa_search"_s, kDeny},
    };
    AgentService service;
    ASSERT_TRUE(service.importAgent(AgentService::exportAgent(agent).value()));
    // Only auto is lowered, and only for tools that write, run something or come from MCP:
    // write_file goes from auto to ask, read_file stays auto. An import never loosens a choice, so
    // mcp__fs__read_file remains deny.
    const Permissions expected {
        {u"read_file"_s, kAuto},
        {u"web_search"_s, kAuto},
        {u"list_directory"_s, kAsk},
        {u"write_file"_s, kAsk},
        {u"create_directory"_s, kAsk},
        {u"edit_file"_s, kAsk},
        {u"run_shell"_s, kAsk},
        {u"run_applescript"_s, kAsk},
        {u"run_shortcut"_s, kAsk},
        {u"mcp__fs__write_file"_s, kAsk},
        {u"mcp__fs__read_file"_s, kDeny},
        {u"exa_search"_s, kDeny},
    };
    EXPECT_EQ(service.agents().first().toolPermissions, expected);
    service.flush();
    // The lowered permissions must reach the file too, or the next start would bring the imported
    // ones back.
    EXPECT_EQ(JsonRecords::decode<AgentDefinition>(fileBytes()).value().first().toolPermissions,
        expected);
}

// Bytes offered to importAgent() that it must refuse, with the name used for the test.
struct RejectedImport {
    const char *name;
    QByteArray bytes;
};

void PrintTo(const RejectedImport &c, std::ostream *os)
{
    *os << c.name;
}

class AgentImportRejected : public AgentStoreTest,
                            public ::testing::WithParamInterface<RejectedImport> { };

// Gives a single object, as an import expects, where withChange() gives an array, as the agents
// file holds.
QByteArray objectWith(const std::function<void(QJsonObject &)> &change)
{
    QJsonObject o = AgentDefinition().toJson();
    change(o);
    return QJsonDocument(o).toJson();
}

// The first row wraps an agent in an array, which is right for agents.json but wrong for an
// import. The others show that an import is as strict as a load about ids, required members and
// permission words.
const RejectedImport kRejectedImports[] = {
    {"an_array_of_one_agent",
        QJsonDocument(QJsonArray {AgentDefinition().toJson()}).toJson(QJsonDocument::Compact)},
    {"without_id", objectWith([](QJsonObject &o) { o.remove(u"id"_s); })},
    {"without_max_iterations", objectWith([](QJsonObject &o) { o.remove(u"maxIterations"_s); })},
    {"a_permission_not_one_of_the_three", objectWith([](QJsonObject &o) {
         o.insert(u"toolPermissions"_s, QJsonObject {{u"run_shell"_s, u"yes"_s}});
     })},
    {"an_id_that_is_not_a_uuid",
        objectWith([](QJsonObject &o) { o.insert(u"id"_s, u"agent-7"_s); })},
    {"not_json", "name: Helper"},
    {"empty", ""},
};

TEST_P(AgentImportRejected, ReturnsFalseAndChangesNothing)
{
    AgentService service;
    // Read after the service has written its first file, so any later difference comes from the
    // import.
    const QByteArray before = fileBytes();
    EXPECT_FALSE(service.importAgent(GetParam().bytes));
    // Forces out a save that a refused import might wrongly have queued; without it the byte
    // comparison could pass too early.
    service.flush();
    EXPECT_EQ(service.agents(), AgentService::defaults());
    EXPECT_EQ(fileBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, AgentImportRejected, ::testing::ValuesIn(kRejectedImports),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AgentStoreTest, ImportAcceptsAnyLayoutAndUnknownMembers)
{
    // The compact layout differs from the indented one an export writes, and sharedBy is a member
    // no agent has. Neither may stop the import.
    QJsonObject object = agentObject();
    object.insert(u"sharedBy"_s, u"a friend"_s);
    AgentService service;
    ASSERT_TRUE(service.importAgent(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    EXPECT_EQ(service.agents().first().name, u"Helper"_s);
    EXPECT_EQ(service.agents().first().toolPermissions, (Permissions {{u"read_file"_s, kAuto}}));
}

} // namespace
