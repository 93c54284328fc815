/*
 * Turns the stored settings and a conversation's own choices into the values a chat turn needs.
 * The functions keep no state between calls: they read UserDefaults or their arguments, and text
 * that cannot be used gives way to a built-in default. systemPrompt builds on baseSystemPrompt and
 * styleSentence, and effectiveTemperature falls back to presetTemperature, so a conversation's
 * style can affect both prompt and temperature.
 */
#include "services/chat/TurnSettings.h"

#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "models/AIProviderCatalog.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace TurnSettings {

ContextMode contextMode()
{
    const QString stored = UserDefaults::standard().stringValue(SettingsKeys::contextMode);
    return fromRawValue<ContextMode>(stored).value_or(ContextMode::full);
}

int contextLastN()
{
    // There is no upper bound: 0 and -3 become 10, while 1 and 5000 stay as they are.
    const int n = UserDefaults::standard().intValue(SettingsKeys::contextLastN);
    return n < 1 ? 10 : n;
}

QString baseSystemPrompt()
{
    // Trimming comes before the empty test, so a prompt of blanks and line breaks counts as unset.
    const QString own = TextUtil::trimWhitespaceAndNewlines(
        UserDefaults::standard().stringValue(SettingsKeys::aiChatSystemPrompt));
    return own.isEmpty() ? builtInSystemPrompt.toString() : own;
}

QString styleSentence(ConversationStyle style)
{
    switch (style) {
    case ConversationStyle::precise:
        return u"Be precise, factual and rigorous. Avoid speculation."_s;
    case ConversationStyle::creative:
        return u"Be creative, exploratory and original in your answers."_s;
    // Balanced leaves the switch for the empty return, which systemPrompt reads as "add no piece".
    case ConversationStyle::balanced:
        break;
    }
    return {};
}

QString systemPrompt(const ChatConversation &conversation, const QList<AIOccupation> &occupations)
{
    QStringList pieces {baseSystemPrompt()};
    if (conversation.occupationID) {
        const auto persona = std::find_if(occupations.begin(), occupations.end(),
            [&](const AIOccupation &o) { return o.id == *conversation.occupationID; });
        // The end check must precede the dereference, as the occupation may have been deleted
        // while the conversation still holds its ID.
        if (persona != occupations.end())
            pieces.append(persona->systemPrompt);
    }
    if (const QString sentence = styleSentence(conversation.style); !sentence.isEmpty())
        pieces.append(sentence);
    return pieces.join(u"\n\n"_s);
}

std::optional<double> presetTemperature(ConversationStyle style)
{
    switch (style) {
    case ConversationStyle::precise:
        return 0.2;
    case ConversationStyle::creative:
        return 1.1;
    case ConversationStyle::balanced:
        break;
    }
    return std::nullopt;
}

std::optional<double> effectiveTemperature(const ChatConversation &conversation)
{
    // This check comes first, so a custom temperature is dropped too when the model takes none.
    if (!AIProviderCatalog::supportsTemperature(conversation.provider, conversation.model))
        return std::nullopt;
    // Tests whether a value is present, not its size: a custom 0.0 is used and does not fall
    // through to the preset.
    if (conversation.customTemperature)
        return conversation.customTemperature;
    return presetTemperature(conversation.style);
}

bool autoTitleEnabled()
{
    return UserDefaults::standard().boolValue(SettingsKeys::autoGenerateTitle);
}

} // namespace TurnSettings
