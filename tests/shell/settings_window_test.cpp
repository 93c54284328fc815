#include "TestSupport.h"

#include "app/MainWindow.h"
#include "app/SettingsWindow.h"
#include "app/TavrineApp.h"
#include "core/SettingsKeys.h"
#include "views/main/ChatView.h"
#include "views/settings/SettingsView.h"
#include "views/sidebar/Sidebar.h"

#include <QCheckBox>
#include <QSlider>
#include <QToolButton>

namespace {

using SettingsWindowTest = testsupport::TempEnvTest;

TEST_F(SettingsWindowTest, OpensAtGeneralAndDisplayChangesReachTheOpenMainWindow)
{
    TavrineApp app;
    MainWindow *main = app.mainWindow();
    main->show();
    auto *sidebar = qobject_cast<Sidebar *>(main->chatView()->sidebar());
    ASSERT_NE(sidebar, nullptr);
    ASSERT_TRUE(sidebar->footer()->isVisible());

    app.showSettings();
    SettingsWindow *settings = app.settingsWindow();
    ASSERT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->size(), QSize(900, 620));
    SettingsView *view = settings->view();
    EXPECT_EQ(view->currentTab(), SettingsTab::general);
    EXPECT_TRUE(view->tabButton(SettingsTab::general)->isVisible());

    view->tabButton(SettingsTab::display)->click();
    auto *totalUsage = settings->findChild<QCheckBox *>(SettingsKeys::showTotalUsage.name);
    ASSERT_NE(totalUsage, nullptr);
    ASSERT_TRUE(totalUsage->isVisible());
    EXPECT_TRUE(totalUsage->isChecked());
    totalUsage->click();
    EXPECT_FALSE(sidebar->footer()->isVisible());
    EXPECT_FALSE(UserDefaults::standard().boolValue(SettingsKeys::showTotalUsage));
    totalUsage->click();
    EXPECT_TRUE(sidebar->footer()->isVisible());

    // Closed and opened again: the same window, at the tab last shown.
    settings->close();
    app.showSettings();
    EXPECT_EQ(app.settingsWindow(), settings);
}

} // namespace
