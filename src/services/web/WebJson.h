#pragma once

#include "core/CancelToken.h"
#include "core/Http.h"
#include "core/Result.h"
#include "core/ServiceError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro6/qcoro/qcorotask.h>

#include <optional>
#include <utility>

//! The JSON exchange the web-service clients share: one request, its reply read as an object,
//! every failure a `ServiceError` with the key blotted out.
namespace WebJson {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

//! GET with `headers` and a time-out of `timeoutMs` (45 seconds unless given).
QCoro::Task<Result<QJsonObject>> get(QUrl url, QString secret, CancelToken cancel = {},
    Headers headers = {}, int timeoutMs = 45'000);
//! POST of `body` as JSON with a 60-second time-out; "Content-Type: application/json" comes
//! first, then `headers` (a later header of the same name replaces an earlier one).
QCoro::Task<Result<QJsonObject>> post(
    QUrl url, QString secret, Headers headers, QJsonObject body, CancelToken cancel = {});
//! The check every reply passes: a body that is no JSON object fails with "HTTP <status>: "
//! and its first 200 bytes; a status of 400 or more with the reply's own message. `secret` is
//! blotted out of every text.
Result<QJsonObject> read(const Http::Response &response, const QString &secret);

} // namespace WebJson
