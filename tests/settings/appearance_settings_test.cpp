/*
 * Checks that the appearance pane, the ThemeManager and the stored defaults stay in step. A test
 * first writes the defaults it needs, then calls open(), then clicks swatches, segments or colour
 * wells and reads the result from the theme and from the stored text. Stored texts the app does
 * not know are shown as a default but left as they are until the user picks something.
 */
#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "theme/ThemeManager.h"
#include "views/settings/AppearanceSettingsView.h"

#include <QCheckBox>
#include <QComboBox>

namespace {

class AppearanceSettingsTest : public testsupport::TempEnvTest {
protected:
    // Not part of the set-up, so that a test can store its values before the theme and the pane
    // read them.
    void open()
    {
        theme
            = std::make_unique<ThemeManager>([] { return std::optional<ColorScheme>(); }, nullptr);
        pane = std::make_unique<AppearanceSettingsView>(theme.get());
        pane->resize(860, 700);
        // The pane is shown because the tests ask isVisible(), which is false for children of a
        // hidden window.
        pane->show();
    }
    QWidget *customColors() const { return pane->primaryWell()->parentWidget(); }
    QString stored(const SettingKey &key) const
    {
        // Gives the raw text and not the parsed setting, so an unknown value such as "plaid" can
        // be seen to survive.
        return UserDefaults::standard().value(key.name).toString();
    }

    // Declared before the pane, which holds a plain pointer to it, so the pane is destroyed first.
    std::unique_ptr<ThemeManager> theme;
    std::unique_ptr<AppearanceSettingsView> pane;
};

TEST_F(AppearanceSettingsTest, AnUnknownAccentShowsAuroraChosenAndNoColourPickers)
{
    UserDefaults::standard().setValue(SettingsKeys::themeAccent, u"plaid"_s);
    open();
    EXPECT_TRUE(pane->swatch(AccentTheme::aurora)->isSelectedTheme());
    EXPECT_FALSE(pane->swatch(AccentTheme::custom)->isSelectedTheme());
    EXPECT_FALSE(customColors()->isVisible());
    EXPECT_EQ(stored(SettingsKeys::themeAccent), u"plaid"_s);
}

TEST_F(AppearanceSettingsTest, CustomColoursAreStoredOnlyWhenPickedAndSurviveOtherPalettes)
{
    // Lower case on purpose: a picked colour is stored in upper case, so a needless rewrite would
    // show as "#A855F7".
    UserDefaults::standard().setValue(SettingsKeys::themeCustomPrimary, u"#a855f7"_s);
    open();
    pane->swatch(AccentTheme::custom)->click();
    EXPECT_EQ(theme->themeID(), u"custom"_s);
    ASSERT_TRUE(customColors()->isVisible());
    // Showing the stored colour is no pick: the stored text stays as it was written.
    EXPECT_EQ(stored(SettingsKeys::themeCustomPrimary), u"#a855f7"_s);
    EXPECT_EQ(pane->primaryWell()->color(), QColor(0xA8, 0x55, 0xF7));

    // The alpha of 80 must be lost on the way: neither the stored text nor the accent carries it.
    pane->primaryWell()->pick(QColor(0x12, 0xab, 0x34, 80));
    EXPECT_EQ(stored(SettingsKeys::themeCustomPrimary), u"#12AB34"_s) << "no opacity is stored";
    EXPECT_EQ(theme->accent(), QColor(0x12, 0xAB, 0x34));
    pane->secondaryWell()->pick(QColor(0, 0, 255));
    EXPECT_EQ(stored(SettingsKeys::themeCustomSecondary), u"#0000FF"_s);

    pane->swatch(AccentTheme::ember)->click();
    EXPECT_EQ(stored(SettingsKeys::themeAccent), u"ember"_s);
    EXPECT_FALSE(customColors()->isVisible());
    EXPECT_TRUE(pane->swatch(AccentTheme::ember)->isSelectedTheme());
    pane->swatch(AccentTheme::custom)->click();
    // Choosing ember changed the accent alone, so both custom colours are back without being
    // picked again.
    EXPECT_EQ(theme->accent(), QColor(0x12, 0xAB, 0x34));
    EXPECT_EQ(stored(SettingsKeys::themeCustomSecondary), u"#0000FF"_s);
}

TEST_F(AppearanceSettingsTest, SegmentsShowUnknownTextsAsTheDefaultAndWriteTheChosenOne)
{
    UserDefaults::standard().setValue(SettingsKeys::themeAppearance, u"dusk"_s);
    UserDefaults::standard().setValue(SettingsKeys::themeBackground, u"velvet"_s);
    open();
    // "dusk" and "velvet" match no segment, so the defaults, system and aurora, are checked
    // instead.
    EXPECT_TRUE(pane->modeButton(AppearanceMode::system)->isChecked());
    EXPECT_TRUE(pane->backgroundButton(BackgroundStyle::aurora)->isChecked());
    EXPECT_EQ(stored(SettingsKeys::themeAppearance), u"dusk"_s);

    pane->modeButton(AppearanceMode::dark)->click();
    EXPECT_EQ(stored(SettingsKeys::themeAppearance), u"dark"_s);
    EXPECT_EQ(theme->effectiveColorScheme(), ColorScheme::dark);
    pane->backgroundButton(BackgroundStyle::standard)->click();
    EXPECT_EQ(stored(SettingsKeys::themeBackground), u"standard"_s);

    auto *tint = pane->findChild<QCheckBox *>(u"tintSidebar"_s);
    EXPECT_TRUE(tint->isChecked());
    tint->click();
    EXPECT_FALSE(theme->tintedSidebarIcons());
    EXPECT_FALSE(UserDefaults::standard().boolValue(SettingsKeys::themeTintedSidebar));

    auto *icon = pane->findChild<QComboBox *>(u"appIconVariant"_s);
    EXPECT_EQ(icon->currentText(), u"Rizaro Ziza"_s);
    // The picker shows names but stores a short text of its own, here "mono" for the fourth entry.
    Q_EMIT icon->activated(3);
    EXPECT_EQ(stored(SettingsKeys::appIconVariant), u"mono"_s);
}

} // namespace
