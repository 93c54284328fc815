#pragma once

#include "core/CancelToken.h"
#include "core/Result.h"

#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>

//! One question to a model and its whole reply, not streamed and shown nowhere: a title, memory
//! facts, an artifact's rewritten text. It goes by the route of a `oneShot` request.
namespace OneShot {

//! How a service asks: `ask`, or a stand-in in tests.
using Function = std::function<QCoro::Task<Result<QString>>(
    QString providerID, QString model, QString prompt, int maxTokens, CancelToken cancel)>;

//! The reply's text exactly as the provider gave it (not trimmed), or why there is none: the
//! route's failure, the transport's (a `cancelled` one once `cancel` is cancelled, which ends
//! the request at once), a failing status worded as a chat turn's error line, or a reply that
//! holds no text where its dialect puts it. `maxTokens` goes only where the dialect takes it.
QCoro::Task<Result<QString>> ask(
    QString providerID, QString model, QString prompt, int maxTokens, CancelToken cancel = {});

} // namespace OneShot
