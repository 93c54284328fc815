#pragma once

#include "models/AgentModels.h"
#include "services/files/DataFileSaver.h"
#include "services/mcp/MCPConnection.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro6/qcoro/qcorotask.h>

#include <memory>
#include <optional>

struct MCPManagerOptions {
    MCPLimits limits;
    //! Connect every enabled server once the event loop runs (off only in tests that drive
    //! connectAll() themselves).
    bool connectAtStart = true;
};

//! The user's MCP servers: their configurations in mcp-servers.json (saved through a
//! `DataFileSaver`: one save per event-loop turn, a failure told once), one connection per server
//! name, each server's status, the merged tool list of the live connections, and MCP tool calls
//! for the chat engine and the agent loop. One manager lives for the whole process; all of its
//! state changes on the GUI thread.
//!
//! Published: `servers` (file order) changes on add and remove; `connectionStatus` (server name
//! → "connecting…", "connected (n tools)" or "error: …") as connects start and end;
//! `mcpTools` (sorted by id) at the end of every connect and on remove.
class MCPManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<MCPServerConfig> servers READ servers NOTIFY serversChanged)
    Q_PROPERTY(QMap<QString, QString> connectionStatus READ connectionStatus NOTIFY
            connectionStatusChanged)
    Q_PROPERTY(QList<ToolSpec> mcpTools READ mcpTools NOTIFY mcpToolsChanged)

public:
    static inline const QString kFileName = QStringLiteral("mcp-servers.json");
    //! Characters in a tool result handed back to the model.
    static constexpr qsizetype kResultLimit = 24000;

    using Options = MCPManagerOptions;

    //! Loads mcp-servers.json and, on the next event-loop turn, connects every enabled server
    //! in list order.
    explicit MCPManager(QObject *parent = nullptr);
    MCPManager(Options options, QObject *parent = nullptr);
    //! Stops every server.
    ~MCPManager() override;

    QList<MCPServerConfig> servers() const { return m_servers; }
    QMap<QString, QString> connectionStatus() const { return m_connectionStatus; }
    QList<ToolSpec> mcpTools() const { return m_mcpTools; }

    //! Connects every enabled server of the list as it is now, one after the other.
    QCoro::Task<> connectAll();
    //! Appends `config`, saves the list and connects it (enabled or not).
    void add(const MCPServerConfig &config);
    //! (Re)connects one server: its current connection is stopped, a new one is started and
    //! kept when its handshake succeeds. Whatever happens ends in its status.
    QCoro::Task<> connect(MCPServerConfig config);
    //! Stops and forgets the server with `id`, saves the list.
    void remove(const QUuid &id);
    //! Writes what is pending of mcp-servers.json now and waits (quit, tests).
    void flush() { m_saver.flush(); }
    DataFileSaver &saver() { return m_saver; }

    //! Runs the MCP tool `id` with `arguments`; never fails: every failure is a record with
    //! "Error: …" as its result and `isError` set. Cancelling `cancel` stops waiting for it.
    QCoro::Task<ToolCallRecord> callTool(
        const QString &id, const QJsonObject &arguments, CancelToken cancel = {});

    //! Stops every server now and waits briefly for them to end (for quitting).
    void stopAll();

    //! Why `name` cannot be a server name (its tools' ids must lead back to it), or nothing.
    //! Names are made of letters, digits, "-" and "_", without "__".
    static std::optional<QString> nameProblem(const QString &name);

    static QString connectingText();
    static QString connectedText(qsizetype toolCount);
    static QString errorText(const QString &description);
    static QString notConnectedText();

Q_SIGNALS:
    void serversChanged();
    void connectionStatusChanged();
    void mcpToolsChanged();

private:
    struct Route {
        std::weak_ptr<MCPConnection> connection;
        QString server;
        QString tool;
    };

    void load();
    void setStatus(const QString &name, const QString &status);
    void removeStatus(const QString &name);
    void rebuildToolList();
    //! Takes the connection of `name` out of the table and stops it.
    void dropConnection(const QString &name);

    Options m_options;
    QList<MCPServerConfig> m_servers;
    // After the list its snapshot reads.
    DataFileSaver m_saver;
    QMap<QString, QString> m_connectionStatus;
    QList<ToolSpec> m_mcpTools;
    QMap<QString, std::shared_ptr<MCPConnection>> m_connections;
    //! Connections whose handshake is under way, so that quitting stops them too.
    QList<std::shared_ptr<MCPConnection>> m_connecting;
    QHash<QString, Route> m_routes;
};
