/*
 * Sorts stream events by their type into changes of the shared turn state and parts of the round's
 * result. Answer text goes to both at once, while tool input arrives in pieces gathered under the
 * block's index, so a block's start event has to come before its deltas. The stop reason is only
 * stored when it arrives; it takes effect when the round is finished.
 */
#include "services/chat/AnthropicStreamParser.h"

using namespace Qt::StringLiterals;
using namespace StreamJson;

void AnthropicStreamParser::handleEvent(const StreamJsonValue &event)
{
    const auto type = string(member(&event, u"type"));
    if (!type)
        return;

    if (*type == u"content_block_delta") {
        handleDelta(event);
    } else if (*type == u"message_start") {
        if (const auto tokens
            = count(member(member(member(&event, u"message"), u"usage"), u"input_tokens")))
            m_state.addInputTokens(*tokens);
    } else if (*type == u"content_block_start") {
        const StreamJsonValue *block = object(member(&event, u"content_block"));
        const auto index = integer(member(&event, u"index"));
        // Without an index, later input pieces could not be matched to the block, so such a start
        // is ignored, as is a block of another type.
        if (!block || string(member(block, u"type")) != u"tool_use" || !index)
            return;
        // A start for an index already present replaces that block.
        ToolBlock &entry = m_blocks[*index];
        const auto id = string(member(block, u"id"));
        entry.id = id ? id->toString() : newCallId();
        entry.name = string(member(block, u"name")).value_or(QStringView()).toString();
        // Without this, a reused index would append the new call's pieces to the old call's input.
        entry.json.clear();
    } else if (*type == u"message_delta") {
        if (const auto reason = string(member(member(&event, u"delta"), u"stop_reason")))
            m_stopReason = reason->toString();
        // With 100 input tokens reported at the start and 130 here, the round counts 130, not 230.
        const StreamJsonValue *usage = member(&event, u"usage");
        // Server tools (web search) report the reply's final input count here; it includes
        // what the message start reported.
        if (const auto tokens = count(member(usage, u"input_tokens")))
            m_state.replaceRoundInputTokens(*tokens);
        if (const auto tokens = count(member(usage, u"output_tokens")))
            m_state.addOutputTokens(*tokens);
    } else if (*type == u"error") {
        if (const auto message = string(member(member(&event, u"error"), u"message")))
            m_state.reportError(message->toString());
    }
}

void AnthropicStreamParser::handleDelta(const StreamJsonValue &event)
{
    const StreamJsonValue *delta = object(member(&event, u"delta"));
    const auto deltaType = string(member(delta, u"type"));
    // A missing type compares unequal to both literals, so such a delta is ignored.
    if (deltaType == u"text_delta") {
        if (const auto text = string(member(delta, u"text"))) {
            m_text.append(*text);
            m_state.appendText(*text);
        }
    } else if (deltaType == u"input_json_delta") {
        const auto index = integer(member(&event, u"index"));
        const auto piece = string(member(delta, u"partial_json"));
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
        result.toolCalls.append(
            {block.id, block.name, block.json.isEmpty() ? u"{}"_s : block.json});

    // The result already holds its copy of the text, so the truncation note below reaches the
    // displayed turn but not the round's text.
    if (m_stopReason == u"refusal"_s)
        m_state.reportError(u"The model declined this request (safety refusal)."_s);
    else if (m_stopReason == u"max_tokens"_s)
        m_state.appendText(u"\n\n*[Response truncated \u2014 max tokens reached]*");
    return result;
}
