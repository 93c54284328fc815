// OpenAI Responses, for OpenAI's responses-only models. A turn offers no tools in it, so the
// model's calls and their results go back as in chat completions, should any come.

#include "services/chat/ResponsesStreamParser.h"
#include "services/chat/dialects/ChatDialect.h"

using namespace Qt::StringLiterals;

namespace {

class ResponsesDialect final : public ChatDialect {
public:
    void authorize(QNetworkRequest &request, const QString &apiKey) const override
    {
        ChatDialects::chatCompletions().authorize(request, apiKey);
    }

    // No temperature and no tools.
    QJsonObject body(const AIProviderSpec &, const StreamRequest::Round &round) const override
    {
        QJsonObject body = bodyStart(round);
        body.insert(u"input"_s, withSystemMessage(round.system, round.wire));
        return body;
    }

    std::unique_ptr<SseEventParser> parser(StreamTurnState &state) const override
    {
        return std::make_unique<ResponsesStreamParser>(state);
    }

    // The turn offers no tools here: the round ends the turn whatever it holds.
    TurnRound readRound(SseEventParser &parser, const StreamTurnState &state) const override
    {
        TurnRound round = ChatDialect::readRound(parser, state);
        round.text.clear();
        round.toolCalls.clear();
        round.echo = {};
        return round;
    }

    // The prompt goes as a plain text, not a message list.
    QJsonObject quickChatBody(
        const AIProviderSpec &, const QString &model, const QString &prompt) const override
    {
        return {{u"model"_s, model}, {u"stream"_s, true}, {u"input"_s, prompt}};
    }

    QJsonObject oneShotBody(
        const AIProviderSpec &, const QString &model, const QString &prompt, int) const override
    {
        return {{u"model"_s, model}, {u"input"_s, prompt}};
    }

    // The first "output_text" of the first message item that has one, else the top-level one.
    std::optional<QString> oneShotText(const QJsonObject &reply) const override
    {
        for (const QJsonValue &item : reply.value(u"output"_s).toArray()) {
            const QJsonObject object = item.toObject();
            if (object.value(u"type"_s).toString() != u"message")
                continue;
            if (const auto part = firstOfType(object.value(u"content"_s).toArray(), u"output_text"))
                return textOf(part->value(u"text"_s));
        }
        return textOf(reply.value(u"output_text"_s));
    }

    QJsonObject imagePart(const AttachmentService::EncodedImage &image) const override
    {
        return {{u"type"_s, u"input_image"_s}, {u"image_url"_s, dataURL(image)}};
    }

    QJsonObject textPart(const QString &text) const override
    {
        return {{u"type"_s, u"input_text"_s}, {u"text"_s, text}};
    }

    QJsonObject assistantEcho(const StreamRoundResult &round) const override
    {
        return ChatDialects::chatCompletions().assistantEcho(round);
    }

    QList<QJsonObject> toolResults(const QList<ToolCall> &calls) const override
    {
        return ChatDialects::chatCompletions().toolResults(calls);
    }
};

} // namespace

const ChatDialect &ChatDialects::responses()
{
    static const ResponsesDialect dialect;
    return dialect;
}
