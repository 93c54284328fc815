// The agent store: agents.json, the built-in agents, import and export.

#include "services/agents/AgentService.h"

#include "core/AppPaths.h"
#include "core/JsonUtil.h"
#include "services/chat/LiveTurn.h"
#include "services/libraries/LibraryFile.h"
#include "services/store/ConversationStore.h"

#include <QJsonDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Tools that change the computer or reach outside it: an imported agent must ask before using
// them, whatever its file says.
bool mustAskWhenImported(const QString &toolID)
{
    // Ids match whole and case-sensitively. Tools that only read or search are not in the set, so
    // an imported autoRun on read_file stays as the file gives it.
    static const QSet<QString> guarded {
        u"write_file"_s,
        u"create_directory"_s,
        u"edit_file"_s,
        u"run_shell"_s,
        u"run_applescript"_s,
        u"run_shortcut"_s,
    };
    // MCP tool ids depend on the servers in use and can't be listed up front, so the prefix alone
    // decides: an id such as mcp__notes__read is guarded even if that tool only reads.
    return guarded.contains(toolID) || toolID.startsWith(u"mcp__");
}

} // namespace

// The saver is bound to m_agents while the list is still empty, and the body fills it afterwards.
// This relies on m_agents being declared before m_saver, since members are built in declaration
// order.
AgentService::AgentService(ConversationStore *store, LiveTurn *live, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_saver(AppPaths::dataFile(kFileName), DataFileSaver::records(m_agents))
    , m_live(live)
{
    // Assigned directly and not through setAgents, so loading neither emits agentsChanged nor
    // marks the list as changed.
    m_agents = LibraryFile::load(kFileName, defaults());
}

AgentService::~AgentService()
{
    // The run holds this service weakly: it ends at its next check and only resets the chat.
    stop();
    // Has to happen in the destructor body, while m_agents still exists. A change made in this
    // same event-loop turn may not have been saved yet, and this writes it.
    flush();
}

void AgentService::setAgents(QList<AgentDefinition> agents)
{
    // Setting an equal list ends here, without a signal or a save, which also keeps a two-way
    // binding on the property from going round in circles.
    if (m_agents == agents)
        return;
    m_agents = std::move(agents);
    // The list is already replaced at this point, so a directly connected handler that calls
    // agents() reads the new one.
    Q_EMIT agentsChanged();
    m_saver.markDirty();
}

void AgentService::update(const AgentDefinition &agent)
{
    // The non-const begin() detaches the list first, so the write below leaves copies that callers
    // took earlier as they were.
    const auto it = std::find_if(m_agents.begin(), m_agents.end(),
        [&](const AgentDefinition &a) { return a.id == agent.id; });
    // An agent removed while it was being edited is not brought back by a late update.
    if (it == m_agents.end())
        return;
    *it = agent;
    // Unlike setAgents there is no comparison here: an update with equal content still signals and
    // saves.
    Q_EMIT agentsChanged();
    m_saver.markDirty();
}

void AgentService::add(const AgentDefinition &agent)
{
    // The id is not checked against the list. With agents A and B, adding another A gives A, A, B:
    // update then reaches only the new one in front, while remove drops both.
    m_agents.prepend(agent);
    Q_EMIT agentsChanged();
    m_saver.markDirty();
}

void AgentService::remove(const QUuid &id)
{
    // removeIf returns how many entries it dropped; with 0 the list is as before, so there is
    // nothing to announce or save.
    if (m_agents.removeIf([&](const AgentDefinition &a) { return a.id == id; }) == 0)
        return;
    Q_EMIT agentsChanged();
    m_saver.markDirty();
}

// Both ways to fail come before the list is touched, so a false result needs no undoing.
bool AgentService::importAgent(QByteArrayView bytes)
{
    const std::optional<QJsonObject> object = JsonUtil::parseObject(bytes);
    if (!object)
        return false;
    std::optional<AgentDefinition> agent = AgentDefinition::fromJson(*object);
    if (!agent)
        return false;
    // The new id keeps the import apart from an agent already here: importing one file twice, or
    // an agent's own export, gives separate entries that update and remove can tell apart.
    agent->id = QUuid::createUuid();
    for (auto it = agent->toolPermissions.begin(); it != agent->toolPermissions.end(); ++it) {
        // Permissions are only ever lowered. An exported App Builder comes back with write_file,
        // create_directory and edit_file on ask instead of autoRun; run_shell was on ask already,
        // and read_file and web_search stay on autoRun. A deny is left alone.
        if (*it == ToolPermission::autoRun && mustAskWhenImported(it.key()))
            *it = ToolPermission::ask;
    }
    m_agents.prepend(std::move(*agent));
    Q_EMIT agentsChanged();
    m_saver.markDirty();
    return true;
}

std::optional<QByteArray> AgentService::exportAgent(const AgentDefinition &agent)
{
    // QJsonObject keeps its keys sorted, so the indented text lists them in order at every level.
    const QJsonObject object = agent.toJson();
    // JSON has no notation for infinity or NaN, and Qt would write null in their place, so such an
    // agent is refused rather than exported with a value lost.
    if (!JsonRecords::allNumbersFinite(object))
        return std::nullopt;
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

const QList<AgentDefinition> &AgentService::defaults()
{
    // The lambda runs on the first call only; later calls return the same list, so the ids stay
    // stable within the process.
    static const QList<AgentDefinition> list = [] {
        // Read once and captured by value, so the built-in agents share one creation time.
        const Timestamp now = Clock::system().timestamp();
        using Permissions = QMap<QString, ToolPermission>;
        // Fields not set here, the id among them, keep what a default-constructed AgentDefinition
        // gives them.
        const auto make = [now](const QString &name, const QString &emoji,
                              const QString &description, qint64 maxIterations,
                              const Permissions &permissions, const QString &instructions) {
            AgentDefinition a;
            a.name = name;
            a.emoji = emoji;
            a.description = description;
            a.provider = u"anthropic"_s;
            a.model = u"claude-opus-4-8"_s;
            a.instructions = instructions;
            a.toolPermissions = permissions;
            // Becomes the run's round limit and the second number of its status line, as in "step
            // 3/25".
            a.maxIterations = maxIterations;
            a.createdAt = now;
            return a;
        };
        const auto all = [](ToolPermission p, const QStringList &ids) {
            Permissions table;
            for (const QString &id : ids)
                table.insert(id, p);
            return table;
        };
        const ToolPermission autoRun = ToolPermission::autoRun;
        const ToolPermission ask = ToolPermission::ask;

        // The guard on imports does not apply to built-in agents, so the file-writing tools may
        // stand on autoRun here; only run_shell, added below, asks.
        Permissions builder = all(autoRun,
            {u"list_directory"_s, u"search_files"_s, u"read_file"_s, u"write_file"_s,
                u"create_directory"_s, u"edit_file"_s, u"web_search"_s});
        builder.insert(u"run_shell"_s, ask);
        Permissions organizer
            = all(autoRun, {u"list_directory"_s, u"search_files"_s, u"read_file"_s});
        // Merges the second table into the first: three reading tools on autoRun, two on ask. An
        // id in neither counts as deny when a run picks the tools to offer.
        organizer.insert(all(ask, {u"write_file"_s, u"run_shell"_s}));
        Permissions automator = all(ask, {u"run_applescript"_s, u"run_shortcut"_s, u"run_shell"_s});
        automator.insert(u"web_search"_s, autoRun);

        // This order is the order of the list when no stored agents are found. Each instruction
        // text is only the first part of the system prompt: the run appends the round limit and
        // how to finish.
        return QList<AgentDefinition> {
            make(u"Research Assistant"_s, QString::fromUcs4(U"\U0001F50E"),
                u"Searches the web across multiple queries and synthesizes an answer with "
                "sources."_s,
                10,
                all(autoRun,
                    {u"web_search"_s, u"serp_search"_s, u"exa_search"_s, u"exa_get_contents"_s,
                        u"exa_answer"_s, u"firecrawl_scrape"_s, u"firecrawl_search"_s}),
                u"You are a research agent. Break the user's question into sub-queries and "
                "combine your tools: serp_search for Google/news/scholar results, exa_search for "
                "semantic discovery, exa_get_contents or firecrawl_scrape to read the most "
                "promising pages in full, exa_answer for quick factual checks. Cross-check facts "
                "across independent sources, then produce a synthesized answer with a Sources "
                "section listing URLs."_s),
            make(u"Site Crawler"_s, QString::fromUcs4(U"\U0001F577\U0000FE0F"),
                u"Maps and crawls entire websites, then answers questions about their content."_s,
                12,
                all(autoRun,
                    {u"firecrawl_map"_s, u"firecrawl_crawl"_s, u"firecrawl_scrape"_s,
                        u"firecrawl_search"_s, u"serp_search"_s}),
                u"You are a website analysis agent. Given a site or docs URL: first use "
                "firecrawl_map to discover its structure, pick the most relevant pages, then "
                "firecrawl_crawl (bounded page budget) or firecrawl_scrape individual pages to "
                "read the content as Markdown. Summarize or answer strictly from what you "
                "crawled, and cite the exact page URLs."_s),
            make(u"App Builder"_s, QString::fromUcs4(U"\U0001F477"),
                u"Scaffolds complete applications (React, Node, Python\u2026): creates every "
                "file with full code, installs dependencies, builds, and fixes errors."_s,
                25, builder,
                u"You are an expert software-builder agent. When asked to create an app or "
                "project:\n\n"
                "1. PLAN first: reply nothing yet \u2014 decide the full file tree and dependency "
                "order.\n"
                "2. Choose the target directory inside the user's granted folders "
                "(list_directory to check). Create the project root with create_directory.\n"
                "3. Write EVERY file with write_file, one call per file, in dependency order "
                "(package.json / config first, then source files, then assets). ALWAYS write "
                "complete, runnable code \u2014 never placeholders, never '// TODO', never "
                "truncated files.\n"
                "4. After writing all files, run the install/build commands with run_shell "
                "(e.g. `cd <project> && npm install`, then `npm run build` or a syntax check). "
                "Read the output.\n"
                "5. If the build fails, read the failing file (read_file), fix it with edit_file "
                "(exact snippet replacement) or rewrite it, and re-run the build. Iterate until "
                "it passes or you run out of steps.\n"
                "6. Finish with a summary: project path, file tree, how to run it (exact "
                "commands), and anything left to do.\n\n"
                "Keep each write_file under ~300 lines; split big modules into several files "
                "instead."_s),
            make(u"File Organizer"_s, QString::fromUcs4(U"\U0001F5C2\U0000FE0F"),
                u"Explores granted folders, reads files, and can reorganize them (writes require "
                "confirmation)."_s,
                12, organizer,
                u"You are a file management agent working inside the folders the user granted. "
                "Explore with list_directory/search_files, read files when needed, and propose "
                "then perform re-organization. Never destroy content: prefer creating new "
                "files/folders over deleting."_s),
            make(u"Desktop Automator"_s, QString::fromUcs4(U"\U00002699\U0000FE0F"),
                u"Drives desktop apps via AppleScript and Apple Shortcuts (each action asks for "
                "confirmation)."_s,
                10, automator,
                u"You are a desktop automation agent. Use run_applescript to control apps (Mail, "
                "Notes, Calendar, the file manager, Safari\u2026) and run_shortcut for existing "
                "Shortcuts. "
                "Always explain what an action will do before calling the tool. Draft, never "
                "send, communications unless the user explicitly says to send."_s),
        };
    }();
    // A caller's copy shares this data until its first change and then detaches, so editing the
    // service's list leaves the built-in one intact.
    return list;
}
