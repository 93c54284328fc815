#pragma once

#include <QString>
#include <QUrl>

//! Every outside host the application talks to comes from here. With the environment variable
//! TAVRINE_API_BASE set (e.g. "http://127.0.0.1:8089"), every request to an outside host goes to
//! that base instead, keeping its path and query: tests and offline demos use it to talk to a
//! local fake.
namespace HostTable {

//! The base address ("https://api.anthropic.com") of a named outside service. Names are the
//! entries of the table in HostTable.cpp; an unknown name gives an empty URL.
QUrl base(QStringView service);

//! `base(service)` with `path` appended (path begins with "/"), routed.
QUrl url(QStringView service, const QString &path);

//! Where a request for `url` really goes: unchanged for loopback and non-HTTP addresses or when
//! TAVRINE_API_BASE is unset; otherwise the base's scheme, host, port and path prefix with
//! `url`'s path and query.
QUrl route(const QUrl &url);

//! True when `url` points at this machine (localhost, 127.0.0.0/8, ::1).
bool isLoopback(const QUrl &url);

} // namespace HostTable
