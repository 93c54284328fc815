#include "services/chat/dialects/ChatDialect.h"

using namespace Qt::StringLiterals;

const ChatDialect &ChatDialect::of(StreamRequest::Dialect dialect)
{
    switch (dialect) {
    case StreamRequest::Dialect::anthropic:
        return ChatDialects::anthropic();
    case StreamRequest::Dialect::responses:
        return ChatDialects::responses();
    case StreamRequest::Dialect::chatCompletions:
        break;
    }
    return ChatDialects::chatCompletions();
}

QJsonObject ChatDialect::bodyStart(const StreamRequest::Round &round)
{
    return {{u"model"_s, round.model}, {u"stream"_s, true}};
}

QJsonObject ChatDialect::withTemperature(QJsonObject body, const StreamRequest::Round &round)
{
    if (round.temperature)
        body.insert(u"temperature"_s, *round.temperature);
    return body;
}

QJsonArray ChatDialect::withSystemMessage(const QString &system, const QList<QJsonObject> &wire)
{
    QJsonArray out {QJsonObject {{u"role"_s, u"system"_s}, {u"content"_s, system}}};
    for (const QJsonObject &message : wire)
        out.append(message);
    return out;
}

QString ChatDialect::dataURL(const AttachmentService::EncodedImage &image)
{
    return u"data:"_s + image.mediaType + u";base64,"_s + image.base64;
}
