/*
 * Reads the events of one streamed reply by their type: text deltas go straight into the turn
 * state, while completion and failure end the reading. Events of other types are skipped.
 */
#include "services/chat/ResponsesStreamParser.h"

using namespace Qt::StringLiterals;
using namespace StreamJson;

void ResponsesStreamParser::handleEvent(const StreamJsonValue &event)
{
    const auto type = string(member(&event, u"type"));
    if (!type)
        return;

    if (*type == u"response.output_text.delta") {
        if (const auto delta = string(member(&event, u"delta")))
            m_state.appendText(*delta);
    } else if (*type == u"response.completed") {
        // The completion reports the whole reply's usage: it replaces the counters.
        const StreamJsonValue *usage = member(member(&event, u"response"), u"usage");
        // Each counter is replaced on its own. If the usage or one count is missing or malformed,
        // that counter keeps its value.
        if (const auto tokens = count(member(usage, u"input_tokens")))
            m_state.replaceInputTokens(*tokens);
        if (const auto tokens = count(member(usage, u"output_tokens")))
            m_state.replaceOutputTokens(*tokens);
        stopReading();
    } else if (*type == u"response.failed" || *type == u"error") {
        auto message = string(member(member(member(&event, u"response"), u"error"), u"message"));
        // An "error" event nests its text as error.message.
        if (!message)
            message = string(member(member(&event, u"error"), u"message"));
        // Last resort, an error event with its message at the top level. The first string found
        // wins, even an empty one.
        if (!message)
            message = string(member(&event, u"message"));
        m_state.reportError(message ? message->toString() : u"Request failed."_s);
        stopReading();
    }
}
