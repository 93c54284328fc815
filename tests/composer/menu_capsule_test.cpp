#include "PaintCounter.h"
#include "TestSupport.h"

#include "views/toolbar/MenuCapsule.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace {

//! A capsule holding one label, on a window of one opaque colour.
struct CapsuleOnWindow {
    QWidget window;
    MenuCapsule *capsule = new MenuCapsule(6, &window);
    QLabel *label = new QLabel(u"Claude Opus"_s);

    CapsuleOnWindow()
    {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(0xF2, 0xF0, 0xF7));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(320, 60);
        capsule->addContent(label);
        capsule->move(10, 10);
        capsule->resize(capsule->sizeHint());
        window.show();
        QApplication::processEvents();
    }
    QImage shown() { return window.grab(capsule->geometry()).toImage(); }
};

// A disabled capsule looks as Qt's opacity effect draws it, is not drawn again while nothing
// inside changes, and shows a change inside at once.
TEST(MenuCapsuleTest, ADisabledCapsuleKeepsItsFadedPictureUntilSomethingInsideChanges)
{
    CapsuleOnWindow faded;
    CapsuleOnWindow reference;
    faded.capsule->setEnabled(false);
    reference.capsule->setEnabled(false);
    auto *effect = new QGraphicsOpacityEffect;
    effect->setOpacity(MenuCapsule::kFadedOpacity);
    reference.capsule->setGraphicsEffect(effect);
    const QImage before = faded.shown();
    EXPECT_TRUE(before == reference.shown());

    testsupport::PaintCounter counter;
    faded.label->installEventFilter(&counter);
    faded.shown();
    faded.shown();
    EXPECT_EQ(counter.paints, 0);

    faded.label->setText(u"Claude Sonnet"_s);
    reference.label->setText(u"Claude Sonnet"_s);
    const QImage after = faded.shown();
    EXPECT_GT(counter.paints, 0);
    EXPECT_FALSE(after == before);
    EXPECT_TRUE(after == reference.shown());

    faded.capsule->setEnabled(true);
    reference.capsule->setEnabled(true);
    EXPECT_TRUE(faded.shown() == reference.shown());
}

} // namespace
