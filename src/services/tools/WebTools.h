#pragma once

#include "core/CancelToken.h"
#include "core/ServiceError.h"
#include "models/WebToolKind.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <optional>

//! The text a web-service call gives the model, or why it failed.
struct WebToolResult {
    QString text;
    std::optional<ServiceError> error;

    static WebToolResult success(QString text) { return {std::move(text), std::nullopt}; }
    static WebToolResult failure(ServiceError error) { return {{}, std::move(error)}; }

    //! Equal when the model reads the same: the text, or whether it failed and the failure's
    //! text. The failure's kind is not the model's to see.
    bool operator==(const WebToolResult &other) const
    {
        return text == other.text && error.has_value() == other.error.has_value()
            && (!error || error->text == other.error->text);
    }
};

//! What the built-in web tools need of the web-search service. The service implements it; the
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
    virtual QCoro::Task<WebToolResult> run(WebToolKind kind, QString query, CancelToken cancel = {})
        = 0;

    // The richer agent web functions. Each reads its own parameters from the whole arguments
    // object of a tool call, with the names, defaults and ranges of the tool catalogue.
    virtual QCoro::Task<WebToolResult> serpAgentSearch(QJsonObject arguments, CancelToken cancel)
        = 0;
    virtual QCoro::Task<WebToolResult> exaAgentSearch(QJsonObject arguments, CancelToken cancel)
        = 0;
    virtual QCoro::Task<WebToolResult> exaContents(QJsonObject arguments, CancelToken cancel) = 0;
    virtual QCoro::Task<WebToolResult> exaAnswer(QJsonObject arguments, CancelToken cancel) = 0;
    virtual QCoro::Task<WebToolResult> firecrawlAgentScrape(
        QJsonObject arguments, CancelToken cancel)
        = 0;
    virtual QCoro::Task<WebToolResult> firecrawlAgentSearch(
        QJsonObject arguments, CancelToken cancel)
        = 0;
    virtual QCoro::Task<WebToolResult> firecrawlCrawl(QJsonObject arguments, CancelToken cancel)
        = 0;
    virtual QCoro::Task<WebToolResult> firecrawlMap(QJsonObject arguments, CancelToken cancel) = 0;
};
