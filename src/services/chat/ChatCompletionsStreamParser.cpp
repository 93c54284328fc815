#include "services/chat/ChatCompletionsStreamParser.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace {

// Lists whose elements are not all of the expected type count as missing.
bool allOfType(const QJsonArray &list, QJsonValue::Type type)
{
    for (const QJsonValue &element : list) {
        if (element.type() != type)
            return false;
    }
    return true;
}

constexpr QStringView kThinkingHeader = u"> \U0001F9E0 **Thinking\u2026**\n> ";
constexpr QLatin1StringView kQuoteLineBreak = "\n> "_L1;
constexpr QStringView kQuoteClose = u"\n\n";

} // namespace

bool ChatCompletionsStreamParser::isEndMarker(QStringView payload) const
{
    return payload == u"[DONE]";
}

void ChatCompletionsStreamParser::handleEvent(const QJsonObject &event)
{
    const QJsonValue error = event.value("error"_L1);
    if (error.isObject()) {
        if (const auto message = StreamJson::string(error.toObject().value("message"_L1))) {
            m_state.setLastError(*message);
            return;
        }
    }

    const QJsonValue usageValue = event.value("usage"_L1);
    if (usageValue.isObject()) {
        const QJsonObject usage = usageValue.toObject();
        if (const auto tokens = StreamJson::integer(usage.value("prompt_tokens"_L1)))
            m_state.addInputTokens(*tokens);
        if (const auto tokens = StreamJson::integer(usage.value("completion_tokens"_L1)))
            m_state.addOutputTokens(*tokens);
    }

    const QJsonValue citations = event.value("citations"_L1);
    if (citations.isArray()) {
        const QJsonArray list = citations.toArray();
        if (allOfType(list, QJsonValue::String)) {
            QStringList urls;
            urls.reserve(list.size());
            for (const QJsonValue &url : list)
                urls.append(url.toString());
            m_state.addSources(urls);
        }
    }

    const QJsonValue choicesValue = event.value("choices"_L1);
    if (!choicesValue.isArray())
        return;
    const QJsonArray choices = choicesValue.toArray();
    if (choices.isEmpty() || !allOfType(choices, QJsonValue::Object))
        return;
    const QJsonValue delta = choices.first().toObject().value("delta"_L1);
    if (delta.isObject())
        handleDelta(delta.toObject());
}

void ChatCompletionsStreamParser::handleDelta(const QJsonObject &delta)
{
    // An empty "reasoning" is still the chosen field: "reasoning_content" is then not read.
    std::optional<QString> reasoning = StreamJson::string(delta.value("reasoning"_L1));
    if (!reasoning)
        reasoning = StreamJson::string(delta.value("reasoning_content"_L1));
    if (reasoning && !reasoning->isEmpty()) {
        QString piece;
        if (!m_thinkingQuoteOpen)
            piece = kThinkingHeader.toString();
        piece += reasoning->replace(u'\n', kQuoteLineBreak);
        m_state.appendText(piece);
        m_thinkingQuoteOpen = true;
    }

    const QJsonValue contentValue = delta.value("content"_L1);
    if (contentValue.isString()) {
        const QString content = contentValue.toString();
        if (!content.isEmpty()) {
            if (m_thinkingQuoteOpen) {
                m_state.appendText(kQuoteClose);
                m_thinkingQuoteOpen = false;
            }
            m_text.append(content);
            m_state.appendText(content);
        }
    }

    const QJsonValue toolCallsValue = delta.value("tool_calls"_L1);
    if (!toolCallsValue.isArray())
        return;
    const QJsonArray toolCalls = toolCallsValue.toArray();
    if (!allOfType(toolCalls, QJsonValue::Object))
        return;
    for (const QJsonValue &element : toolCalls) {
        const QJsonObject call = element.toObject();
        // An element without an index belongs to the first call; it still creates the entry.
        ToolCallParts &entry = m_calls[StreamJson::integer(call.value("index"_L1)).value_or(0)];
        if (const auto id = StreamJson::string(call.value("id"_L1)); id && !id->isEmpty())
            entry.id = *id;
        const QJsonValue function = call.value("function"_L1);
        if (!function.isObject())
            continue;
        const QJsonObject fn = function.toObject();
        if (const auto name = StreamJson::string(fn.value("name"_L1)))
            entry.name.append(*name);
        if (const auto args = StreamJson::string(fn.value("arguments"_L1)))
            entry.args.append(*args);
    }
}

StreamRoundResult ChatCompletionsStreamParser::finishRound()
{
    StreamRoundResult result;
    result.text = m_text;
    result.toolCalls.reserve(qsizetype(m_calls.size()));
    for (const auto &[index, call] : m_calls) { // std::map: ascending index
        result.toolCalls.append({call.id.isEmpty() ? StreamJson::newCallId() : call.id, call.name,
                                 call.args.isEmpty() ? u"{}"_s : call.args});
    }
    return result;
}
