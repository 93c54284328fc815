#pragma once

// A web-search service for the tool tests: records every call and answers from a script.

#include "services/tools/WebTools.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

class FakeWebTools : public WebTools {
public:
    struct Call {
        QString function; //!< "run" or the agent function's name
        QJsonObject arguments; //!< for "run": {"kind": raw kind, "query": query}

        bool operator==(const Call &) const = default;
    };

    //! Services that have a key.
    QSet<WebToolKind> keys;
    //! Calls in the order they came.
    QList<Call> calls;
    //! The answer to a call of a service that has a key; by default "<function> result".
    std::function<WebToolResult(const Call &)> answer;
    //! Calls never answer until they are cancelled, then fail as an aborted request does.
    bool hangs = false;

    bool hasKey(WebToolKind kind) const override { return keys.contains(kind); }

    QCoro::Task<WebToolResult> run(
        WebToolKind kind, QString query, CancelToken cancel = {}) override;
    QCoro::Task<WebToolResult> serpAgentSearch(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<WebToolResult> exaAgentSearch(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<WebToolResult> exaContents(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<WebToolResult> exaAnswer(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<WebToolResult> firecrawlAgentScrape(
        QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<WebToolResult> firecrawlAgentSearch(
        QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<WebToolResult> firecrawlCrawl(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<WebToolResult> firecrawlMap(QJsonObject arguments, CancelToken cancel) override;

private:
    QCoro::Task<WebToolResult> record(Call call, CancelToken cancel);
};
