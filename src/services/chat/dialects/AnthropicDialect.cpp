// Anthropic Messages.

#include "services/chat/AnthropicStreamParser.h"
#include "services/chat/dialects/ChatDialect.h"

using namespace Qt::StringLiterals;

namespace {

// Writes requests in the shape of Anthropic's Messages API: the system prompt is a top-level
// field, a message's content can be a list of typed blocks, and tool results travel inside a user
// message. It holds no data, so the one const instance can serve all requests. The shared helpers
// of ChatDialect supply the common start of the body, the temperature and the single-prompt
// message.
class AnthropicDialect final : public ChatDialect {
public:
    void authorize(QNetworkRequest &request, const QString &apiKey) const override
    {
        // The key goes in its own header here, not as a bearer token, and the API expects a
        // version header beside it.
        request.setRawHeader("x-api-key", apiKey.toUtf8());
        request.setRawHeader("anthropic-version", "2023-06-01");
    }

    QJsonObject body(const AIProviderSpec &spec, const StreamRequest::Round &round) const override
    {
        QJsonObject body = bodyStart(round);
        // The Messages API requires max_tokens, so each body this class builds carries one.
        body.insert(u"max_tokens"_s, 16000);
        body.insert(u"system"_s, round.system);
        // The elements are copied unchanged and in order, so a history marker among them reaches
        // the serialised body intact.
        QJsonArray messages;
        for (const QJsonObject &message : round.wire)
            messages.append(message);
        body.insert(u"messages"_s, messages);
        // Without tools neither "tools" nor "tool_choice" is written, so forceAnswer has no effect
        // on such a round.
        if (!round.tools.isEmpty()) {
            QJsonArray tools;
            for (const ToolSpec &tool : round.tools) {
                tools.append(QJsonObject {{u"name"_s, tool.id},
                    {u"description"_s, tool.description}, {u"input_schema"_s, tool.parameters}});
            }
            body.insert(u"tools"_s, tools);
            // The tools stay listed even when an answer is forced, as the history may hold calls
            // to them; "none" just forbids new calls.
            if (round.forceAnswer)
                body.insert(u"tool_choice"_s, QJsonObject {{u"type"_s, u"none"_s}});
        }
        // Comes last and returns the body unchanged when the round has no temperature.
        return withTemperature(std::move(body), spec, round);
    }

    std::unique_ptr<SseEventParser> parser(StreamTurnState &state) const override
    {
        return std::make_unique<AnthropicStreamParser>(state);
    }

    QJsonObject quickChatBody(
        const AIProviderSpec &, const QString &model, const QString &prompt) const override
    {
        // The provider spec is not consulted: the limit of 4000 is the same for any model.
        return {{u"model"_s, model}, {u"stream"_s, true}, {u"max_tokens"_s, 4000},
            {u"messages"_s, promptMessages(prompt)}};
    }

    QJsonObject oneShotBody(const AIProviderSpec &, const QString &model, const QString &prompt,
        int maxTokens) const override
    {
        return {{u"model"_s, model}, {u"max_tokens"_s, maxTokens},
            {u"messages"_s, promptMessages(prompt)}};
    }

    // The first text block; a thinking block before it is passed over.
    std::optional<QString> oneShotText(const QJsonObject &reply) const override
    {
        // Just the first text block is read; later ones are not joined to it. If its "text" is not
        // a string the result is nothing, and the search does not go on to another block.
        const auto block = firstOfType(reply.value(u"content"_s).toArray(), u"text");
        return block ? textOf(block->value(u"text"_s)) : std::nullopt;
    }

    QJsonObject imagePart(const AttachmentService::EncodedImage &image) const override
    {
        // The picture travels inline as base64, with its media type in a field of its own rather
        // than in a data URL.
        return {{u"type"_s, u"image"_s},
            {u"source"_s,
                QJsonObject {{u"type"_s, u"base64"_s}, {u"media_type"_s, image.mediaType},
                    {u"data"_s, image.base64}}}};
    }

    QJsonObject textPart(const QString &text) const override
    {
        return {{u"type"_s, u"text"_s}, {u"text"_s, text}};
    }

    // Each call's input goes parsed (an empty object when it does not parse).
    QJsonObject assistantEcho(const StreamRoundResult &round) const override
    {
        QJsonArray content;
        // An empty text block would be refused by the API, so a round that went straight to tools
        // sends its calls alone.
        if (!round.text.isEmpty())
            content.append(QJsonObject {{u"type"_s, u"text"_s}, {u"text"_s, round.text}});
        for (const ToolCall &call : round.toolCalls) {
            // The ID must go back as received: toolResults names the same one in "tool_use_id",
            // which is how the model pairs a result with its call.
            content.append(QJsonObject {{u"type"_s, u"tool_use"_s}, {u"id"_s, call.id},
                {u"name"_s, call.name}, {u"input"_s, call.arguments()}});
        }
        return {{u"role"_s, u"assistant"_s}, {u"content"_s, content}};
    }

    // One user message of "tool_result" blocks.
    QList<QJsonObject> toolResults(const QList<ToolCall> &calls) const override
    {
        QJsonArray blocks;
        for (const ToolCall &call : calls) {
            // Skipped before the dereference below, as a call may have no result yet.
            if (!call.result)
                continue;
            blocks.append(QJsonObject {{u"type"_s, u"tool_result"_s}, {u"tool_use_id"_s, call.id},
                {u"content"_s, call.result->result}, {u"is_error"_s, call.result->isError}});
        }
        // A user message with an empty block list would still be a message, so nothing is returned
        // instead.
        if (blocks.isEmpty())
            return {};
        // All results share this message: three calls of which two have results give one message
        // with two blocks.
        return {QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, blocks}}};
    }
};

} // namespace

const ChatDialect &ChatDialects::anthropic()
{
    // Built on first call and kept until the process ends, so callers may hold the reference.
    static const AnthropicDialect dialect;
    return dialect;
}
