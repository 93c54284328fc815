/*
 * Carries JSON-RPC over one server process. request() enters a Waiter in m_pending under a fresh
 * id, writes the framed message and suspends; consume() runs the process's output through the
 * framer and gives each reply to complete(), which finds the waiter by id, stores the outcome and
 * queues the coroutine's resumption. Timeouts, cancellation and close() end a wait through the
 * same complete(), so the first of them wins and later ones find no entry. close() also keeps its
 * reason in m_closedReason, after which request() and notify() fail without writing. start() comes
 * before initialize(), which fills m_tools.
 */
#include "services/mcp/MCPConnection.h"

#include "services/mcp/MCPProcess.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTimer>

#include <coroutine>
#include <utility>

using namespace Qt::StringLiterals;

// One request waiting for its reply: completed once, by the reply, its timer, a stop of the
// connection or the caller's cancellation.
struct MCPConnection::Waiter {
    // Empty while the request waits; complete() fills it before the coroutine can be resumed.
    std::optional<Result<QJsonObject>> outcome;
    // Null until the coroutine suspends. An outcome that comes earlier resumes nothing:
    // await_ready() sees it and the wait is skipped.
    std::coroutine_handle<> handle;
    QTimer *timer = nullptr;
    QMetaObject::Connection cancelled;

