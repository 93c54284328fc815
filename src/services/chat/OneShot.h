#pragma once

#include "core/CancelToken.h"
#include "core/Result.h"

#include <QObject>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <chrono>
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
//! The whole reply must come within the route's time-out, however it trickles in; past it the
//! request ends as timed out.
QCoro::Task<Result<QString>> ask(
    QString providerID, QString model, QString prompt, int maxTokens, CancelToken cancel = {});
//! `ask` with the whole reply bounded by `limit` instead of the route's time-out.
QCoro::Task<Result<QString>> askWithin(QString providerID, QString model, QString prompt,
    int maxTokens, CancelToken cancel, std::chrono::milliseconds limit);

//! The token a service asks its one-shots with: cancelled when the service goes (and so at
//! quit), which ends every question still waiting. The user's Stop does not reach it.
class Owner {
public:
    Owner() = default;
    ~Owner() { m_token.cancel(); }
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;

    const CancelToken &token() const { return m_token; }

private:
    CancelToken m_token;
};

//! One question's token: cancelled with its owner's, or on its own when what the question works
//! for is gone. It lives on the asking coroutine's frame; its links end with it.
class Question {
public:
    explicit Question(const CancelToken &owner);
    Question(const Question &) = delete;
    Question &operator=(const Question &) = delete;

    const CancelToken &token() const { return m_token; }
    //! The context of connections that should last as long as the question.
    QObject *context() { return &m_context; }

private:
    CancelToken m_token;
    QObject m_context;
};

} // namespace OneShot
