#include "TestSupport.h"

#include "app/SettingsWindow.h"
#include "app/TavrineApp.h"
#include "views/settings/SettingsView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QToolButton>

namespace {

using SettingsTabsTest = testsupport::TempEnvTest;

// At the window's fixed width every tab shows its whole label: a squeezed tool button elides
// it ("Web …arch"), so each label must fit its button's inner width, and no tab may stick out
// of the strip.
TEST_F(SettingsTabsTest, EveryLabelReadsWholeAtTheFixedWidth)
{
    TavrineApp app;
    SettingsWindow *window = app.settingsWindow();
    window->show();
    QApplication::processEvents();
    ASSERT_EQ(window->width(), 900);
    SettingsView *view = window->view();
    for (int i = 0; i < SettingsView::kTabCount; ++i) {
        const auto tab = SettingsTab(i);
        QToolButton *button = view->tabButton(tab);
        const std::string name = SettingsView::title(tab).toStdString();
        ASSERT_TRUE(button->isVisible()) << name;
        const int frame
            = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        const int room = button->width() - 2 * frame;
        const QFontMetrics metrics(button->font());
        EXPECT_LE(metrics.horizontalAdvance(button->text()), room) << name;
        EXPECT_EQ(metrics.elidedText(button->text(), Qt::ElideMiddle, room), button->text())
            << name;
        const QRect inStrip(button->mapTo(window, QPoint()), button->size());
        EXPECT_TRUE(window->rect().contains(inStrip)) << name;
    }
}

} // namespace
