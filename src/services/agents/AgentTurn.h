#pragma once

#include "services/chat/ToolCall.h"

#include <QJsonObject>
#include <QList>
#include <QString>

//! What one agent step gave back.
struct AgentTurn {
    //! The step's answer text (reasoning is only shown live, never part of it).
    QString text;
    //! In ascending order of the provider's index.
    QList<ToolCall> toolCalls;
    //! The step as the provider's dialect wants it echoed in the next request.
    QJsonObject assistantMessage;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;

    bool operator==(const AgentTurn &) const = default;
};
