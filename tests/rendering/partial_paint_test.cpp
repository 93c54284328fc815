// A long reply repaints only what it shows or what changed; what a partial paint draws must be
// what a full paint draws there.

#include "TestSupport.h"

#include "RenderingSupport.h"

#include "views/chat/PlainTextView.h"
#include "views/markdown/MarkdownText.h"
#include "views/markdown/RichTextView.h"

#include <QApplication>
#include <QPaintEvent>

namespace {

using testsupport::TempEnvTest;

class PartialPaintTest : public TempEnvTest {};

// The widget's `part` alone, painted with that part as the paint region.
QImage renderPart(QWidget *widget, const QRect &part)
{
    QImage image(part.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(part), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

TEST_F(PartialPaintTest, APartOfALongListPaintsAsTheWholeDoes)
{
    // One list block of 150 items with markers, inline code and a quote bar: long enough for
    // the paint to look up the blocks it shows instead of walking all of them.
    QString markdown = u"> "_s;
    for (int i = 1; i <= 150; ++i)
        markdown += u"%1. item `code %1` with **bold** text\n> "_s.arg(i);
    MarkdownText view(markdown, 14, Qt::black);
    view.setPalette(rendering::palette(ColorScheme::light));
    const QImage whole = rendering::render(&view, 500);
    ASSERT_GT(whole.height(), 2000);
    for (const QRect part : {QRect(0, 1000, 500, 180), QRect(0, 7, 500, 40),
                             QRect(0, whole.height() - 90, 500, 90)}) {
        SCOPED_TRACE(part.y());
        EXPECT_TRUE(renderPart(&view, part) == whole.copy(part));
    }
}

// Counts the area repainted after appending to a long plain text.
class PaintRecorder : public QObject {
public:
    QRegion painted;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

TEST_F(PartialPaintTest, TextAppendedToALongPlainTextRepaintsOnlyItsLastBlock)
{
    QString text;
    for (int i = 0; i < 300; ++i)
        text += u"Line %1 of a long reply that streams in as plain text.\n"_s.arg(i);
    PlainTextView view;
    view.setText(text);
    view.resize(600, view.heightForWidth(600));
    view.show();
    QApplication::processEvents();
    PaintRecorder recorder;
    view.installEventFilter(&recorder);

    view.setText(text + u"and a few more words"_s);
    view.resize(600, view.heightForWidth(600));
    QApplication::processEvents();
    ASSERT_FALSE(recorder.painted.isEmpty());
    EXPECT_LT(recorder.painted.boundingRect().height(), 100);
    EXPECT_GT(recorder.painted.boundingRect().top(), view.height() - 100);
}

} // namespace
