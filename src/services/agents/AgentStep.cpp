#include "services/agents/AgentStep.h"

#include "core/HostTable.h"
#include "services/chat/StreamRequest.h"
#include "services/chat/WireEncoding.h"
#include "services/chat/dialects/ChatDialect.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace AgentStep {

std::optional<QUrl> url(const AIProviderSpec &spec)
{
    const QUrl url(spec.endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    return HostTable::route(url);
}

QNetworkRequest request(const QUrl &url, const AIProviderSpec &spec, const QString &apiKey)
{
    return StreamRequest::request(url, spec, false, apiKey, kTimeout);
}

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
    QJsonObject body = StreamRequest::streamBody(spec, round);
    // The chat engine limits the local server's replies; an agent step sets no limit there.
    if (spec.wire != AIWireProtocol::anthropic)
        body.remove(u"max_tokens"_s);
    return body;
}

QString errorMessage(int status, const QByteArray &body)
{
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    const QJsonValue inner = reply.value(u"error"_s).toObject().value(u"message"_s);
    if (inner.isString())
        return inner.toString();
    if (const QJsonValue message = reply.value(u"message"_s); message.isString())
        return message.toString();
    return u"HTTP "_s + QString::number(status);
}

Reader::Reader(AIWireProtocol dialect, std::function<void(QStringView)> liveText)
    : m_dialect(dialect)
{
    m_state.usageReplaces = true;
    m_state.textAppended = std::move(liveText);
    m_parser = ChatDialect::of(StreamRequest::dialectOf(dialect, false)).parser(m_state);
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
