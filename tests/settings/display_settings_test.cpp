/*
 * Checks that the display pane shows stored values without correcting them and writes only when a
 * control is used. Each test fills the store, or leaves it empty, before building the pane, then
 * finds the controls by object name and reads both the widget and the store.
 */
#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "views/settings/DisplaySettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

namespace {

using DisplaySettingsTest = testsupport::TempEnvTest;

// Object names of the switches that are expected to be on when nothing is stored.
const QStringList kToggles = {u"markdownEnabled"_s, u"collapseLongMessages"_s, u"showInfoBar"_s,
    u"showTotalUsage"_s, u"showCostPerConversation"_s};

TEST_F(DisplaySettingsTest, ShowsTheDefaultsWithNothingStored)
{
    DisplaySettings pane;
    EXPECT_EQ(pane.findChild<QComboBox *>(u"messageDisplayMode"_s)->currentText(), u"Bubbles"_s);
    EXPECT_EQ(pane.findChild<QLabel *>(u"messageFontSizeValue"_s)->text(), u"13 pt"_s);
    for (const QString &name : kToggles)
        EXPECT_TRUE(pane.findChild<QCheckBox *>(name)->isChecked()) << name.toStdString();
    EXPECT_TRUE(UserDefaults::standard().keys().isEmpty()) << "showing stores nothing";
}

TEST_F(DisplaySettingsTest, ValuesStoredByOtherMeansStayUntilTheUserActs)
{
    UserDefaults &defaults = UserDefaults::standard();
    // None of the three fits its control: 25.7 is shown cut down to 25, "cozy" matches no entry
    // and gives index -1, and "yes" is no boolean.
    defaults.setValue(SettingsKeys::messageFontSize, 25.7);
    defaults.setValue(SettingsKeys::messageDisplayMode, u"cozy"_s);
    defaults.setValue(SettingsKeys::showInfoBar, u"yes"_s);
    DisplaySettings pane;
    auto *slider = pane.findChild<QSlider *>(u"messageFontSize"_s);
    auto *size = pane.findChild<QLabel *>(u"messageFontSizeValue"_s);
    auto *mode = pane.findChild<QComboBox *>(u"messageDisplayMode"_s);
    EXPECT_EQ(size->text(), u"25 pt"_s);
    EXPECT_EQ(mode->currentIndex(), -1);
    EXPECT_EQ(defaults.value(u"messageFontSize"_s).toDouble(), 25.7);
    EXPECT_EQ(defaults.value(u"messageDisplayMode"_s), QJsonValue(u"cozy"_s));
    EXPECT_EQ(defaults.value(u"showInfoBar"_s), QJsonValue(u"yes"_s));

    // triggerAction() moves the slider the way a key press does. The minimum is 11 and a single
    // step adds 1, which gives 12.
    slider->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(defaults.value(u"messageFontSize"_s).toDouble(), 11.0);
    EXPECT_EQ(size->text(), u"11 pt"_s);
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(defaults.value(u"messageFontSize"_s).toDouble(), 12.0);
    EXPECT_EQ(size->text(), u"12 pt"_s);
    // Qt emits activated() for a choice made by the user and not for setCurrentIndex(), so the
    // test emits it to stand for that choice.
    Q_EMIT mode->activated(1);
    EXPECT_EQ(defaults.value(u"messageDisplayMode"_s), QJsonValue(u"compact"_s));
    // A click flips the box, so a stored false means that "yes" had been displayed as checked, the
    // default.
    pane.findChild<QCheckBox *>(u"showInfoBar"_s)->click();
    EXPECT_EQ(defaults.value(u"showInfoBar"_s), QJsonValue(false));
}

} // namespace
