#pragma once

#include "core/JsonUtil.h"

#include <QJsonObject>
#include <QString>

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

} // namespace WebReplyFields
