#pragma once

#include "services/web/WebJson.h"

#include <QList>
#include <QString>

#include <optional>

//! What a SerpAPI search asks for. Empty texts are left out of the request.
struct SerpQuery {
    QString engine;
    QString query;
    qint64 count = 0;
    //! Sent as "tbs" as it stands ("qdr:w").
    QString timeFilter;
    bool safe = false;
    QString country;
    QString language;
    QString location;
};

//! One organic or news result. Only texts count: a value of another type reads as missing.
struct SerpResult {
    std::optional<QString> title;
    QString link;
    QString snippet;
    std::optional<QString> date;
    QString source;
};

struct SerpReply {
    //! The first text among the answer box's "answer", "result" and "snippet".
    std::optional<QString> answerBox;
    //! "<title> — <description>" of a knowledge graph that has a title.
    std::optional<QString> knowledgeGraph;
    QList<SerpResult> organic;
    QList<SerpResult> news;
    //! Each related question's text, in order (nothing for an entry without one).
    QList<std::optional<QString>> relatedQuestions;
};

//! The one client of SerpAPI ("serpapi" in HostTable; the key travels in the query).
namespace SerpApiClient {

//! A reply that reports an "error" fails with "SerpAPI: " and it.
QCoro::Task<Result<SerpReply>> search(SerpQuery query, QString key, CancelToken cancel);

} // namespace SerpApiClient
