#pragma once

#include "services/chat/ToolCall.h"

#include <QJsonObject>
#include <QList>
#include <QString>

//! What one round of a turn gave back, whatever the dialect spoke.
struct TurnRound {
    //! The round's answer text (reasoning is only shown live, never part of it).
    QString text;
    //! In ascending order of the provider's index.
    QList<ToolCall> toolCalls;
    //! The round as the dialect wants it echoed in the next request.
    QJsonObject echo;
    //! The round's token counts as its stream reported them.
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;

    bool operator==(const TurnRound &) const = default;
};
