#include "ComposerFixture.h"

#include "views/widgets/RoundSymbolButton.h"
#include "views/widgets/ViewStyle.h"

#include <QGuiApplication>

namespace {

using namespace composertest;

class PaletteSwitchTest : public ComposerTest {
public:
    void TearDown() override
    {
        QGuiApplication::setPalette(m_before);
        ComposerTest::TearDown();
    }

private:
    QPalette m_before = QGuiApplication::palette();
};

// Switched while running, the composer's and the toolbar's symbols take the new scheme's colours
// at once; before, they kept the old ones (white on white) until the next message.
TEST_F(PaletteSwitchTest, DarkToLightRepaintsTheComposerAndToolbarButtonsAtOnce)
{
    view();
    // As the program does once its windows exist: the views already follow the theme's signal.
    theme->applyToApplication();
    for (const QString &scheme : {u"dark"_s, u"light"_s}) {
        theme->setAppearanceID(scheme);
        QApplication::processEvents();
        const QPalette now = theme->palette();
        const QColor secondary = ViewStyle::secondary(now);
        const QColor tertiary = ViewStyle::tertiary(now);
        Composer &c = composer();
        for (RoundSymbolButton *b : {c.micButton(), c.attachButton(), c.promptLibraryButton()})
            EXPECT_EQ(b->symbolColor(), secondary) << scheme.toStdString();
        // Blank input: the send button is drawn on the tertiary fill.
        EXPECT_EQ(c.sendOrStopButton()->fill().color(), tertiary) << scheme.toStdString();
        EXPECT_EQ(toolbar().exportButton()->symbolColor(), secondary) << scheme.toStdString();
    }
}

} // namespace
