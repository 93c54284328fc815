#include "services/chat/WireEncoding.h"

#include "core/TextUtil.h"
#include "services/AttachmentService.h"
#include "services/chat/dialects/ChatDialect.h"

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

const ChatDialect &dialectFor(AIWireProtocol wire, bool forResponses = false)
{
    return ChatDialect::of(StreamRequest::dialectOf(wire, forResponses));
}

} // namespace

bool isEmptyAssistantTurn(const QString &role, const QString &content)
{
    return role == u"assistant" && TextUtil::trimWhitespaceAndNewlines(content).isEmpty();
}

QJsonObject encodeWireMessage(
    const WireMessage &message, AIWireProtocol dialect, bool forResponses, bool isLocal)
{
    if (message.role != u"user" || message.imagePaths.isEmpty())
        return plainMessage(message.role, message.content);
    if (isLocal)
        return plainMessage(message.role, QString(message.content).append(textOnlyNote));

    const ChatDialect &unit = dialectFor(dialect, forResponses);
    QJsonArray parts;
    for (const QString &path : message.imagePaths) {
        if (const auto image = AttachmentService::encodeImageForModel(path))
            parts.append(unit.imagePart(*image));
    }
    if (parts.isEmpty())
        return plainMessage(message.role, message.content);
    parts.append(unit.textPart(message.content));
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
    return dialectFor(dialect).assistantEcho(round);
}

QList<QJsonObject> toolResultMessages(const QList<ToolCall> &calls, AIWireProtocol dialect)
{
    return dialectFor(dialect).toolResults(calls);
}

} // namespace WireEncoding
