/*
 * Follows the theme from stored text to application palette: hexadecimal texts become colours and
 * are written back, accent ids select palettes, the manager combines both with the appearance
 * setting, and a QPalette is built from the result. The desktop's own preference, read from the
 * environment and configuration files, is checked separately at the end. Tests of the manager
 * share the standard UserDefaults store, so they run in a temporary environment. Many expectations
 * compare through colorFromHex() and hexString(), so when those two fail, look at their tests
 * first.
 */
#include "TestSupport.h"

#include "core/ColorHex.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "platform/DesktopColorScheme.h"
#include "theme/AccentTheme.h"
#include "theme/ThemeManager.h"
#include "theme/ThemePalette.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QWidget>

#include <cmath>

namespace {

using testsupport::TempEnvTest;

// Generic because each suite has its own parameter type; all it needs is a `name` member. gtest
// requires the names to be unique within a suite and free of spaces and punctuation.
const auto caseName = [](const auto &info) { return std::string(info.param.name); };

// Expected wherever a text cannot be used. In eight bits it is (168, 84, 247), one step of green
// below Aurora's #A855F7, so the tests can tell "unreadable text" from "Aurora chosen": green
// prints as 0.330 here and as 0.333 there.
const QColor kFallback = QColor::fromRgbF(0.66f, 0.33f, 0.97f);

// Three decimals hide floating-point noise yet separate neighbouring eight-bit values, which lie
// about 0.004 apart.
QString rgbText(const QColor &c)
{
    return u"(%1, %2, %3, a=%4)"_s.arg(c.redF(), 0, 'f', 3)
        .arg(c.greenF(), 0, 'f', 3)
        .arg(c.blueF(), 0, 'f', 3)
        .arg(c.alphaF(), 0, 'f', 3);
}

// Compares the printed forms, so a colour made from floats can equal one made from bytes, and a
// failure shows the channels. As a macro it reports the line of the calling test.
#define EXPECT_COLOR(actual, expected) EXPECT_EQ(rgbText(actual), rgbText(expected))

// --- Colour texts -------------------------------------------------------------------------

struct HexCase {
    const char *name;
    const char16_t *text;
    QColor expected;
};

// Surrounding white space and one number sign are dropped, and exactly six characters must remain:
// "##0EA5E9" keeps seven and falls back. Six characters are then read as far as they are
// hexadecimal. "12GABC" stops at G with 0x12 = 18, which lands in blue; "#ZZZZZZ" yields no digit
// and so 0, black. "0x1234" is read as the number 0x1234, giving red 0, green 0x12 and blue 0x34.
const HexCase kHexCases[] = {
    {"SixDigitsWithNumberSign", u"#0EA5E9", QColor(0x0E, 0xA5, 0xE9)},
    {"WithoutNumberSign", u"0EA5E9", QColor(0x0E, 0xA5, 0xE9)},
    {"LowerCase", u"#0ea5e9", QColor(0x0E, 0xA5, 0xE9)},
    {"SpacesAndTrailingNewLine", u"  #0EA5E9 \n", QColor(0x0E, 0xA5, 0xE9)},
    {"TwoNumberSignsLeaveSevenCharacters", u"##0EA5E9", kFallback},
    {"ThreeDigitShortForm", u"#ABC", kFallback},
    {"FiveDigits", u"#10B98", kFallback},
    {"EightDigitsWithAlpha", u"#A855F7CC", kFallback},
    {"EmptyText", u"", kFallback},
    {"OnlyANumberSign", u"#", kFallback},
    {"NoHexadecimalDigitReadsBlack", u"#ZZZZZZ", QColor(0, 0, 0)},
    {"ReadingStopsAtTheFirstNonDigit", u"12GABC", QColor(0, 0, 18)},
    {"ZeroXPrefixIsReadAsTheScannerDoes", u"0x1234", QColor(0x00, 0x12, 0x34)},
    {"White", u"#FFFFFF", QColor(255, 255, 255)},
};

class ColorFromHexTest : public ::testing::TestWithParam<HexCase> { };

TEST_P(ColorFromHexTest, ReadsTheTextAsTheThemeDoes)
{
    const QColor c = colorFromHex(QString::fromUtf16(GetParam().text));
    EXPECT_COLOR(c, GetParam().expected);
    // Holds for the fallback too, and the eight-digit text must not bring in transparency through
    // its last two digits.
    EXPECT_EQ(c.alphaF(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Texts, ColorFromHexTest, ::testing::ValuesIn(kHexCases), caseName);

TEST(HexStringTest, WritesSixUpperCaseDigitsRoundedHalfAwayFromZero)
{
    // The lower-case entry shows that the writer settles the case: what was read from "#0ea5e9"
    // comes back as "#0EA5E9".
    const struct {
        QColor colour;
        const char16_t *expected;
    } cases[] = {
        {colorFromHex(u"#EC4899"_s), u"#EC4899"},
        {colorFromHex(u"#0ea5e9"_s), u"#0EA5E9"},
        {QColor(0, 0, 0), u"#000000"},
        {QColor(255, 255, 255), u"#FFFFFF"},
        // 0.5 × 255 = 127.5 rounds up to 128; 0.2 × 255 = 51.
        {QColor::fromRgbF(0.5f, 0.2f, 1.0f), u"#8033FF"},
        // A colour given in another model is written in sRGB.
        {QColor::fromHsv(0, 255, 255), u"#FF0000"},
        // An unusable colour is written as the system purple.
        {QColor(), u"#AF52DE"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hexString(c.colour), QString::fromUtf16(c.expected))
            << rgbText(c.colour).toStdString();
}

// Compares the texts themselves, so it also requires the table to be spelled the way hexString()
// writes: number sign, six digits, upper case.
TEST(HexStringTest, EveryPaletteColourSurvivesARoundTrip)
{
    for (AccentTheme theme : AccentThemes::allCases()) {
        for (const QString &hex :
            {AccentThemes::primaryHex(theme), AccentThemes::secondaryHex(theme)})
            EXPECT_EQ(hexString(colorFromHex(hex)), hex);
    }
}

// --- Palettes -----------------------------------------------------------------------------

TEST(AccentThemeTest, TableHoldsTheElevenPalettesInOrder)
{
    // The raw texts are what the settings store. Changing one would make choices already stored
    // under it unknown, and an unknown id reads as Aurora. The custom entry repeats Aurora's two
    // colours.
    const struct {
        const char16_t *raw, *name, *primary, *secondary;
    } expected[] = {
        {u"aurora", u"Aurora", u"#A855F7", u"#6366F1"},
        {u"ocean", u"Ocean", u"#0EA5E9", u"#22D3EE"},
        {u"skyline", u"Skyline", u"#3B82F6", u"#8B5CF6"},
        {u"emerald", u"Emerald", u"#10B981", u"#84CC16"},
        {u"mint", u"Mint", u"#2DD4BF", u"#34D399"},
        {u"sunset", u"Sunset", u"#F97316", u"#FACC15"},
        {u"ember", u"Ember", u"#EF4444", u"#F97316"},
        {u"rose", u"Rose", u"#EC4899", u"#A855F7"},
        {u"indigo", u"Indigo", u"#6366F1", u"#0EA5E9"},
        {u"graphite", u"Graphite", u"#8E8E93", u"#64748B"},
        {u"custom", u"Custom", u"#A855F7", u"#6366F1"},
    };
    const auto &all = AccentThemes::allCases();
    // Fatal, because the loop below takes its bound from `all` and would index past the end of
    // `expected` if the table had grown.
    ASSERT_EQ(all.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const AccentTheme theme = all[i];
        EXPECT_EQ(AccentThemes::rawValue(theme), QString::fromUtf16(expected[i].raw));
        EXPECT_EQ(AccentThemes::displayName(theme), QString::fromUtf16(expected[i].name));
        EXPECT_EQ(AccentThemes::primaryHex(theme), QString::fromUtf16(expected[i].primary));
        EXPECT_EQ(AccentThemes::secondaryHex(theme), QString::fromUtf16(expected[i].secondary));
        EXPECT_EQ(AccentThemes::fromRawValue(AccentThemes::rawValue(theme)), theme);
    }
}

TEST(AccentThemeTest, OnlyExactRawValuesNameACase)
{
    // Neither case nor surrounding spaces are forgiven, unlike in the colour texts, where both
    // are.
    for (const QString &text : {u"Ocean"_s, u"OCEAN"_s, u" ocean"_s, u""_s, u"purple"_s})
        EXPECT_FALSE(AccentThemes::fromRawValue(text).has_value()) << text.toStdString();
    EXPECT_EQ(AppearanceModes::fromRawValue(u"dark"_s), AppearanceMode::dark);
    EXPECT_FALSE(AppearanceModes::fromRawValue(u"Dark"_s).has_value());
    EXPECT_EQ(BackgroundStyles::fromRawValue(u"tinted"_s), BackgroundStyle::tinted);
    EXPECT_FALSE(BackgroundStyles::fromRawValue(u"glass"_s).has_value());
    EXPECT_EQ(AppearanceModes::allCases().size(), 3);
    EXPECT_EQ(BackgroundStyles::allCases().size(), 3);
}

// --- The manager --------------------------------------------------------------------------

using ThemeManagerTest = TempEnvTest;

// The six stored settings in declaration order.
QStringList settingsOf(const ThemeManager &t)
{
    // The flag is turned into text so that all six settings compare as one list and a mismatch
    // prints them together.
    return {t.themeID(), t.customPrimaryHex(), t.customSecondaryHex(), t.appearanceID(),
        t.backgroundID(), t.tintedSidebarIcons() ? u"true"_s : u"false"_s};
}

TEST_F(ThemeManagerTest, StartsWithTheDefaultsWhenNothingIsStored)
{
    ThemeManager theme;
    EXPECT_EQ(settingsOf(theme),
        (QStringList {
            u"aurora"_s, u"#A855F7"_s, u"#6366F1"_s, u"system"_s, u"aurora"_s, u"true"_s}));
    EXPECT_EQ(hexString(theme.accent()), u"#A855F7"_s);
    EXPECT_EQ(hexString(theme.accentSecondary()), u"#6366F1"_s);
    // The default appearance, "system", expresses no preference of its own.
    EXPECT_FALSE(theme.preferredColorScheme().has_value());
    // Creating the manager writes nothing.
    EXPECT_TRUE(UserDefaults::standard().keys().isEmpty());
}

struct AccentCase {
    const char *name;
    const char16_t *themeID;
    const char16_t *customPrimary;
    const char16_t *customSecondary;
    QColor accent;
    QColor secondary;
};

// The custom colours are filled in even where they must be ignored: NamedPalette carries the green
// #10B981 and still expects Ocean's blue, so taking the wrong source shows. The two custom colours
// fall back separately, as in the five-digit case, where the primary becomes kFallback and the
// secondary stays green. An unknown id leads to Aurora's colours and not to kFallback.
const AccentCase kAccentCases[] = {
    {"NamedPalette", u"ocean", u"#10B981", u"#10B981", QColor(0x0E, 0xA5, 0xE9),
        QColor(0x22, 0xD3, 0xEE)},
    {"CustomUsesTheCustomColours", u"custom", u"#10B981", u"#EF4444", QColor(0x10, 0xB9, 0x81),
        QColor(0xEF, 0x44, 0x44)},
    {"CustomWithFiveDigitsFallsBack", u"custom", u"#10B98", u"#10B981", kFallback,
        QColor(0x10, 0xB9, 0x81)},
    {"CustomWithEightDigitsFallsBack", u"custom", u"#10B981FF", u"#EF4444", kFallback,
        QColor(0xEF, 0x44, 0x44)},
    {"UnknownIdGivesAurora", u"neon", u"#10B981", u"#10B981", QColor(0xA8, 0x55, 0xF7),
        QColor(0x63, 0x66, 0xF1)},
    {"DisplayNameIsNotARawValue", u"Ocean", u"#10B981", u"#10B981", QColor(0xA8, 0x55, 0xF7),
        QColor(0x63, 0x66, 0xF1)},
    {"UpperCaseCustomIsNotCustom", u"CUSTOM", u"#10B981", u"#10B981", QColor(0xA8, 0x55, 0xF7),
        QColor(0x63, 0x66, 0xF1)},
    {"Graphite", u"graphite", u"#10B981", u"#10B981", QColor(0x8E, 0x8E, 0x93),
        QColor(0x64, 0x74, 0x8B)},
};

class ThemeAccentTest : public TempEnvTest, public ::testing::WithParamInterface<AccentCase> { };

TEST_P(ThemeAccentTest, AccentFollowsTheStoredTexts)
{
    const AccentCase &c = GetParam();
    // Once from stored settings at creation, once by assignment.
    auto &defaults = UserDefaults::standard();
    // Written before the manager exists, since it takes up the stored settings when it is created.
    defaults.setValue(SettingsKeys::themeAccent, QString::fromUtf16(c.themeID));
    defaults.setValue(SettingsKeys::themeCustomPrimary, QString::fromUtf16(c.customPrimary));
    defaults.setValue(SettingsKeys::themeCustomSecondary, QString::fromUtf16(c.customSecondary));
    ThemeManager stored;
    EXPECT_COLOR(stored.accent(), c.accent);
    EXPECT_COLOR(stored.accentSecondary(), c.secondary);

    // Cleared so that the second manager starts from the defaults and its colours can only come
    // from the setters below.
    defaults.remove(SettingsKeys::themeAccent.name);
    defaults.remove(SettingsKeys::themeCustomPrimary.name);
    defaults.remove(SettingsKeys::themeCustomSecondary.name);
    ThemeManager assigned;
    assigned.setCustomPrimaryHex(QString::fromUtf16(c.customPrimary));
    assigned.setCustomSecondaryHex(QString::fromUtf16(c.customSecondary));
    // Set last, so choosing "custom" has to pick up colours that were assigned while another
    // palette was in force.
    assigned.setThemeID(QString::fromUtf16(c.themeID));
    EXPECT_COLOR(assigned.accent(), c.accent);
    EXPECT_COLOR(assigned.accentSecondary(), c.secondary);
}

INSTANTIATE_TEST_SUITE_P(Settings, ThemeAccentTest, ::testing::ValuesIn(kAccentCases), caseName);

TEST_F(ThemeManagerTest, AppearanceDecidesOnlyForExactLightOrDark)
{
    std::optional<ColorScheme> desktop;
    // The manager asks this function for the desktop's scheme. It captures `desktop` by reference,
    // so the assignments further down are seen by the same manager without creating it again.
    ThemeManager theme([&] { return desktop; }, nullptr);
    const struct {
        const char16_t *appearance;
        std::optional<ColorScheme> preferred;
    } cases[] = {
        {u"light", ColorScheme::light},
        {u"dark", ColorScheme::dark},
        {u"system", std::nullopt},
        {u"Dark", std::nullopt},
        {u"LIGHT", std::nullopt},
        {u"auto", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto &c : cases) {
        theme.setAppearanceID(QString::fromUtf16(c.appearance));
        EXPECT_EQ(theme.preferredColorScheme(), c.preferred) << theme.appearanceID().toStdString();
    }

    // Without a preference the desktop decides, and light stands when the desktop says nothing.
    theme.setAppearanceID(u"system"_s);
    desktop = ColorScheme::dark;
    EXPECT_EQ(theme.effectiveColorScheme(), ColorScheme::dark);
    desktop.reset();
    EXPECT_EQ(theme.effectiveColorScheme(), ColorScheme::light);
    // An explicit choice wins even when the desktop says the opposite.
    theme.setAppearanceID(u"light"_s);
    desktop = ColorScheme::dark;
    EXPECT_EQ(theme.effectiveColorScheme(), ColorScheme::light);
}

TEST_F(ThemeManagerTest, EveryAssignmentIsStoredAndReadByTheNextStart)
{
    {
        // The inner scope ends this manager before anything is checked, as quitting the program
        // would.
        ThemeManager theme;
        theme.setThemeID(u"ember"_s);
        theme.setCustomPrimaryHex(u"#112233"_s);
        theme.setCustomSecondaryHex(u"#445566"_s);
        theme.setAppearanceID(u"dark"_s);
        theme.setBackgroundID(u"tinted"_s);
        theme.setTintedSidebarIcons(false);
    }
    const auto &defaults = UserDefaults::standard();
    // The keys are spelled out instead of taken from SettingsKeys, so renaming one there fails
    // here: under a new key, settings already on disk would no longer be found.
    EXPECT_EQ(defaults.value(u"themeAccent"_s), QJsonValue(u"ember"_s));
    EXPECT_EQ(defaults.value(u"themeCustomPrimary"_s), QJsonValue(u"#112233"_s));
    EXPECT_EQ(defaults.value(u"themeCustomSecondary"_s), QJsonValue(u"#445566"_s));
    EXPECT_EQ(defaults.value(u"themeAppearance"_s), QJsonValue(u"dark"_s));
    EXPECT_EQ(defaults.value(u"themeBackground"_s), QJsonValue(u"tinted"_s));
    EXPECT_EQ(defaults.value(u"themeTintedSidebar"_s), QJsonValue(false));

    // The file on disk carries them to the next start.
    UserDefaults reread(defaults.filePath());
    // This store object was built from the file's path alone, so the value has come from disk and
    // not from the memory of the standard store.
    EXPECT_EQ(reread.value(u"themeTintedSidebar"_s), QJsonValue(false));
    ThemeManager next;
    EXPECT_EQ(settingsOf(next),
        (QStringList {u"ember"_s, u"#112233"_s, u"#445566"_s, u"dark"_s, u"tinted"_s, u"false"_s}));
}

TEST_F(ThemeManagerTest, SidebarTintThatIsNotABooleanCountsAsTrue)
{
    // Nothing is converted: the string "false" and the number 0 are not JSON booleans, so both
    // give the default, true.
    UserDefaults::standard().setValue(u"themeTintedSidebar"_s, u"false"_s);
    EXPECT_TRUE(ThemeManager().tintedSidebarIcons());
    UserDefaults::standard().setValue(u"themeTintedSidebar"_s, 0);
    EXPECT_TRUE(ThemeManager().tintedSidebarIcons());
}

TEST_F(ThemeManagerTest, RemovedKeysLeaveLiveValuesAndAnUnchangedAssignmentWritesAgain)
{
    ThemeManager theme;
    theme.setThemeID(u"rose"_s);
    theme.setBackgroundID(u"standard"_s);
    // Restore-defaults removes every key beginning with "theme".
    UserDefaults::standard().removeWithPrefixes({u"theme"_s});
    // The live manager keeps its own copy of the settings and does not follow removals in the
    // store.
    EXPECT_EQ(theme.themeID(), u"rose"_s);
    EXPECT_EQ(hexString(theme.accent()), u"#EC4899"_s);

    // The manager already holds "rose", yet the assignment must write it again because the key is
    // gone. A setter that returned early on an equal value would lose the user's choice at the
    // next start.
    theme.setThemeID(u"rose"_s);
    EXPECT_EQ(UserDefaults::standard().value(u"themeAccent"_s), QJsonValue(u"rose"_s));
    // Assigning one setting does not write the others back.
    EXPECT_FALSE(UserDefaults::standard().contains(u"themeBackground"_s));
}

TEST_F(ThemeManagerTest, ChangesAreAnnouncedOnlyWhenTheyChangeSomething)
{
    // With a silent desktop the scheme starts out light, so choosing dark below is a real change.
    ThemeManager theme([] { return std::nullopt; }, nullptr);
    QSignalSpy accent(&theme, &ThemeManager::accentChanged);
    QSignalSpy palette(&theme, &ThemeManager::paletteChanged);
    QSignalSpy background(&theme, &ThemeManager::backgroundIDChanged);

    theme.setThemeID(u"aurora"_s); // unchanged
    theme.setCustomPrimaryHex(u"#000000"_s); // custom colours do not show while a palette is chosen
    EXPECT_EQ(accent.count(), 0);
    // Changes the accent from Aurora's purple to the black assigned one line earlier, which until
    // now had no visible effect.
    theme.setThemeID(u"custom"_s);
    EXPECT_EQ(accent.count(), 1);
    theme.setCustomSecondaryHex(u"#FFFFFF"_s);
    EXPECT_EQ(accent.count(), 2);
    theme.setAppearanceID(u"dark"_s);
    // The three are the switch to custom, the new secondary colour and the switch to dark. The
    // background is not part of the palette, so the count stays at 3 after it changes.
    EXPECT_EQ(palette.count(), 3);
    theme.setBackgroundID(u"tinted"_s);
    EXPECT_EQ(background.count(), 1);
    EXPECT_EQ(palette.count(), 3);
}

// --- Application palettes -------------------------------------------------------------------

double contrastRatio(const QColor &a, const QColor &b)
{
    // Luminance is defined on linear light, so each sRGB channel is converted before it is
    // weighted; green counts most, at 0.7152.
    auto lum = [](const QColor &c) {
        auto ch = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ThemePaletteTest, EveryAccentGivesReadableSelectionsAndLinksInBothSchemes)
{
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (AccentTheme theme : AccentThemes::allCases()) {
            const QColor accent = colorFromHex(AccentThemes::primaryHex(theme));
            // The highlight must be the accent itself, whatever its brightness, so the text on it
            // is what has to adapt. Links are not required to equal the accent, only to reach 3:1
            // against the base colour.
            const QPalette p = themePalette(scheme, accent);
            // Names the accent and scheme in a failure, which the loops would otherwise leave
            // unclear.
            const std::string what = AccentThemes::rawValue(theme).toStdString()
                + (scheme == ColorScheme::dark ? " dark" : " light");
            EXPECT_EQ(p.color(QPalette::Active, QPalette::Highlight), accent) << what;
            EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Highlight), accent) << what;
            EXPECT_GE(contrastRatio(p.color(QPalette::HighlightedText), accent), 3.0) << what;
            EXPECT_GE(contrastRatio(p.color(QPalette::Link), p.color(QPalette::Base)), 3.0) << what;
            EXPECT_GE(contrastRatio(p.color(QPalette::Text), p.color(QPalette::Base)), 7.0) << what;
            EXPECT_GE(contrastRatio(p.color(QPalette::WindowText), p.color(QPalette::Window)), 7.0)
                << what;
        }
    }
    const QPalette light = themePalette(ColorScheme::light, Qt::blue);
    const QPalette dark = themePalette(ColorScheme::dark, Qt::blue);
    // Contrast ignores which colour is the lighter one, so two palettes returned for the wrong
    // schemes would pass the loop above. These bounds catch that.
    EXPECT_GT(light.color(QPalette::Window).lightnessF(), 0.8f);
    EXPECT_LT(dark.color(QPalette::Window).lightnessF(), 0.2f);
    // Disabled text is told apart from enabled text.
    EXPECT_NE(light.color(QPalette::Disabled, QPalette::Text),
        light.color(QPalette::Active, QPalette::Text));
}

TEST_F(ThemeManagerTest, AppliedPaletteFollowsAccentAndAppearance)
{
    // The application palette outlives the test, so it is saved here and put back by the last
    // line. Every check between uses EXPECT; a failing ASSERT would return early and leave later
    // tests with this palette.
    const QPalette before = QGuiApplication::palette();
    ThemeManager theme([] { return std::optional(ColorScheme::dark); }, nullptr);
    // Needed once. The setters below then renew the application palette by themselves.
    theme.applyToApplication();
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Highlight), colorFromHex(u"#A855F7"_s));
    EXPECT_LT(QGuiApplication::palette().color(QPalette::Window).lightnessF(),
        0.2f); // system → desktop dark

    // Created before the accent changes, to show that a widget which already exists takes over the
    // new palette and not just one made afterwards.
    QWidget widget;
    theme.setThemeID(u"emerald"_s);
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Highlight), colorFromHex(u"#10B981"_s));
    // The application palette is checked without this step, but the widget is read only after
    // pending events have been handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.palette().color(QPalette::Highlight), colorFromHex(u"#10B981"_s))
        << "widgets follow";
    theme.setAppearanceID(u"light"_s);
    EXPECT_GT(QGuiApplication::palette().color(QPalette::Window).lightnessF(), 0.8f);
    QGuiApplication::setPalette(before);
}

