// The Inline pane: what each control stores, when the hot key is taken again, the live caption,
// and what it shows of stored values it does not offer.

#include "FakeDesktopSession.h"
#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "views/quickchat/QuickChatController.h"
#include "views/settings/GeneralSettings.h"
#include "views/settings/InlineSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace {

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// Runs the pane against a real controller over the fake session. The spy counts hotKeyChanged,
// which the controller sends once per registration, so its size tells how often a change in the
// pane took the hot key again.
class InlineSettingsTest : public testsupport::TempEnvTest {
protected:
    // The pane's controls carry the name of the setting they edit as their object name, so a
    // setting's key is enough to find its control.
    template <typename T> T *find(const QString &name)
    {
        T *found = pane.findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Acts as a user picking an entry. setCurrentIndex() alone does not send activated(), which Qt
    // keeps for choices made by the user, so it is emitted by hand.
    void choose(const SettingKey &key, const QString &label)
    {
        auto *box = find<QComboBox>(key.name);
        const int index = box->findText(label);
        ASSERT_GE(index, 0) << label.toStdString();
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    // Handed to the controller on the next line, which owns it from then on. The order of these
    // members matters: the spy is attached before the pane is built, and the pane is destroyed
    // before the controller it points to.
    FakeDesktopSession *session = new FakeDesktopSession;
    QuickChatController controller {std::unique_ptr<DesktopSession>(session)};
    QSignalSpy registered {&controller, &QuickChatController::hotKeyChanged};
    InlineSettings pane {&controller};
};

TEST_F(InlineSettingsTest, OnlyARealChangeOfTheHotKeyTakesItAgain)
{
    choose(SettingsKeys::inlineHotkeyKeyCode, u"A"_s);
    EXPECT_EQ(defaults().value(SettingsKeys::inlineHotkeyKeyCode.name), QJsonValue(0));
    EXPECT_EQ(registered.size(), 1);
    choose(SettingsKeys::inlineHotkeyKeyCode, u"A"_s);
    EXPECT_EQ(registered.size(), 1) << "the key already chosen";
    // Nothing is stored for the modifiers yet, which already means Ctrl+Alt, so this choice
    // changes nothing and the count stays at 1.
    choose(SettingsKeys::inlineHotkeyModifiers, u"Ctrl+Alt"_s);
    EXPECT_EQ(registered.size(), 1) << "the default modifier";
    choose(SettingsKeys::inlineHotkeyModifiers, u"Alt"_s);
    EXPECT_EQ(defaults().value(SettingsKeys::inlineHotkeyModifiers.name), QJsonValue(2048));
    EXPECT_EQ(registered.size(), 2);

    find<QCheckBox>(SettingsKeys::inlineHotkeyEnabled.name)->click();
    EXPECT_EQ(defaults().value(SettingsKeys::inlineHotkeyEnabled.name), QJsonValue(false));
    find<QCheckBox>(SettingsKeys::inlineHotkeyEnabled.name)->click();
    // Switching off and switching on again each register once: 2 + 2 = 4.
    EXPECT_EQ(registered.size(), 4);

    QTest::keyClicks(find<QLineEdit>(SettingsKeys::inlineExcludedApps.name), u"keepass"_s);
    // The field already shows the default "/gpt", so the typed letter is added to it and "/gptx"
    // is stored.
    QTest::keyClicks(find<QLineEdit>(SettingsKeys::inlineGPTTrigger.name), u"x"_s);
    EXPECT_EQ(defaults().stringValue(SettingsKeys::inlineExcludedApps), u"keepass"_s);
    EXPECT_EQ(defaults().stringValue(SettingsKeys::inlineGPTTrigger), u"/gptx"_s);
    EXPECT_EQ(registered.size(), 4) << "excluded apps and triggers need no new hot key";
}

TEST_F(InlineSettingsTest, TheCaptionFollowsThePromptTriggerAsTyped)
{
    auto *caption = find<QLabel>(u"inlineTriggerCaption"_s);
    EXPECT_EQ(caption->text(),
        u"Type a trigger as the first word in the quick panel to switch mode (e.g. \u201C/p code review \u2026\u201D)."_s);
    auto *field = find<QLineEdit>(SettingsKeys::inlinePromptTrigger.name);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    // The emptied field is stored as an empty text, not removed. Removing it would bring back the
    // default "/p", and the trigger could not be turned off.
    EXPECT_EQ(defaults().value(SettingsKeys::inlinePromptTrigger.name), QJsonValue(u""_s));
    EXPECT_TRUE(caption->text().contains(u"(e.g. \u201C code review"_s));
}

TEST_F(InlineSettingsTest, StoredValuesShowAndRestoreDefaultsBringsBackTheDefaults)
{
    // The values are written past the controls, after the pane was built, so it has to follow the
    // defaults by itself.
    defaults().setValue(SettingsKeys::inlineHotkeyKeyCode, 3); // F: not offered
    defaults().setValue(SettingsKeys::inlineHotkeyModifiers, 4096);
    defaults().setValue(SettingsKeys::submitWithCommandEnter, true);
    // A stored key the list does not offer leaves the box without a selection, so the pane does
    // not claim a key that is not the stored one.
    EXPECT_EQ(find<QComboBox>(SettingsKeys::inlineHotkeyKeyCode.name)->currentIndex(), -1);
    EXPECT_EQ(find<QComboBox>(SettingsKeys::inlineHotkeyModifiers.name)->currentText(), u"Ctrl"_s);
    EXPECT_EQ(find<QComboBox>(SettingsKeys::submitWithCommandEnter.name)->currentText(),
        u"Ctrl+Return"_s);

    GeneralSettings::restoreDefaults();
    EXPECT_TRUE(find<QCheckBox>(SettingsKeys::inlineHotkeyEnabled.name)->isChecked());
    EXPECT_EQ(
        find<QComboBox>(SettingsKeys::inlineHotkeyModifiers.name)->currentText(), u"Ctrl+Alt"_s);
    EXPECT_EQ(find<QComboBox>(SettingsKeys::inlineHotkeyKeyCode.name)->currentText(), u"Space"_s);
    EXPECT_EQ(find<QLineEdit>(SettingsKeys::inlineSettingTrigger.name)->text(), u"/set"_s);
    EXPECT_EQ(find<QComboBox>(SettingsKeys::submitWithCommandEnter.name)->currentText(),
        u"Return \u23CE"_s);
    // The boxes were changed by the program, not by a user. A handler reacting to that would take
    // the hot key again and could write the shown values back.
    EXPECT_EQ(registered.size(), 0) << "showing values calls no change handler";
}

// The pane shows the key the controller took, and says when another program holds it (X11
// does not say which).
TEST_F(InlineSettingsTest, ThePaneShowsTheKeyTakenAndSaysWhenItIsHeldElsewhere)
{
    auto *status = find<QLabel>(u"inlineHotKeyStatus"_s);
    auto *value = find<QLabel>(u"inlineHotKeyValue"_s);
    // The pane is never shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() tells whether the label would appear if the pane did.
    EXPECT_FALSE(status->isVisibleTo(&pane));
    EXPECT_EQ(value->text(), u"Ctrl+Alt+Space (configurable above)"_s);

    session->refuseGrab = true;
    // Registered on the controller without touching the pane, which must pick up the refusal by
    // itself.
    controller.registerHotKey();
    EXPECT_TRUE(status->isVisibleTo(&pane));
    EXPECT_EQ(status->text(),
        u"Ctrl+Alt+Space could not be taken: another program (often the window manager) uses it. "
        "Choose another hotkey."_s);
    EXPECT_EQ(value->text(), u"None (configurable above)"_s);

    // Another choice that is free: the notice goes and the row shows it.
    session->refuseGrab = false;
    // Each of the two choices registers: first Super+Shift with Space, still the default key, then
    // with K. The fake ends up holding 'k' with 64 | 1 = 65, Super and Shift.
    choose(SettingsKeys::inlineHotkeyModifiers, u"Super+Shift"_s);
    choose(SettingsKeys::inlineHotkeyKeyCode, u"K"_s);
    EXPECT_EQ(session->grabbed, (HotKeyTable::X11HotKey {'k', 64 | 1}));
    EXPECT_FALSE(status->isVisibleTo(&pane));
    EXPECT_EQ(value->text(), u"Super+Shift+K (configurable above)"_s);

    find<QCheckBox>(SettingsKeys::inlineHotkeyEnabled.name)->click();
    // A key switched off reads "Off", while one that was refused reads "None".
    EXPECT_EQ(value->text(), u"Off (configurable above)"_s);
}

TEST(InlineSettingsNoX11, ThePaneSaysWhenTheSessionHasNoHotKey)
{
    // This test has no fixture, so it sets up its own environment, and does so before the
    // controllers and panes are built.
    testsupport::TempEnvironment env;
    QuickChatController withX11(std::make_unique<FakeDesktopSession>());
    auto noX11 = std::make_unique<FakeDesktopSession>();
    // Set before the pane is built, because the note is only created when the session has no hot
    // keys: with X11 the label does not exist at all, rather than being hidden.
    noX11->available = false;
    QuickChatController withoutX11(std::move(noX11));
    InlineSettings with(&withX11);
    InlineSettings without(&withoutX11);
    EXPECT_EQ(with.findChild<QLabel *>(u"inlineNoX11"_s), nullptr);
    EXPECT_NE(without.findChild<QLabel *>(u"inlineNoX11"_s), nullptr);
}

} // namespace
