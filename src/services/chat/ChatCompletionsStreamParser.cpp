#include "services/chat/ChatCompletionsStreamParser.h"

using namespace Qt::StringLiterals;
using namespace StreamJson;

namespace {

// A list whose elements are not all of the expected kind counts as missing.
bool allStrings(const StreamJsonValue &list)
{
    for (const StreamJsonValue &element : list.GetArray()) {
        if (!element.IsString())
            return false;
    }
    return true;
}

bool allObjects(const StreamJsonValue &list)
{
    for (const StreamJsonValue &element : list.GetArray()) {
        if (!element.IsObject())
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

void ChatCompletionsStreamParser::handleEvent(const StreamJsonValue &event)
{
    // Some providers repeat the running total in every chunk: the last report holds. A chunk
    // with an error may still carry the usage of what was done.
    if (const StreamJsonValue *usage = object(member(&event, u"usage"))) {
        if (const auto tokens = count(member(usage, u"prompt_tokens")))
            m_state.replaceRoundInputTokens(*tokens);
        if (const auto tokens = count(member(usage, u"completion_tokens")))
            m_state.replaceRoundOutputTokens(*tokens);
    }

    if (const auto message = string(member(member(&event, u"error"), u"message"))) {
        m_state.reportError(message->toString());
        return;
    }

    if (const StreamJsonValue *citations = array(member(&event, u"citations"));
        citations && allStrings(*citations)) {
        QStringList urls;
        urls.reserve(citations->Size());
        for (const StreamJsonValue &url : citations->GetArray())
            urls.append(string(&url)->toString());
        m_state.addSources(urls);
    }

    const StreamJsonValue *choices = array(member(&event, u"choices"));
    if (!choices || choices->Empty() || !allObjects(*choices))
        return;
    if (const StreamJsonValue *delta = object(member(&(*choices)[0], u"delta")))
        handleDelta(*delta);
}

void ChatCompletionsStreamParser::handleDelta(const StreamJsonValue &delta)
{
    // An empty "reasoning" is still the chosen field: "reasoning_content" is then not read.
    auto reasoning = string(member(&delta, u"reasoning"));
    if (!reasoning)
        reasoning = string(member(&delta, u"reasoning_content"));
    if (reasoning && !reasoning->isEmpty()) {
        QString piece;
        if (!m_thinkingQuoteOpen)
            piece = kThinkingHeader.toString();
        piece += reasoning->toString().replace(u'\n', kQuoteLineBreak);
        m_state.appendText(piece);
        m_thinkingQuoteOpen = true;
    }

    if (const auto content = string(member(&delta, u"content")))
        appendAnswer(*content);
    // A model that declines answers with its refusal instead of content.
    if (const auto refusal = string(member(&delta, u"refusal")))
        appendAnswer(*refusal);

    const StreamJsonValue *toolCalls = array(member(&delta, u"tool_calls"));
    if (!toolCalls || !allObjects(*toolCalls))
        return;
    for (const StreamJsonValue &call : toolCalls->GetArray()) {
        // An element without an index belongs to the first call; it still creates the entry.
        ToolCallParts &entry = m_calls[integer(member(&call, u"index")).value_or(0)];
        if (const auto id = string(member(&call, u"id")); id && !id->isEmpty())
            entry.id = id->toString();
        const StreamJsonValue *function = member(&call, u"function");
        if (const auto name = string(member(function, u"name")))
            entry.name.append(*name);
        if (const auto args = string(member(function, u"arguments")))
            entry.args.append(*args);
    }
}

void ChatCompletionsStreamParser::appendAnswer(QStringView piece)
{
    if (piece.isEmpty())
        return;
    if (m_thinkingQuoteOpen) {
        m_state.appendText(kQuoteClose);
        m_thinkingQuoteOpen = false;
    }
    m_text.append(piece);
    m_state.appendText(piece);
}

StreamRoundResult ChatCompletionsStreamParser::finishRound()
{
    StreamRoundResult result;
    result.text = m_text;
    result.toolCalls.reserve(qsizetype(m_calls.size()));
    for (const auto &[index, call] : m_calls) { // std::map: ascending index
        result.toolCalls.append({call.id.isEmpty() ? newCallId() : call.id, call.name,
            call.args.isEmpty() ? u"{}"_s : call.args});
    }
    return result;
}
