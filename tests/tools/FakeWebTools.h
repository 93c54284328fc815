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
    std::function<Result<QString>(const Call &)> answer;
    //! Calls never answer until they are cancelled, then fail as an aborted request does.
    bool hangs = false;

    bool hasKey(WebToolKind kind) const override { return keys.contains(kind); }

    QCoro::Task<Result<QString>> run(
        WebToolKind kind, QString query, CancelToken cancel = {}) override;
    QCoro::Task<Result<QString>> serpAgentSearch(
        QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> exaAgentSearch(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> exaContents(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> exaAnswer(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> firecrawlAgentScrape(
        QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> firecrawlAgentSearch(
        QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> firecrawlCrawl(QJsonObject arguments, CancelToken cancel) override;
    QCoro::Task<Result<QString>> firecrawlMap(QJsonObject arguments, CancelToken cancel) override;

private:
    QCoro::Task<Result<QString>> record(Call call, CancelToken cancel);
};