    // Holds a plain pointer: the shared_ptr in request()'s frame keeps the Waiter alive after
    // complete() has taken it out of m_pending.
    struct Awaiter {
        Waiter *waiter;
        bool await_ready() const noexcept { return waiter->outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
        void await_resume() const noexcept { }
    };
};

MCPConnection::MCPConnection(MCPServerConfig config, Limits limits, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_limits(limits)
    , m_process(new MCPProcess(this))
    , m_framer(limits.maxLineBytes)
{
    connect(m_process, &MCPProcess::received, this, &MCPConnection::consume);
    connect(m_process, &MCPProcess::exited, this,
        [this] { close(ServiceError::io(exitedText(m_config.name))); });
    connect(m_process, &MCPProcess::failedToStart, this,
        [this](const QString &why) { close(ServiceError::io(why)); });
}

MCPConnection::~MCPConnection() = default;

QString MCPConnection::start()
{
    return m_process->start(m_config.command, m_config.arguments, m_config.environment);
}

QCoro::Task<QString> MCPConnection::initialize()
{
    // The handshake's time runs once the server's program runs: a login shell can take a while
    // to start on a busy machine, and nothing waits for it meanwhile.
    QCoro::Task<QString> starting = m_process->whenStarted();
    // whenStarted() gives a failure text, with empty meaning that the program runs.
    if (const QString failed = co_await starting; !failed.isEmpty())
        co_return failed;
    const QJsonObject params {
        {u"protocolVersion"_s, kProtocolVersion},
        {u"capabilities"_s, QJsonObject()},
        {u"clientInfo"_s, QJsonObject {{u"name"_s, u"Tavrine"_s}, {u"version"_s, u"1.0"_s}}},
    };
    // The reply's content is not examined: an error reply lets the handshake go on.
    auto handshaking = request(u"initialize"_s, params, m_limits.handshakeTimeout);
    const Result<QJsonObject> handshake = co_await handshaking;
    // Fails only when no reply came: the write failed, the time ran out or the connection closed.
    // consume() reports a JSON-RPC error reply as a success.
    if (!handshake.ok())
        co_return handshake.error->text;
    if (const QString error = notify(u"notifications/initialized"_s); !error.isEmpty())
        co_return error;

    // Without params the key is left out of the message altogether, not sent as an empty object.
    auto listingTools = request(u"tools/list"_s, std::nullopt, m_limits.handshakeTimeout);
    const Result<QJsonObject> listing = co_await listingTools;
    if (!listing.ok())
        co_return listing.error->text;
    // An empty array under result.tools is a valid listing of zero tools. An error reply has no
    // result object, so it ends here as a failure.
    std::optional<QList<ToolSpec>> tools = toolsFromReply(listing.value(), m_config.name);
    if (!tools)
        co_return noToolsText(m_config.name);
    m_tools = std::move(*tools);
    co_return QString();
}

QCoro::Task<Result<QString>> MCPConnection::callTool(
    QString name, QJsonObject arguments, CancelToken cancel)
{
    const QJsonObject params {{u"name"_s, name}, {u"arguments"_s, arguments}};
    auto calling = request(u"tools/call"_s, params, m_limits.callTimeout, cancel);
    // Two layers of failure: this outcome says whether a reply came at all, toolResultFromReply()
    // whether the server reported an error in it.
    const Result<QJsonObject> reply = co_await calling;
    if (!reply.ok())
        co_return Result<QString>::failure(*reply.error);
    co_return toolResultFromReply(reply.value());
}

void MCPConnection::stop()
{
    m_process->stop(m_limits.stopGrace);
    close(ServiceError::cancelled(stoppedText(m_config.name)));
}

// May follow stop(): the second close() then finds nothing waiting and leaves the first reason in
// place, because request() enters nothing once m_closedReason is set.
void MCPConnection::stopAndWait()
{
    m_process->stopAndWait(m_limits.stopGrace);
    close(ServiceError::cancelled(stoppedText(m_config.name)));
}

// The parameters are taken by value because the coroutine's frame must own them across the
// suspension. The outcome is the whole reply object, not its result member.
QCoro::Task<Result<QJsonObject>> MCPConnection::request(QString method,
    std::optional<QJsonObject> params, std::chrono::milliseconds timeout, CancelToken cancel)
{
    if (m_closedReason)
        co_return Result<QJsonObject>::failure(*m_closedReason);
    // Ids start at 1 and are not reused within a connection, so a reply that comes after its
    // request timed out cannot complete a newer one.
    const qint64 id = m_nextID++;
    QJsonObject message {{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, id}, {u"method"_s, method}};
    if (params)
        message.insert(u"params"_s, *params);

    // Entered before the write, so that a reply arriving at once finds it.
    auto waiter = std::make_shared<Waiter>();
    m_pending.insert(id, waiter);
    if (const QString error = m_process->write(MCPLineFramer::frame(message)); !error.isEmpty()) {
        // No coroutine is suspended on this entry and it has no timer yet, so removing it is all
        // the cleanup needed.
        m_pending.remove(id);
        co_return Result<QJsonObject>::failure(ServiceError::io(error));
    }
    waiter->timer = new QTimer(this);
    waiter->timer->setSingleShot(true);
    connect(waiter->timer, &QTimer::timeout, this, [this, id, method] {
        // A server that keeps silent is a process that failed; there is no network between.
        complete(
            id, Result<QJsonObject>::failure(ServiceError::io(timeoutText(m_config.name, method))));
    });
    waiter->timer->start(timeout);
    // Like the timer, the callback captures the id and not the waiter: if the request is already
    // completed, complete() finds no entry and returns.
    waiter->cancelled = cancel.onCancel(this, [this, id] {
        complete(id,
            Result<QJsonObject>::failure(ServiceError::cancelled(cancelledText(m_config.name))));
    });

    Waiter::Awaiter awaiter {waiter.get()};
    // Continues when complete() has queued the resumption, or at once if the outcome is already
    // there; either way the outcome is set on the next line.
    co_await awaiter;
    co_return std::move(*waiter->outcome);
}

// The message carries no id, so no reply is expected and nothing enters m_pending. Returns an
// empty string when the message was written.
QString MCPConnection::notify(const QString &method)
{
    if (m_closedReason)
        return m_closedReason->text;
    return m_process->write(
        MCPLineFramer::frame(QJsonObject {{u"jsonrpc"_s, u"2.0"_s}, {u"method"_s, method}}));
}

void MCPConnection::consume(const QByteArray &bytes)
{
    const QList<QJsonObject> messages = m_framer.feed(bytes);
    for (const QJsonObject &message : messages) {
        // A message with a method is the server's own request or notification, never a reply,
        // even when its id happens to equal one of ours.
        if (message.contains(u"method"_s))
            continue;
        const QJsonValue idValue = message.value(u"id"_s);
        // Our ids go out as JSON numbers, so a reply with a string, null or absent id cannot
        // belong to a waiting request.
        if (!idValue.isDouble())
            continue;
        const double number = idValue.toDouble();
        const auto id = qint64(number);
        // Rejects fractions: an id of 2.5 truncates to 2, and 2.0 differs from 2.5. Without this
        // check it would complete request 2.
        if (double(id) != number)
            continue;
        complete(id, Result<QJsonObject>::success(message));
    }
    // Checked after the loop, so replies completed before the oversized line still reach their
    // callers. The framer stays overflowed, and m_closedReason keeps later output from stopping
    // the process again.
    if (m_framer.overflowed() && !m_closedReason) {
        m_process->stop(m_limits.stopGrace);
        close(ServiceError::parse(lineTooLongText(m_config.name, m_framer.maxLineBytes())));
    }
}

// Taking the entry out of the table is what makes completion happen once. The resumption is posted
// to the application object rather than to this connection, so it is still delivered if the
// connection is destroyed first.
void MCPConnection::complete(qint64 id, Result<QJsonObject> outcome)
{
    const std::shared_ptr<Waiter> waiter = m_pending.take(id);
    if (!waiter)
        return; // already completed, or not ours
    // Null when the request is completed before request() has made its timer. deleteLater() is
    // needed because this may run inside that timer's own timeout signal.
    if (waiter->timer) {
        waiter->timer->stop();
        waiter->timer->deleteLater();
        waiter->timer = nullptr;
    }
    QObject::disconnect(waiter->cancelled);
    waiter->outcome = std::move(outcome);
    // Resumed on the next event-loop turn: the coroutine may release the connection, which
    // must not be deleted inside a signal of its own process.
    if (auto handle = std::exchange(waiter->handle, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void MCPConnection::close(const ServiceError &reason)
{
    // The first reason is kept for later requests, while requests waiting now get the reason
    // passed in.
    if (!m_closedReason)
        m_closedReason = reason;
    // The ids are copied because complete() removes entries from m_pending during the loop.
    const QList<qint64> ids = m_pending.keys();
    for (const qint64 id : ids)
        complete(id, Result<QJsonObject>::failure(reason));
}

std::optional<QList<ToolSpec>> MCPConnection::toolsFromReply(
    const QJsonObject &reply, const QString &serverName)
{
    const QJsonValue result = reply.value(u"result"_s);
    if (!result.isObject())
        return std::nullopt;
    const QJsonValue toolsValue = result.toObject().value(u"tools"_s);
    if (!toolsValue.isArray())
        return std::nullopt;
    const QJsonArray entries = toolsValue.toArray();
    // One entry that is not an object rejects the whole listing, whereas an object without a
    // string name is merely skipped below.
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject())
            return std::nullopt;
    }
    QList<ToolSpec> tools;
    for (const QJsonValue &entryValue : entries) {
        const QJsonObject entry = entryValue.toObject();
        const QJsonValue nameValue = entry.value(u"name"_s);
        if (!nameValue.isString())
            continue;
        const QString name = nameValue.toString();
        const QJsonValue description = entry.value(u"description"_s);
        const QJsonValue schema = entry.value(u"inputSchema"_s);
        ToolSpec tool;
        // Tool "read" of server "files" gets the id "mcp__files__read" and the display name "read
        // (files)". MCPManager::rebuildToolList() cuts this prefix off by length, so both must
        // change together.
        tool.id = u"mcp__"_s + serverName + u"__"_s + name;
        tool.displayName = name + u" ("_s + serverName + u')';
        tool.description = description.isString() ? description.toString() : name;
        // A tool without a usable schema is given one for an object with no declared properties,
        // so parameters always holds an object schema.
        tool.parameters = schema.isObject()
            ? schema.toObject()
            : QJsonObject {{u"type"_s, u"object"_s}, {u"properties"_s, QJsonObject()}};
        tool.isMCP = true;
        tool.serverName = serverName;
        tools.append(tool);
    }
    return tools;
}

// An error object takes precedence over a result. A reply with neither counts as a success with a
// placeholder text.
Result<QString> MCPConnection::toolResultFromReply(const QJsonObject &reply)
{
    const QJsonValue error = reply.value(u"error"_s);
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(u"message"_s);
        return Result<QString>::failure(
            ServiceError::api(message.isString() ? message.toString() : u"MCP tool error"_s));
    }
    const QJsonValue resultValue = reply.value(u"result"_s);
    if (!resultValue.isObject())
        return Result<QString>::success(u"(no result)"_s);
    const QJsonObject result = resultValue.toObject();

    QStringList texts;
    const QJsonValue content = result.value(u"content"_s);
    if (content.isArray()) {
        const QJsonArray items = content.toArray();
        // A single item that is not an object discards the texts of all items; an object without a
        // string "text" is only passed over.
        bool allObjects = true;
        for (const QJsonValue &item : items)
            allObjects = allObjects && item.isObject();
        if (allObjects) {
            for (const QJsonValue &item : items) {
                const QJsonValue text = item.toObject().value(u"text"_s);
                if (text.isString())
                    texts.append(text.toString());
            }
        }
    }
    const QString joined = texts.join(u'\n');
    // Only the JSON value true marks a failure; 1 or "true" does not.
    if (result.value(u"isError"_s) == QJsonValue(true))
        return Result<QString>::failure(ServiceError::api(joined));
    // Tests the list, not the joined string: one empty text gives an empty result, no texts give
    // the placeholder.
    return Result<QString>::success(texts.isEmpty() ? u"(empty result)"_s : joined);
}

QString MCPConnection::timeoutText(const QString &server, const QString &method)
{
    return u"MCP '"_s + server + u"' timed out on "_s + method + u'.';
}

QString MCPConnection::cancelledText(const QString &server)
{
    return u"MCP '"_s + server + u"': the call was stopped."_s;
}

QString MCPConnection::stoppedText(const QString &server)
{
    return u"MCP server '"_s + server + u"' stopped."_s;
}

QString MCPConnection::exitedText(const QString &server)
{
    return u"MCP server '"_s + server + u"' exited."_s;
}

QString MCPConnection::noToolsText(const QString &server)
{
    return u"MCP '"_s + server + u"': tools/list returned no tools."_s;
}

QString MCPConnection::lineTooLongText(const QString &server, qsizetype maxLineBytes)
{
    // Whole mebibytes, rounded down: a bound of 67108864 bytes reads as "64 MB".
    return u"MCP server '"_s + server + u"' sent a message larger than "_s
        + QString::number(maxLineBytes / (1024 * 1024)) + u" MB."_s;
}
