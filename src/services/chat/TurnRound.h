#pragma once

#include "services/tools/ToolCall.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

//! What one round of a turn gave back, whatever the dialect spoke.
struct TurnRound {
    //! The round's answer text (reasoning is only shown live, never part of it).
    QString text;
    //! The text the round showed while it streamed: thinking quoted before the answer, and the
    //! dialect's closing notes.
    QString shownText;
    //! In ascending order of the provider's index.
    QList<ToolCall> toolCalls;
    //! The round as the dialect wants it echoed in the next request.
    QJsonObject echo;
    //! The round's token counts as its stream reported them.
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    //! The turn's sources as they stood when the round ended.
    QStringList sources;

    bool operator==(const TurnRound &) const = default;
};
