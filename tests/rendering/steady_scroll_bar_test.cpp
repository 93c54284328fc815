// A scroll bar under a streaming list: it repaints when its handle or its ends change, and not
// for a range change that leaves the handle on the same pixels.

#include "TestSupport.h"

#include "views/widgets/SteadyScrollBar.h"

#include <QApplication>
#include <QEvent>

namespace {

struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST(SteadyScrollBarTest, RepaintsOnlyWhenWhatItShowsChanges)
{
    SteadyScrollBar bar(Qt::Vertical);
    bar.resize(16, 400);
    bar.setRange(0, 1'000'000);
    bar.setPageStep(400);
    bar.setValue(bar.maximum());
    bar.show();
    PaintCount count;
    bar.installEventFilter(&count);
    // A check queued by the change, then the update it asks for: a few passes of the loop.
    const auto settle = [] {
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
    };
    const auto paintsAfter = [&](const std::function<void()> &change) {
        settle();
        count.paints = 0;
        change();
        settle();
        return count.paints;
    };

    struct Case {
        const char *what;
        std::function<void()> change;
        bool repaints;
    };
    const Case cases[] = {
        {"a line more, still at the end",
            [&] {
                bar.setRange(0, bar.maximum() + 20);
                bar.setValue(bar.maximum());
            },
            false},
        {"to the middle", [&] { bar.setValue(400'000); }, true},
        {"a line further", [&] { bar.setValue(400'020); }, false},
        {"to the top (the arrow turns off)", [&] { bar.setValue(0); }, true},
        {"a short range: the handle grows", [&] { bar.setRange(0, 400); }, true},
        {"to the end", [&] { bar.setValue(bar.maximum()); }, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(paintsAfter(c.change) > 0, c.repaints) << c.what;
}

} // namespace
