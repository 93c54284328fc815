#include "services/chat/WireEncoding.h"

#include "services/AttachmentService.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace WireEncoding {

namespace {

QJsonObject plainMessage(const QString &role, const QString &content)
{
    return {{u"role"_s, role}, {u"content"_s, content}};
}

QJsonObject imagePart(
    const AttachmentService::EncodedImage &image, AIWireProtocol dialect, bool forResponses)
{
    if (dialect == AIWireProtocol::anthropic) {
        return {{u"type"_s, u"image"_s},
            {u"source"_s,
                QJsonObject {{u"type"_s, u"base64"_s}, {u"media_type"_s, image.mediaType},
                    {u"data"_s, image.base64}}}};
    }
    const QString dataURL = u"data:"_s + image.mediaType + u";base64,"_s + image.base64;
    if (forResponses)
        return {{u"type"_s, u"input_image"_s}, {u"image_url"_s, dataURL}};
    return {{u"type"_s, u"image_url"_s}, {u"image_url"_s, QJsonObject {{u"url"_s, dataURL}}}};
}

QJsonObject textPart(const QString &text, AIWireProtocol dialect, bool forResponses)
{
    const bool responsesShape = forResponses && dialect != AIWireProtocol::anthropic;
    return {{u"type"_s, responsesShape ? u"input_text"_s : u"text"_s}, {u"text"_s, text}};
}

} // namespace

QJsonObject encodeWireMessage(
    const WireMessage &message, AIWireProtocol dialect, bool forResponses, bool isLocal)
{
    if (message.role != u"user" || message.imagePaths.isEmpty())
        return plainMessage(message.role, message.content);
    if (isLocal)
        return plainMessage(message.role, QString(message.content).append(textOnlyNote));

    QJsonArray parts;
    for (const QString &path : message.imagePaths) {
        if (const auto image = AttachmentService::encodeImageForModel(path))
            parts.append(imagePart(*image, dialect, forResponses));
    }
    if (parts.isEmpty())
        return plainMessage(message.role, message.content);
    parts.append(textPart(message.content, dialect, forResponses));
    return {{u"role"_s, message.role}, {u"content"_s, parts}};
}

QCoro::Task<QList<QJsonObject>> encodeWireMessagesAsync(
    QList<WireMessage> messages, AIWireProtocol dialect, bool forResponses, bool isLocal)
{
    QFuture<QList<QJsonObject>> work = QtConcurrent::run([=] {
        QList<QJsonObject> encoded;
        encoded.reserve(messages.size());
        for (const WireMessage &message : messages)
            encoded.append(encodeWireMessage(message, dialect, forResponses, isLocal));
        return encoded;
    });
    co_return co_await work;
}

QJsonObject assistantEcho(const StreamRoundResult &round, AIWireProtocol dialect)
{
    if (dialect == AIWireProtocol::anthropic) {
        QJsonArray content;
        if (!round.text.isEmpty())
            content.append(QJsonObject {{u"type"_s, u"text"_s}, {u"text"_s, round.text}});
        for (const CapturedToolCall &call : round.toolCalls) {
            content.append(QJsonObject {{u"type"_s, u"tool_use"_s}, {u"id"_s, call.id},
                {u"name"_s, call.name}, {u"input"_s, call.arguments()}});
        }
        return {{u"role"_s, u"assistant"_s}, {u"content"_s, content}};
    }

    QJsonArray toolCalls;
    for (const CapturedToolCall &call : round.toolCalls) {
        toolCalls.append(QJsonObject {{u"id"_s, call.id}, {u"type"_s, u"function"_s},
            {u"function"_s,
                QJsonObject {{u"name"_s, call.name}, {u"arguments"_s, call.argumentsJSON}}}});
    }
    return {{u"role"_s, u"assistant"_s},
        {u"content"_s,
            round.text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(round.text)},
        {u"tool_calls"_s, toolCalls}};
}

QList<QJsonObject> toolResultMessages(const QList<ToolCallResult> &results, AIWireProtocol dialect)
{
    if (results.isEmpty())
        return {};
    if (dialect == AIWireProtocol::anthropic) {
        QJsonArray blocks;
        for (const ToolCallResult &r : results) {
            blocks.append(QJsonObject {{u"type"_s, u"tool_result"_s}, {u"tool_use_id"_s, r.callID},
                {u"content"_s, r.record.result}, {u"is_error"_s, r.record.isError}});
        }
        return {QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, blocks}}};
    }
    // The error flag stays home: a failed call's text already says it failed.
    QList<QJsonObject> messages;
    messages.reserve(results.size());
    for (const ToolCallResult &r : results) {
        messages.append(QJsonObject {{u"role"_s, u"tool"_s}, {u"tool_call_id"_s, r.callID},
            {u"content"_s, r.record.result}});
    }
    return messages;
}

} // namespace WireEncoding
