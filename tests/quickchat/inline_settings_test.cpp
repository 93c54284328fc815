// The Inline pane: what each control stores, when the hot key is taken again, the live caption,
// and what it shows of stored values it does not offer.

#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "views/settings/GeneralSettings.h"
#include "views/settings/InlineSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

class InlineSettingsTest : public testsupport::TempEnvTest {
protected:
    template <typename T> T *find(const QString &name)
    {
        T *found = pane.findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    void choose(const SettingKey &key, const QString &label)
    {
        auto *box = find<QComboBox>(key.name);
        const int index = box->findText(label);
        ASSERT_GE(index, 0) << label.toStdString();
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    int registrations = 0;
    InlineSettings pane {true, [this] { ++registrations; }};
};

TEST_F(InlineSettingsTest, OnlyARealChangeOfTheHotKeyTakesItAgain)
{
    choose(SettingsKeys::inlineHotkeyKeyCode, u"A"_s);
    EXPECT_EQ(defaults().value(SettingsKeys::inlineHotkeyKeyCode.name), QJsonValue(0));
    EXPECT_EQ(registrations, 1);
    choose(SettingsKeys::inlineHotkeyKeyCode, u"A"_s);
    EXPECT_EQ(registrations, 1) << "the key already chosen";
    choose(SettingsKeys::inlineHotkeyModifiers, u"Alt"_s);
    EXPECT_EQ(registrations, 1) << "the default modifier";
    choose(SettingsKeys::inlineHotkeyModifiers, u"Ctrl+Alt"_s);
    EXPECT_EQ(defaults().value(SettingsKeys::inlineHotkeyModifiers.name), QJsonValue(6144));
    EXPECT_EQ(registrations, 2);

    find<QCheckBox>(SettingsKeys::inlineHotkeyEnabled.name)->click();
    EXPECT_EQ(defaults().value(SettingsKeys::inlineHotkeyEnabled.name), QJsonValue(false));
    find<QCheckBox>(SettingsKeys::inlineHotkeyEnabled.name)->click();
    EXPECT_EQ(registrations, 4);

    QTest::keyClicks(find<QLineEdit>(SettingsKeys::inlineExcludedApps.name), u"keepass"_s);
    QTest::keyClicks(find<QLineEdit>(SettingsKeys::inlineGPTTrigger.name), u"x"_s);
    EXPECT_EQ(defaults().stringValue(SettingsKeys::inlineExcludedApps), u"keepass"_s);
    EXPECT_EQ(defaults().stringValue(SettingsKeys::inlineGPTTrigger), u"/gptx"_s);
    EXPECT_EQ(registrations, 4) << "excluded apps and triggers need no new hot key";
}

TEST_F(InlineSettingsTest, TheCaptionFollowsThePromptTriggerAsTyped)
{
    auto *caption = find<QLabel>(u"inlineTriggerCaption"_s);
    EXPECT_EQ(caption->text(),
        u"Type a trigger as the first word in the quick panel to switch mode (e.g. \u201C/p code review \u2026\u201D)."_s);
    auto *field = find<QLineEdit>(SettingsKeys::inlinePromptTrigger.name);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(defaults().value(SettingsKeys::inlinePromptTrigger.name), QJsonValue(u""_s));
    EXPECT_TRUE(caption->text().contains(u"(e.g. \u201C code review"_s));
}

TEST_F(InlineSettingsTest, StoredValuesShowAndRestoreDefaultsBringsBackTheDefaults)
{
    defaults().setValue(SettingsKeys::inlineHotkeyKeyCode, 3); // F: not offered
    defaults().setValue(SettingsKeys::inlineHotkeyModifiers, 4096);
    defaults().setValue(SettingsKeys::submitWithCommandEnter, true);
    EXPECT_EQ(find<QComboBox>(SettingsKeys::inlineHotkeyKeyCode.name)->currentIndex(), -1);
    EXPECT_EQ(find<QComboBox>(SettingsKeys::inlineHotkeyModifiers.name)->currentText(), u"Ctrl"_s);
    EXPECT_EQ(find<QComboBox>(SettingsKeys::submitWithCommandEnter.name)->currentText(),
        u"Ctrl+Return"_s);

    GeneralSettings::restoreDefaults();
    EXPECT_TRUE(find<QCheckBox>(SettingsKeys::inlineHotkeyEnabled.name)->isChecked());
    EXPECT_EQ(find<QComboBox>(SettingsKeys::inlineHotkeyModifiers.name)->currentText(), u"Alt"_s);
    EXPECT_EQ(find<QComboBox>(SettingsKeys::inlineHotkeyKeyCode.name)->currentText(), u"Space"_s);
    EXPECT_EQ(find<QLineEdit>(SettingsKeys::inlineSettingTrigger.name)->text(), u"/set"_s);
    EXPECT_EQ(find<QComboBox>(SettingsKeys::submitWithCommandEnter.name)->currentText(),
        u"Return \u23CE"_s);
    EXPECT_EQ(registrations, 0) << "showing values calls no change handler";
}

TEST(InlineSettingsNoX11, ThePaneSaysWhenTheSessionHasNoHotKey)
{
    testsupport::TempEnvironment env;
    InlineSettings withX11(true, {});
    InlineSettings without(false, {});
    EXPECT_EQ(withX11.findChild<QLabel *>(u"inlineNoX11"_s), nullptr);
    EXPECT_NE(without.findChild<QLabel *>(u"inlineNoX11"_s), nullptr);
}

} // namespace
