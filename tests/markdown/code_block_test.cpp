#include "ManualSleeper.h"
#include "TestSupport.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "views/widgets/markdown/CodeBlockView.h"
#include "views/widgets/markdown/MarkdownText.h"
#include "views/widgets/markdown/RichTextView.h"
#include "views/widgets/markdown/SyntaxHighlighter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace {

using testsupport::TempEnvTest;

// The colour the code view draws at `position` of its text (invalid where none is set).
QColor colourAt(const CodeBlockView &code, int position)
{
    QTextCursor cursor(code.codeText()->document());
    cursor.setPosition(position + 1);
    const QBrush brush = cursor.charFormat().foreground();
    return brush.style() == Qt::NoBrush ? QColor() : brush.color();
}

TEST(CodeBlockView, BlockWithoutTagSaysCodeAndTakesHashComments)
{
    MarkdownText view(u"```\nx = 1 # note\n```"_s, 14, Qt::black);
    CodeBlockView *code = view.codeBlocks().value(0);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->headerText(), u"code"_s);
    const int hash = int(code->code().indexOf(u'#'));
    EXPECT_EQ(colourAt(*code, hash), SyntaxHighlighter::commentColor());
    EXPECT_EQ(colourAt(*code, 4), SyntaxHighlighter::numberColor());
    EXPECT_EQ(colourAt(*code, 0), view.palette().color(QPalette::WindowText))
        << "uncoloured code takes the view's text colour";

    MarkdownText tagged(u"```Rust\nfn main() {}\n```"_s, 14, Qt::black);
    EXPECT_EQ(tagged.codeBlocks().value(0)->headerText(), u"Rust"_s);
}

TEST(CodeBlockView, CopiesExactlyTheCodeAsShown)
{
    const struct {
        const char *name;
        QString markdown;
        QString copied;
    } cases[] = {
        {"fence lines and tag left out", u"```python\nprint('hi')\n```"_s, u"print('hi')"_s},
        {"line breaks at both ends removed", u"```\n\n\n  a\n\nb\n\n\n```"_s, u"  a\n\nb"_s},
        {"inside a list item", u"- run:\n\n  ```sh\n  make\n  ```"_s, u"make"_s},
        {"tabs and trailing spaces kept", u"```\n\tx  \n```"_s, u"\tx  "_s},
    };
    for (const auto &c : cases) {
        QGuiApplication::clipboard()->setText(u"before"_s);
        MarkdownText view(c.markdown, 14, Qt::black);
        CodeBlockView *code = view.codeBlocks().value(0);
        ASSERT_NE(code, nullptr) << c.name;
        QTest::mouseClick(code->copyButton(), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied) << c.name;
        EXPECT_TRUE(code->copied()) << c.name;
    }
}

// The copy button is drawn with the block's kept header: its confirmation shows and goes.
TEST(CodeBlockView, TheKeptHeaderShowsTheConfirmationComeAndGo)
{
    testsupport::ManualSleeper sleeper;
    QWidget window;
    auto *code = new CodeBlockView(u"x = 1"_s, u"python"_s, &window);
    code->setSleeper(sleeper);
    code->resize(360, code->heightForWidth(360));
    window.resize(code->size());
    window.show();
    const auto header = [&] {
        QApplication::processEvents();
        return window.grab(code->copyButton()->geometry()).toImage();
    };
    const QImage ready = header();
    code->copy();
    const QImage confirming = header();
    EXPECT_FALSE(confirming == ready);
    ASSERT_TRUE(sleeper.endNext());
    EXPECT_TRUE(header() == ready);

    // As a block made in that state draws it.
    code->copy();
    QWidget freshWindow;
    auto *fresh = new CodeBlockView(u"x = 1"_s, u"python"_s, &freshWindow);
    fresh->setSleeper(sleeper);
    fresh->resize(code->size());
    freshWindow.resize(code->size());
    freshWindow.show();
    fresh->copy();
    QApplication::processEvents();
    EXPECT_TRUE(header() == freshWindow.grab(fresh->copyButton()->geometry()).toImage());
}

TEST(CodeBlockView, ConfirmationEndsAfterTheFirstTapsDelay)
{
    testsupport::ManualSleeper sleeper;
    auto code = std::make_unique<CodeBlockView>(u"x"_s, u"txt"_s);
    code->setSleeper(sleeper);
    EXPECT_EQ(code->copyButton()->text(), u"Copy"_s);
    code->copy();
    EXPECT_EQ(code->copyButton()->text(), u"Copied"_s);
    EXPECT_EQ(sleeper.waiting(), QList<std::chrono::milliseconds> {CodeBlockView::kCopiedDuration});

    code->copy(); // a second tap before the end does not extend the first one's confirmation
    EXPECT_EQ(sleeper.waiting().size(), 2);
    ASSERT_TRUE(sleeper.endNext());
    QApplication::processEvents();
    EXPECT_FALSE(code->copied());
    EXPECT_EQ(code->copyButton()->text(), u"Copy"_s);
    ASSERT_TRUE(sleeper.endNext());
    QApplication::processEvents();
    EXPECT_FALSE(code->copied());

    code->copy();
    code.reset(); // closed while confirming: its wait ends with it
    EXPECT_TRUE(sleeper.waiting().isEmpty());
    QApplication::processEvents();
}

class CodeBlockFrench : public TempEnvTest { };

