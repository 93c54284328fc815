/*
 * Parses the argument text anew on each call, keeping no result.
 */
#include "services/chat/CapturedToolCall.h"

#include "core/JsonUtil.h"

QJsonObject CapturedToolCall::arguments() const
{
    return JsonUtil::parseObject(argumentsJSON.toUtf8()).value_or(QJsonObject());
}
