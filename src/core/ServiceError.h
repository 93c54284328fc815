#pragma once

#include <QByteArray>
#include <QString>

class QNetworkReply;
class QUrl;

//! Secrets shorter than this are not blotted out: they would hit ordinary words.
inline constexpr qsizetype kShortestSecret = 4;

//! The key sent to a provider that needs none (the local server). It is no secret, and an
//! ordinary word of its error lines.
inline constexpr QStringView kPlaceholderKey = u"local";

//! Whether `secret` is a key worth blotting out of texts.
bool isSecret(const QString &secret);

//! `text` with every occurrence of `secret` blotted out. Texts built from a service's reply go
//! through it before anyone sees them: a service may echo the key it was sent.
inline QString withoutSecret(QString text, const QString &secret)
{
    if (isSecret(secret))
        text.replace(secret, QStringLiteral("[key removed]"));
    return text;
}

//! The same for a reply's raw bytes, before they are cut or decoded: a cut must not leave a
//! piece of the key that the text rule can no longer find.
inline QByteArray withoutSecret(QByteArray bytes, const QString &secret)
{
    if (isSecret(secret))
        bytes.replace(secret.toUtf8(), QByteArrayLiteral("[key removed]"));
    return bytes;
}

//! A failed call to an outside service or the disk, made where the failure happens. `text` is
//! safe to show the user or hand to a model as it stands: the makers blot out the key the
//! call carried and never quote an address's query (keys travel there too).
struct ServiceError {
    enum class Kind {
        //! No HTTP answer: no connection, a time-out, TLS, a cut stream.
        transport,
        //! The server answered with a failing status.
        http,
        //! A well-formed answer that reports a failure (an error event in a stream).
        api,
        //! An answer that could not be read.
        parse,
        //! The user stopped it.
        cancelled,
        //! A key, model or service the call needs is not set up.
        notConfigured,
        //! A local file or process failed.
        io,
    };

    Kind kind = Kind::transport;
    QString text;
    //! The HTTP status for `http`; 0 otherwise.
    int status = 0;

    //! The transport failure of `reply`, worded by `Http::transportErrorText` (host only). Qt
    //! ends a request whose idle time-out ran out as "cancelled": unless `userStopped`, that
    //! reads as a time-out.
    static ServiceError transport(const QNetworkReply *reply, bool userStopped = false);
    static ServiceError transport(QString text) { return {Kind::transport, std::move(text)}; }
    static ServiceError http(int status, const QString &text, const QString &secret = {})
    {
        return {Kind::http, withoutSecret(text, secret), status};
    }
    static ServiceError api(const QString &text, const QString &secret = {})
    {
        return {Kind::api, withoutSecret(text, secret)};
    }
    static ServiceError parse(QString text) { return {Kind::parse, std::move(text)}; }
    static ServiceError cancelled(QString text = QStringLiteral("Cancelled."))
    {
        return {Kind::cancelled, std::move(text)};
    }
    static ServiceError notConfigured(QString text)
    {
        return {Kind::notConfigured, std::move(text)};
    }
    static ServiceError io(QString text) { return {Kind::io, std::move(text)}; }

    bool operator==(const ServiceError &) const = default;
};