// --- The desktop's preference ---------------------------------------------------------------

struct DesktopCase {
    const char *name;
    const char *gtkTheme; // GTK_THEME, or null for unset
    const char *file; // path below the configuration folder, or null
    // Written to `file` as it stands, and ignored when `file` is null.
    const char *contents;
    std::optional<ColorScheme> expected;
};

// Each case sets up at most one source, so the table does not settle which one wins when two
// disagree. A theme named without a dark marker counts as light and not as silence: "Adwaita"
// gives light, while "Adwaita:dark" and "Adwaita-dark" give dark. For KDE either the scheme's name
// or the window colour can decide, with 32,35,38 read as dark and 239,240,241 as light.
const DesktopCase kDesktopCases[] = {
    {"NothingSays", nullptr, nullptr, nullptr, std::nullopt},
    {"GtkThemeDarkVariant", "Adwaita:dark", nullptr, nullptr, ColorScheme::dark},
    {"GtkThemeLightTheme", "Adwaita", nullptr, nullptr, ColorScheme::light},
    {"Gtk3PrefersDark", nullptr, "gtk-3.0/settings.ini",
        "[Settings]\ngtk-application-prefer-dark-theme=1\n", ColorScheme::dark},
    {"Gtk4PrefersDarkByWord", nullptr, "gtk-4.0/settings.ini",
        "[Settings]\ngtk-application-prefer-dark-theme=true\n", ColorScheme::dark},
    {"GtkDarkThemeName", nullptr, "gtk-3.0/settings.ini",
        "[Settings]\ngtk-theme-name=Adwaita-dark\n", ColorScheme::dark},
    {"GtkLightThemeName", nullptr, "gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Adwaita\n",
        ColorScheme::light},
    {"KdeSchemeName", nullptr, "kdeglobals", "[General]\nColorScheme=BreezeDark\n",
        ColorScheme::dark},
    {"KdeWindowColour", nullptr, "kdeglobals", "[Colors:Window]\nBackgroundNormal=32,35,38\n",
        ColorScheme::dark},
    {"KdeLightWindowColour", nullptr, "kdeglobals",
        "[Colors:Window]\nBackgroundNormal=239,240,241\n", ColorScheme::light},
};

class DesktopColorSchemeTest : public TempEnvTest,
                               public ::testing::WithParamInterface<DesktopCase> { };

TEST_P(DesktopColorSchemeTest, ReadsTheDesktopSettings)
{
    const DesktopCase &c = GetParam();
    // The variable is removed when a case does not use it, because one inherited from the
    // developer's own session could decide the result.
    if (c.gtkTheme)
        tempEnv.env().set("GTK_THEME", c.gtkTheme);
    else
        tempEnv.env().unset("GTK_THEME");
    if (c.file) {
        const QString path = tempEnv.configHome() + u'/' + QString::fromUtf8(c.file);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Local to this block on purpose: QFile buffers what is written, and its destructor closes
        // the file, so the contents are on disk before the settings are read below.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.contents);
    }
    EXPECT_EQ(DesktopColorScheme::fromConfigFiles(tempEnv.configHome()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DesktopColorSchemeTest, ::testing::ValuesIn(kDesktopCases), caseName);

} // namespace
