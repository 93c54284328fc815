#include "TestSupport.h"

#include "views/widgets/ProgressSpinner.h"

#include <QPainter>

namespace {

using testsupport::largestDifference;

//! A spinner on a window of one opaque colour, its ink `ink`.
struct SpinnerOnWindow {
    QWidget window;
    ProgressSpinner *spinner = new ProgressSpinner(14, &window);
    const QColor base {0xF2, 0xF0, 0xF7};

    explicit SpinnerOnWindow(const QColor &ink)
    {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, base);
        palette.setColor(QPalette::WindowText, ink);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(40, 40);
        spinner->move(10, 10);
    }

    //! What drawing turn `step` directly on the window shows.
    QImage direct(int step, const QColor &ink) const
    {
        QImage image(14, 14, QImage::Format_RGB32);
        image.fill(base);
        QPainter painter(&image);
        ProgressSpinner::paintSpokes(painter, 14, step, ink);
        return image;
    }
    QImage shown() { return window.grab(spinner->geometry()).toImage(); }
};

// Each turn is drawn once and copied after: what shows is what drawing it directly shows, at
// every turn, and a new ink colour draws the turns again.
TEST(ProgressSpinnerTest, AKeptTurnShowsTheSpokesAsDrawnInTheCurrentInk)
{
    SpinnerOnWindow shown(Qt::black);
    const qint64 kept = shown.spinner->picture(0).cacheKey();
    EXPECT_EQ(shown.spinner->picture(0).cacheKey(), kept);
    // The first turn, copied from its kept picture.
    EXPECT_LE(largestDifference(shown.shown(), shown.direct(0, Qt::black)), 1);
    EXPECT_GT(largestDifference(shown.direct(0, Qt::black), shown.direct(3, Qt::black)), 40);

    QPalette palette = shown.window.palette();
    palette.setColor(QPalette::WindowText, QColor(220, 0, 0));
    shown.window.setPalette(palette);
    EXPECT_NE(shown.spinner->picture(0).cacheKey(), kept);
    EXPECT_LE(largestDifference(shown.shown(), shown.direct(0, QColor(220, 0, 0))), 1);
    EXPECT_GT(largestDifference(shown.shown(), shown.direct(0, Qt::black)), 40);
}

// The spinner turns while shown: each turn shows its own picture.
TEST(ProgressSpinnerTest, TurnsWhileShown)
{
    SpinnerOnWindow shown(Qt::black);
    shown.window.show();
    const QImage first = shown.shown();
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return largestDifference(shown.shown(), first) > 40; }));
    int matches = 0;
    const QImage now = shown.shown();
    for (int step = 0; step < ProgressSpinner::kSpokes; ++step)
        matches += largestDifference(now, shown.direct(step, Qt::black)) <= 1;
    EXPECT_EQ(matches, 1);
}

} // namespace
