/*
 * Translates between one prompt or reply text and the JSON of three dialects. One function writes
 * the request body and the other finds the text in the parsed reply; both must be given the same
 * dialect, since each puts its fields elsewhere. A reply of an unexpected shape yields nothing
 * rather than an error.
 */
#include "services/chat/OneShotRequest.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace OneShotRequest {

namespace {

// The first object of `list` whose "type" is `type`.
std::optional<QJsonObject> firstOfType(const QJsonArray &list, QStringView type)
{
    for (const QJsonValue &element : list) {
        const QJsonObject object = element.toObject();
        // An element that is no object converts to an empty one, whose type reads as an empty
        // string; `isObject()` keeps that from matching an empty `type`.
        if (object.value(u"type"_s).toString() == type && element.isObject())
            return object;
    }
    return std::nullopt;
}

// An empty string counts as text, while null, a number or a missing field does not.
std::optional<QString> textOf(const QJsonValue &value)
{
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

} // namespace

QJsonObject body(StreamRequest::Dialect dialect, const AIProviderSpec &spec, const QString &model,
    const QString &prompt, int maxTokens)
{
    const QJsonArray messages {QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, prompt}}};
    switch (dialect) {
    case StreamRequest::Dialect::anthropic:
        return {{u"model"_s, model}, {u"max_tokens"_s, maxTokens}, {u"messages"_s, messages}};
    case StreamRequest::Dialect::responses:
        return {{u"model"_s, model}, {u"input"_s, prompt}};
    case StreamRequest::Dialect::chatCompletions:
        break;
    }
    QJsonObject out {{u"model"_s, model}, {u"messages"_s, messages}};
    // `maxTokens` is not used on this path: asked for 50, a local provider is still sent 4000 and
    // any other gets no limit.
    if (spec.isLocal)
        out.insert(u"max_tokens"_s, 4000);
    return out;
}

std::optional<QString> replyText(StreamRequest::Dialect dialect, const QJsonObject &reply)
{
    switch (dialect) {
    case StreamRequest::Dialect::anthropic: {
        // Blocks of other types are passed over, and text blocks after the first are left out.
        const auto block = firstOfType(reply.value(u"content"_s).toArray(), u"text");
        return block ? textOf(block->value(u"text"_s)) : std::nullopt;
    }
    case StreamRequest::Dialect::responses: {
        // Other items may come before the message, and a message without an `output_text` part
        // lets the search go on. The first such part settles it, even when its text is not a
        // string.
        for (const QJsonValue &item : reply.value(u"output"_s).toArray()) {
            const QJsonObject object = item.toObject();
            if (object.value(u"type"_s).toString() != u"message")
                continue;
            if (const auto part = firstOfType(object.value(u"content"_s).toArray(), u"output_text"))
                return textOf(part->value(u"text"_s));
        }
        return textOf(reply.value(u"output_text"_s));
    }
    case StreamRequest::Dialect::chatCompletions:
        break;
    }
    const QJsonArray choices = reply.value(u"choices"_s).toArray();
    if (choices.isEmpty())
        return std::nullopt;
    // A missing step in this chain converts to an empty object, so it ends as no text.
    return textOf(choices.first().toObject().value(u"message"_s).toObject().value(u"content"_s));
}

} // namespace OneShotRequest
