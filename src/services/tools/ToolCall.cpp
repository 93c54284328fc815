/*
 * Parses a call's argument text, falling back to an empty object.
 */
#include "services/tools/ToolCall.h"

#include "core/JsonUtil.h"

QJsonObject ToolCall::arguments() const
{
    return JsonUtil::parseObject(argumentsJSON.toUtf8()).value_or(QJsonObject());
}
