#include "core/ServiceError.h"

#include "core/Http.h"

#include <QNetworkReply>

bool isSecret(const QString &secret)
{
    return secret.size() >= kShortestSecret && secret != kPlaceholderKey;
}

ServiceError ServiceError::transport(const QNetworkReply *reply, bool userStopped)
{
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        if (userStopped)
            return cancelled(Http::transportErrorText(reply));
        return {
            Kind::transport, Http::transportErrorText(QNetworkReply::TimeoutError, reply->url())};
    }
    return {Kind::transport, Http::transportErrorText(reply)};
}
