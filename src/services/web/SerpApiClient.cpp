/*
 * Asks SerpAPI for results with one GET request and reduces the JSON reply to a SerpReply. Missing
 * parts of the reply become absent values or empty lists, so a successful search may carry nothing
 * at all, and the code that formats it has to notice. Only a failed exchange or an error text in
 * the reply ends as a failure.
 */
#include "services/web/SerpApiClient.h"

#include "core/HostTable.h"
#include "core/JsonUtil.h"
#include "services/web/WebReplyFields.h"

using namespace Qt::StringLiterals;
using namespace WebReplyFields;

namespace SerpApiClient {

namespace {

std::optional<QString> answerBox(const QJsonObject &reply)
{
    const std::optional<QJsonObject> box = JsonUtil::asObject(reply.value(u"answer_box"_s));
    if (!box)
        return std::nullopt;
    // The order is the preference: a box with both "result" and "snippet" gives the "result", and
    // an "answer" that is not a text is passed over.
    for (const char16_t *field : {u"answer", u"result", u"snippet"})
        if (std::optional<QString> answer = optText(*box, QString::fromUtf16(field)))
            return answer;
    return std::nullopt;
}

std::optional<QString> knowledgeGraph(const QJsonObject &reply)
{
    const std::optional<QJsonObject> graph = JsonUtil::asObject(reply.value(u"knowledge_graph"_s));
    const std::optional<QString> title = graph ? optText(*graph, u"title"_s) : std::nullopt;
    // Past this test `graph` is set as well, since the title could only come from it.
    if (!title)
        return std::nullopt;
    return *title + u" \u2014 "_s + text(*graph, u"description"_s);
}

QList<SerpResult> results(const QJsonObject &reply, const QString &name)
{
    QList<SerpResult> list;
    for (const QJsonObject &item :
        JsonUtil::asObjectList(reply.value(name)).value_or(QList<QJsonObject> {}))
        list.append({optText(item, u"title"_s), text(item, u"link"_s), text(item, u"snippet"_s),
            optText(item, u"date"_s), text(item, u"source"_s)});
    return list;
}

SerpReply decode(const QJsonObject &reply)
{
    // The values go in by position and must follow the order of SerpReply's members. Organic and
    // news lists have the same type, so swapping them would still compile.
    SerpReply decoded {answerBox(reply), knowledgeGraph(reply),
        results(reply, u"organic_results"_s), results(reply, u"news_results"_s), {}};
    const auto related = JsonUtil::asObjectList(reply.value(u"related_questions"_s));
    // An entry without a question is kept as nothing, so it still takes up a place when a
    // formatter shows only the first few.
    for (const QJsonObject &item : related.value_or(QList<QJsonObject> {}))
        decoded.relatedQuestions.append(optText(item, u"question"_s));
    return decoded;
}

} // namespace

QCoro::Task<Result<SerpReply>> search(SerpQuery query, QString key, CancelToken cancel)
{
    QList<std::pair<QString, QString>> items {
        {u"engine"_s, query.engine},
        {u"q"_s, query.query},
        {u"num"_s, QString::number(query.count)},
        {u"api_key"_s, key},
    };
    if (!query.timeFilter.isEmpty())
        items.append({u"tbs"_s, query.timeFilter});
    // When off, the parameter is left out, which leaves the choice to the service and does not
    // switch filtering off.
    if (query.safe)
        items.append({u"safe"_s, u"active"_s});
    if (!query.country.isEmpty())
        items.append({u"gl"_s, query.country});
    if (!query.language.isEmpty())
        items.append({u"hl"_s, query.language});
    if (!query.location.isEmpty())
        items.append({u"location"_s, query.location});

    // The key is part of this address, so whatever shows the full address shows the key.
    auto request = WebJson::get(
        Http::withQuery(HostTable::url(u"serpapi", u"/search.json"_s), items), key, cancel);
    const Result<QJsonObject> reply = co_await request;
    if (reply.error)
        co_return Result<SerpReply>::failure(*reply.error);
    // Has to precede decoding: a reply holding only an error would otherwise decode to an empty
    // success.
    if (const std::optional<QString> error = optText(reply.value(), u"error"_s))
        co_return Result<SerpReply>::failure(ServiceError::api(u"SerpAPI: "_s + *error, key));
    co_return Result<SerpReply>::success(decode(reply.value()));
}

} // namespace SerpApiClient
