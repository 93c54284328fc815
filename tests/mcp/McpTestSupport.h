#pragma once

// Starting the fake MCP server of tests/helpers and watching its process group.

#include "TestSupport.h"

#include "core/ProcessUtil.h"
#include "models/AgentModels.h"
#include "services/mcp/MCPConnection.h"

#include <QFile>
#include <QTemporaryDir>

namespace mcptest {

inline QString fakeServer()
{
    return testsupport::helperPath(u"fake_mcp_server"_s);
}

inline MCPServerConfig fakeConfig(const QString &name, const QStringList &arguments = {},
    const QMap<QString, QString> &environment = {})
{
    MCPServerConfig config;
    config.name = name;
    config.command = fakeServer();
    config.arguments = arguments;
    config.environment = environment;
    return config;
}

//! Waits of `wait` for the handshake and each call, with a short stop.
inline MCPConnection::Limits limitsOf(std::chrono::milliseconds wait)
{
    MCPConnection::Limits limits;
    limits.handshakeTimeout = wait;
    limits.callTimeout = wait;
    limits.stopGrace = 500ms;
    return limits;
}

//! Short waits, so that time-outs are tested in seconds: three for a call, ten for the handshake,
//! whose first half must succeed within it when the second is the one tested.
inline MCPConnection::Limits quickLimits()
{
    MCPConnection::Limits limits = limitsOf(3s);
    limits.handshakeTimeout = 10s;
    return limits;
}

//! Waits for tests that only need a server connected: as generous as a loaded machine needs
//! (node, or a sanitized stand-in, beside a full suite may take minutes to answer).
inline MCPConnection::Limits connectLimits()
{
    return limitsOf(120s);
}

//! The process group the fake wrote to `file` (it is the shell's, the group leader's), once
//! the fake has written it; 0 when it never does.
inline qint64 readPgid(const QString &file)
{
    qint64 pgid = 0;
    testsupport::waitUntil(
        [&] {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            pgid = f.readAll().trimmed().toLongLong();
            return pgid > 0;
        },
        120s);
    return pgid;
}

//! True once no process of the group is left (zombies aside).
inline bool groupEnds(qint64 pgid)
{
    return testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(pgid); }, 60s);
}

} // namespace mcptest
