// The quick-chat panel's reading of a typed line, and the stored hot key in X11 terms.

#include "TestSupport.h"

#include "core/AppPaths.h"
#include "core/SettingsKeys.h"
#include "platform/HotKeyTable.h"
#include "services/quickchat/QuickChatTriggers.h"

#include <QFile>

namespace {

using namespace QuickChatTriggers;
using Kind = Outcome::Kind;

PromptTemplate prompt(const QString &name, const QString &content)
{
    PromptTemplate t;
    t.name = name;
    t.content = content;
    return t;
}

TEST(QuickChatTriggers, TheTypedLineBecomesASettingsRequestOrAQuestion)
{
    // The order matters: "Code" and "Code review" both fit "/p cODE review this", and the first
    // entry wins, not the longest. The result is therefore "Review:\n\n" followed by "review
    // this", and "LONG" must not appear.
    const QList<PromptTemplate> library {prompt(u"Code"_s, u"Review:\n\n"_s),
        prompt(u"Code review"_s, u"LONG"_s), prompt(u"Tr"_s, u"Translate: "_s)};
    struct Case {
        const char *name;
        QString input;
        Outcome expected;
        Triggers triggers = {};
    };
    // Triggers are matched with case, prompt names without. A trigger counts only as a whole word,
    // so "/settings" is a plain question. After "/gpt" just one space is dropped, which leaves "
    // why?" from two, and with nothing behind it the trigger itself is asked.
    const QList<Case> cases {
        {"blank", u" \t "_s, {}},
        {"settings alone", u"/set"_s, {Kind::openSettings, {}}},
        {"settings with text", u"  /set anything"_s, {Kind::openSettings, {}}},
        {"settings glued to letters", u"/settings"_s, {Kind::ask, u"/settings"_s}},
        {"chat trigger", u"/gpt  why?"_s, {Kind::ask, u" why?"_s}},
        {"chat trigger alone", u"/gpt "_s, {Kind::ask, u"/gpt"_s}},
        {"chat trigger in capitals", u"/GPT why?"_s, {Kind::ask, u"/GPT why?"_s}},
        {"prompt in any case, first in file wins", u"/p cODE review this\t"_s,
            {Kind::ask, u"Review:\n\nreview this"_s}},
        {"prompt text trimmed", u"/p tr   bonjour"_s, {Kind::ask, u"Translate: bonjour"_s}},
        {"no prompt matches", u"/p Summarise it"_s, {Kind::ask, u"Summarise it"_s}},
        {"line breaks are kept", u"\nask\n"_s, {Kind::ask, u"\nask\n"_s}},
        {"stored empty trigger is no trigger", u"/set x"_s, {Kind::ask, u"/set x"_s},
            {u""_s, u"/gpt"_s, u"/p"_s}},
        {"own trigger words", u"!s"_s, {Kind::openSettings, {}}, {u"!s"_s, u"!g"_s, u"!p"_s}},
    };
    int reads = 0;
    // Counts its calls, so the test can tell when the library was asked for.
    const TemplateSource source = [&] {
        ++reads;
        return std::optional(library);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(interpret(c.input, c.triggers, source), c.expected);
    }
    // Three of the inputs start with "/p" as the prompt trigger: the ones with cODE, tr and
    // Summarise.
    EXPECT_EQ(reads, 3) << "the file is read only for the prompt trigger";
}

TEST(QuickChatTriggers, AnEmptyTemplateNameMatchesEverythingAndAnUnreadableFileNothing)
{
    const QList<PromptTemplate> library {
        prompt(u""_s, u"Always: "_s), prompt(u"Code"_s, u"never"_s)};
    // Every text starts with the empty name, so the first entry is taken and nothing is cut off:
    // "Always: " plus "Code x". The entry named "Code" is not reached.
    EXPECT_EQ(interpret(u"/p Code x"_s, {}, [&] { return std::optional(library); }),
        (Outcome {Kind::ask, u"Always: Code x"_s}));
    // A library that cannot be read counts as one without a match: the trigger is removed and the
    // rest is asked.
    EXPECT_EQ(interpret(u"/p Code x"_s, {}, [] { return std::optional<QList<PromptTemplate>>(); }),
        (Outcome {Kind::ask, u"Code x"_s}));
}

class PromptFileTest : public testsupport::TempEnvTest { };

TEST_F(PromptFileTest, TheFileIsReadAsStoredOrNotAtAll)
{
    EXPECT_FALSE(readPromptFile().has_value()) << "missing";
    QFile file(AppPaths::dataFile(u"prompts.json"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"Fix","content":"Fix {code|this}: "}])");
    // Closing writes out what QFile still buffers; before that the reader could find the file
    // empty or cut short.
    file.close();
    const std::optional<QList<PromptTemplate>> read = readPromptFile();
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 1);
    EXPECT_EQ(read->first().content, u"Fix {code|this}: "_s) << "placeholders are not filled in";

    // WriteOnly empties the file, so the entry without an id replaces the valid list. That one
    // entry makes the whole read fail instead of being skipped.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([{"name":"no id"}])");
    file.close();
    EXPECT_FALSE(readPromptFile().has_value()) << "does not decode";
}

