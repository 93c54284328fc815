#pragma once

#include "core/CancelToken.h"
#include "core/Result.h"
#include "core/ServiceError.h"
#include "models/AgentModels.h"
#include "services/mcp/MCPLineFramer.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class MCPProcess;

//! How long an MCP server may take, and how much it may send in one message.
struct MCPLimits {
    std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(30); // initialize, tools/list
    std::chrono::milliseconds callTimeout = std::chrono::seconds(120); // tools/call
    qsizetype maxLineBytes = MCPLineFramer::kDefaultMaxLineBytes;
    //! Between the termination signal and the forced kill of the server's process group.
    std::chrono::milliseconds stopGrace = std::chrono::seconds(2);
};

//! The client side of one MCP server: JSON-RPC 2.0 requests with ids and a table of waiting
//! requests, over the child process of MCPProcess and the line framing of MCPLineFramer.
//!
//! Order of use: start(), initialize(), any number of callTool() (they may overlap), stop().
//! A connection is never restarted. Whoever calls a coroutine of it keeps it alive (it is held
//! by shared_ptr) until that coroutine has returned. All on the GUI thread.
class MCPConnection : public QObject {
    Q_OBJECT
public:
    using Limits = MCPLimits;

    static inline const QString kProtocolVersion = QStringLiteral("2025-06-18");

    explicit MCPConnection(MCPServerConfig config, Limits limits = {}, QObject *parent = nullptr);
    ~MCPConnection() override;

    const MCPServerConfig &config() const { return m_config; }

    //! Launches the server. Returns the launch failure's description, empty on success.
    QString start();
    //! Handshake, then the tool listing. Returns the failure's description, empty on success
    //! (then `tools()` holds the server's tools).
    QCoro::Task<QString> initialize();
    //! Calls the server's tool `name` (its own name, no prefix). The result's text, or the
    //! failure: the server's own (api), the process's (io: it ended, failed or kept silent past
    //! the time-out), an unreadable message (parse), or a stop (cancelled). Cancelling `cancel`
    //! stops the wait at once (cancelledText()); the server's late reply is dropped.
    QCoro::Task<Result<QString>> callTool(
        QString name, QJsonObject arguments, CancelToken cancel = {});
    //! Ends the connection: output is no longer read, the server's process group is ended, and
    //! every waiting request fails with stoppedText().
    void stop();
    //! stop(), waiting briefly for the server to end (for quitting).
    void stopAndWait();

    //! The tools as of the last successful listing.
    QList<ToolSpec> tools() const { return m_tools; }

    // The protocol without a process: what is read from a reply object.
    //! The tools of a tools/list reply for server `serverName`; nothing when the reply holds no
    //! list of objects under result.tools.
    static std::optional<QList<ToolSpec>> toolsFromReply(
        const QJsonObject &reply, const QString &serverName);
    //! The text of a tools/call reply, or its failure (api).
    static Result<QString> toolResultFromReply(const QJsonObject &reply);

    // The texts of the connection's failures.
    static QString timeoutText(const QString &server, const QString &method);
    static QString cancelledText(const QString &server);
    static QString stoppedText(const QString &server);
    static QString exitedText(const QString &server);
    static QString noToolsText(const QString &server);
    static QString lineTooLongText(const QString &server, qsizetype maxLineBytes);

private:
    struct Waiter;

    QCoro::Task<Result<QJsonObject>> request(QString method, std::optional<QJsonObject> params,
        std::chrono::milliseconds timeout, CancelToken cancel = {});
    QString notify(const QString &method);
    void consume(const QByteArray &bytes);
    void complete(qint64 id, Result<QJsonObject> outcome);
    //! Ends the connection for `reason`: later requests fail with it at once, waiting ones now.
    void close(const ServiceError &reason);

    MCPServerConfig m_config;
    Limits m_limits;
    MCPProcess *m_process;
    MCPLineFramer m_framer;
    qint64 m_nextID = 1;
    QHash<qint64, std::shared_ptr<Waiter>> m_pending;
    QList<ToolSpec> m_tools;
    std::optional<ServiceError> m_closedReason;
};
