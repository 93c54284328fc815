/*
 * Turns agents, tool call records and MCP server settings into JSON objects and back, and delivers
 * the answer to a waiting tool approval. Each fromJson fills a fresh record through one JsonReader
 * and tests ok() only at the end, so the caller gets a whole record or nothing. The matching
 * toJson writes the same key names, so a key renamed on one side must be renamed on the other.
 * Approvals take no part in this: their copies share one State, which lets a single answer
 * through.
 */
#include "models/AgentModels.h"

#include "core/JsonUtil.h"

using namespace Qt::StringLiterals;

QStringList AgentDefinition::enabledToolIDs() const
{
    QStringList ids;
    // Ask counts as enabled: with a = auto, b = deny and c = ask the result is a, c. A tool absent
    // from the map is not listed.
    for (auto it = toolPermissions.cbegin(); it != toolPermissions.cend(); ++it)
        if (it.value() != ToolPermission::deny)
            ids.append(it.key());
    return ids; // QMap keeps its keys in ascending order
}

std::optional<AgentDefinition> AgentDefinition::fromJson(const QJsonObject &object)
{
    JsonReader r(object);
    // The blank constructor skips the random id and the clock reading of a default agent, as both
    // are overwritten below.
    AgentDefinition a(blankRecord);
    a.id = r.uuid(u"id");
    a.name = r.string(u"name");
    a.emoji = r.string(u"emoji");
    a.description = r.string(u"description");
    a.provider = r.string(u"provider");
    a.model = r.string(u"model");
    a.instructions = r.string(u"instructions");
    const QJsonObject permissions = r.object(u"toolPermissions");
    for (auto it = permissions.begin(); it != permissions.end(); ++it) {
        // A value that is no text ends like an unknown word: 5 and "maybe" both leave this empty
        // and fail the agent.
        const auto permission = it.value().isString()
            ? fromRawValue<ToolPermission>(it.value().toString())
            : std::nullopt;
        if (!permission) {
            r.fail(u"key 'toolPermissions': '%1' is not auto, ask or deny"_s.arg(it.key()));
            break;
        }
        a.toolPermissions.insert(it.key(), *permission);
    }
    a.maxIterations = r.integer(u"maxIterations");
    a.customTemperature = r.optNumber(u"customTemperature");
    a.createdAt = r.date(u"createdAt");
    if (!r.ok())
        return std::nullopt;
    return a;
}

QJsonObject AgentDefinition::toJson() const
{
    QJsonObject permissions;
    for (auto it = toolPermissions.cbegin(); it != toolPermissions.cend(); ++it)
        permissions.insert(it.key(), rawValue(it.value()));
    QJsonObject o {
        {u"id"_s, JsonUtil::uuidText(id)},
        {u"name"_s, name},
        {u"emoji"_s, emoji},
        {u"description"_s, description},
        {u"provider"_s, provider},
        {u"model"_s, model},
        {u"instructions"_s, instructions},
        {u"toolPermissions"_s, permissions},
        {u"maxIterations"_s, maxIterations},
        {u"createdAt"_s, JsonUtil::dateValue(createdAt)},
    };
    // Left out when unset, which reads back as no value. A temperature of 0 is a set value and is
    // written.
    if (customTemperature)
        o.insert(u"customTemperature"_s, *customTemperature);
    return o;
}

std::optional<ToolCallRecord> ToolCallRecord::fromJson(const QJsonObject &object)
{
    JsonReader r(object);
    ToolCallRecord t;
    t.toolName = r.string(u"toolName");
    // Kept as JSON text within the record and not parsed here, so toJson writes it as a string,
    // not as a nested object.
    t.arguments = r.string(u"arguments");
    t.result = r.string(u"result");
    t.isError = r.boolean(u"isError");
    if (!r.ok())
        return std::nullopt;
    return t;
}

QJsonObject ToolCallRecord::toJson() const
{
    return {
        {u"toolName"_s, toolName},
        {u"arguments"_s, arguments},
        {u"result"_s, result},
        {u"isError"_s, isError},
    };
}

QString ToolCallRecord::toJsonText() const
{
    return JsonUtil::compact(toJson());
}

std::optional<ToolCallRecord> ToolCallRecord::fromJsonText(QStringView text)
{
    // Text that is no JSON object and an object lacking a key both end in nullopt, so the caller
    // cannot tell them apart.
    const std::optional<QJsonObject> object = JsonUtil::parseObject(text.toUtf8());
    return object ? fromJson(*object) : std::nullopt;
}

std::optional<MCPServerConfig> MCPServerConfig::fromJson(const QJsonObject &object)
{
    JsonReader r(object);
    MCPServerConfig s;
    s.id = r.uuid(u"id");
    s.name = r.string(u"name");
    s.command = r.string(u"command");
    s.arguments = r.stringList(u"arguments");
    const QJsonObject environment = r.object(u"environment");
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        // Values must be texts: "8080" is taken, while a bare 8080 fails the whole server entry.
        if (!it.value().isString()) {
            r.fail(u"key 'environment': '%1' is not a text"_s.arg(it.key()));
            break;
        }
        s.environment.insert(it.key(), it.value().toString());
    }
    s.enabled = r.boolean(u"enabled");
    if (!r.ok())
        return std::nullopt;
    return s;
}

QJsonObject MCPServerConfig::toJson() const
{
    // An empty map still yields an empty object, since fromJson requires the key.
    QJsonObject env;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    return {
        {u"id"_s, JsonUtil::uuidText(id)},
        {u"name"_s, name},
        {u"command"_s, command},
        {u"arguments"_s, QJsonArray::fromStringList(arguments)},
        {u"environment"_s, env},
        {u"enabled"_s, enabled},
    };
}

PendingToolApproval::PendingToolApproval(
    QString toolName, QString argumentsPretty, std::function<void(bool)> onAnswer)
    : id(QUuid::createUuid())
    , toolName(std::move(toolName))
    , argumentsPretty(std::move(argumentsPretty))
    , m_state(std::make_shared<State>())
{
    // The callback lives in the shared State, not in the approval, so copies made later reach the
    // same one.
    m_state->onAnswer = std::move(onAnswer);
}

void PendingToolApproval::respond(bool allow) const
{
    if (m_state->answered)
        return;
    // Set before the callback runs, so a callback that calls respond again, on whichever copy,
    // returns at the test above.
    m_state->answered = true;
    // Released before the call: the answer may drop the last copy of this approval.
    const std::function<void(bool)> onAnswer = std::move(m_state->onAnswer);
    // A moved-from std::function has an unspecified content, so it is emptied explicitly.
    m_state->onAnswer = nullptr;
    // Calling an empty std::function would throw. Without a callback the approval still counts as
    // answered.
    if (onAnswer)
        onAnswer(allow);
}

bool PendingToolApproval::isAnswered() const
{
    // Already true while the callback is running, and the same for all copies.
    return m_state->answered;
}
