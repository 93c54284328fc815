#pragma once

#include "models/AgentModels.h"

#include <QJsonObject>
#include <QString>

#include <optional>

//! One tool call the model asked for, from the stream parser that read it, through the runner
//! that answers it, to the next request that echoes it and its result.
struct ToolCall {
    //! The provider's call id, or a generated UUID text when the stream gave none.
    QString id;
    //! The tool id the model called.
    QString name;
    //! The call's input as the model produced it; "{}" when it sent none.
    QString argumentsJSON;
    //! What handling it gave, as the conversation stores it; none until the runner handled it.
    std::optional<ToolCallRecord> result;

    //! `argumentsJSON` parsed as a JSON object; an empty object when the text is not one.
    QJsonObject arguments() const;

    bool operator==(const ToolCall &) const = default;
};
