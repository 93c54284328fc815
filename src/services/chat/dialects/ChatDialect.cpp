/*
 * Chooses the dialect for a provider and holds the steps the dialects share. Both forms of `of`
 * end in the switch that returns a static instance, with kindOf mapping a provider's wire to a
 * dialect first. readRound combines what the parser returns with what the turn state gathered, and
 * calls the dialect's own assistantEcho for the echo. The other helpers build or read small pieces
 * of JSON and keep no state.
 */
#include "services/chat/dialects/ChatDialect.h"

#include <algorithm>

using namespace Qt::StringLiterals;

const ChatDialect &ChatDialect::of(StreamRequest::Dialect dialect)
{
    switch (dialect) {
    case StreamRequest::Dialect::anthropic:
        return ChatDialects::anthropic();
    case StreamRequest::Dialect::responses:
        return ChatDialects::responses();
    case StreamRequest::Dialect::chatCompletions:
        // Chat completions is returned after the switch, so the function has a result on every
        // path.
        break;
    }
    return ChatDialects::chatCompletions();
}

const ChatDialect &ChatDialect::of(const AIProviderSpec &spec, bool useResponses)
{
    return of(kindOf(spec.wire, useResponses));
}

StreamRequest::Dialect ChatDialect::kindOf(AIWireProtocol wire, bool useResponses)
{
    // The wire is tested first, so useResponses is ignored for Anthropic.
    if (wire == AIWireProtocol::anthropic)
        return StreamRequest::Dialect::anthropic;
    return useResponses ? StreamRequest::Dialect::responses
                        : StreamRequest::Dialect::chatCompletions;
}

TurnRound ChatDialect::readRound(SseEventParser &parser, const StreamTurnState &state) const
{
    // Finished before the state is read, so that anything the parser still writes while closing is
    // in the values copied below. Parser and state must belong to the same round.
    const StreamRoundResult result = parser.finish();
    TurnRound round;
    round.text = result.text;
    round.shownText = state.streamingText;
    round.toolCalls = result.toolCalls;
    round.echo = assistantEcho(result);
    round.inputTokens = state.roundInputTokens();
    round.outputTokens = state.roundOutputTokens();
    round.sources = state.streamSources;
    return round;
}

QJsonObject ChatDialect::bodyStart(const StreamRequest::Round &round)
{
    return {{u"model"_s, round.model}, {u"stream"_s, true}};
}

QJsonObject ChatDialect::withTemperature(
    QJsonObject body, const AIProviderSpec &spec, const StreamRequest::Round &round)
{
    if (!round.temperature)
        return body;
    double temperature = *round.temperature;
    // Caps from above only: with a highest value of 1.0, a temperature of 1.1 is sent as 1.0 and
    // 0.2 stays 0.2. A provider without a known limit gets the value as it is.
    if (const std::optional<double> highest = AIProviderCatalog::highestTemperature(spec.id))
        temperature = std::min(temperature, *highest);
    body.insert(u"temperature"_s, temperature);
    return body;
}

QJsonArray ChatDialect::withSystemMessage(const QString &system, const QList<QJsonObject> &wire)
{
    // The system message is written even when its text is empty, so the wire messages start at
    // index 1.
    QJsonArray out {QJsonObject {{u"role"_s, u"system"_s}, {u"content"_s, system}}};
    for (const QJsonObject &message : wire)
        out.append(message);
    return out;
}

QString ChatDialect::dataURL(const AttachmentService::EncodedImage &image)
{
    return u"data:"_s + image.mediaType + u";base64,"_s + image.base64;
}

QJsonArray ChatDialect::promptMessages(const QString &prompt)
{
    return {QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, prompt}}};
}

std::optional<QJsonObject> ChatDialect::firstOfType(const QJsonArray &list, QStringView type)
{
    for (const QJsonValue &element : list) {
        const QJsonObject object = element.toObject();
        // toObject() turns a non-object into an empty object whose "type" reads as an empty
        // string; isObject() keeps such an element from matching an empty `type`.
        if (object.value(u"type"_s).toString() == type && element.isObject())
            return object;
    }
    return std::nullopt;
}

std::optional<QString> ChatDialect::textOf(const QJsonValue &value)
{
    // Keeps "no text" apart from "empty text": null, a number or a missing value gives nothing,
    // whereas "" gives an empty string.
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}
