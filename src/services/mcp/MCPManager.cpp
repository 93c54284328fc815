/*
 * Keeps the configured servers in memory and on disk, and the connections that serve them.
 * connect() holds a connection in m_connecting during its handshake and moves it to m_connections
 * on success; rebuildToolList() then merges the tools of those connections and maps each tool id
 * to its connection in m_routes, which callTool() looks up. The manager can be destroyed while a
 * coroutine waits, so after a wait the coroutines check a QPointer or use only what their own
 * frame holds.
 */
#include "services/mcp/MCPManager.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/DataFileNotices.h"
#include "core/JsonUtil.h"
#include "core/TextUtil.h"
#include "models/JsonRecords.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

MCPManager::MCPManager(QObject *parent)
    : MCPManager(Options {}, parent)
{
}

MCPManager::MCPManager(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_saver(AppPaths::dataFile(kFileName), DataFileSaver::records(m_servers))
{
    load();
    // Runs from the event loop, after the constructor has returned; with this as context it is
    // dropped if the manager is destroyed first.
    if (m_options.connectAtStart)
        QTimer::singleShot(0, this, [this] { connectAll(); });
    // Qualified because the class's own connect() hides QObject::connect().
    if (auto *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, &MCPManager::stopAll);
}

MCPManager::~MCPManager()
{
    stopAll();
    flush();
}

void MCPManager::load()
{
    const QString path = AppPaths::dataFile(kFileName);
    bool exists = false;
    const std::optional<QByteArray> bytes = AtomicFile::read(path, &exists);
    // A missing file is a normal start with no servers; only one that exists but cannot be read or
    // decoded is kept aside.
    if (!exists)
        return;
    if (bytes) {
        if (auto servers = JsonRecords::decode<MCPServerConfig>(*bytes)) {
            m_servers = std::move(*servers);
            return;
        }
    }
    // Loads as no servers, but the user's file is kept aside rather than overwritten.
    DataFileNotices::keepAside(path);
}

QCoro::Task<> MCPManager::connectAll()
{
    QPointer<MCPManager> self(this);
    // A copy, since add() and remove() can change m_servers while a handshake is awaited.
    const QList<MCPServerConfig> servers = m_servers;
    for (const MCPServerConfig &server : servers) {
        if (!server.enabled)
            continue;
        auto connecting = connect(server);
        co_await connecting;
        if (!self)
            co_return;
    }
}

void MCPManager::add(const MCPServerConfig &config)
{
    m_servers.append(config);
    Q_EMIT serversChanged();
    m_saver.markDirty();
    // The task is not awaited; how the connect went shows in the server's status.
    QTimer::singleShot(0, this, [this, config] { connect(config); });
}

QCoro::Task<> MCPManager::connect(MCPServerConfig config)
{
    QPointer<MCPManager> self(this);
    const QString name = config.name;
    // The old connection goes first, so a failed reconnect leaves the server without one. That is
    // why the failure paths also rebuild the tool list: the old tools must disappear.
    dropConnection(name);
    setStatus(name, connectingText());

    if (const std::optional<QString> problem = nameProblem(name)) {
        setStatus(name, errorText(*problem));
        rebuildToolList();
        co_return;
    }
    auto connection = std::make_shared<MCPConnection>(config, m_options.limits);
    if (const QString error = connection->start(); !error.isEmpty()) {
        setStatus(name, errorText(error));
        rebuildToolList();
        co_return;
    }

    // From here until the handshake ends this list is what lets stopAll() reach the connection,
    // which is not yet in m_connections.
    m_connecting.append(connection);
    auto initializing = connection->initialize();
    const QString error = co_await initializing;
    // The manager is gone, so only the locals may be touched.
    if (!self) {
        connection->stop();
        co_return;
    }
    m_connecting.removeOne(connection);

    // Removed while its handshake ran: nothing of it is kept.
    const bool configured = std::any_of(m_servers.cbegin(), m_servers.cend(),
        [&](const MCPServerConfig &s) { return s.id == config.id; });
    // Compared by id, so a different server added under the same name meanwhile does not count as
    // this one.
    if (!configured) {
        connection->stop();
        co_return;
    }
    if (!error.isEmpty()) {
        connection->stop();
        setStatus(name, errorText(error));
        rebuildToolList();
        co_return;
    }
    // Another connect() for the same name may have finished during the wait. The last to finish
    // stays, and the one it replaces is stopped.
    dropConnection(name);
    m_connections.insert(name, connection);
    setStatus(name, connectedText(connection->tools().size()));
    rebuildToolList();
}

// A connection still in its handshake is not in m_connections and is not stopped here; connect()
// finds the id missing after its wait and stops it then.
void MCPManager::remove(const QUuid &id)
{
    const auto first = std::find_if(
        m_servers.cbegin(), m_servers.cend(), [&](const MCPServerConfig &s) { return s.id == id; });
    if (first != m_servers.cend()) {
        const QString name = first->name;
        dropConnection(name);
        removeStatus(name);
    }
    if (m_servers.removeIf([&](const MCPServerConfig &s) { return s.id == id; }) > 0)
        Q_EMIT serversChanged();
    rebuildToolList();
    m_saver.markDirty();
}

QCoro::Task<ToolCallRecord> MCPManager::callTool(
    const QString &id, const QJsonObject &arguments, CancelToken cancel)
{
    ToolCallRecord record;
    record.toolName = id;
    // JSON has no form for infinity or NaN, so such arguments are recorded as "{}". The call
    // itself still gets them as passed.
    record.arguments
        = JsonRecords::allNumbersFinite(arguments) ? JsonUtil::compact(arguments) : u"{}"_s;

    // An unknown id yields an empty Route, whose weak pointer locks to null and so ends in the
    // not-connected record.
    const Route route = m_routes.value(id);
    std::shared_ptr<MCPConnection> connection = route.connection.lock();
    // Locking alone is not enough: a dropped connection can be kept alive by a call still running
    // on it. It must also be the current one for its server.
    if (!connection || m_connections.value(route.server) != connection) {
        record.result = u"Error: "_s + notConnectedText();
        record.isError = true;
        co_return record;
    }
    // Only the copies in this frame are used after the wait: the manager may be gone by then.
    const QJsonObject args = arguments;
    // The shared_ptr in this frame keeps the connection alive until the call returns, even if it
    // is dropped from the table meanwhile.
    auto calling = connection->callTool(route.tool, args, cancel);
    const Result<QString> result = co_await calling;
    if (result.ok()) {
        // Only a successful result is cut to kResultLimit; a failure's text is passed on whole.
        record.result = TextUtil::graphemePrefix(result.value(), kResultLimit);
    } else {
        record.result = u"Error: "_s + result.error->text;
        record.isError = true;
    }
    co_return record;
}

// Two passes, so that each server is told to stop before any is waited for.
void MCPManager::stopAll()
{
    for (const auto &connection : std::as_const(m_connecting))
        connection->stop();
    for (const auto &connection : std::as_const(m_connections))
        connection->stop();
    // Every group has its termination signal; now give each a moment to end.
    for (const auto &connection : std::as_const(m_connecting))
        connection->stopAndWait();
    for (const auto &connection : std::as_const(m_connections))
        connection->stopAndWait();
}

std::optional<QString> MCPManager::nameProblem(const QString &name)
{
    // Needed separately, because all_of() is true for an empty name.
    if (name.isEmpty())
        return u"The server needs a name."_s;
    const bool allowed = std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'-' || u == u'_';
    });
    // With "__" allowed, "mcp__a__b__c" could mean tool "b__c" of server "a" or tool "c" of server
    // "a__b".
    if (!allowed || name.contains(u"__"_s))
        return u"The server name may only contain letters, digits, \"-\" and \"_\", "
               "and not \"__\"."_s;
    return std::nullopt;
}

