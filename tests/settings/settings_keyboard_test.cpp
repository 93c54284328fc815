#include "TestSupport.h"

#include "app/SettingsWindow.h"
#include "app/TavrineApp.h"
#include "views/settings/SettingsView.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

namespace {

using SettingsKeyboardTest = testsupport::TempEnvTest;

// Escape closes the settings window from wherever the keyboard is: a text field, a text editor,
// a closed combo box or a tab.
TEST_F(SettingsKeyboardTest, EscapeClosesTheWindowFromAnyControl)
{
    TavrineApp app;
    SettingsWindow *window = app.settingsWindow();
    SettingsView *view = window->view();
    const struct {
        const char *name;
        SettingsTab tab;
        std::function<QWidget *()> control;
    } cases[] = {
        {"system prompt editor", SettingsTab::general,
            [window] { return window->findChild<QPlainTextEdit *>(u"systemPrompt"_s); }},
        {"language combo box", SettingsTab::general,
            [window] { return window->findChild<QComboBox *>(u"appLanguage"_s); }},
        {"memory search field", SettingsTab::memory,
            [window] { return window->findChild<QLineEdit *>(u"search"_s); }},
        {"key field", SettingsTab::providers,
            [window] {
                return window->findChild<QWidget *>(u"providerKeyRow_openai"_s)
                    ->findChild<QLineEdit *>();
            }},
        {"tab", SettingsTab::display, [view] { return view->tabButton(SettingsTab::display); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        window->present(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        view->showTab(c.tab);
        QWidget *control = c.control();
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(control->hasFocus());
        QTest::keyClick(control, Qt::Key_Escape);
        EXPECT_TRUE(testsupport::waitUntil([window] { return !window->isVisible(); }, 2s));
    }
}

// A combo box whose list is open: the first Escape closes the list only, the next the window.
TEST_F(SettingsKeyboardTest, EscapeClosesAnOpenListBeforeTheWindow)
{
    TavrineApp app;
    SettingsWindow *window = app.settingsWindow();
    window->present(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->view()->showTab(SettingsTab::general);
    auto *combo = window->findChild<QComboBox *>(u"appLanguage"_s);
    ASSERT_NE(combo, nullptr);
    combo->setFocus(Qt::OtherFocusReason);
    combo->showPopup();
    QWidget *list = combo->view();
    ASSERT_TRUE(testsupport::waitUntil([list] { return list->isVisible(); }, 2s));
    QTest::keyClick(list, Qt::Key_Escape);
    ASSERT_TRUE(testsupport::waitUntil([list] { return !list->isVisible(); }, 2s));
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(combo, Qt::Key_Escape);
    EXPECT_TRUE(testsupport::waitUntil([window] { return !window->isVisible(); }, 2s));
}

} // namespace
