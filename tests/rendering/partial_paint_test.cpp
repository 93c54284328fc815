// A long reply repaints only what it shows or what changed; what a partial paint draws must be
// what a full paint draws there.

#include "TestSupport.h"

#include "RenderingSupport.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "views/widgets/MessageRow.h"
#include "views/widgets/PlainTextView.h"
#include "views/widgets/TypingDots.h"
#include "views/widgets/markdown/MarkdownText.h"
#include "views/widgets/markdown/RichTextView.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

namespace {

using testsupport::TempEnvTest;

class PartialPaintTest : public TempEnvTest { };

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
    for (const QRect part :
        {QRect(0, 1000, 500, 180), QRect(0, 7, 500, 40), QRect(0, whole.height() - 90, 500, 90)}) {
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

// A row rendered at 600 wide, its typing dots (which move with the time) left out.
QImage withoutDots(MessageRow *row)
{
    QImage image = rendering::render(row, 600);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    for (const TypingDots *dots : row->findChildren<TypingDots *>())
        painter.fillRect(dots->geometry(), Qt::transparent);
    return image;
}

// Views keep what they drew and draw again only what changed: after every change, what they
// show must be what a view made afresh shows.
TEST_F(PartialPaintTest, AReplyStreamingInLooksAsTheSameReplyDrawnAfresh)
{
    const QString reply
        = u"# Plan\n\nFirst **bold** and `code` words, then *more*.\n\n"
          u"- one\n- two with a longer line that wraps around the edge of the card\n\n"
          u"```python\nfor i in range(3):\n    print(i)\n# done\n```\n\n"
          u"> a quote\n\nLast line **unclosed"_s;
    const ClaudeChatMessage empty = rendering::message(u"assistant"_s, QString());
    MessageRow live(empty, AIProviderCatalog::cloud().first(), QUuid(), true, Accent {});
    live.setPalette(rendering::palette(ColorScheme::light));
    for (qsizetype end = 1; end <= reply.size(); end += 7) {
        const QString shown = reply.first(std::min(end, reply.size()));
        SCOPED_TRACE(shown.toStdString());
        live.setMessage(rendering::message(u"assistant"_s, shown));
        MessageRow fresh(rendering::message(u"assistant"_s, shown),
            AIProviderCatalog::cloud().first(), QUuid(), true, Accent {});
        fresh.setPalette(rendering::palette(ColorScheme::light));
        ASSERT_TRUE(withoutDots(&live) == withoutDots(&fresh));
    }
}

// One text view holding `lines` lines, in the light palette.
RichTextView *textView(int lines, const QString &last, QWidget *parent)
{
    auto document = std::make_unique<QTextDocument>();
    QTextCursor cursor(document.get());
    for (int i = 0; i < lines; ++i)
        cursor.insertText(u"Line %1 of a text that is longer than the window\n"_s.arg(i));
    cursor.insertText(last);
    MarkdownTheme theme;
    theme.textColor = Qt::black;
    auto *view = new RichTextView(parent);
    view->setDocument(std::move(document), theme);
    view->setPalette(rendering::palette(ColorScheme::light));
    view->resize(400, view->heightForWidth(400));
    return view;
}

TEST_F(PartialPaintTest, ATextChangedOrScrolledLooksAsTheSameTextDrawnAfresh)
{
    QWidget window;
    window.resize(400, 240);
    RichTextView *kept = textView(150, u"end"_s, &window);
    window.show();
    QApplication::processEvents();
    const auto sameAsFresh = [&](int lines, const QString &last) {
        QWidget other;
        other.resize(400, 240);
        textView(lines, last, &other)->move(kept->pos());
        other.show();
        QApplication::processEvents();
        return window.grab().toImage() == other.grab().toImage();
    };
    // Small and large steps both ways: the kept pixels move inside their image or are drawn anew.
    for (const int y : {0, 30, 90, 400, 380, 700, 1000, 1300, 1050, 800, 121, 2500, 60, 0}) {
        SCOPED_TRACE(y);
        kept->move(0, -y);
        QApplication::processEvents();
        ASSERT_TRUE(sameAsFresh(150, u"end"_s));
    }
    // The next version of the text: its last line grows and lines follow.
    kept->move(0, -(kept->height() - 240));
    QApplication::processEvents();
    RichTextView *next = textView(150, u"end, and more\nwith another line"_s, nullptr);
    kept->setDocument(std::unique_ptr<QTextDocument>(next->document()->clone()),
        MarkdownTheme {.textColor = Qt::black});
    delete next;
    kept->resize(400, kept->heightForWidth(400));
    kept->move(0, -(kept->height() - 240));
    QApplication::processEvents();
    EXPECT_TRUE(sameAsFresh(150, u"end, and more\nwith another line"_s));
    // A new palette is drawn, not the kept pixels.
    kept->setPalette(rendering::palette(ColorScheme::dark));
    QApplication::processEvents();
    QWidget other;
    other.resize(400, 240);
    RichTextView *dark = textView(150, u"end, and more\nwith another line"_s, &other);
    dark->setPalette(rendering::palette(ColorScheme::dark));
    dark->move(kept->pos());
    other.show();
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().toImage() == other.grab().toImage());
}

// A reply's card keeps only its header; its middle and lower corners are drawn directly. Seen
// through a small window at many scroll positions, and growing at its bottom, it must look as
// a card drawn afresh there.
TEST_F(PartialPaintTest, AReplyCardScrolledOrGrownLooksAsTheSameCardDrawnAfresh)
{
    // Shown whole: a "Show more" button under the pointer would be drawn hovered in one of them.
    UserDefaults::standard().setValue(SettingsKeys::collapseLongMessages, false);
    QString text;
    for (int i = 1; i <= 40; ++i)
        text += u"Paragraph %1 of a reply long enough to need scrolling, with **bold** words.\n\n"_s
                    .arg(i);
    const AIProviderSpec provider = AIProviderCatalog::cloud().first();
    const auto place = [](MessageRow *row, int y) {
        row->resize(500, row->heightForWidth(500));
        row->move(0, -y);
    };
    QWidget window;
    window.resize(500, 240);
    window.setPalette(rendering::palette(ColorScheme::light));
    auto *kept = new MessageRow(
        rendering::message(u"assistant"_s, text), provider, QUuid(), false, Accent {}, &window);
    place(kept, 0);
    window.show();
    QApplication::processEvents();
    const auto sameAsFresh = [&](const QString &shown, int y) {
        QWidget other;
        other.resize(500, 240);
        other.setPalette(rendering::palette(ColorScheme::light));
        auto *fresh = new MessageRow(
            rendering::message(u"assistant"_s, shown), provider, QUuid(), false, Accent {}, &other);
        place(fresh, y);
        other.show();
        QApplication::processEvents();
        return window.grab().toImage() == other.grab().toImage();
    };
    const int bottom = kept->height() - 240;
    ASSERT_GT(bottom, 1000);
    for (const int y : {0, 12, 40, 300, 280, bottom / 2, bottom, bottom - 20, 25, 0}) {
        SCOPED_TRACE(y);
        place(kept, y);
        QApplication::processEvents();
        ASSERT_TRUE(sameAsFresh(text, y));
    }
    // Lines arrive at the bottom, shown there as a list follows a reply.
    QString grown = text;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        grown += u"One more line of the reply, number %1.\n\n"_s.arg(i);
        kept->setMessage(rendering::message(u"assistant"_s, grown));
        place(kept, kept->heightForWidth(500) - 240);
        QApplication::processEvents();
        ASSERT_TRUE(sameAsFresh(grown, kept->height() - 240));
    }
}

} // namespace
