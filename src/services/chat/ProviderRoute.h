#pragma once

#include "core/CancelToken.h"
#include "core/Result.h"
#include "core/ServiceError.h"
#include "models/AIProviderCatalog.h"

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <qcoro6/qcoro/qcorotask.h>

#include <chrono>

class ChatDialect;

//! Why no request to a provider could be made, told as what is missing rather than as a
//! sentence: a chat turn, an agent run, quick chat and a one-shot each say it their own way.
struct RouteFailure {
    enum class Kind {
        noKey, //!< the provider needs a key and none is stored
        noLocalModel, //!< the local provider with no model chosen
        badAddress, //!< the provider's address is not a valid URL
        serverNotReady, //!< the local server did not come up
        cancelled, //!< stopped while waiting for the local server
        keyring, //!< the keyring could not tell whether a key is stored (locked, silent)
    };
    Kind kind = Kind::noKey;
    //! The name of the provider's entry.
    QString provider;
    //! For `serverNotReady`: the local engine's own account of it, when it gave one. For
    //! `keyring`: why the keyring could not tell, and what to do.
    QString engineReason;

    //! The failure as a chat turn says it (and a one-shot, whose failure nobody shows): "No
    //! API key configured for <name>.", the engine's reason or "Local MLX server is not
    //! available.", and so on.
    ServiceError chatError() const;

    bool operator==(const RouteFailure &) const = default;
};

//! Where a request to a chat provider goes and how it is spoken: the provider's entry and key,
//! the address, the dialect and the idle time-out, for one kind of request. Every request to a
//! model (a chat round, an agent step, quick chat, a one-shot) is sent through one; a failure
//! to make one comes back as a `RouteFailure` for the caller to word.
struct ProviderRoute {
    //! What the request is for; it decides the time-out and whether the Responses dialect is
    //! taken for a model that only speaks it.
    enum class Kind {
        chatRound, //!< the `requestTimeout` setting (StreamRequest::streamTimeout)
        agentStep, //!< 300 s; always the provider's own endpoint and dialect
        quickChat, //!< 120 s
        oneShot, //!< 120 s
    };

    AIProviderSpec spec;
    //! The stored key, or the placeholder for a provider that needs none.
    QString key;
    QString model;
    QUrl url;
    bool useResponses = false;
    std::chrono::milliseconds timeout {0};

    const ChatDialect &dialect() const;
    //! The POST to `url` with the JSON content type, the dialect's authentication headers and
    //! the time-out.
    QNetworkRequest request() const;
    //! How a failed request reads: a failing status as the provider's name, " error ", the
    //! status, ": " and the provider's message; any other failure as its text.
    QString errorLine(const ServiceError &error) const;

    using Resolved = Result<ProviderRoute, RouteFailure>;

    //! The route of a `kind` request to `providerID` and `model`. An id the provider list does
    //! not hold goes to the list's first provider, as the interface shows it. The key is the
    //! one stored for that provider; an agent step reads it under the id as given instead, so
    //! an agent naming an unknown provider has none. Fails, without asking the network, when
    //! there is no key for a provider that needs one, when a local provider has no model, or
    //! when the address is not a valid URL.
    static Resolved resolve(const QString &providerID, const QString &model, Kind kind);
    //! The same for a provider's entry and the key it goes with, without the key store.
    static Resolved to(
        const AIProviderSpec &spec, const QString &key, const QString &model, Kind kind);
    //! Starts the local server when the route goes to it and waits until it is up, or until
    //! `token` is cancelled (a `cancelled` failure).
    static QCoro::Task<std::optional<RouteFailure>> whenReady(
        ProviderRoute route, CancelToken token);
    //! Whether the route's key is still to come from the keyring (it is reading, or could not
    //! tell last time): `fetchKey` first, then `resolve`.
    static bool keyUnknown(const QString &providerID, Kind kind);
    //! Waits for the route's key as `KeyStore::fetch` does.
    static QCoro::Task<> fetchKey(QString providerID, Kind kind, CancelToken token);
    //! All in one: the key fetched, resolved and, for the local server, ready.
    static QCoro::Task<Resolved> open(
        QString providerID, QString model, Kind kind, CancelToken token);
};
