#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace BuiltinTools {

//! A parameter of a built-in tool call. Only a JSON string counts: an absent, null, number,
//! boolean, array or object value reads as the empty text; nothing else is validated.
inline QString stringArgument(const QJsonObject &arguments, const QString &name)
{
    const QJsonValue value = arguments.value(name);
    return value.isString() ? value.toString() : QString();
}

} // namespace BuiltinTools
