/*
 * Answers the tool calls of one model reply in order, turning each into a record that is stored as
 * a tool message and returned with its call. For an offered tool, runToolCalls awaits mayRun for
 * the permission and then dispatch for the work. Refusals and a missing web service become error
 * records through failed, so the loop goes on to the next call. Each hook is tested before use and
 * may be empty.
 */
#include "services/tools/ToolCallRunner.h"

#include "services/tools/BuiltinTools.h"
#include "services/tools/SourceLinks.h"

using namespace Qt::StringLiterals;

namespace {

ToolCallRecord failed(const ToolCall &call, QStringView text)
{
    return {call.name, call.argumentsJSON, text.toString(), true};
}

// Whether an offered call may run: permitted outright or by the user.
QCoro::Task<bool> mayRun(ToolCall call, const ToolCallContext &context)
{
    const QMap<QString, ToolPermission> table
        = context.permissions ? context.permissions() : QMap<QString, ToolPermission> {};
    // With no permissions hook the table is empty, so every lookup gives deny.
    switch (table.value(call.name, ToolPermission::deny)) {
    case ToolPermission::autoRun:
        co_return true;
    case ToolPermission::deny:
        co_return false;
    case ToolPermission::ask:
        break;
    }
    // A question that nobody can be asked counts as refused.
    if (!context.askUser)
        co_return false;
    auto answer = context.askUser(call);
    co_return co_await answer;
}

QCoro::Task<ToolCallRecord> dispatch(ToolCall call, const ToolCallContext &context)
{
    if (call.name.startsWith(u"mcp__") && context.callMCP) {
        auto mcp = context.callMCP(call.name, call.arguments(), context.cancel);
        co_return co_await mcp;
    }
    WebTools *web = context.webTools ? context.webTools() : nullptr;
    if (!web)
        co_return failed(call, BuiltinTools::kNoRuntimeText);
    auto builtin = BuiltinTools::execute(call.name, call.arguments(), web, context.cancel);
    co_return co_await builtin;
}

} // namespace

ClaudeChatMessage toolMessage(const ToolCallRecord &record, const QString &model)
{
    ClaudeChatMessage message;
    message.role = u"tool"_s;
    message.content = record.toJsonText();
    message.model = model;
    return message;
}

// `context` lives in this frame for the whole run, so the helpers may take it by reference.
QCoro::Task<QList<ToolCall>> runToolCalls(QList<ToolCall> calls, ToolCallContext context)
{
    QList<ToolCall> handled;
    for (const ToolCall &call : std::as_const(calls)) {
        // Tested before the call is announced, so calls left after a stop get no status, no stored
        // message and no entry in the returned list.
        if (context.cancel.isCancelled())
            break;
        if (context.callStarting)
            context.callStarting(call.name);

        ToolCallRecord record;
        if (!context.offeredToolIDs.contains(call.name)) {
            record = failed(call, kNotOfferedText);
        } else {
            auto permitted = mayRun(call, context);
            const bool runs = co_await permitted;
            if (runs) {
                auto work = dispatch(call, context);
                record = co_await work;
                // Each executor words its interruption its own way; the row and the model
                // read one text.
                if (record.isError && context.cancel.isCancelled())
                    record.result = kStoppedText.toString();
            } else {
                record = failed(call, kDeclinedText);
            }
        }

        // Links are taken only from successful results, so addresses quoted in an error text do
        // not become sources.
        if (!record.isError && context.addSources && BuiltinTools::webToolIDs().contains(call.name))
            context.addSources(SourceLinks::extractURLs(record.result));
        if (context.storeToolMessage)
            context.storeToolMessage(context.conversationID, toolMessage(record, context.model));
        handled.append(call);
        // The record is moved only here, as the last step, because the sources and the stored
        // message above still read it.
        handled.last().result = std::move(record);
    }
    co_return handled;
}
