#include "services/chat/AnthropicStreamParser.h"

using namespace Qt::StringLiterals;

void AnthropicStreamParser::handleEvent(const QJsonObject &event)
{
    const QJsonValue typeValue = event.value("type"_L1);
    if (!typeValue.isString())
        return;
    const QString type = typeValue.toString();

    if (type == "content_block_delta"_L1) {
        handleDelta(event);
    } else if (type == "message_start"_L1) {
        const QJsonObject usage =
            event.value("message"_L1).toObject().value("usage"_L1).toObject();
        if (const auto tokens = StreamJson::integer(usage.value("input_tokens"_L1)))
            m_state.addInputTokens(*tokens);
    } else if (type == "content_block_start"_L1) {
        const QJsonValue blockValue = event.value("content_block"_L1);
        if (!blockValue.isObject())
            return;
        const QJsonObject block = blockValue.toObject();
        const auto index = StreamJson::integer(event.value("index"_L1));
        if (block.value("type"_L1).toString() != "tool_use"_L1 || !index)
            return;
        // A start for an index already present replaces that block.
        ToolBlock &entry = m_blocks[*index];
        const auto id = StreamJson::string(block.value("id"_L1));
        entry.id = id ? *id : StreamJson::newCallId();
        entry.name = StreamJson::string(block.value("name"_L1)).value_or(QString());
        entry.json.clear();
    } else if (type == "message_delta"_L1) {
        if (auto reason = StreamJson::string(event.value("delta"_L1).toObject().value("stop_reason"_L1)))
            m_stopReason = std::move(reason);
        const QJsonObject usage = event.value("usage"_L1).toObject();
        if (const auto tokens = StreamJson::integer(usage.value("output_tokens"_L1)))
            m_state.addOutputTokens(*tokens);
    } else if (type == "error"_L1) {
        const QJsonValue error = event.value("error"_L1);
        if (!error.isObject())
            return;
        if (const auto message = StreamJson::string(error.toObject().value("message"_L1)))
            m_state.setLastError(*message);
    }
}

void AnthropicStreamParser::handleDelta(const QJsonObject &event)
{
    const QJsonValue deltaValue = event.value("delta"_L1);
    if (!deltaValue.isObject())
        return;
    const QJsonObject delta = deltaValue.toObject();
    const QString deltaType = delta.value("type"_L1).toString();
    if (deltaType == "text_delta"_L1) {
        const QJsonValue text = delta.value("text"_L1);
        if (!text.isString())
            return;
        const QString piece = text.toString();
        m_text.append(piece);
        m_state.appendText(piece);
    } else if (deltaType == "input_json_delta"_L1) {
        const auto index = StreamJson::integer(event.value("index"_L1));
        const auto piece = StreamJson::string(delta.value("partial_json"_L1));
        if (!index || !piece)
            return;
        // Pieces for a block that was never started as a tool block are dropped.
        const auto block = m_blocks.find(*index);
        if (block != m_blocks.end())
            block->second.json.append(*piece);
    }
}

StreamRoundResult AnthropicStreamParser::finishRound()
{
    StreamRoundResult result;
    result.text = m_text;
    result.toolCalls.reserve(qsizetype(m_blocks.size()));
    for (const auto &[index, block] : m_blocks) // std::map: ascending index
        result.toolCalls.append({block.id, block.name, block.json.isEmpty() ? u"{}"_s : block.json});

    if (m_stopReason == u"refusal"_s)
        m_state.setLastError(u"The model declined this request (safety refusal)."_s);
    else if (m_stopReason == u"max_tokens"_s)
        m_state.appendText(u"\n\n*[Response truncated \u2014 max tokens reached]*");
    return result;
}
