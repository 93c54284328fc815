#pragma once

#include "core/CancelToken.h"
#include "core/Result.h"
#include "models/WebToolKind.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <optional>

//! What the built-in web tools need of the web-search service: each call gives the text the
//! model reads, or why it failed. The service implements it; the
//! tool executor holds it only for the length of one call. Cancelling a call's `cancel` (the
//! user's stop) ends it promptly with a failure: requests are aborted, pauses cut short.
class WebTools {
public:
    virtual ~WebTools() = default;

    //! The services that take a key, in the order the `web_search` tool falls back through them:
    //! SerpAPI, Exa, Firecrawl.
    static const QList<WebToolKind> &keyedKinds();

    //! Whether a key is stored for `kind` (false for off).
    virtual bool hasKey(WebToolKind kind) const = 0;

    //! The plain search with `kind`: "" for off, the missing-key sentence as the failure for a
    //! service without a key, else the formatted results.
    virtual QCoro::Task<Result<QString>> run(
        WebToolKind kind, QString query, CancelToken cancel = {})
        = 0;

    // The richer agent web functions. Each reads its own parameters from the whole arguments
    // object of a tool call, with the names, defaults and ranges of the tool catalogue.
    virtual QCoro::Task<Result<QString>> serpAgentSearch(QJsonObject arguments, CancelToken cancel)
        = 0;
    virtual QCoro::Task<Result<QString>> exaAgentSearch(QJsonObject arguments, CancelToken cancel)
        = 0;
    virtual QCoro::Task<Result<QString>> exaContents(QJsonObject arguments, CancelToken cancel) = 0;
    virtual QCoro::Task<Result<QString>> exaAnswer(QJsonObject arguments, CancelToken cancel) = 0;
    virtual QCoro::Task<Result<QString>> firecrawlAgentScrape(
        QJsonObject arguments, CancelToken cancel)
        = 0;
    virtual QCoro::Task<Result<QString>> firecrawlAgentSearch(
        QJsonObject arguments, CancelToken cancel)
        = 0;
    virtual QCoro::Task<Result<QString>> firecrawlCrawl(QJsonObject arguments, CancelToken cancel)
        = 0;
    virtual QCoro::Task<Result<QString>> firecrawlMap(QJsonObject arguments, CancelToken cancel)
        = 0;
};
