#pragma once

#include "services/chat/SseEventParser.h"

#include <map>

//! The streamed reply of the OpenAI-compatible chat-completions dialect: answer text (a refusal
//! included), reasoning shown as a Markdown quote under a thinking header, the round's last usage
//! report, citations passed to the turn's sources, and tool calls assembled from their pieces by
//! index. "data: [DONE]" ends it.
class ChatCompletionsStreamParser final : public SseEventParser {
public:
    using SseEventParser::SseEventParser;

private:
    struct ToolCallParts {
        QString id;
        QString name;
        QString args;
    };

    void handleEvent(const StreamJsonValue &event) override;
    bool isEndMarker(QStringView payload) const override;
    StreamRoundResult finishRound() override;
    void handleDelta(const StreamJsonValue &delta);
    //! Answer text: closes an open thinking quote, then goes to the round and the turn.
    void appendAnswer(QStringView piece);

    QString m_text;
    std::map<qint64, ToolCallParts> m_calls;
    // True while reasoning has been shown and no answer text has followed it yet.
    bool m_thinkingQuoteOpen = false;
};
