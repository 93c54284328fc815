#pragma once

#include <QString>

//! A failed call to an outside service, as one plain English sentence. Shown to the user or
//! handed to the model exactly as it stands, with nothing added.
struct WebToolError {
    QString message;

    bool operator==(const WebToolError &) const = default;
};

//! `text` with every occurrence of `secret` blotted out. Texts built from a service's reply go
//! through it before anyone sees them: a service may echo the key it was sent.
inline QString withoutSecret(QString text, const QString &secret)
{
    if (secret.size() >= 4)
        text.replace(secret, QStringLiteral("[key removed]"));
    return text;
}
