#pragma once

#include "services/tools/ToolCall.h"

#include <QList>
#include <QString>

//! The outcome of one streamed round of a chat turn.
struct StreamRoundResult {
    //! The answer text of this round alone: no thinking quote and no notes (those are only
    //! published in the turn's `streamingText`).
    QString text;
    //! The round's tool calls in ascending order of the provider's index.
    QList<ToolCall> toolCalls;

    bool operator==(const StreamRoundResult &) const = default;
};
