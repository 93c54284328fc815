#include "TestSupport.h"

#include "app/SettingsWindow.h"
#include "app/TavrineApp.h"
#include "core/SettingsKeys.h"
#include "theme/ThemeManager.h"
#include "views/settings/SettingsView.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace {

using SettingsScreenshotTest = testsupport::TempEnvTest;

// Every pane in both schemes, for a person to look at (build/screenshots/settings-*.png).
TEST_F(SettingsScreenshotTest, EveryPaneInLightAndDark)
{
    TavrineApp app;
    ThemeManager *theme = app.themeManager();
    theme->applyToApplication();
    SettingsWindow *window = app.settingsWindow();
    window->show();
    SettingsView *view = window->view();
    for (const QString &scheme : {u"light"_s, u"dark"_s}) {
        theme->setAppearanceID(scheme);
        for (int i = 0; i < SettingsView::kTabCount; ++i) {
            const auto tab = SettingsTab(i);
            if (!view->pane(tab))
                continue;
            view->showTab(tab);
            // A page shown for the first time lays itself out on the next turns of the loop.
            for (int turn = 0; turn < 3; ++turn)
                QApplication::processEvents();
            const QString name = u"settings-"_s
                + SettingsView::title(tab).toLower().replace(u' ', u'-') + u"-"_s + scheme;
            EXPECT_FALSE(testsupport::saveScreenshot(window, name).isEmpty()) << name.toStdString();
            // Nothing may need a sideways scroll.
            if (auto *form = qobject_cast<QScrollArea *>(view->pane(tab))) {
                EXPECT_EQ(form->horizontalScrollBar()->maximum(), 0) << name.toStdString();
            }
        }
    }
    theme->setAppearanceID(u"system"_s);
}

} // namespace
