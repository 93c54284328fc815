#pragma once

#include "models/AIProviderCatalog.h"
#include "models/AgentModels.h"
#include "services/chat/SseEventParser.h"
#include "services/chat/StreamTurnState.h"
#include "services/chat/TurnRound.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

//! One step of an agent run without the network: the body it sends (to the route of an
//! `agentStep`) and how its streamed reply is read. The agent's client is smaller than the chat
//! engine's: no Responses dialect, no tool choice, no token limit for chat completions, and no
//! error, citation or stop-reason events (a refusal streamed in place of content is the step's
//! text, as in a chat turn).
namespace AgentStep {

//! The JSON body: the agent's model, the system text, `wire` and the offered tools (left out
//! when there are none). The temperature goes only when the agent has one that its provider and
//! model accept.
QJsonObject body(const AIProviderSpec &spec, const AgentDefinition &agent, const QString &system,
    const QList<QJsonObject> &wire, const QList<ToolSpec> &tools);

//! What a step whose reply had a failing status says: the "message" of the body's "error"
//! object, else its top-level "message", else "HTTP " and the status (a body that is no JSON).
//! `apiKey` never shows, should the provider echo it.
QString errorText(int status, const QByteArray &body, const QString &apiKey);

//! Reads the event stream of one step in the provider's dialect. Visible text (the answer and,
//! in chat completions, reasoning quoted under a thinking header) goes to `liveText` piece by
//! piece as it arrives. Token counts are the last ones the stream reported.
class Reader {
public:
    Reader(AIWireProtocol dialect, std::function<void(QStringView piece)> liveText);
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    //! One line without its terminator; false once the dialect's end marker was seen.
    bool feed(const QString &line);
    bool isStopped() const { return m_parser->isStopped(); }

    //! The step as read so far: calls by index, arguments parsed, the assistant message built.
    TurnRound finish() { return finish(*m_parser); }

    //! Hands the parser to the exchange that feeds it; `feed` and `finish()` are then no longer
    //! called, and `finish(parser)` ends the step.
    std::unique_ptr<SseEventParser> takeParser() { return std::move(m_parser); }
    TurnRound finish(SseEventParser &parser);

private:
    AIWireProtocol m_dialect;
    StreamTurnState m_state;
    std::unique_ptr<SseEventParser> m_parser;
};

} // namespace AgentStep
