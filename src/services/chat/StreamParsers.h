#pragma once

#include "services/chat/SseEventParser.h"
#include "services/chat/StreamRequest.h"

#include <memory>

//! The stream parser of `dialect`, writing `state`.
std::unique_ptr<SseEventParser> makeStreamParser(
    StreamRequest::Dialect dialect, StreamTurnState &state);
