#pragma once

#include "services/chat/SseEventParser.h"

#include <map>

//! The streamed reply of the Anthropic Messages dialect: text deltas go to the turn's text,
//! usage to its counters, tool-use blocks are collected by index with the JSON input streamed
//! into them; at the end a refusal or a length cut becomes a fixed text.
class AnthropicStreamParser final : public SseEventParser {
public:
    using SseEventParser::SseEventParser;

    //! The last stop reason the stream reported.
    const std::optional<QString> &stopReason() const { return m_stopReason; }

private:
    struct ToolBlock {
        QString id;
        QString name;
        QString json;
    };

    void handleEvent(const StreamJsonValue &event) override;
    StreamRoundResult finishRound() override;
    void handleDelta(const StreamJsonValue &event);

    QString m_text;
    std::map<qint64, ToolBlock> m_blocks;
    std::optional<QString> m_stopReason;
};
