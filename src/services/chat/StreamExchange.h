#pragma once

#include "core/CancelToken.h"
#include "core/ServiceError.h"
#include "services/chat/SseEventParser.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>
#include <memory>

//! How one streamed request to a chat provider ended.
struct StreamExchange {
    enum class End {
        ownerGone, //!< the owner was deleted while waiting: touch nothing of it
        cancelled, //!< cancelled before the reply's body was streamed
        failed, //!< the transport failed, or the stream was cut short or unreadable (`error`)
        httpError, //!< a status other than 200 (`error`)
        streamed, //!< the body was fed to `parser` to its end, or until cancelled
    };
    End end = End::failed;
    //! Why it failed, made here: the provider's message of a failing status (one rule for every
    //! request, see StreamRequest::httpError), or the transport failure.
    std::optional<ServiceError> error;
    //! For `httpError`: the reply's whole body, the key the request carried blotted out.
    QByteArray body;
    //! Made once the status was 200; its stream may have failed after that.
    std::unique_ptr<SseEventParser> parser;
};

//! Posts `body` with `request` and, on status 200, feeds the reply line by line to the parser
//! `makeParser` gives. Cancelling `token` aborts the request; `owner` is checked after every wait,
//! so a parser writing into the owner is never fed once the owner is gone. `secret` is the key
//! the request carries: no error made here shows it.
QCoro::Task<StreamExchange> exchangeStream(QNetworkRequest request, QByteArray body, QString secret,
    std::function<std::unique_ptr<SseEventParser>()> makeParser, CancelToken token,
    QPointer<const QObject> owner);
