#include "services/tools/ToolCallRunner.h"

#include "services/chat/CapturedToolCall.h"
#include "services/tools/BuiltinTools.h"
#include "services/tools/SourceLinks.h"

using namespace Qt::StringLiterals;

namespace {

ToolCallRecord failed(const ModelToolCall &call, QStringView text)
{
    return {call.toolID, call.argumentsText, text.toString(), true};
}

// Whether an offered call may run: permitted outright or by the user.
QCoro::Task<bool> mayRun(ModelToolCall call, const ToolCallContext &context)
{
    const QMap<QString, ToolPermission> table
        = context.permissions ? context.permissions() : QMap<QString, ToolPermission> {};
    switch (table.value(call.toolID, ToolPermission::deny)) {
    case ToolPermission::autoRun:
        co_return true;
    case ToolPermission::deny:
        co_return false;
    case ToolPermission::ask:
        break;
    }
    if (!context.askUser)
        co_return false;
    auto answer = context.askUser(call);
    co_return co_await answer;
}

QCoro::Task<ToolCallRecord> dispatch(ModelToolCall call, const ToolCallContext &context)
{
    if (call.toolID.startsWith(u"mcp__") && context.callMCP) {
        auto mcp = context.callMCP(call.toolID, call.arguments, context.cancel);
        co_return co_await mcp;
    }
    WebTools *web = context.webTools ? context.webTools() : nullptr;
    if (!web)
        co_return failed(call, BuiltinTools::kNoRuntimeText);
    auto builtin = BuiltinTools::execute(call.toolID, call.arguments, web, context.cancel);
    co_return co_await builtin;
}

} // namespace

ModelToolCall ModelToolCall::from(const CapturedToolCall &call)
{
    return {call.id, call.name, call.argumentsJSON, call.arguments()};
}

ClaudeChatMessage toolMessage(const ToolCallRecord &record, const QString &model)
{
    ClaudeChatMessage message;
    message.role = u"tool"_s;
    message.content = record.toJsonText();
    message.model = model;
    return message;
}

// `context` lives in this frame for the whole run, so the helpers may take it by reference.
QCoro::Task<QList<ToolCallOutcome>> runToolCalls(
    QList<ModelToolCall> calls, ToolCallContext context)
{
    QList<ToolCallOutcome> outcomes;
    for (const ModelToolCall &call : std::as_const(calls)) {
        if (context.cancel.isCancelled())
            break;
        if (context.callStarting)
            context.callStarting(call.toolID);

        ToolCallRecord record;
        if (!context.offeredToolIDs.contains(call.toolID)) {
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

        if (!record.isError && context.addSources
            && BuiltinTools::webToolIDs().contains(call.toolID))
            context.addSources(SourceLinks::extractURLs(record.result));
        if (context.storeToolMessage)
            context.storeToolMessage(context.conversationID, toolMessage(record, context.model));
        outcomes.append({call.callID, record});
    }
    co_return outcomes;
}
