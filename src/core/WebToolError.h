#pragma once

#include <QByteArray>
#include <QString>

//! A failed call to an outside service, as one plain English sentence. Shown to the user or
//! handed to the model exactly as it stands, with nothing added.
struct WebToolError {
    QString message;

    bool operator==(const WebToolError &) const = default;
};

//! Secrets shorter than this are not blotted out: they would hit ordinary words.
inline constexpr qsizetype kShortestSecret = 4;

//! `text` with every occurrence of `secret` blotted out. Texts built from a service's reply go
//! through it before anyone sees them: a service may echo the key it was sent.
inline QString withoutSecret(QString text, const QString &secret)
{
    if (secret.size() >= kShortestSecret)
        text.replace(secret, QStringLiteral("[key removed]"));
    return text;
}

//! The same for a reply's raw bytes, before they are cut or decoded: a cut must not leave a
//! piece of the key that the text rule can no longer find.
inline QByteArray withoutSecret(QByteArray bytes, const QString &secret)
{
    if (secret.size() >= kShortestSecret)
        bytes.replace(secret.toUtf8(), QByteArrayLiteral("[key removed]"));
    return bytes;
}
