// OpenAI-compatible chat completions: OpenAI's chat models and every other provider but
// Anthropic, the local server included.

#include "services/chat/ChatCompletionsStreamParser.h"
#include "services/chat/dialects/ChatDialect.h"

using namespace Qt::StringLiterals;

namespace {

// Writes requests in the chat-completions shape: the system prompt is the first message, tools are
// wrapped as functions, and each tool result is a message of its own. Differences between
// providers are decided per call from the AIProviderSpec, so the class needs no state and one
// const instance serves them all. Reply limits are sent to the local server and not to the others.
class ChatCompletionsDialect final : public ChatDialect {
public:
    void authorize(QNetworkRequest &request, const QString &apiKey) const override
    {
        request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    }

    QJsonObject body(const AIProviderSpec &spec, const StreamRequest::Round &round) const override
    {
        QJsonObject body = bodyStart(round);
        // This shape has no separate system field, so the prompt is put in front of the history.
        body.insert(u"messages"_s, withSystemMessage(round.system, round.wire));
        // A streamed reply carries token usage here only when asked for. The option is limited to
        // this one provider ID; the others get a body without it.
        if (spec.id == u"openai")
            body.insert(u"stream_options"_s, QJsonObject {{u"include_usage"_s, true}});
        // Both conditions must hold: a remote provider gets no limit even when the round sets
        // limitsLocalReplies.
        if (spec.isLocal && round.limitsLocalReplies)
            body.insert(u"max_tokens"_s, 16000);
        // "tool_choice" is written inside this block because it has meaning only beside a tool
        // list.
        if (!round.tools.isEmpty()) {
            QJsonArray tools;
            for (const ToolSpec &tool : round.tools) {
                tools.append(QJsonObject {{u"type"_s, u"function"_s},
                    {u"function"_s,
                        QJsonObject {{u"name"_s, tool.id}, {u"description"_s, tool.description},
                            {u"parameters"_s, tool.parameters}}}});
            }
            body.insert(u"tools"_s, tools);
            // A plain string here, where Anthropic's dialect sends an object. The tools remain
            // listed, so earlier calls in the history still refer to known names.
            if (round.forceAnswer)
                body.insert(u"tool_choice"_s, u"none"_s);
        }
        return withTemperature(std::move(body), spec, round);
    }

    std::unique_ptr<SseEventParser> parser(StreamTurnState &state) const override
    {
        return std::make_unique<ChatCompletionsStreamParser>(state);
    }

    // Only the local server is given a limit.
    QJsonObject quickChatBody(
        const AIProviderSpec &spec, const QString &model, const QString &prompt) const override
    {
        QJsonObject body {
            {u"model"_s, model}, {u"stream"_s, true}, {u"messages"_s, promptMessages(prompt)}};
        // Unlike in body(), no flag of the round is involved: being local is enough.
        if (spec.isLocal)
            body.insert(u"max_tokens"_s, 8000);
        return body;
    }

    // `maxTokens` is not sent; the local server always gets 4000.
    QJsonObject oneShotBody(
        const AIProviderSpec &spec, const QString &model, const QString &prompt, int) const override
    {
        // "stream" is left out, which makes the provider answer with one complete JSON reply, the
        // form oneShotText reads.
        QJsonObject body {{u"model"_s, model}, {u"messages"_s, promptMessages(prompt)}};
        if (spec.isLocal)
            body.insert(u"max_tokens"_s, 4000);
        return body;
    }

    std::optional<QString> oneShotText(const QJsonObject &reply) const override
    {
        const QJsonArray choices = reply.value(u"choices"_s).toArray();
        // Guards first(), which must not be called on an empty array. A reply without "choices",
        // such as an error object, ends here too, since toArray() then gives an empty array.
        if (choices.isEmpty())
            return std::nullopt;
        // A missing step in the chain gives an empty object and at last an undefined value, which
        // textOf turns into nothing. A null "content" ends the same way, while an empty string is
        // returned as text.
        return textOf(
            choices.first().toObject().value(u"message"_s).toObject().value(u"content"_s));
    }

    QJsonObject imagePart(const AttachmentService::EncodedImage &image) const override
    {
        // Media type and data are joined into one data URL, as this shape has no separate fields
        // for them.
        return {{u"type"_s, u"image_url"_s},
            {u"image_url"_s, QJsonObject {{u"url"_s, dataURL(image)}}}};
    }

    QJsonObject textPart(const QString &text) const override
    {
        return {{u"type"_s, u"text"_s}, {u"text"_s, text}};
    }

    // The argument text goes as it was streamed; "tool_calls" is always there.
    QJsonObject assistantEcho(const StreamRoundResult &round) const override
    {
        QJsonArray toolCalls;
        for (const ToolCall &call : round.toolCalls) {
            // "arguments" is a string holding JSON, not an object, so text that does not parse can
            // still be sent back unchanged.
            toolCalls.append(QJsonObject {{u"id"_s, call.id}, {u"type"_s, u"function"_s},
                {u"function"_s,
                    QJsonObject {{u"name"_s, call.name}, {u"arguments"_s, call.argumentsJSON}}}});
        }
        // With no text, "content" is an explicit null rather than an empty string: a round with
        // one call and no words gives null beside a one-element "tool_calls".
        return {{u"role"_s, u"assistant"_s},
            {u"content"_s,
                round.text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(round.text)},
            {u"tool_calls"_s, toolCalls}};
    }

    // One "tool" message per result. The error flag stays home: a failed call's text already
    // says it failed.
    QList<QJsonObject> toolResults(const QList<ToolCall> &calls) const override
    {
        QList<QJsonObject> messages;
        for (const ToolCall &call : calls) {
            if (call.result) {
                // The ID ties the message to the entry with the same "id" in assistantEcho's
                // "tool_calls", so the echo has to stand before these messages in the request.
                messages.append(QJsonObject {{u"role"_s, u"tool"_s}, {u"tool_call_id"_s, call.id},
                    {u"content"_s, call.result->result}});
            }
        }
        return messages;
    }
};

} // namespace

const ChatDialect &ChatDialects::chatCompletions()
{
    // Local statics are initialised once even when several threads arrive together, so encoding
    // workers may call this.
    static const ChatCompletionsDialect dialect;
    return dialect;
}
