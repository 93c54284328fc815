#pragma once

// A model's streamed request goes by a thread of its own (see postFromNetworkThread); fetch,
// the waits and the error texts are in Http.h.

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace Http {

//! Posts `body` with `request` from the network thread (a thread of its own, with its own
//! manager, started at the first call and stopped when the application object goes). Qt's HTTP
//! thread asks the thread that made a request for its body, piece by piece; made here, the body
//! leaves while the GUI thread is busy drawing. Call it on the GUI thread: the reply lives there
//! and reads as the real one does (head, body, errors, end). Aborting it reads as
//! OperationCanceledError at once; aborting or deleting it aborts and frees the real one there.
QNetworkReply *postFromNetworkThread(const QNetworkRequest &request, const QByteArray &body);
//! Replies the network thread holds (made and not yet freed); for tests.
int repliesOnNetworkThread();

} // namespace Http
