#pragma once

#include <QJsonObject>
#include <QString>

//! One tool call the model asked for in a streamed round.
struct CapturedToolCall {
    //! The provider's call id, or a generated UUID text when the stream gave none.
    QString id;
    //! The tool id the model called.
    QString name;
    //! The call's input as the model produced it; "{}" when it sent none.
    QString argumentsJSON;

    //! `argumentsJSON` parsed as a JSON object; an empty object when the text is not one.
    QJsonObject arguments() const;

    bool operator==(const CapturedToolCall &) const = default;
};
