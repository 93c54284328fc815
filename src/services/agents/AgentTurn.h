#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

//! One tool call of an agent step.
struct AgentToolCall {
    QString id; //!< the provider's call id, or a generated one
    QString name; //!< the tool id the model called
    QJsonObject arguments; //!< parsed; empty when the text is not a JSON object
    QString argumentsJSON; //!< exactly as streamed; "{}" when nothing was streamed

    bool operator==(const AgentToolCall &) const = default;
};

//! What one agent step gave back.
struct AgentTurn {
    //! The step's answer text (reasoning is only shown live, never part of it).
    QString text;
    //! In ascending order of the provider's index.
    QList<AgentToolCall> toolCalls;
    //! The step as the provider's dialect wants it echoed in the next request.
    QJsonObject assistantMessage;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;

    bool operator==(const AgentTurn &) const = default;
};
