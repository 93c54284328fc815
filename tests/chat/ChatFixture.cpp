/*
 * Builds the event payloads of a scripted model reply in the wire format of the chosen dialect.
 * The same text pieces, tool calls and token counts go in, and the dialect decides which events
 * carry them and how the stream ends. The payloads are returned in sending order, ready to be
 * wrapped as a server-sent event response.
 */
#include "ChatFixture.h"

namespace chattest {

QList<QByteArray> replyEvents(Dialect dialect, const QStringList &textPieces,
    const QList<ToolCallScript> &calls, std::optional<Usage> usage)
{
    QList<QByteArray> events;
    switch (dialect) {
    case Dialect::anthropic: {
        QJsonObject message {{u"id"_s, u"msg_1"_s}, {u"role"_s, u"assistant"_s}};
        // This dialect splits the counts: with the default usage, 1000 input tokens go out here
        // and the 500 output tokens in `message_delta` near the end.
        if (usage)
            message.insert(u"usage"_s, QJsonObject {{u"input_tokens"_s, usage->input}});
        events << compact({{u"type"_s, u"message_start"_s}, {u"message"_s, message}});
        events << compact({{u"type"_s, u"content_block_start"_s}, {u"index"_s, 0},
            {u"content_block"_s, QJsonObject {{u"type"_s, u"text"_s}, {u"text"_s, u""_s}}}});
        for (const QString &piece : textPieces) {
            events << compact({{u"type"_s, u"content_block_delta"_s}, {u"index"_s, 0},
                {u"delta"_s, QJsonObject {{u"type"_s, u"text_delta"_s}, {u"text"_s, piece}}}});
        }
        for (qsizetype i = 0; i < calls.size(); ++i) {
            // Block 0 is the text block, opened even when there are no pieces, so two calls get
            // indexes 1 and 2.
            const int index = int(i) + 1;
            events << compact({{u"type"_s, u"content_block_start"_s}, {u"index"_s, index},
                {u"content_block"_s,
                    QJsonObject {{u"type"_s, u"tool_use"_s}, {u"id"_s, calls[i].id},
                        {u"name"_s, calls[i].name}, {u"input"_s, QJsonObject {}}}}});
            // The block opens with an empty input, and the arguments follow as a JSON string in a
            // single delta, not as a nested object.
            events << compact({{u"type"_s, u"content_block_delta"_s}, {u"index"_s, index},
                {u"delta"_s,
                    QJsonObject {{u"type"_s, u"input_json_delta"_s},
                        {u"partial_json"_s, calls[i].argumentsJSON}}}});
        }
        // The stop reason follows from the calls: one or more gives `tool_use`, none gives
        // `end_turn`.
        QJsonObject delta {{u"type"_s, u"message_delta"_s},
            {u"delta"_s,
                QJsonObject {{u"stop_reason"_s, calls.isEmpty() ? u"end_turn"_s : u"tool_use"_s}}}};
        if (usage)
            delta.insert(u"usage"_s, QJsonObject {{u"output_tokens"_s, usage->output}});
        events << compact(delta);
        events << compact({{u"type"_s, u"message_stop"_s}});
        break;
    }
    case Dialect::chat: {
        const auto chunk = [](const QJsonObject &delta) {
            return compact({{u"object"_s, u"chat.completion.chunk"_s},
                {u"choices"_s, QJsonArray {QJsonObject {{u"index"_s, 0}, {u"delta"_s, delta}}}}});
        };
        for (const QString &piece : textPieces)
            events << chunk({{u"content"_s, piece}});
        for (qsizetype i = 0; i < calls.size(); ++i) {
            // Tool calls are numbered from 0 here, since text has no index of its own among them.
            events << chunk({{u"tool_calls"_s,
                QJsonArray {QJsonObject {{u"index"_s, int(i)}, {u"id"_s, calls[i].id},
                    {u"type"_s, u"function"_s},
                    {u"function"_s,
                        QJsonObject {{u"name"_s, calls[i].name},
                            {u"arguments"_s, calls[i].argumentsJSON}}}}}}});
        }
        if (usage) {
            // Usage travels in a chunk of its own with an empty `choices`, so a reader can't count
            // on a first choice.
            events << compact({{u"choices"_s, QJsonArray {}},
                {u"usage"_s,
                    QJsonObject {{u"prompt_tokens"_s, usage->input},
                        {u"completion_tokens"_s, usage->output}}}});
        }
        // The end marker is plain text, not JSON, and comes after the usage.
        events << "[DONE]";
        break;
    }
    case Dialect::responses: {
        for (const QString &piece : textPieces)
            events << compact({{u"type"_s, u"response.output_text.delta"_s}, {u"delta"_s, piece}});
        QJsonObject response {{u"status"_s, u"completed"_s}};
        if (usage) {
            // Both counts sit inside the final `response` object, so they arrive together with the
            // completed status.
            response.insert(u"usage"_s,
                QJsonObject {
                    {u"input_tokens"_s, usage->input}, {u"output_tokens"_s, usage->output}});
        }
        events << compact({{u"type"_s, u"response.completed"_s}, {u"response"_s, response}});
        break;
    }
    }
    return events;
}

} // namespace chattest
