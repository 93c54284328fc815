#pragma once

#include "core/CancelToken.h"
#include "models/AgentModels.h"
#include "models/ChatModels.h"
#include "services/tools/ToolCall.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>

class WebTools;

//! What the owner of the calls (the chat turn or the agent run) lends the runner: where the
//! permissions, the answers and the two executors come from, and where the results go. The
//! runner knows no service; every hook is called on the GUI thread and must hold its service
//! weakly.
struct ToolCallContext {
    //! The turn's or run's stop flag, tested before every call and handed to the call itself,
    //! which it ends promptly.
    CancelToken cancel;
    //! The conversation the tool messages go to, and the model id they carry.
    QUuid conversationID;
    QString model;
    //! The tool ids offered in the request that produced the calls. A call of any other id is
    //! not run: the model has no business calling a tool it was not given.
    QSet<QString> offeredToolIDs;

    //! The permission table, asked for every call (regular chat reads its settings afresh so a
    //! change applies from the next call on). A tool without an entry counts as deny.
    std::function<QMap<QString, ToolPermission>()> permissions;
    //! Asks the user about a call with permission "ask"; true to run it (see ToolApproval).
    std::function<QCoro::Task<bool>(ToolCall call)> askUser;
    //! Told each call's tool id before it is handled (the agent's status line). Optional.
    std::function<void(const QString &toolID)> callStarting;

    //! Runs an "mcp__" call, waiting for it until `cancel` is cancelled. Empty while no MCP
    //! manager is linked: the call then goes the built-in way, where no tool has such an id.
    std::function<QCoro::Task<ToolCallRecord>(
        QString id, QJsonObject arguments, CancelToken cancel)>
        callMCP;
    //! The web-search service for the built-in executor, looked up when a call is dispatched.
    //! While it gives none, every built-in call answers "Tool runtime not available."
    std::function<WebTools *()> webTools;

    //! Takes the links of a successful web tool's result (regular chat's sources). Optional.
    std::function<void(const QStringList &links)> addSources;
    //! Appends a "tool" message to the conversation with this id, if it still exists, and
    //! saves the store.
    std::function<void(const QUuid &conversationID, const ClaudeChatMessage &message)>
        storeToolMessage;
};

//! The text of every declined call: not permitted, or refused by the user.
inline constexpr QStringView kDeclinedText
    = u"The user declined this tool call. Adjust your approach or ask the user.";

//! The text of a call of a tool the request did not offer. Nobody was asked, so it does not
//! say that the user declined.
inline constexpr QStringView kNotOfferedText = u"This tool is not available in this conversation.";

//! The text of a call that the user's stop ended while it ran.
inline constexpr QStringView kStoppedText = u"Error: The tool call was stopped.";

//! Handles the calls of one model reply strictly one after another: stop test, offer and
//! permission check, the user's answer, dispatch (MCP or built-in), sources, the stored tool
//! message. Returns one outcome per handled call, in call order; fewer than the calls only when
//! the stop flag was raised. A call under way when the flag is raised ends promptly as a failure
//! that reads kStoppedText. Never fails: every failure is a record with `isError` set.
//! Gives back the handled calls, each with its `result` set.
QCoro::Task<QList<ToolCall>> runToolCalls(QList<ToolCall> calls, ToolCallContext context);

//! The "tool" message that stores `record` in a conversation.
ClaudeChatMessage toolMessage(const ToolCallRecord &record, const QString &model);
