#pragma once

#include "services/chat/SseEventParser.h"

//! The streamed reply of the OpenAI Responses dialect. Such a round offers no tools: the parser
//! only publishes output text, sets the token counters from the completion event and reports a
//! failure event. Its round result is always empty; the answer lives in `streamingText`.
class ResponsesStreamParser final : public SseEventParser {
public:
    using SseEventParser::SseEventParser;

private:
    void handleEvent(const StreamJsonValue &event) override;
    StreamRoundResult finishRound() override { return {}; }
};
