#include "services/chat/StreamParsers.h"

#include "services/chat/AnthropicStreamParser.h"
#include "services/chat/ChatCompletionsStreamParser.h"
#include "services/chat/ResponsesStreamParser.h"

std::unique_ptr<SseEventParser> makeStreamParser(
    StreamRequest::Dialect dialect, StreamTurnState &state)
{
    switch (dialect) {
    case StreamRequest::Dialect::anthropic:
        return std::make_unique<AnthropicStreamParser>(state);
    case StreamRequest::Dialect::responses:
        return std::make_unique<ResponsesStreamParser>(state);
    case StreamRequest::Dialect::chatCompletions:
        break;
    }
    return std::make_unique<ChatCompletionsStreamParser>(state);
}
