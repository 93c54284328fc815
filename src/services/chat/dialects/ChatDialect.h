#pragma once

#include "services/AttachmentService.h"
#include "services/chat/SseEventParser.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/StreamRoundResult.h"
#include "services/chat/StreamTurnState.h"
#include "services/chat/ToolCall.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QString>

#include <memory>

//! One reply dialect of the chat providers, all it writes and reads in one place: how a request
//! is authorised, the body of a streamed round, the parser of its stream, how a user message's
//! pictures and text are written, and how the model's own tool calls and their results go back
//! to it. Stateless; `of` gives the one instance of each. A failing status reads the same in
//! every dialect (StreamRequest::httpError).
class ChatDialect {
public:
    static const ChatDialect &of(StreamRequest::Dialect dialect);

    virtual ~ChatDialect() = default;

    //! Sets the authentication headers for `apiKey`.
    virtual void authorize(QNetworkRequest &request, const QString &apiKey) const = 0;
    //! The JSON body of a streamed round.
    virtual QJsonObject body(
        const AIProviderSpec &spec, const StreamRequest::Round &round) const = 0;
    //! The parser of one round's stream, writing `state`.
    virtual std::unique_ptr<SseEventParser> parser(StreamTurnState &state) const = 0;

    //! The parts of a user message with pictures: one per picture, then the text.
    virtual QJsonObject imagePart(const AttachmentService::EncodedImage &image) const = 0;
    virtual QJsonObject textPart(const QString &text) const = 0;

    //! The assistant turn of a round that asked for tools, so the next request shows the model
    //! its own calls.
    virtual QJsonObject assistantEcho(const StreamRoundResult &round) const = 0;
    //! The results of the handled calls, in order; a call without a result is left out, and no
    //! results give no message.
    virtual QList<QJsonObject> toolResults(const QList<ToolCall> &calls) const = 0;

protected:
    //! "model" and "stream", as every dialect starts its body.
    static QJsonObject bodyStart(const StreamRequest::Round &round);
    //! `body` with the round's temperature, when it has one.
    static QJsonObject withTemperature(QJsonObject body, const StreamRequest::Round &round);
    //! The system text as the first message, then `wire`.
    static QJsonArray withSystemMessage(const QString &system, const QList<QJsonObject> &wire);
    static QString dataURL(const AttachmentService::EncodedImage &image);
};

namespace ChatDialects {
const ChatDialect &anthropic();
const ChatDialect &chatCompletions();
const ChatDialect &responses();
} // namespace ChatDialects
