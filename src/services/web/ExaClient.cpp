/*
 * Turns search, contents and answer requests into JSON posts to Exa and decodes the replies into
 * plain structs. Search and contents both end in the shared page decoder, which treats an empty
 * result list as a failure. The answer request shares only the error check, so it succeeds even
 * when the reply holds neither an answer nor citations. No state is kept between calls.
 */
#include "services/web/ExaClient.h"

#include "core/HostTable.h"
#include "core/JsonUtil.h"
#include "services/web/WebReplyFields.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;
using namespace WebReplyFields;

namespace ExaClient {

namespace {

QCoro::Task<Result<QJsonObject>> post(
    QString path, QString key, QJsonObject body, CancelToken cancel)
{
    auto request = WebJson::post(
        HostTable::url(u"exa", path), key, {{"x-api-key", key.toUtf8()}}, body, cancel);
    co_return co_await request;
}

// The reply's own failure, if any: a failed exchange or an "error" it reports.
std::optional<ServiceError> failure(const Result<QJsonObject> &reply, const QString &key)
{
    // Has to come first: the reply's value is read right below and counts only once the exchange
    // succeeded.
    if (reply.error)
        return reply.error;
    if (const std::optional<QString> error = optText(reply.value(), u"error"_s))
        return ServiceError::api(u"Exa: "_s + *error, key);
    return std::nullopt;
}

// The reply's "results", or `none` as the failure when there are none.
Result<QList<ExaPage>> pages(
    const Result<QJsonObject> &reply, const QString &key, const QString &none)
{
    if (std::optional<ServiceError> error = failure(reply, key))
        return Result<QList<ExaPage>>::failure(*error);
    const auto results = JsonUtil::asObjectList(reply.value().value(u"results"_s));
    // A missing list and an empty one end the same way, so whoever gets a success can count on at
    // least one page.
    if (!results || results->isEmpty())
        return Result<QList<ExaPage>>::failure(ServiceError::api(none));
    QList<ExaPage> list;
    for (const QJsonObject &result : *results)
        list.append({optText(result, u"title"_s), optText(result, u"publishedDate"_s),
            text(result, u"url"_s), optText(result, u"text"_s)});
    return Result<QList<ExaPage>>::success(list);
}

} // namespace

QCoro::Task<Result<QList<ExaPage>>> search(ExaSearch search, QString key, CancelToken cancel)
{
    QJsonObject body {
        {u"query"_s, search.query},
        {u"type"_s, search.type},
        {u"numResults"_s, search.count},
    };
    // An unset filter is left out of the body altogether. A domain list that is set but empty is
    // still sent, as [].
    if (search.category)
        body.insert(u"category"_s, *search.category);
    if (search.includeDomains)
        body.insert(u"includeDomains"_s, QJsonArray::fromStringList(*search.includeDomains));
    if (search.excludeDomains)
        body.insert(u"excludeDomains"_s, QJsonArray::fromStringList(*search.excludeDomains));
    if (search.startPublishedDate)
        body.insert(u"startPublishedDate"_s, *search.startPublishedDate);
    if (search.endPublishedDate)
        body.insert(u"endPublishedDate"_s, *search.endPublishedDate);
    if (search.withText)
        body.insert(
            u"contents"_s, QJsonObject {{u"text"_s, QJsonObject {{u"maxCharacters"_s, 1500}}}});
    auto request = post(u"/search"_s, key, body, cancel);
    const Result<QJsonObject> reply = co_await request;
    co_return pages(reply, key, u"Exa returned no results."_s);
}

QCoro::Task<Result<QList<ExaPage>>> contents(
    QStringList urls, qint64 maxCharacters, QString key, CancelToken cancel)
{
    // Addresses past the tenth are dropped: of 13 given, the last 3 are not asked for. mid() copes
    // with shorter lists, so no length check is needed.
    const QJsonObject body {
        {u"urls"_s, QJsonArray::fromStringList(urls.mid(0, 10))},
        {u"text"_s, QJsonObject {{u"maxCharacters"_s, maxCharacters}}},
    };
    auto request = post(u"/contents"_s, key, body, cancel);
    const Result<QJsonObject> reply = co_await request;
    co_return pages(reply, key, u"Exa returned no contents."_s);
}

QCoro::Task<Result<ExaAnswer>> answer(QString query, QString key, CancelToken cancel)
{
    // The page texts are turned down here, as only title and address are kept of each citation.
    const QJsonObject body {
        {u"query"_s, query},
        {u"text"_s, false},
    };
    auto request = post(u"/answer"_s, key, body, cancel);
    const Result<QJsonObject> reply = co_await request;
    if (std::optional<ServiceError> error = failure(reply, key))
        co_return Result<ExaAnswer>::failure(*error);
    ExaAnswer decoded;
    // value() gives an undefined value for an absent key, and that would still fill the optional.
    // The check keeps "absent" apart from an explicit null, which is stored.
    if (reply.value().contains(u"answer"_s))
        decoded.answer = reply.value().value(u"answer"_s);
    const auto citations = JsonUtil::asObjectList(reply.value().value(u"citations"_s));
    // Missing citations leave the list empty and do not fail the answer.
    for (const QJsonObject &citation : citations.value_or(QList<QJsonObject> {}))
        decoded.citations.append({optText(citation, u"title"_s), text(citation, u"url"_s)});
    co_return Result<ExaAnswer>::success(decoded);
}

} // namespace ExaClient