TEST_F(CodeBlockFrench, ButtonWordsFollowTheInterfaceLanguage)
{
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    CodeBlockView code(u"x"_s, QString());
    EXPECT_EQ(code.copyButton()->text(), u"Copier"_s);
    code.copy();
    EXPECT_EQ(code.copyButton()->text(), u"Copi\u00e9"_s);
    EXPECT_EQ(code.headerText(), u"code"_s) << "the placeholder tag is not translated";
}

TEST(CodeBlockView, OverlongCodeIsShownUncoloured)
{
    const QString longCode = u"let x = 1\n"_s.repeated(2000); // 20,000 characters
    CodeBlockView code(longCode, u"swift"_s);
    EXPECT_EQ(code.codeText()->document()->toPlainText(), longCode);
    EXPECT_EQ(colourAt(code, 0), code.palette().color(QPalette::WindowText));
    CodeBlockView shorter(longCode.chopped(1), u"swift"_s);
    EXPECT_EQ(colourAt(shorter, 0), SyntaxHighlighter::keywordColor());
}

// A block streaming in is edited in place: whatever the chunks, it must end as the same code
// shown whole, colours included (a keyword completed, a block comment opened then closed, a
// surrogate pair split, CR LF line ends, code grown too long to colour).
TEST(CodeBlockView, CodeStreamedInChunksShowsAsTheWholeCode)
{
    struct Case {
        const char *name;
        QString code;
        QString language;
        qsizetype chunk;
    };
    const Case cases[] = {
        {"keyword across chunks", u"func run() {\n    return 42\n}\n"_s, u"swift"_s, 3},
        {"block comment closed later", u"let a = 1 /* open\nstill open\n*/ let b = \"s\"\n"_s,
            u"swift"_s, 5},
        {"string opened and closed", u"x = \"abc def\" + 'q'\ny = 2\n"_s, u"python"_s, 1},
        {"surrogate pair split", u"s = \"\U0001F600\U0001F680\" # note\n"_s, u"python"_s, 1},
        {"CR LF lines", u"a = 1\r\nb = 2\r\n"_s, u"python"_s, 2},
        {"grown past the colouring limit", u"let x = 1\n"_s.repeated(2000), u"swift"_s, 4000},
    };
    for (const Case &c : cases) {
        CodeBlockView whole(c.code, c.language);
        CodeBlockView streamed(QString(), c.language);
        for (qsizetype end = c.chunk; end < c.code.size() + c.chunk; end += c.chunk)
            streamed.setCode(c.code.first(std::min(end, c.code.size())), c.language);
        QTextDocument *shown = streamed.codeText()->document();
        ASSERT_EQ(shown->toRawText(), whole.codeText()->document()->toRawText()) << c.name;
        for (int i = 0; i < c.code.size(); ++i)
            ASSERT_EQ(colourAt(streamed, i), colourAt(whole, i)) << c.name << " at " << i;
        whole.resize(400, whole.heightForWidth(400));
        streamed.resize(400, streamed.heightForWidth(400));
        EXPECT_EQ(streamed.grab().toImage(), whole.grab().toImage()) << c.name;
    }
}

// The language is drawn with the kept header: another language, a longer one or a narrower
// block shows as a block made that way from the start.
TEST(CodeBlockView, TheHeaderFollowsTheLanguageAndTheWidth)
{
    const QString code = u"let x = 1;\nlet y = 2;"_s;
    const auto drawn = [](QWidget &window, CodeBlockView &block, int width) {
        block.resize(width, block.heightForWidth(width));
        window.resize(width, block.height());
        window.show();
        QApplication::processEvents();
        return window.grab().toImage();
    };
    QWidget window;
    auto *block = new CodeBlockView(code, u"js"_s, &window);
    drawn(window, *block, 360);
    const struct {
        const char *name;
        QString language;
        int width;
    } cases[] = {
        {"another language", u"rust"_s, 360},
        {"a longer language", u"typescript-with-a-long-tag"_s, 360},
        {"no language", QString(), 360},
        {"narrower than the language", u"typescript-with-a-long-tag"_s, 150},
    };
    for (const auto &c : cases) {
        block->setCode(code, c.language);
        const QImage shown = drawn(window, *block, c.width);
        QWidget freshWindow;
        auto *fresh = new CodeBlockView(code, c.language, &freshWindow);
        EXPECT_TRUE(shown == drawn(freshWindow, *fresh, c.width)) << c.name;
        // Drawn rather than a label's, the language still reaches a screen reader.
        EXPECT_EQ(block->accessibleName(), fresh->accessibleName()) << c.name;
        EXPECT_TRUE(c.language.isEmpty()
            || block->accessibleName().contains(c.language, Qt::CaseInsensitive))
            << c.name;
    }
}

// A tall block scrolled through a small window (its kept drawing extended and redrawn in parts)
// looks as the same block drawn once there: the header's shade is laid once, not again with
// every part drawn below it.
TEST(CodeBlockView, ABlockScrolledThroughLooksAsTheSameBlockDrawnOnce)
{
    const QString code = u"def f(x):\n    return x * 2\n"_s.repeated(40);
    const auto shown = [&code](QWidget &window, int y) {
        window.resize(400, 120);
        auto *block = window.findChild<CodeBlockView *>();
        if (!block) {
            block = new CodeBlockView(code, u"python"_s, &window);
            block->resize(400, block->heightForWidth(400));
            window.show();
        }
        block->move(0, -y);
        QApplication::processEvents();
        return window.grab().toImage();
    };
    QWidget window;
    for (const int y : {0, 10, 300, 600, 900, 450, 0}) {
        QWidget fresh;
        EXPECT_TRUE(shown(window, y) == shown(fresh, y)) << y;
    }
}

} // namespace
