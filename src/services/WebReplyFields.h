#pragma once

#include "core/JsonUtil.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

//! Reading fields of a web service's reply: a field counts as a text only when it is a JSON
//! string; any other value reads as missing.
namespace WebReplyFields {

inline std::optional<QString> optText(const QJsonObject &object, const QString &key)
{
    return JsonUtil::asString(object.value(key));
}

//! The text of `key`, or `fallback` when it is missing or not a text.
inline QString text(const QJsonObject &object, const QString &key, const QString &fallback = {})
{
    return optText(object, key).value_or(fallback);
}

//! The text of `key` when it is a non-empty text.
inline std::optional<QString> nonEmptyText(const QJsonObject &object, const QString &key)
{
    std::optional<QString> value = optText(object, key);
    return value && !value->isEmpty() ? value : std::nullopt;
}

inline QJsonObject objectOrEmpty(const QJsonObject &object, const QString &key)
{
    return JsonUtil::asObject(object.value(key)).value_or(QJsonObject {});
}

// SerpAPI's special blocks, read the same way by the composer search and the agent tool.

//! The answer box's text: the first text among "answer", "result" and "snippet".
inline std::optional<QString> serpAnswerBox(const QJsonObject &reply)
{
    const std::optional<QJsonObject> box
        = JsonUtil::asObject(reply.value(QStringLiteral("answer_box")));
    if (!box)
        return std::nullopt;
    for (const char16_t *field : {u"answer", u"result", u"snippet"})
        if (std::optional<QString> answer = optText(*box, QString::fromUtf16(field)))
            return answer;
    return std::nullopt;
}

//! "<title> — <description>" of a knowledge graph that has a title.
inline std::optional<QString> serpKnowledgeGraph(const QJsonObject &reply)
{
    const std::optional<QJsonObject> graph
        = JsonUtil::asObject(reply.value(QStringLiteral("knowledge_graph")));
    const std::optional<QString> title
        = graph ? optText(*graph, QStringLiteral("title")) : std::nullopt;
    if (!title)
        return std::nullopt;
    return *title + QStringLiteral(" \u2014 ") + text(*graph, QStringLiteral("description"));
}

//! The question texts among the first `looked` related questions; nothing when the reply has
//! no non-empty list of them.
inline std::optional<QStringList> serpRelatedQuestions(const QJsonObject &reply, qsizetype looked)
{
    const auto related = JsonUtil::asObjectList(reply.value(QStringLiteral("related_questions")));
    if (!related || related->isEmpty())
        return std::nullopt;
    QStringList questions;
    for (const QJsonObject &item : related->mid(0, looked))
        if (const std::optional<QString> question = optText(item, QStringLiteral("question")))
            questions.append(*question);
    return questions;
}

} // namespace WebReplyFields
