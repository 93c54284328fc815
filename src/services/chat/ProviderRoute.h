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

//! Where a request to a chat provider goes and how it is spoken: the provider's entry and key,
//! the address, the dialect and the idle time-out, for one kind of request. Every request to a
//! model (a chat round, an agent step, quick chat, a one-shot) is sent through one, and every
//! failure to make one reads the same.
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

    //! The route of a `kind` request to `providerID` and `model`. Fails, without asking the
    //! network, when the provider has no key ("No API key configured for <name>."; an id the
    //! provider list does not hold has none, so another provider's key never goes with it),
    //! when a local provider has no model, or when the address is not a valid URL.
    static Result<ProviderRoute> resolve(
        const QString &providerID, const QString &model, Kind kind);
    //! The failure of a provider whose address is not a valid URL.
    static ServiceError badAddress(const AIProviderSpec &spec);
    //! The same for a provider's entry and the key it goes with, without the key store.
    static Result<ProviderRoute> to(
        const AIProviderSpec &spec, const QString &key, const QString &model, Kind kind);
    //! Starts the local server when the route goes to it and waits until it is up, or until
    //! `token` is cancelled (a `cancelled` failure).
    static QCoro::Task<std::optional<ServiceError>> whenReady(
        ProviderRoute route, CancelToken token);
    //! Both in one: resolved and, for the local server, ready.
    static QCoro::Task<Result<ProviderRoute>> open(
        QString providerID, QString model, Kind kind, CancelToken token);
};
