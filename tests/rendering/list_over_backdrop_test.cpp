// The message list over a backdrop that repaints beneath it (the aurora steps once a second).

#include "ManualClock.h"
#include "PaintCounter.h"
#include "TestSupport.h"

#include "RenderingSupport.h"

#include "theme/ThemeManager.h"
#include "views/KeptOverBackdrop.h"
#include "views/chat/MessageListView.h"
#include "views/state/ChatViewState.h"

#include <QApplication>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace {

using ListOverBackdropTest = testsupport::TempEnvTest;

// The style draws a scroll bar at some cost: a repaint beneath it copies its kept picture, and
// a scroll shows the bar where it moved.
TEST_F(ListOverBackdropTest, TheScrollBarIsNotDrawnAgainForARepaintBeneathIt)
{
    ThemeManager theme([] { return std::optional(ColorScheme::light); }, nullptr);
    ChatViewState state;
    ChatConversation conversation;
    for (int i = 0; i < 200; ++i)
        conversation.messages << rendering::message(i % 2 ? u"assistant"_s : u"user"_s,
            u"Message %1, long enough to wrap once or twice in a narrow column of text."_s.arg(i));

    QWidget host;
    host.resize(900, 700);
    auto *beneath = new QWidget(&host);
    beneath->setGeometry(host.rect());
    auto *list = new MessageListView(&theme, &state, &host);
    list->setPalette(rendering::palette(ColorScheme::light));
    list->setGeometry(host.rect());
    list->setConversation(conversation);
    host.show();
    QApplication::processEvents();
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // Drawn as usual until it has stayed unchanged a while, then kept.
    auto *kept = qobject_cast<KeptOverBackdrop *>(bar->graphicsEffect());
    ASSERT_NE(kept, nullptr);
    testsupport::ManualClock settling;
    kept->setClock(&settling);
    beneath->repaint();
    settling.advance(KeptOverBackdrop::kSettle / 1000.0);
    beneath->repaint();

    testsupport::PaintCounter paints;
    bar->installEventFilter(&paints);
    beneath->repaint();
    EXPECT_EQ(paints.paints, 0);

    const QRect barArea(bar->mapTo(&host, QPoint()), bar->size());
    const QImage top = host.grab(barArea).toImage();
    list->scrollToBottom();
    QApplication::processEvents();
    beneath->repaint();
    EXPECT_GT(paints.paints, 0);
    EXPECT_NE(host.grab(barArea).toImage(), top);
    bar->removeEventFilter(&paints);
}

} // namespace
