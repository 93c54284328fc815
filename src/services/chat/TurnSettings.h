#pragma once

#include "models/ChatModels.h"

#include <QList>
#include <QString>

#include <optional>

//! What a chat turn takes from the user's settings and the conversation's own choices before it
//! starts: which history to send, the system prompt, the temperature and whether a new
//! conversation gets a generated title. Settings are read afresh on every call, so a change
//! applies to the next turn.
namespace TurnSettings {

//! Used when the user's own base prompt is missing or blank.
inline constexpr QStringView builtInSystemPrompt
    = u"You are a helpful, knowledgeable assistant. Answer in the same language the user writes "
      u"in. Use Markdown formatting when it improves readability \u2014 code blocks for code, "
      u"lists and headings for structure.";

//! The stored history mode; a missing or unknown text (other letter case included) is full.
ContextMode contextMode();
//! How many user and assistant messages "lastN" sends: the stored integer, 10 when it is below
//! 1, missing or not a number.
int contextLastN();

//! The user's base prompt without surrounding white space, or the built-in prompt.
QString baseSystemPrompt();
//! The sentence a style adds to the system prompt; empty for balanced.
QString styleSentence(ConversationStyle style);
//! The base prompt, the conversation's persona prompt (also when empty) and its style
//! sentence, separated by blank lines. A persona no longer in `occupations` adds nothing.
QString systemPrompt(const ChatConversation &conversation, const QList<AIOccupation> &occupations);

//! The temperature a style stands for; none for balanced (the provider's default).
std::optional<double> presetTemperature(ConversationStyle style);
//! The temperature to send: none when the model takes none, else the conversation's own value
//! as it is, else its style's preset.
std::optional<double> effectiveTemperature(const ChatConversation &conversation);

//! Whether a new conversation is titled by the model after its first answer; anything stored
//! that is not a Boolean counts as on.
bool autoTitleEnabled();

} // namespace TurnSettings
