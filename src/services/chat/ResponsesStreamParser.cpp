#include "services/chat/ResponsesStreamParser.h"

using namespace Qt::StringLiterals;

void ResponsesStreamParser::handleEvent(const QJsonObject &event)
{
    const QJsonValue typeValue = event.value("type"_L1);
    if (!typeValue.isString())
        return;
    const QString type = typeValue.toString();

    if (type == "response.output_text.delta"_L1) {
        const QJsonValue delta = event.value("delta"_L1);
        if (delta.isString())
            m_state.appendText(delta.toString());
    } else if (type == "response.completed"_L1) {
        // The completion reports the whole reply's usage: it replaces the counters.
        const QJsonObject usage =
            event.value("response"_L1).toObject().value("usage"_L1).toObject();
        if (const auto tokens = StreamJson::integer(usage.value("input_tokens"_L1)))
            m_state.streamInputTokens = *tokens;
        if (const auto tokens = StreamJson::integer(usage.value("output_tokens"_L1)))
            m_state.streamOutputTokens = *tokens;
        stopReading();
    } else if (type == "response.failed"_L1 || type == "error"_L1) {
        const QJsonValue nested =
            event.value("response"_L1).toObject().value("error"_L1).toObject().value("message"_L1);
        auto message = StreamJson::string(nested);
        if (!message)
            message = StreamJson::string(event.value("message"_L1));
        m_state.setLastError(message.value_or(u"Request failed."_s));
        stopReading();
    }
}
