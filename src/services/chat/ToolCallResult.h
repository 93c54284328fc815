#pragma once

#include "models/AgentModels.h"

#include <QString>

//! The outcome of one tool call of a round, matched to the call by the provider's call id.
struct ToolCallResult {
    QString callID;
    ToolCallRecord record;
};
