#pragma once

#include "services/web/WebJson.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

//! What an Exa search asks for.
struct ExaSearch {
    QString query;
    QString type;
    qint64 count = 0;
    std::optional<QString> category;
    std::optional<QStringList> includeDomains;
    std::optional<QStringList> excludeDomains;
    std::optional<QString> startPublishedDate;
    std::optional<QString> endPublishedDate;
    //! Asks for up to 1500 characters of each page's text.
    bool withText = false;
};

//! One page of a search or of a contents request. Only texts count.
struct ExaPage {
    std::optional<QString> title;
    std::optional<QString> publishedDate;
    QString url;
    std::optional<QString> text;
};

struct ExaCitation {
    std::optional<QString> title;
    QString url;
};

struct ExaAnswer {
    //! The "answer" as it came (a text, or any other JSON value); nothing when absent.
    std::optional<QJsonValue> answer;
    QList<ExaCitation> citations;
};

//! The one client of Exa ("exa" in HostTable; the key travels as "x-api-key"). A reply that
//! reports an "error" fails with "Exa: " and it.
namespace ExaClient {

//! Fails with "Exa returned no results." when there are none.
QCoro::Task<Result<QList<ExaPage>>> search(ExaSearch search, QString key, CancelToken cancel);
//! The text of up to ten pages, `maxCharacters` each. Fails with "Exa returned no contents."
//! when there are none.
QCoro::Task<Result<QList<ExaPage>>> contents(
    QStringList urls, qint64 maxCharacters, QString key, CancelToken cancel);
QCoro::Task<Result<ExaAnswer>> answer(QString query, QString key, CancelToken cancel);

} // namespace ExaClient
