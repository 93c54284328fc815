/*
 * Tests the general settings pane, the reset to defaults and the tab bar of the settings window.
 * The pane tests store values first, open the pane, act on its controls as a user would and then
 * read the store, its file or the widgets. Two rules run through them: a control writes only on a
 * user's action, and an open pane follows changes made to the store from elsewhere. The tab test
 * needs no stored values and uses plain widgets as panes.
 */
#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "views/settings/GeneralSettings.h"
#include "views/settings/SettingsBinding.h"
#include "views/settings/SettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace {

using testsupport::TempEnvTest;

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// Reports a missing widget by name and still returns null, because googletest's ASSERT macros
// cannot be used in a function that returns a value. The name is then in the log before a caller
// uses the pointer.
template <typename T> T *child(QWidget *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

class GeneralSettingsTest : public TempEnvTest {
protected:
    // Called after a test has stored its values, so the pane starts from them. It is shown because
    // visibility checks on its children need a visible window; the caller owns it.
    std::unique_ptr<GeneralSettings> open()
    {
        auto pane = std::make_unique<GeneralSettings>(nullptr);
        pane->resize(860, 560);
        pane->show();
        return pane;
    }
};

// Every key of the application, and a few no pane writes, with whether Restore Defaults keeps it.
TEST_F(GeneralSettingsTest, RestoreDefaultsRemovesThePrefixedKeysOnly)
{
    const QStringList removed = {u"aiChatSystemPrompt"_s, u"webToolResultCount"_s,
        u"webToolSerpEngine"_s, u"webToolSerpTime"_s, u"webToolSerpSafe"_s, u"webToolSerpGL"_s,
        u"webToolSerpHL"_s, u"webToolExaType"_s, u"webToolFetchContent"_s, u"webToolSelected"_s,
        u"themeAccent"_s, u"themeCustomPrimary"_s, u"themeCustomSecondary"_s, u"themeAppearance"_s,
        u"themeBackground"_s, u"themeTintedSidebar"_s, u"messageFontSize"_s,
        u"messageDisplayMode"_s, u"showInfoBar"_s, u"showTotalUsage"_s,
        u"showCostPerConversation"_s, u"contextMode"_s, u"contextLastN"_s, u"inlineHotkeyEnabled"_s,
        u"inlineHotkeyKeyCode"_s, u"inlineHotkeyModifiers"_s, u"inlineExcludedApps"_s,
        u"inlineGPTTrigger"_s, u"inlinePromptTrigger"_s, u"inlineSettingTrigger"_s,
        u"imageGenProvider"_s, u"imageGenSize"_s, u"imageGenQuality"_s, u"fluxModel"_s,
        u"stabilityEndpoint"_s, u"stabilityModel"_s, u"appLanguage"_s, u"appIconVariant"_s,
        u"conversationSort"_s, u"markdownEnabled"_s, u"collapseLongMessages"_s,
        u"submitWithCommandEnter"_s, u"autoGenerateTitle"_s, u"requestTimeout"_s,
        // No pane writes these, but their prefixes match.
        u"aiAnything"_s, u"appleSomething"_s, u"requestedByNobody"_s};
    // The last few names probe the edges of the prefix match. It respects case, so appLanguage
    // goes while AppLanguage stays, and "Ai" is not taken for "ai".
    const QStringList kept = {u"keyStorageBackend"_s, u"mlxServerPort"_s, u"chatToolsEnabled"_s,
        u"chatToolsMaxRounds"_s, u"chatToolPermissions"_s, u"agentAllowedFolders"_s,
        u"memoryEnabled"_s, u"memoryAutoExtract"_s, u"canvasEnabled"_s, u"AppLanguage"_s,
        u"ThemeAccent"_s, u"Ai"_s, u"displayThing"_s};
    // Each key gets the same value, so nothing but its name can decide whether it is kept.
    for (const QString &key : removed + kept)
        defaults().setValue(key, u"x"_s);

    GeneralSettings::restoreDefaults();

    for (const QString &key : removed)
        EXPECT_FALSE(defaults().contains(key)) << key.toStdString();
    for (const QString &key : kept)
        EXPECT_EQ(defaults().value(key), QJsonValue(u"x"_s)) << key.toStdString();
    // The file holds the same: the next run starts from the defaults too.
    UserDefaults reread(defaults().filePath());
    // The second object is built from the file path alone and no flush comes before it, so the
    // removal must have reached the disk by the time restoreDefaults() returns.
    EXPECT_FALSE(reread.contains(u"contextMode"_s));
    EXPECT_TRUE(reread.contains(u"keyStorageBackend"_s));
}

TEST_F(GeneralSettingsTest, RestoreDefaultsAsksFirstAndControlsShowTheDefaultsAtOnce)
{
    // All three values differ from the defaults, so that each control has a visible change to make
    // after the reset.
    defaults().setValue(SettingsKeys::contextMode, u"none"_s);
    defaults().setValue(SettingsKeys::autoGenerateTitle, false);
    defaults().setValue(SettingsKeys::aiChatSystemPrompt, u"Be brief."_s);
    auto pane = open();
    auto *mode = child<QComboBox>(pane.get(), u"contextMode"_s);
    auto *autoTitle = child<QCheckBox>(pane.get(), u"autoGenerateTitle"_s);
    auto *prompt = child<QPlainTextEdit>(pane.get(), u"systemPrompt"_s);
    EXPECT_EQ(mode->currentText(), u"No history (single turn)"_s);
    EXPECT_FALSE(autoTitle->isChecked());
    EXPECT_EQ(prompt->toPlainText(), u"Be brief."_s);

    // Cancel changes nothing.
    pane->restoreButton()->click();
    // click() has returned while the question is still open, so the box is shown without a nested
    // event loop. That is what lets the test go on and press its buttons.
    ASSERT_NE(pane->confirmation(), nullptr);
    EXPECT_EQ(pane->confirmation()->text(),
        u"Reset all settings to defaults? API keys, conversations, prompts and occupations are kept."_s);
    child<QPushButton>(pane->confirmation(), u"cancelRestore"_s)->click();
    // The box goes away through the event loop, which QTRY_VERIFY keeps running until
    // confirmation() is null again or its timeout ends.
    QTRY_VERIFY(pane->confirmation() == nullptr);
    EXPECT_EQ(defaults().value(u"contextMode"_s), QJsonValue(u"none"_s));

    pane->restoreButton()->click();
    ASSERT_NE(pane->confirmation(), nullptr);
    child<QPushButton>(pane->confirmation(), u"confirmRestore"_s)->click();
    QTRY_VERIFY(pane->confirmation() == nullptr);
    EXPECT_FALSE(defaults().contains(u"contextMode"_s));
    // These are the widgets found before the reset, not those of a new pane, so the open controls
    // have to pick up the removed keys by themselves.
    EXPECT_EQ(mode->currentText(), u"Full history"_s);
    EXPECT_TRUE(autoTitle->isChecked());
    EXPECT_EQ(prompt->toPlainText(), QString());
    // Showing the defaults stored nothing.
    EXPECT_FALSE(defaults().contains(u"autoGenerateTitle"_s));
}

// A control shows what is stored and stores only what the user sets: an unknown or
// out-of-range value stays until the user moves the control.
TEST_F(GeneralSettingsTest, ControlsNeverRewriteWhatTheUserDidNotSet)
{
    // Three of these values do not fit their controls: 100 lies above the stepper's top of 50,
    // 45.9 is no whole number of seconds and "de" is not in the language list. "lastN" is valid
    // and brings the message count into use.
    defaults().setValue(SettingsKeys::contextMode, u"lastN"_s);
    defaults().setValue(SettingsKeys::contextLastN, 100);
    defaults().setValue(SettingsKeys::requestTimeout, 45.9);
    defaults().setValue(SettingsKeys::appLanguage, u"de"_s);
    auto pane = open();
    // The raw bytes of the file are kept, so a later write of any key would show, not only of
    // those named in this test.
    const QByteArray before = [&] {
        QFile file(defaults().filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    EXPECT_EQ(child<QComboBox>(pane.get(), u"appLanguage"_s)->currentIndex(), -1);
    // The label cuts the fraction off: 45.9 reads 45 s, not 46 s. The message count likewise shows
    // the stored 100 as it is and not the stepper's limit.
    EXPECT_EQ(child<QLabel>(pane.get(), u"requestTimeoutValue"_s)->text(), u"45 s"_s);
    EXPECT_EQ(child<QLabel>(pane.get(), u"contextLastNLabel"_s)->text(), u"Messages kept: 100"_s);
    QFile file(defaults().filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ(defaults().value(u"requestTimeout"_s).toDouble(), 45.9);

    // A wheel turned while scrolling the form over an unfocused control changes nothing.
    auto *slider = child<QSlider>(pane.get(), u"requestTimeout"_s);
    auto *mode = child<QComboBox>(pane.get(), u"contextMode"_s);
    // The casts give the braced list a single element type, which it could not deduce from two
    // different widget classes.
    for (QWidget *control : {static_cast<QWidget *>(slider), static_cast<QWidget *>(mode)}) {
        // The event needs the same point twice, in the control's own coordinates and on the
        // screen. An angle delta of -120 is one notch of an ordinary wheel, turned down.
        const QPointF at(control->width() / 2.0, control->height() / 2.0);
        QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent() delivers straight to the control, whether it has focus or not, so it is the
        // control that has to leave its value alone.
        QCoreApplication::sendEvent(control, &wheel);
    }
    EXPECT_EQ(defaults().value(u"requestTimeout"_s).toDouble(), 45.9);
    EXPECT_EQ(defaults().value(u"contextMode"_s), QJsonValue(u"lastN"_s));

    // The user's moves are stored, on the grid.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(defaults().value(u"requestTimeout"_s).toDouble(), 90.0);
    EXPECT_EQ(child<QLabel>(pane.get(), u"requestTimeoutValue"_s)->text(), u"90 s"_s);
    slider->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(defaults().value(u"requestTimeout"_s).toDouble(), 900.0);
    auto *language = child<QComboBox>(pane.get(), u"appLanguage"_s);
    // Changing the index from code emits no activated(), so "de" has to survive this line; the
    // same index is stored as "fr" once the signal is sent.
    language->setCurrentIndex(2);
    EXPECT_EQ(defaults().value(u"appLanguage"_s), QJsonValue(u"de"_s))
        << "only a user's choice is stored";
    Q_EMIT language->activated(2);
    EXPECT_EQ(defaults().value(u"appLanguage"_s), QJsonValue(u"fr"_s));
}

TEST_F(GeneralSettingsTest, LastNStepperShowsOnlyForLastNAndStepsByTwoWithinBounds)
{
    auto pane = open();
    auto *stepper = child<SettingsStepper>(pane.get(), u"contextLastN"_s);
    auto *mode = child<QComboBox>(pane.get(), u"contextMode"_s);
    // With nothing stored the mode is the full history, which has no use for a message count.
    EXPECT_FALSE(stepper->isVisible());
    Q_EMIT mode->activated(1);
    EXPECT_EQ(defaults().value(u"contextMode"_s), QJsonValue(u"lastN"_s));
    ASSERT_TRUE(stepper->isVisible());
    // The count is shown from its default of 10; nothing has been stored for it yet.
    EXPECT_EQ(child<QLabel>(pane.get(), u"contextLastNLabel"_s)->text(), u"Messages kept: 10"_s);

    stepper->upButton()->click();
    EXPECT_EQ(defaults().intValue(SettingsKeys::contextLastN), 12);
    EXPECT_EQ(child<QLabel>(pane.get(), u"contextLastNLabel"_s)->text(), u"Messages kept: 12"_s);
    // From 12 it takes 19 steps of two to reach 50. The button is disabled there, and click() on a
    // disabled button does nothing, so the other clicks have no effect.
    for (int i = 0; i < 40; ++i)
        stepper->upButton()->click();
    EXPECT_EQ(defaults().intValue(SettingsKeys::contextLastN), 50);
    EXPECT_FALSE(stepper->upButton()->isEnabled());
    // The way down takes 24 steps from 50 to 2 and ends in the same way, with the button disabled.
    for (int i = 0; i < 40; ++i)
        stepper->downButton()->click();
    EXPECT_EQ(defaults().intValue(SettingsKeys::contextLastN), 2);
    EXPECT_FALSE(stepper->downButton()->isEnabled());

    Q_EMIT mode->activated(2);
    EXPECT_FALSE(stepper->isVisible());
    // Another spelling is not "lastN".
    defaults().setValue(SettingsKeys::contextMode, u"LastN"_s);
    EXPECT_FALSE(stepper->isVisible());
    // The pane has reacted to a write made directly to the store, with no control touched. An
    // unknown mode selects no entry rather than falling back to the first.
    EXPECT_EQ(mode->currentIndex(), -1);
}

TEST_F(GeneralSettingsTest, SystemPromptIsStoredAsTypedAndResetEmptiesIt)
{
    auto pane = open();
    auto *prompt = child<QPlainTextEdit>(pane.get(), u"systemPrompt"_s);
    auto *reset = child<QPushButton>(pane.get(), u"resetSystemPrompt"_s);
    EXPECT_FALSE(reset->isEnabled());
    prompt->setFocus();
    // keyClicks() sends one key after another, and the text is in the store right after the last
    // one: no save button and no change of focus is needed.
    QTest::keyClicks(prompt, u"  "_s);
    EXPECT_EQ(defaults().value(u"aiChatSystemPrompt"_s), QJsonValue(u"  "_s));
    EXPECT_TRUE(reset->isEnabled()) << "a prompt of spaces can be reset";
    QTest::keyClicks(prompt, u"Answer in French. "_s);
    // The new text follows the two spaces typed before, and the space at its end is kept as well,
    // so the prompt is not trimmed at either side.
    EXPECT_EQ(defaults().value(u"aiChatSystemPrompt"_s), QJsonValue(u"  Answer in French. "_s));
    reset->click();
    EXPECT_EQ(defaults().value(u"aiChatSystemPrompt"_s), QJsonValue(u""_s));
    EXPECT_EQ(prompt->toPlainText(), QString());
    EXPECT_FALSE(reset->isEnabled());
}

TEST_F(GeneralSettingsTest, UsageAndVersionRows)
{
    auto pane = open();
    // The temporary environment holds no usage, so both totals start at zero; the cost is written
    // with four decimals even then.
    EXPECT_EQ(child<QLabel>(pane.get(), u"totalCost"_s)->text(), u"$0.0000"_s);
    EXPECT_EQ(child<QLabel>(pane.get(), u"totalTokens"_s)->text(), u"0 in \u00B7 0 out"_s);

    // The version belongs to the whole process, so it is put back at the end for the tests that
    // run later. Only EXPECT checks come between, which do not leave the test early.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(GeneralSettings::versionText(), u"Version dev"_s);
    QCoreApplication::setApplicationVersion(u"1.4.2"_s);
    EXPECT_EQ(GeneralSettings::versionText(), u"Version 1.4.2"_s);
    QCoreApplication::setApplicationVersion(saved);
}

TEST(SettingsViewTest, OnlySlotsWithAPaneShowATabInTheFixedOrder)
{
    SettingsView view;
    view.resize(900, 620);
    view.show();
    // The cast from a plain index relies on the tabs being numbered from 0 to kTabCount - 1
    // without gaps.
    for (int i = 0; i < SettingsView::kTabCount; ++i)
        EXPECT_FALSE(view.tabButton(SettingsTab(i))->isVisible());
    auto *display = new QWidget;
    auto *general = new QWidget;
    // Display is set before general, the reverse of their places in the bar, so the comparison of
    // x() shows that the order does not depend on the calls.
    view.setPane(SettingsTab::display, display);
    view.setPane(SettingsTab::general, general);
    EXPECT_TRUE(view.tabButton(SettingsTab::general)->isVisible());
    EXPECT_TRUE(view.tabButton(SettingsTab::display)->isVisible());
    EXPECT_FALSE(view.tabButton(SettingsTab::providers)->isVisible());
    EXPECT_LT(view.tabButton(SettingsTab::general)->x(), view.tabButton(SettingsTab::display)->x());
    // The label can be read although these tabs have no pane and are hidden; here it differs from
    // the enumerator's name.
    EXPECT_EQ(view.tabButton(SettingsTab::localEngine)->text(), u"Local MLX"_s);
    EXPECT_EQ(view.tabButton(SettingsTab::quickChat)->text(), u"Inline"_s);

    view.tabButton(SettingsTab::general)->click();
    EXPECT_TRUE(general->isVisible());
    view.tabButton(SettingsTab::display)->click();
    EXPECT_EQ(view.currentTab(), SettingsTab::display);
    EXPECT_TRUE(display->isVisible());
    // Choosing a tab hides the pane chosen before, so two panes are never shown together here.
    EXPECT_FALSE(general->isVisible());
}

} // namespace