QString MCPManager::connectingText()
{
    return u"connecting\u2026"_s;
}

QString MCPManager::connectedText(qsizetype toolCount)
{
    return u"connected ("_s + QString::number(toolCount) + u" tools)"_s;
}

QString MCPManager::errorText(const QString &description)
{
    return u"error: "_s + description;
}

QString MCPManager::notConnectedText()
{
    return u"MCP server not connected."_s;
}

void MCPManager::setStatus(const QString &name, const QString &status)
{
    // An unchanged status emits no signal.
    auto it = m_connectionStatus.find(name);
    if (it != m_connectionStatus.end() && *it == status)
        return;
    m_connectionStatus.insert(name, status);
    Q_EMIT connectionStatusChanged();
}

void MCPManager::removeStatus(const QString &name)
{
    if (m_connectionStatus.remove(name) > 0)
        Q_EMIT connectionStatusChanged();
}

void MCPManager::rebuildToolList()
{
    QList<std::pair<ToolSpec, Route>> entries;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const QList<ToolSpec> tools = it.value()->tools();
        // For "mcp__files__read" the cut is 5 + 5 + 2 = 12 characters, which leaves "read".
        for (const ToolSpec &tool : tools) {
            // The server's own name of the tool is what follows "mcp__<server>__".
            const QString toolName = tool.id.mid(5 + it.key().size() + 2);
            entries.append({tool, Route {it.value(), it.key(), toolName}});
        }
    }
    // Ids can collide: server "a" with tool "_b" and server "a_" with tool "b" both give
    // "mcp__a___b". The stable sort keeps the map's order by server name among equals, so "a" wins
    // each time.
    std::stable_sort(entries.begin(), entries.end(),
        [](const auto &a, const auto &b) { return a.first.id < b.first.id; });

    QList<ToolSpec> tools;
    QHash<QString, Route> routes;
    for (const auto &[tool, route] : std::as_const(entries)) {
        // One id can reach one tool only: later tools with a taken id are left out.
        if (routes.contains(tool.id))
            continue;
        routes.insert(tool.id, route);
        tools.append(tool);
    }
    // Replaced even when the visible tools are the same, because after a reconnect the old routes
    // point to a stopped connection.
    m_routes = std::move(routes);
    // The sizes are compared first because std::equal() reads as many elements from m_mcpTools as
    // tools has.
    const bool changed = tools.size() != m_mcpTools.size()
        || !std::equal(tools.cbegin(), tools.cend(), m_mcpTools.cbegin(),
            [](const ToolSpec &a, const ToolSpec &b) {
                return a.id == b.id && a.displayName == b.displayName
                    && a.description == b.description && a.parameters == b.parameters;
            });
    m_mcpTools = std::move(tools);
    if (changed)
        Q_EMIT mcpToolsChanged();
}

void MCPManager::dropConnection(const QString &name)
{
    // Leaves the table before it is stopped, and the local shared_ptr keeps it alive through
    // stop(). A name without a connection yields null and nothing happens.
    if (const std::shared_ptr<MCPConnection> old = m_connections.take(name))
        old->stop();
}
