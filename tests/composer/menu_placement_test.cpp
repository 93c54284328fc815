#include "ComposerFixture.h"

#include "views/widgets/RoundSymbolButton.h"
#include "views/widgets/SymbolMenu.h"

#include <QMenu>
#include <QScreen>

namespace {

using namespace composertest;

// Menus open under their button while they fit the window and the screen, above it when they
// do not, and never outside the screen's free area.
TEST(MenuPlacementTest, OpensWhereItFits)
{
    const QRect screen(0, 0, 1600, 1000);
    const QRect window(100, 100, 1000, 700); // bottom at 799
    const QSize menu(200, 150);
    const struct {
        const char *name;
        QRect anchor;
        QPoint expected;
    } cases[] = {
        {"room below", {300, 120, 28, 28}, {300, 152}},
        {"at the window's foot", {300, 760, 28, 28}, {300, 606}},
        {"near the right edge", {1500, 120, 28, 28}, {1400, 152}},
        {"off the left edge", {-40, 120, 28, 28}, {0, 152}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SymbolMenu::placement(menu, c.anchor, window, screen), c.expected) << c.name;
    }
    // Room on neither side: the larger one, pushed back onto the screen.
    EXPECT_EQ(
        SymbolMenu::placement({200, 600}, {300, 450, 28, 28}, window, screen), QPoint(300, 400));
    EXPECT_EQ(
        SymbolMenu::placement({200, 1200}, {300, 500, 28, 28}, window, screen), QPoint(300, 0));
}

class ComposerMenuTest : public ComposerTest { };

TEST_F(ComposerMenuTest, TheWebSearchMenuOpensAboveTheComposer)
{
    view().resize(760, 520);
    QApplication::processEvents();
    RoundSymbolButton *button = composer().webToolButton();
    // The button stands just above the foot of the screen's free area.
    const QRect free = button->screen()->availableGeometry();
    view().move(0, free.bottom() - 10 - button->mapTo(&view(), QPoint(0, button->height())).y());
    QApplication::processEvents();
    button->click();
    QMenu *menu = composer().webToolMenu();
    ASSERT_TRUE(menu->isVisible());
    const QRect anchor(button->mapToGlobal(QPoint()), button->size());
    EXPECT_LT(menu->geometry().bottom(), anchor.top());
    EXPECT_EQ(menu->geometry().left(), anchor.left());
    menu->close();
}

} // namespace
