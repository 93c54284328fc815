#pragma once

#include "models/AgentModels.h"
#include "services/chat/TurnEngine.h"

#include <QMap>
#include <QPointer>
#include <QString>

#include <optional>

//! The agent run: the whole conversation as plain turns, the agent's instructions, tools and
//! permission table as they stood at the start, a status line per step and tool, each step's text
//! shown only while it streams, and one final message with the steps' counts added up.
class AgentRunPolicy final : public TurnPolicy {
public:
    //! `setup` gives the conversation, its store and the MCP manager; the agent gives the rest.
    AgentRunPolicy(TurnSetup setup, AgentDefinition agent, QString userMessage);

    void opened() override;
    QCoro::Task<std::optional<TurnPlan>> prepare(QPointer<LiveTurn> live) override;
    TurnRoundCall roundCall(int round, const TurnPlan &plan, LiveTurn &live) override;
    QString errorLine(const ServiceError &error, const QByteArray &failedBody) const override;
    QString routeFailureLine(const RouteFailure &failure) const override;
    void roundStarting(int round, LiveTurn &live) override;
    void toolStarting(const QString &toolID, LiveTurn &live) override;
    QMap<QString, ToolPermission> permissions() const override;
    QString prettyArguments(const ToolCall &call) const override;
    void keepRoundText(const TurnRound &round, LiveTurn &live) override;
    QString limitReached(int round) const override;
    void finish(const TurnOutcome &outcome, LiveTurn &live) override;

private:
    AgentDefinition m_agent;
    QString m_userMessage;
    QString m_system;
};
