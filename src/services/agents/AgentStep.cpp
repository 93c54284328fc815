#include "services/agents/AgentStep.h"

#include "core/ServiceError.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/WireEncoding.h"
#include "services/chat/dialects/ChatDialect.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace AgentStep {

QJsonObject body(const AIProviderSpec &spec, const AgentDefinition &agent, const QString &system,
    const QList<QJsonObject> &wire, const QList<ToolSpec> &tools)
{
    StreamRequest::Round round;
    round.model = agent.model;
    round.system = system;
    round.wire = wire;
    round.tools = tools;
    // The agent's own provider and model decide.
    if (agent.customTemperature
        && AIProviderCatalog::supportsTemperature(agent.provider, agent.model))
        round.temperature = agent.customTemperature;
    // The chat engine limits the local server's replies; an agent step sets no limit there.
    round.limitsLocalReplies = false;
    return StreamRequest::streamBody(spec, round);
}

QString errorText(int status, const QByteArray &body, const QString &apiKey)
{
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    QJsonValue message = reply.value(u"error"_s).toObject().value(u"message"_s);
    if (!message.isString())
        message = reply.value(u"message"_s);
    if (!message.isString())
        return u"HTTP "_s + QString::number(status);
    // JSON escapes may spell the key in a way that the reply's bytes did not show.
    return withoutSecret(message.toString(), apiKey);
}

Reader::Reader(AIWireProtocol dialect, std::function<void(QStringView)> liveText)
    : m_dialect(dialect)
{
    m_state.usageReplaces = true;
    m_state.textAppended = std::move(liveText);
    m_parser = ChatDialect::of(ChatDialect::kindOf(dialect, false)).parser(m_state);
}

bool Reader::feed(const QString &line)
{
    return m_parser->feed(line);
}

TurnRound Reader::finish(SseEventParser &parser)
{
    // The chat parsers' closing notes (a length cut, a refusal) are not part of an agent step.
    m_state.textAppended = nullptr;
    const StreamRoundResult round = parser.finish();

    TurnRound turn;
    turn.text = round.text;
    turn.toolCalls = round.toolCalls;
    turn.echo = WireEncoding::assistantEcho(round, m_dialect);
    if (turn.toolCalls.isEmpty())
        turn.echo.remove(u"tool_calls"_s);
    turn.inputTokens = m_state.streamInputTokens;
    turn.outputTokens = m_state.streamOutputTokens;
    return turn;
}

} // namespace AgentStep
