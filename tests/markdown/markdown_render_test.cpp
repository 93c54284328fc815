/*
 * Checks what a MarkdownText makes of Markdown source, at two levels. A table of cases compares
 * the string from describe() with an expected one, on a view that is neither sized nor shown. The
 * other tests go to the real result: they give the view the height that heightForWidth reports,
 * then read its documents, the geometry of its children or the pixels of a grab, and send clicks
 * and keys to its text. textViews and positionOf lead from a view to the place of a word on
 * screen. The tests share only constant data, so they can run in any order.
 */
#include "LigatureFont.h"
#include "TestSupport.h"
#include "UrlRecorder.h"

#include "views/widgets/ViewStyle.h"
#include "views/widgets/markdown/CodeBlockView.h"
#include "views/widgets/markdown/MarkdownFormat.h"
#include "views/widgets/markdown/MarkdownText.h"
#include "views/widgets/markdown/RichTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// One row of the table: a source and the description it must yield.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    // Read up to its terminating zero, as no length is passed to fromUtf16.
    const char16_t *markdown;
    const char16_t *expected; // MarkdownText::describe()
};

// Several rows fix what happens to uneven input. In table_with_alignments the row with two cells
// gets an empty third one and the row with four loses "extra"; blank lines at the edges of code
// are dropped; an empty list item keeps its marker. Twelve lists nested on one line show eight
// markers, a count the pixel test further down expects as well.
const Case kCases[] = {
    {"atx_headings", u"# One\n## Two\n###### Six", u"H1: One\nH2: Two\nH6: Six"},
    {"setext_headings", u"Title\n=====\nSub\n---", u"H1: Title\nH2: Sub"},
    {"inline_styles", u"**b** _i_ ~~s~~ `c` ***bi***", u"P: {b:b} {i:i} {s:s} {code:c} {b,i:bi}"},
    {"soft_break_is_a_space_hard_break_a_new_line", u"a\nb  \nc\\\nd", u"P: a b\u21B5c\u21B5d"},
    {"links_open_only_for_web_and_mail",
        u"[site](https://example.com/a?b=1) [plain](http://x.org) [mail](mailto:me@x.org) "
        u"[js](javascript:alert(1)) [file](file:///etc/passwd) [data](data:text/html,hi) "
        u"[rel](docs/setup.md)",
        u"P: {a=https://example.com/a?b=1:site} {a=http://x.org:plain} {a=mailto:me@x.org:mail} "
        u"{a-=javascript:alert(1):js} {a-=file:///etc/passwd:file} {a-=data:text/html,hi:data} "
        u"{a-=docs/setup.md:rel}"},
    {"scheme_letter_case_does_not_matter", u"[a](HTTPS://X.ORG) [b](JavaScript:x)",
        u"P: {a=HTTPS://X.ORG:a} {a-=JavaScript:x:b}"},
    {"autolinks", u"see www.example.com, <https://x.org> and me@example.com",
        u"P: see {a=http://www.example.com:www.example.com}, {a=https://x.org:https://x.org} and "
        u"{a=mailto:me@example.com:me@example.com}"},
    {"images_show_alt_text_and_address", u"![chart](https://example.com/c.png) ![](img/local.png)",
        u"P: {alt:chart} ({a=https://example.com/c.png:https://example.com/c.png}) "
        u"{a-=img/local.png:img/local.png}"},
    {"raw_html_is_text", u"<script>alert(1)</script>\n\nText <b>bold</b> <img src=x onerror=y>",
        u"HTML: {html:<script>alert(1)</script>}\nP: Text {html:<b>}bold{html:</b>} "
        u"{html:<img src=x onerror=y>}"},
    {"entities_are_text", u"&lt;b&gt; &amp; &copy;", u"P: <b> & \u00A9"},
    {"html_line_break_is_a_line_break", u"a<br>b<BR/>c", u"P: a\u21B5b\u21B5c"},
    {"nested_bullets", u"- a\n- b\n  - c\n    - d",
        u"\u2022 P: a\n\u2022 P: b\n  \u25E6 P: c\n    \u25AA P: d"},
    {"ordered_list_keeps_its_start", u"3. x\n4. y\n\n1) p", u"3. P: x\n4. P: y\n1) P: p"},
    {"task_list", u"- [ ] open\n- [x] done", u"[ ] P: open\n[x] P: done"},
    {"item_with_two_paragraphs", u"- a\n\n  more\n- b", u"\u2022 P: a\n  P: more\n\u2022 P: b"},
    {"empty_item_keeps_its_marker", u"- a\n-\n- c", u"\u2022 P: a\n\u2022 P:\n\u2022 P: c"},
    {"items_opening_with_a_list_show_every_marker",
        u"- - - x\n  - y\n\n1. - t\n2. -\n\n* ```\n  - - c\n  ```\n* - ```\n    d\n    ```",
        u"\u2022 \u25E6 \u25AA P: x\n  \u25E6 P: y\n1. \u25E6 P: t\n2. \u25E6 P:\n"
        u"\u2022 P:\n  CODE(): - - c\n\u2022 \u25E6 P:\n    CODE(): d"},
    {"items_past_the_deepest_indent_share_one_marker", u"- - - - - - - - - - - - x",
        u"        \u2022 \u25E6 \u25AA \u25AA \u25AA \u25AA \u25AA \u25AA P: x"},
    {"nested_quotes", u"> a\n> > b\n>\n> c", u"> P: a\n> > P: b\n> P: c"},
    {"table_with_alignments", u"| a | b | c |\n|:-:|--:|---|\n| 1 | **2** |\n| x | y | z | extra |",
        u"TABLE crl\n| a | b | c |\n| 1 | {b:2} |  |\n| x | y | z |"},
    {"thematic_break", u"a\n\n---\n\nb", u"P: a\nHR\nP: b"},
    {"fenced_code", u"```python\nprint(1)\n```", u"CODE(python): print(1)"},
    {"code_without_tag_and_with_blank_edges", u"```\n\n\nx\n\n```", u"CODE(): x"},
    {"code_tag_is_the_first_word", u"```js title=a.js\nx\n```", u"CODE(js): x"},
    {"tilde_fence", u"~~~sh\nls\n~~~", u"CODE(sh): ls"},
    {"indented_code", u"    indented\n    more", u"CODE(): indented\u21B5more"},
    {"unclosed_fence_runs_to_the_end", u"```py\nx = 1\n", u"CODE(py): x = 1"},
    {"code_inside_a_list_item", u"- step\n\n  ```sh\n  make\n  ```\n- next",
        u"\u2022 P: step\n  CODE(sh): make\n\u2022 P: next"},
    {"code_opening_a_list_item", u"- ```\n  x\n  ```", u"\u2022 P:\n  CODE(): x"},
    {"code_inside_a_quote", u"> ```\n> q\n> ```", u"> CODE(): q"},
    {"reference_links", u"[a][ref] and [b]\n\n[ref]: https://x.org\n[b]: file:///x",
        u"P: {a=https://x.org:a} and {a-=file:///x:b}"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the bytes of the struct, which are only pointers.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class RenderCases : public ::testing::TestWithParam<Case> { };

TEST_P(RenderCases, DescribesWhatIsDrawn)
{
    const Case &c = GetParam();
    // The view is described straight after construction, so the blocks must be built without
    // waiting for a resize, a show or the event loop.
    MarkdownText view(QString::fromUtf16(c.markdown), 14, Qt::black);
    EXPECT_EQ(view.describe(), QString::fromUtf16(c.expected));
}

// The lambda names each test after its row, for example
// Markdown/RenderCases.DescribesWhatIsDrawn/atx_headings, so that one row can be run by a filter;
// the default would be a bare index.
INSTANTIATE_TEST_SUITE_P(Markdown, RenderCases, ::testing::ValuesIn(kCases),
    [](const auto &info) { return std::string(info.param.name); });

// The rich-text views of `view`, in order.
QList<RichTextView *> textViews(const MarkdownText &view)
{
    // The search goes down the whole widget tree, so the text inside code blocks is found too. The
    // list may be empty, which is why callers take value(0), null in that case, and assert on it.
    return view.findChildren<RichTextView *>();
}

// The document position of the first occurrence of `text`.
int positionOf(const RichTextView &view, const QString &text)
{
    // Gives -1 if the text is missing, so callers pass words from their own source. In "web js
    // file mail rel" the word "file" is at 7.
    return int(view.document()->toPlainText().indexOf(text));
}

TEST(MarkdownText, LinksOpenOnClickOnlyForWebAndMailAddresses)
{
    // The schemes that must stay shut are named as well, so that a link opened by mistake is
    // recorded and fails the comparison below.
    UrlRecorder desktop({u"https"_s, u"mailto"_s, u"javascript"_s, u"file"_s, u"data"_s});
    MarkdownText view(u"[web](https://example.com/x) [js](javascript:alert(1)) "
                      u"[file](file:///etc/passwd) [mail](mailto:a@b.org) [rel](notes.md)"_s,
        14, Qt::black);
    // The size has to be settled before characterRect is asked for, because the clicks are aimed
    // at laid out characters.
    view.resize(600, view.heightForWidth(600));
    view.show();
    QList<QUrl> activated;
    QObject::connect(&view, &MarkdownText::linkActivated, [&](const QUrl &u) { activated << u; });

    RichTextView *text = textViews(view).value(0);
    ASSERT_NE(text, nullptr);
    for (const QString &word : {u"web"_s, u"js"_s, u"file"_s, u"mail"_s, u"rel"_s}) {
        // The middle of a word's first character is a point surely inside its link.
        const QRectF rect = text->characterRect(positionOf(*text, word));
        QTest::mouseClick(text, Qt::LeftButton, {}, rect.center().toPoint());
    }
    // One list serves both checks: the signal and the desktop must see the same two addresses in
    // the order of the clicks, and nothing for the other three words.
    const QList<QUrl> expected {QUrl(u"https://example.com/x"_s), QUrl(u"mailto:a@b.org"_s)};
    EXPECT_EQ(desktop.opened, expected);
    EXPECT_EQ(activated, expected);

    // A drag that selects across a link opens nothing.
    desktop.opened.clear();
    // The press lands on the same spot that opened the link above; only the 120 pixels of movement
    // before the release make it a selection. The selected text is checked too, since a drag that
    // did nothing would also open nothing.
    const QRectF web = text->characterRect(positionOf(*text, u"web"_s));
    QTest::mousePress(text, Qt::LeftButton, {}, web.center().toPoint());
    QTest::mouseMove(text, (web.center() + QPointF(120, 0)).toPoint());
    QTest::mouseRelease(text, Qt::LeftButton, {}, (web.center() + QPointF(120, 0)).toPoint());
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_FALSE(text->selectedText().isEmpty());
}

TEST(MarkdownText, RemoteImagesAreNeverFetched)
{
    testsupport::FakeHttpServer server;
    server.route("GET", u"/picture.png"_s,
        testsupport::FakeHttpServer::Response::text(200, "not really a picture"));
    // The address is used three times: as a Markdown image, as an img tag within a paragraph and
    // as one standing alone as an HTML block.
    const QString address = server.url(u"/picture.png"_s).toString();
    QWidget window;
    auto *view = new MarkdownText(u"![a picture]("_s + address + u") and <img src=\""_s + address
            + u"\">\n\n<img src=\""_s + address + u"\">"_s,
        14, Qt::black, &window);
    view->resize(500, view->heightForWidth(500));
    window.resize(500, view->height());
    window.show();
    // Grabbing forces layout and painting, the moments at which a document would ask for its
    // images.
    window.grab();
    // A request would reach the server only through the event loop, so a count taken at once would
    // be zero whatever the view did.
    testsupport::spin(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requestCount(), 0);
    // No fragment may carry an image format either, as that is what makes a text document load a
    // resource.
    for (RichTextView *text : textViews(*view))
        for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
    EXPECT_TRUE(view->describe().contains(u"{alt:a picture}"_s));
}

TEST(MarkdownText, CodeIsSetInAMonospacedFamilyWhateverTheDesktopNames)
{
    EXPECT_TRUE(ViewStyle::isMonospaced(ViewStyle::monospaceFont()));
    // A desktop whose fixed-width font is proportional (or missing) still gets one.
    const QFont proportional(u"DejaVu Sans"_s);
    // A precondition: if this family were missing and replaced by a monospaced one, the next check
    // would prove nothing.
    ASSERT_FALSE(ViewStyle::isMonospaced(proportional));
    EXPECT_TRUE(ViewStyle::isMonospaced(ViewStyle::monospaceFont(proportional)));
    const QFont mono(u"DejaVu Sans Mono"_s);
    EXPECT_EQ(ViewStyle::monospaceFont(mono).family(), mono.family())
        << "a monospaced choice is kept";
}

// Code reads letter by letter: a desktop whose code font joins letters ("ff", "->") still sees
// each one in code blocks, inline code, the canvas and the approval sheet.
TEST(MarkdownText, CodeIsDrawnLetterForLetterInAFontThatJoins)
{
    const QFont joining = testsupport::ligatureFont();
    ASSERT_TRUE(ViewStyle::isMonospaced(joining));
    // "#ffecd2" has seven characters, so fewer than seven glyphs means that the plain font does
    // join some.
    ASSERT_LT(testsupport::glyphCount(u"#ffecd2"_s, joining), 7) << "the test font joins ff";
    const QFont code = ViewStyle::monospaceFont(joining);
    // The family is kept, so the letters must be parted by the font's settings and not by a change
    // to another font.
    EXPECT_EQ(code.family(), joining.family());
    EXPECT_EQ(testsupport::glyphCount(u"#ffecd2"_s, code), 7);
    // The setting has to survive the change of size too.
    EXPECT_EQ(testsupport::glyphCount(u"#ffecd2"_s, MarkdownTheme::fontOfSize(code, 12)), 7);
}

TEST(MarkdownText, InlineCodeIsMonospacedSlightlySmallerOnGrey)
{
    // A size of 13 gives body text of 13 * 0.75 = 9.75 points and code of 9.75 * 0.88 = 8.58; a
    // size of 20 gives 15 and 13.2. Two sizes show that both follow the view's size.
    for (const qreal size : {13.0, 20.0}) {
        MarkdownText view(u"plain `code`"_s, size, Qt::black);
        const RichTextView *text = textViews(view).value(0);
        ASSERT_NE(text, nullptr);
        const QTextBlock block = text->document()->begin();
        QTextCharFormat body, code;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            (it.fragment().text() == u"code"_s ? code : body) = it.fragment().charFormat();
        // By the glyphs' widths: fontconfig's fixed-pitch flag calls some monospaced families
        // (Noto Sans Mono) proportional.
        EXPECT_TRUE(ViewStyle::isMonospaced(code.font())) << size;
        EXPECT_FALSE(ViewStyle::isMonospaced(body.font())) << size;
        EXPECT_NEAR(code.font().pointSizeF() / body.font().pointSizeF(), 0.88, 0.001) << size;
        EXPECT_NEAR(body.font().pointSizeF(), size * 0.75, 0.001) << "body follows fontSize";
        // The grey is kept in a property of its own, so reading the format's background brush
        // would not test it.
        const QColor background = code.colorProperty(MarkdownFormat::CodeBackground);
        EXPECT_NEAR(background.alphaF(), 0.18, 0.01);
        EXPECT_EQ(background.red(), background.green());
        EXPECT_EQ(background.green(), background.blue());
        EXPECT_EQ(body.foreground().color(), QColor(Qt::black)) << "body text takes textColor";
    }
}

TEST(MarkdownText, ReportsItsHeightForAWidth)
{
    // Six paragraphs that wrap make the height depend on the width; the code block and the table
    // bring in the other kinds of block.
    QString text;
    for (int i = 0; i < 6; ++i)
        text += u"A paragraph long enough to wrap at narrow widths, number "_s + QString::number(i)
            + u".\n\n"_s;
    text += u"```\ncode\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"_s;
    MarkdownText view(text, 14, Qt::black);
    view.show();
    const int narrow = view.heightForWidth(260);
    const int wide = view.heightForWidth(900);
    EXPECT_GT(narrow, wide);
    for (const int width : {260, 900}) {
        view.resize(width, view.heightForWidth(width));
        const QWidget *last = view.blockWidgets().constLast();
        // QRect::bottom() is top + height - 1, hence the added one. The last block must end
        // exactly at the reported height, with nothing cut off and no space left over.
        EXPECT_EQ(last->geometry().bottom() + 1, view.heightForWidth(width)) << width;
        for (const QWidget *block : view.blockWidgets())
            EXPECT_EQ(block->width(), width);
    }
}

TEST(MarkdownText, LongCodeLineScrollsOnlyTheCodeArea)
{
    // 3004 characters, far more than 400 pixels can hold.
    const QString line = u"x = "_s + QString(3000, u'a');
    MarkdownText view(
        u"Some text around.\n\n```python\n"_s + line + u"\n```\n\nAfter."_s, 14, Qt::black);
    view.resize(400, view.heightForWidth(400));
    view.show();
    // A larger minimum would let the long line push a surrounding layout wide.
    EXPECT_LT(view.minimumSizeHint().width(), 400);
    for (const QWidget *block : view.blockWidgets())
        EXPECT_EQ(block->width(), 400);
    CodeBlockView *code = view.codeBlocks().value(0);
    ASSERT_NE(code, nullptr);
    EXPECT_GT(code->codeArea()->horizontalScrollBar()->maximum(), 1000);
    EXPECT_EQ(code->codeArea()->verticalScrollBar()->maximum(), 0);
    // The area's own bar stays off, so the visible bar found below is a separate one that has to
    // be kept in step with it.
    EXPECT_EQ(code->codeArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_LT(code->heightForWidth(400), 150) << "lines never wrap";

    // What is cut off shows: a scroll bar lies below the code, and moving it moves the code.
    const auto shownBars = [](const CodeBlockView *block) {
        // isVisible() is true only if the ancestors are shown too, so a view must be shown before
        // its bars are counted.
        QList<QScrollBar *> bars;
        for (QScrollBar *bar : block->findChildren<QScrollBar *>())
            if (bar->orientation() == Qt::Horizontal && bar->isVisible())
                bars.append(bar);
        return bars;
    };
    const QList<QScrollBar *> bars = shownBars(code);
    ASSERT_EQ(bars.size(), 1);
    QScrollBar *bar = bars.first();
    // Both positions are mapped to the code block's coordinates, as the bar and the text may have
    // different parents.
    const QRect place(bar->mapTo(code, QPoint(0, 0)), bar->size());
    EXPECT_TRUE(code->rect().contains(place));
    EXPECT_GT(place.width(), 300);
    const RichTextView *text = code->codeText();
    EXPECT_GE(place.top(), text->mapTo(code, QPoint(0, text->height())).y())
        << "the bar covers no code";
    bar->setValue(bar->maximum());
    EXPECT_EQ(code->codeArea()->horizontalScrollBar()->value(),
        code->codeArea()->horizontalScrollBar()->maximum());

    // The counterpart: code that fits gets no bar.
    MarkdownText fits(u"```python\nx = 1\n```"_s, 14, Qt::black);
    fits.resize(400, fits.heightForWidth(400));
    fits.show();
    ASSERT_NE(fits.codeBlocks().value(0), nullptr);
    EXPECT_TRUE(shownBars(fits.codeBlocks().value(0)).isEmpty());
}

// The grid of a table whose body rows are alike puts its lines equally far apart, the line
// below the last row too, at sizes whose rows are no whole number of pixels tall.
TEST(MarkdownText, TableGridLinesAreEvenlySpaced)
{
    for (const qreal size : {13.0, 14.0, 15.0, 16.0}) {
        SCOPED_TRACE(size);
        MarkdownText view(
            u"| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |"_s, size, Qt::black);
        // The grab below needs a size but no show(), since it renders the widget off screen.
        view.resize(300, view.heightForWidth(300));
        const QImage image = view.grab().toImage();
        const QRgb rule = qRgb(0xd1, 0xd9, 0xe0); // the rules' colour beside dark text
        // Down the first cell, left of its text.
        QList<int> lines;
        // Each pixel of the rule's colour counts as a line, so the five expected below also mean
        // that every rule is one pixel thick in this column.
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(4, y) == rule)
                lines << y;
        ASSERT_EQ(lines.size(), 5) << "a line above, between and below the rows";
        EXPECT_EQ(lines[3] - lines[2], lines[2] - lines[1]);
        EXPECT_EQ(lines[4] - lines[3], lines[2] - lines[1]);
    }
}

// Items that open with a list show each marker on that list's first line, where its own text
// would begin; past the deepest indent the enclosing items share one place and one marker.
TEST(MarkdownText, AnItemOpeningWithAListShowsEveryMarkerOnItsLine)
{
    // Twelve nested items give eight markers, because the innermost ones share a place.
    const struct {
        QString markdown;
        int markers;
    } cases[] = {{u"- - - x"_s, 3}, {u"- x"_s, 1}, {u"- "_s.repeated(12) + u"x"_s, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markdown.toStdString());
        MarkdownText view(c.markdown, 14, Qt::black);
        view.resize(600, view.heightForWidth(600));
        RichTextView *text = textViews(view).value(0);
        ASSERT_NE(text, nullptr);
        const QImage image = view.grab().toImage();
        // The rectangle is moved from the text's coordinates to the view's, which are those of the
        // image.
        const QRect x = text->characterRect(positionOf(*text, u"x"_s))
                            .toRect()
                            .translated(text->mapTo(&view, QPoint()));
        // Column 0 is taken to be blank at the height of the text.
        const QRgb background = image.pixel(0, x.center().y());
        const auto inked = [&](int column) {
            for (int y = x.top(); y <= x.bottom(); ++y) {
                const QRgb p = image.pixel(column, y);
                if (std::abs(qGray(p) - qGray(background)) > 40)
                    return true;
            }
            return false;
        };
        // Counts the groups of inked columns left of the "x". Columns reading blank, ink, ink,
        // blank, ink make two runs, since only the step from blank to ink adds one. Markers
        // therefore need a blank column between them to be told apart.
        int runs = 0;
        bool inRun = false;
        for (int column = 0; column < x.left(); ++column) {
            const bool ink = inked(column);
            runs += ink && !inRun;
            inRun = ink;
        }
        EXPECT_EQ(runs, c.markers);
    }
}

TEST(MarkdownText, SelectedTextCopiesWithoutMarkers)
{
    MarkdownText view(u"- first `item`\n- [x] second"_s, 14, Qt::black);
    view.resize(400, view.heightForWidth(400));
    view.show();
    // Both items are in this one view, so a single Select All takes in the two lines.
    RichTextView *text = textViews(view).value(0);
    ASSERT_NE(text, nullptr);
    text->setFocus();
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    // The bullet, the check box and the backticks are gone, and the items are parted by a plain
    // newline.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"first item\nsecond"_s);
}

} // namespace
