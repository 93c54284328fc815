#pragma once

#include "services/attachments/AttachmentService.h"
#include "services/chat/SseEventParser.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/StreamRoundResult.h"
#include "services/chat/StreamTurnState.h"
#include "services/chat/TurnRound.h"
#include "services/tools/ToolCall.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QString>

#include <memory>
#include <optional>

//! One reply dialect of the chat providers, all it writes and reads in one place: how a request
//! is authorised, the body and reading of every kind of request (a streamed round, a quick-chat
//! question, a one-shot), how a user message's pictures and text are written, and how the model's
//! own tool calls and their results go back to it. Stateless; `of` gives the one instance of
//! each. A failing status reads the same in every dialect (StreamRequest::httpError).
class ChatDialect {
public:
    static const ChatDialect &of(StreamRequest::Dialect dialect);
    //! Anthropic for its wire, else the Responses dialect when `useResponses`, else chat
    //! completions.
    static const ChatDialect &of(const AIProviderSpec &spec, bool useResponses);
    static StreamRequest::Dialect kindOf(AIWireProtocol wire, bool useResponses);

    virtual ~ChatDialect() = default;

    //! Sets the authentication headers for `apiKey`.
    virtual void authorize(QNetworkRequest &request, const QString &apiKey) const = 0;
    //! The JSON body of a streamed round.
    virtual QJsonObject body(
        const AIProviderSpec &spec, const StreamRequest::Round &round) const = 0;
    //! The parser of one round's stream, writing `state`.
    virtual std::unique_ptr<SseEventParser> parser(StreamTurnState &state) const = 0;
    //! Reads a round once its stream ended (or was stopped): the answer and calls from `parser`,
    //! the shown text, the round's counts and the turn's sources from `state`, and the echo.
    virtual TurnRound readRound(SseEventParser &parser, const StreamTurnState &state) const;

    //! The body of a quick-chat question: streamed, one user message, no system prompt,
    //! temperature or tools.
    virtual QJsonObject quickChatBody(
        const AIProviderSpec &spec, const QString &model, const QString &prompt) const = 0;
    //! The body of a one-shot: not streamed, no system prompt, temperature or tools.
    virtual QJsonObject oneShotBody(const AIProviderSpec &spec, const QString &model,
        const QString &prompt, int maxTokens) const = 0;
    //! A one-shot reply's text as the provider gave it, or nothing when the reply holds none
    //! where the dialect puts it.
    virtual std::optional<QString> oneShotText(const QJsonObject &reply) const = 0;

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
    //! `body` with the round's temperature, when it has one, at most the highest the provider
    //! accepts (the conversation or agent keeps its own value).
    static QJsonObject withTemperature(
        QJsonObject body, const AIProviderSpec &spec, const StreamRequest::Round &round);
    //! The system text as the first message, then `wire`.
    static QJsonArray withSystemMessage(const QString &system, const QList<QJsonObject> &wire);
    static QString dataURL(const AttachmentService::EncodedImage &image);
    //! One user message of `prompt`.
    static QJsonArray promptMessages(const QString &prompt);
    //! The first object of `list` whose "type" is `type`.
    static std::optional<QJsonObject> firstOfType(const QJsonArray &list, QStringView type);
    static std::optional<QString> textOf(const QJsonValue &value);
};

namespace ChatDialects {
const ChatDialect &anthropic();
const ChatDialect &chatCompletions();
const ChatDialect &responses();
} // namespace ChatDialects
