#include "TestSupport.h"

#include "app/MainWindow.h"
#include "app/SettingsWindow.h"
#include "app/TavrineApp.h"
#include "core/SettingsKeys.h"
#include "views/main/ChatView.h"
#include "views/settings/SettingsView.h"
#include "views/sidebar/Sidebar.h"

#include <QCheckBox>
#include <QScreen>
#include <QSlider>
#include <QTest>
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

// Centred over the main window wherever that stands; pushed back inside the screen's free area
// as far as it fits; larger than that area, its top left corner (the title bar) stays on it.
TEST(SettingsWindowPlacement, CentredOverTheMainWindowAndKeptOnScreen)
{
    const QRect free(0, 30, 1600, 970);
    const QSize frame(900, 620);
    const struct {
        const char *name;
        QRect over;
        QRect free;
        QPoint expected;
    } cases[] = {
        {"centred", QRect(100, 80, 1200, 800), free, QPoint(250, 170)},
        {"main window smaller than settings", QRect(600, 400, 400, 300), free, QPoint(350, 240)},
        {"main window past the right and bottom", QRect(1300, 800, 1000, 700), free,
            QPoint(700, 380)},
        {"main window past the left and top", QRect(-700, -500, 1000, 700), free, QPoint(0, 30)},
        {"screen smaller than the window", QRect(0, 0, 800, 600), QRect(0, 0, 800, 600),
            QPoint(0, 0)},
        {"second screen to the right", QRect(1700, 100, 1000, 700), QRect(1600, 0, 1280, 1024),
            QPoint(1750, 140)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SettingsWindow::placement(frame, c.over, c.free), c.expected) << c.name;
}

// The window really goes where the rule says when the app opens it, and only when it is not on
// show already (a window the user moved stays where it is).
TEST_F(SettingsWindowTest, OpensWhereThePlacementRuleSays)
{
    TavrineApp app;
    MainWindow *main = app.mainWindow();
    main->resize(500, 400);
    main->move(150, 120);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    SettingsWindow *settings = app.settingsWindow();
    const QRect free = main->screen()->availableGeometry();
    const QPoint expected
        = SettingsWindow::placement(settings->frameGeometry().size(), main->frameGeometry(), free);
    app.showSettings();
    ASSERT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->pos(), expected);

    settings->move(expected + QPoint(7, 9));
    app.showSettings();
    EXPECT_EQ(settings->pos(), expected + QPoint(7, 9));
}

} // namespace
