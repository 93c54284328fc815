#pragma once

#include "core/Clock.h"
#include "core/Timestamp.h"
#include "models/ChatModels.h"
#include "models/RawEnum.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

//! What a tool call may do without asking.
enum class ToolPermission { autoRun, ask, deny };

template <> struct RawEnumTable<ToolPermission> {
    static constexpr std::array<RawEnumCase<ToolPermission>, 3> cases {{
        {ToolPermission::autoRun, u"auto", {}},
        {ToolPermission::ask, u"ask", {}},
        {ToolPermission::deny, u"deny", {}},
    }};
};

inline size_t qHash(ToolPermission p, size_t seed = 0) noexcept
{
    return qHash(int(p), seed);
}

//! A named instruction set with tool permissions and a step limit. A default record is what
//! "New Agent" opens in the editor.
struct AgentDefinition {
    AgentDefinition() = default;
    explicit AgentDefinition(BlankRecord)
        : id()
        , createdAt()
    {
    }

    QUuid id = QUuid::createUuid();
    QString name;
    QString emoji = QStringLiteral("\U0001F916");
    QString description;
    QString provider = QStringLiteral("anthropic");
    QString model = QStringLiteral("claude-opus-4-8");
    QString instructions;
    QMap<QString, ToolPermission> toolPermissions;
    qint64 maxIterations = 8;
    std::optional<double> customTemperature;
    Timestamp createdAt = Clock::system().timestamp();

    bool operator==(const AgentDefinition &) const = default;

    //! The tool ids whose permission is not deny, in ascending order.
    QStringList enabledToolIDs() const;

    //! Every key is required except `customTemperature`; a permission other than "auto",
    //! "ask" or "deny" fails the record.
    static std::optional<AgentDefinition> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

//! One tool as offered to a model. Equal and hashed by `id` alone.
struct ToolSpec {
    QString id; //!< wire name: snake case for built-in tools, "mcp__<server>__<tool>" for MCP
    QString displayName;
    QString description;
    QJsonObject parameters; //!< JSON schema of the arguments
    bool isMCP = false;
    std::optional<QString> serverName;

    bool operator==(const ToolSpec &other) const { return id == other.id; }
};

inline size_t qHash(const ToolSpec &spec, size_t seed = 0) noexcept
{
    return qHash(spec.id, seed);
}

//! One executed tool call. The content of a "tool" message is its compact JSON text.
struct ToolCallRecord {
    QString toolName;
    QString arguments; //!< the call's arguments as JSON text
    QString result;
    bool isError = false;

    bool operator==(const ToolCallRecord &) const = default;

    //! Every key is required.
    static std::optional<ToolCallRecord> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    //! The compact JSON text a "tool" message holds.
    QString toJsonText() const;
    //! Reads a "tool" message's content; nothing when it is not such a record.
    static std::optional<ToolCallRecord> fromJsonText(QStringView text);
};

//! How to start one MCP server.
struct MCPServerConfig {
    QUuid id = QUuid::createUuid();
    QString name; //!< the <server> part of its tools' ids
    QString command;
    QStringList arguments;
    QMap<QString, QString> environment;
    bool enabled = true;

    bool operator==(const MCPServerConfig &) const = default;

    //! Every key is required (an empty environment too).
    static std::optional<MCPServerConfig> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

//! A tool call waiting for the user's yes or no. Copies share one answer: whoever calls
//! `respond` first decides, later calls do nothing.
class PendingToolApproval {
public:
    PendingToolApproval(
        QString toolName, QString argumentsPretty, std::function<void(bool allow)> onAnswer);

    QUuid id;
    QString toolName;
    QString argumentsPretty;

    void respond(bool allow) const;
    bool isAnswered() const;

private:
    struct State {
        std::function<void(bool)> onAnswer;
        bool answered = false;
    };
    std::shared_ptr<State> m_state;
};
