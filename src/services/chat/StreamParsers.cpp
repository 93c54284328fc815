/*
 * Looks up the dialect's object, which makes the parser that writes `state`.
 */
#include "services/chat/StreamParsers.h"

#include "services/chat/dialects/ChatDialect.h"

std::unique_ptr<SseEventParser> makeStreamParser(
    StreamRequest::Dialect dialect, StreamTurnState &state)
{
    return ChatDialect::of(dialect).parser(state);
}
