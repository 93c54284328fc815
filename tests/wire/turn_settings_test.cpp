/*
 * Checks how stored settings and a conversation's own fields turn into the values a chat turn
 * uses: system prompt, context mode and length, automatic titles and temperature. The settings
 * readers share one table-driven helper, which writes or removes a key in the standard defaults
 * and then calls the reader. The prompt test adds a persona library and a conversation on top of
 * the stored base text. The temperature test sets conversation fields only and needs no fixture.
 */
#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "services/chat/TurnSettings.h"

#include <climits>

namespace {

using testsupport::TempEnvTest;

// A stored setting for one case: nothing (absent) or a JSON value of any type.
using Stored = std::optional<QJsonValue>;

// An empty `stored` removes the key, while a stored JSON null is a value of its own; some tables
// hold both, since a reader could treat them differently.
template <typename T> struct SettingCase {
    const char *name;
    Stored stored;
    T expected;
};

// Stores each case's value under `key` in turn and checks what `read` makes of it: the readers
// look at the settings afresh on every call.
template <typename T, typename Read>
void expectReads(const SettingKey &key, std::initializer_list<SettingCase<T>> cases, Read read)
{
    for (const SettingCase<T> &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases of a table share one key, so an absent case has to remove what the case before
        // it stored.
        if (c.stored)
            UserDefaults::standard().setValue(key, *c.stored);
        else
            UserDefaults::standard().remove(key.name);
        EXPECT_EQ(read(), c.expected);
    }
}

// Spelled out here rather than taken from the code under test, so that a change of wording there
// fails these tests. The pieces join into one line; the source line breaks are not part of the
// text.
const QString kBuiltIn = u"You are a helpful, knowledgeable assistant. Answer in the same language "
                         u"the user writes in. "
                         u"Use Markdown formatting when it improves readability \u2014 code blocks "
                         u"for code, lists and "
                         u"headings for structure."_s;
const QString kPrecise = u"Be precise, factual and rigorous. Avoid speculation."_s;
const QString kCreative = u"Be creative, exploratory and original in your answers."_s;

using TurnSettingsTest = TempEnvTest;

// Blank means Unicode white space too: a no-break space, a line separator and an ideographic space
// together count as no prompt. Trimming touches the ends only, so the empty line between two inner
// lines stays. A value of another type is not converted: 42 gives the built-in text, not "42".
TEST_F(TurnSettingsTest, BaseSystemPromptIsTheUsersTrimmedOrTheBuiltIn)
{
    expectReads<QString>(SettingsKeys::aiChatSystemPrompt,
        {
            {"absent", std::nullopt, kBuiltIn},
            {"empty", QJsonValue(u""_s), kBuiltIn},
            {"blanks_and_line_breaks", QJsonValue(u"  \n\t \r\n "_s), kBuiltIn},
            {"unicode_blanks", QJsonValue(u"\u00a0\u2028\u3000"_s), kBuiltIn},
            {"trimmed", QJsonValue(u"  Be brief.\n\n"_s), u"Be brief."_s},
            {"inner_breaks_kept", QJsonValue(u"\u00a0Line one.\n\nLine two.\u2029"_s),
                u"Line one.\n\nLine two."_s},
            {"number_is_not_a_text", QJsonValue(42), kBuiltIn},
            {"boolean_is_not_a_text", QJsonValue(true), kBuiltIn},
            {"array_is_not_a_text", QJsonValue(QJsonArray {u"Be brief."_s}), kBuiltIn},
        },
        TurnSettings::baseSystemPrompt);
}

TEST_F(TurnSettingsTest, SystemPromptJoinsBasePersonaAndStyle)
{
    const AIOccupation chef {
        QUuid::createUuid(), u"Chef"_s, u"\U0001F373"_s, u"You are a chef."_s, true};
    const AIOccupation silent {QUuid::createUuid(), u"Silent"_s, u""_s, u""_s, false};
    AIOccupation chefTwin = chef;
    chefTwin.systemPrompt = u"You are the second chef."_s;
    // The twin is a copy of `chef` and so has the same id. Lookup by id must stop at the first
    // match, which gives "You are a chef." and not the twin's text.
    const QList<AIOccupation> library {silent, chef, chefTwin};
    const QUuid gone = QUuid::createUuid();

    // Pieces are joined by one empty line, and the balanced style adds no piece. A persona that is
    // found counts as a piece even when its prompt is empty: base, "" and style give four line
    // breaks in a row. An id that is not in the library adds nothing, so only two breaks stand
    // between base and style.
    const struct {
        const char *name;
        std::optional<QUuid> persona;
        ConversationStyle style;
        QString expected;
    } cases[] = {
        {"base_only", std::nullopt, ConversationStyle::balanced, kBuiltIn},
        {"precise", std::nullopt, ConversationStyle::precise, kBuiltIn + u"\n\n"_s + kPrecise},
        {"creative", std::nullopt, ConversationStyle::creative, kBuiltIn + u"\n\n"_s + kCreative},
        {"persona_first_with_the_id", chef.id, ConversationStyle::balanced,
            kBuiltIn + u"\n\nYou are a chef."_s},
        {"persona_then_style", chef.id, ConversationStyle::creative,
            kBuiltIn + u"\n\nYou are a chef.\n\n"_s + kCreative},
        {"empty_persona_adds_empty_piece", silent.id, ConversationStyle::balanced,
            kBuiltIn + u"\n\n"_s},
        {"empty_persona_then_style", silent.id, ConversationStyle::precise,
            kBuiltIn + u"\n\n\n\n"_s + kPrecise},
        {"persona_gone_from_library", gone, ConversationStyle::precise,
            kBuiltIn + u"\n\n"_s + kPrecise},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChatConversation conversation;
        conversation.occupationID = c.persona;
        conversation.style = c.style;
        EXPECT_EQ(TurnSettings::systemPrompt(conversation, library), c.expected);
    }

    // The user's own base prompt leads, and a persona is looked up in the list handed in.
    UserDefaults::standard().setValue(SettingsKeys::aiChatSystemPrompt, u" Answer in haiku. "_s);
    ChatConversation conversation;
    conversation.occupationID = chef.id;
    conversation.style = ConversationStyle::precise;
    // The stored text loses its outer blanks before the joining, so no space is left in front of
    // the line breaks.
    EXPECT_EQ(TurnSettings::systemPrompt(conversation, library),
        u"Answer in haiku.\n\nYou are a chef.\n\n"_s + kPrecise);
    // The same persona id with an empty library finds nothing, and the prompt closes up without a
    // gap.
    EXPECT_EQ(TurnSettings::systemPrompt(conversation, {}), u"Answer in haiku.\n\n"_s + kPrecise);
}

// Names are compared with their case and without trimming, so "lastn" and " none" both fall back
// to the full context, as does a value that is not a text.
TEST_F(TurnSettingsTest, ContextModeReadsOnlyTheExactNames)
{
    expectReads<ContextMode>(SettingsKeys::contextMode,
        {
            {"absent", std::nullopt, ContextMode::full},
            {"full", QJsonValue(u"full"_s), ContextMode::full},
            {"lastN", QJsonValue(u"lastN"_s), ContextMode::lastN},
            {"none", QJsonValue(u"none"_s), ContextMode::none},
            {"lower_case_lastn", QJsonValue(u"lastn"_s), ContextMode::full},
            {"capital_LastN", QJsonValue(u"LastN"_s), ContextMode::full},
            {"capital_None", QJsonValue(u"None"_s), ContextMode::full},
            {"padded", QJsonValue(u" none"_s), ContextMode::full},
            {"empty", QJsonValue(u""_s), ContextMode::full},
            {"number", QJsonValue(2), ContextMode::full},
            {"boolean", QJsonValue(false), ContextMode::full},
        },
        TurnSettings::contextMode);
}

TEST_F(TurnSettingsTest, ContextLastNFallsBackToTenBelowOne)
{
    expectReads<int>(SettingsKeys::contextLastN,
        {
            {"absent", std::nullopt, 10},
            {"zero", QJsonValue(0), 10},
            {"negative", QJsonValue(-3), 10},
            {"one", QJsonValue(1), 1},
            {"twenty_five", QJsonValue(25), 25},
            {"fraction_truncated", QJsonValue(2.7), 2},
            {"fraction_below_one", QJsonValue(0.5), 10},
            {"huge_saturates", QJsonValue(1e300), INT_MAX},
            {"hugely_negative", QJsonValue(-1e300), 10},
            {"text", QJsonValue(u"5"_s), 10},
            {"boolean", QJsonValue(true), 10},
            {"null", QJsonValue(QJsonValue::Null), 10},
        },
        TurnSettings::contextLastN);
}

// Only a JSON false switches titles off. Values that merely look false, such as 0, null or the
// text "false", leave them on.
TEST_F(TurnSettingsTest, AutoTitleIsOnUnlessStoredFalse)
{
    expectReads<bool>(SettingsKeys::autoGenerateTitle,
        {
            {"absent", std::nullopt, true},
            {"true", QJsonValue(true), true},
            {"false", QJsonValue(false), false},
            {"text_false", QJsonValue(u"false"_s), true},
            {"text_no", QJsonValue(u"no"_s), true},
            {"zero", QJsonValue(0), true},
            {"null", QJsonValue(QJsonValue::Null), true},
        },
        TurnSettings::autoTitleEnabled);
}

TEST(EffectiveTemperature, CustomValueOrStylePresetWhenTheModelTakesOne)
{
    const struct {
        const char *name;
        QString provider, model;
        ConversationStyle style;
        // An empty `custom` means the user set none, which differs from 0.0: zero wins over the
        // creative preset of 1.1. An empty `expected` means no temperature at all.
        std::optional<double> custom, expected;
    } cases[] = {
        {"custom_wins_over_style", u"anthropic"_s, u"claude-sonnet-4-6"_s,
            ConversationStyle::precise, 1.7, 1.7},
        {"precise_preset", u"anthropic"_s, u"claude-haiku-4-5"_s, ConversationStyle::precise,
            std::nullopt, 0.2},
        {"creative_preset", u"openai"_s, u"gpt-4o"_s, ConversationStyle::creative, std::nullopt,
            1.1},
        {"balanced_sends_none", u"openai"_s, u"gpt-4.1"_s, ConversationStyle::balanced,
            std::nullopt, std::nullopt},
        {"custom_zero_is_a_value", u"mistral"_s, u"mistral-large-latest"_s,
            ConversationStyle::creative, 0.0, 0.0},
        {"custom_out_of_range_unchanged", u"deepseek"_s, u"deepseek-chat"_s,
            ConversationStyle::balanced, 3.5, 3.5},
        {"custom_negative_unchanged", u"xai"_s, u"grok-4"_s, ConversationStyle::balanced, -1.0,
            -1.0},
        {"gpt5_takes_none_even_creative", u"openai"_s, u"gpt-5"_s, ConversationStyle::creative,
            std::nullopt, std::nullopt},
        {"gpt5_variant_ignores_custom", u"openai"_s, u"gpt-5-mini"_s, ConversationStyle::precise,
            1.7, std::nullopt},
        {"anthropic_without_marker_takes_none", u"anthropic"_s, u"claude-opus-4-8"_s,
            ConversationStyle::creative, 0.5, std::nullopt},
        {"kimi_moonshot_takes_one", u"kimi"_s, u"moonshot-v1-auto"_s, ConversationStyle::precise,
            std::nullopt, 0.2},
        {"kimi_other_takes_none", u"kimi"_s, u"kimi-k2-turbo"_s, ConversationStyle::precise, 0.3,
            std::nullopt},
        {"local_always_takes_one", u"mlx"_s, u"mlx-community/Qwen3-4B-4bit"_s,
            ConversationStyle::creative, std::nullopt, 1.1},
        {"unknown_provider_takes_one", u"someone-else"_s, u"gpt-5"_s, ConversationStyle::precise,
            std::nullopt, 0.2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChatConversation conversation;
        conversation.provider = c.provider;
        conversation.model = c.model;
        conversation.style = c.style;
        conversation.customTemperature = c.custom;
        EXPECT_EQ(TurnSettings::effectiveTemperature(conversation), c.expected);
    }
}

} // namespace
