#pragma once

#include <QString>
#include <QStringList>

//! One conversation message on its way to a provider, before it is encoded for a dialect.
struct WireMessage {
    QString role; //!< "user" or "assistant"
    QString content; //!< the text; the last user message may carry hidden context around it
    QStringList imagePaths;

    bool operator==(const WireMessage &) const = default;
};