TEST_F(PromptFileTest, TriggerWordsComeFromTheSettingsWithTheirDefaults)
{
    const Triggers defaults = Triggers::fromSettings();
    EXPECT_EQ(defaults.setting, u"/set"_s);
    EXPECT_EQ(defaults.gpt, u"/gpt"_s);
    EXPECT_EQ(defaults.prompt, u"/p"_s);
    // A stored empty text is different from nothing stored: it stays empty and does not fall back
    // to "/p".
    UserDefaults::standard().setValue(SettingsKeys::inlinePromptTrigger, u""_s);
    UserDefaults::standard().setValue(SettingsKeys::inlineGPTTrigger, u"#ask"_s);
    EXPECT_EQ(Triggers::fromSettings().prompt, u""_s);
    EXPECT_EQ(Triggers::fromSettings().gpt, u"#ask"_s);
}

TEST(HotKeyTable, StoredKeyCodesAndMasksBecomeX11KeysAndModifiers)
{
    using HotKeyTable::X11HotKey;
    // X11 modifier bits, which differ from those in the stored mask: there 256 is Super, 512
    // Shift, 2048 Alt and 4096 Ctrl.
    constexpr quint16 shift = 1, control = 4, alt = 8, super = 64;
    struct Case {
        qint64 keyCode;
        qint64 mask;
        std::optional<X11HotKey> expected;
    };
    // The mask is translated bit by bit: 2304 = 2048 + 256 becomes alt | super = 72. Caps lock,
    // 1024, is ignored beside Ctrl and does not count as a modifier alone. The last mask has 2048
    // in its low 32 bits, so cutting it to 32 bits would wrongly yield Alt.
    const QList<Case> cases {
        {49, 2048, X11HotKey {' ', alt}},
        {0, 2048, X11HotKey {'a', alt}},
        {38, 4096, X11HotKey {'j', control}},
        {40, 768, X11HotKey {'k', super | shift}},
        {5, 2304, X11HotKey {'g', alt | super}},
        {34, 6144, X11HotKey {'i', control | alt}},
        {50, 2048, X11HotKey {'`', alt}},
        {44, 2048, X11HotKey {'/', alt}},
        {36, 4096 | 1024, X11HotKey {0xff0d, control}},
        {10, 2048, std::nullopt}, // no ANSI key has code 10
        {-1, 2048, std::nullopt},
        {200, 2048, std::nullopt},
        {49, 1024, std::nullopt}, // caps lock alone: a bare key is never taken
        {49, 0x1'0000'0800LL, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keyCode << " / " << c.mask);
        EXPECT_EQ(HotKeyTable::x11HotKey(c.keyCode, c.mask), c.expected);
    }
}

} // namespace
