// Screenshots of rendered Markdown, for a person to look at.

#include "TestSupport.h"

#include "views/widgets/markdown/MarkdownText.h"
#include "views/widgets/markdown/RichTextView.h"

#include <QVBoxLayout>

namespace {

// Renders sample Markdown in MarkdownText widgets at fixed widths and saves each picture under its
// own name. Most tests hand a text, a width and colours to shoot(), which builds the pane, fits
// its height and saves it; the selected-tables test builds its own pane from the same palette and
// table text. The checks are few: that a picture was saved and, in shoot(), that the view got the
// height it asks for.
const char16_t kShowcase[] = uR"(# Release notes

Tavrine now renders **Markdown** with _emphasis_, ~~strikethrough~~, `inline code` and
[links](https://example.com). Relative [links](docs/setup.md) stay as they are.

## Getting started

1. Install the packages
2. Run `make run`
   - on Debian 12
   - under Xvfb when headless
3. Open the settings

### Checklist

- [x] Parse with cmark-gfm
- [ ] Ship it

> Markdown is a lightweight markup language.
> > Nested quotes work too.

| Feature | Status | Count |
|:--------|:------:|------:|
| Tables | done | 12 |
| Task lists | done | 3 |
| Footnotes | later | 0 |

---

```python
def greet(name: str) -> str:
    # Say hello
    return f"Hello, {name}!" if name else None
```

```javascript
const answer = 42; // the answer
function add(a, b) { return a + b; }
```

```rust
fn main() {
    let count: i32 = 3; /* three */
    println!("{}", count);
}
```

```
echo "no language" # a comment
```

![diagram](https://example.com/diagram.png) and <b>raw html</b>.
)";

// A chat-like pane holding one rendered reply, sized to the reply's height for `width`.
QString shoot(const QString &markdown, const QString &name, int width, const QPalette &palette,
    const QColor &textColor)
{
    QWidget window;
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    // The layout and the view are children of the stack-allocated window, which deletes them on
    // return.
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *view = new MarkdownText(markdown, 15, textColor, &window);
    layout->addWidget(view);
    // The height includes the margins: at width 720 the view gets 720 - 48 = 672, and the window
    // is 48 taller than the view needs at 672.
    window.resize(width, layout->totalHeightForWidth(width));
    const QString path = testsupport::saveScreenshot(&window, name);
    EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    // Compared after the screenshot, because a window not yet shown may not have had its layout
    // applied.
    EXPECT_EQ(view->height(), view->heightForWidth(view->width()));
    return path;
}

QPalette darkPalette()
{
    QPalette p;
    // Without a colour group, setColor() sets the active, inactive and disabled colours alike, so
    // the picture does not depend on the window having focus.
    p.setColor(QPalette::Window, QColor(0x1e, 0x1f, 0x22));
    p.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    p.setColor(QPalette::Base, QColor(0x26, 0x27, 0x2b));
    p.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x5f, 0xa8));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

TEST(MarkdownScreenshot, ShowcaseLight)
{
    // QPalette derives its other roles from this one colour; the text colour is passed separately.
    shoot(QString::fromUtf16(kShowcase), u"markdown-showcase"_s, 720,
        QPalette(QColor(0xf4, 0xf4, 0xf5)), QColor(0x1f, 0x23, 0x28));
}

TEST(MarkdownScreenshot, ShowcaseDark)
{
    shoot(QString::fromUtf16(kShowcase), u"markdown-showcase-dark"_s, 720, darkPalette(),
        QColor(0xe6, 0xe6, 0xe6));
}

TEST(MarkdownScreenshot, CodeInsideListsAndQuotes)
{
    // The three spaces match the width of "1. ", which keeps the fence inside the first item; the
    // bare ">" lines keep the quote in one piece across its blank lines.
    const QString markdown
        = u"1. Create the file:\n\n   ```toml\n   [server]\n   port = 8080 # default\n"
          "   ```\n\n2. Start it.\n\n> Note:\n>\n> ```\n> make run\n> ```\n>\n"
          "> Then check the log.\n"_s;
    shoot(markdown, u"markdown-nested-code"_s, 560, QPalette(QColor(0xf4, 0xf4, 0xf5)),
        QColor(0x1f, 0x23, 0x28));
}

TEST(MarkdownScreenshot, NarrowWithLongLines)
{
    const QString markdown = u"A narrow pane with a very long address "
                             "https://example.com/a/really/long/path/that/does/not/fit/anywhere "
                             "and a long line of code:\n\n```swift\nlet message = \"This line "
                             "is far too long to fit, so the code area scrolls sideways\" // ok\n"
                             "```\n\n- an item whose text wraps onto a second line in the narrow "
                             "pane\n- `short`\n"_s;
    shoot(markdown, u"markdown-narrow"_s, 360, QPalette(QColor(0xf4, 0xf4, 0xf5)),
        QColor(0x1f, 0x23, 0x28));
}

// Tables as a reply holds them: aligned columns, inline formatting, an empty and a wrapping
// cell, a table in a quote, and one far wider than the pane.
QString tables()
{
    // Header, delimiter row and body row grow together, since a table is recognised only when the
    // first two have equally many cells.
    QString wide = u"|"_s;
    QString rule = u"|"_s;
    QString row = u"|"_s;
    for (int c = 0; c < 40; ++c) {
        wide += u" h%1 |"_s.arg(c);
        // Alignment cycles through default, centre and right: column 10 gives 10 % 3 = 1, so
        // ":-:|", and 10 % 5 = 0 makes its body cell bold.
        rule += c % 3 == 1 ? u":-:|"_s : c % 3 == 2 ? u"--:|"_s : u"---|"_s;
        row += c % 5 == 0 ? u" **%1** |"_s.arg(c) : u" x%1 |"_s.arg(c);
    }
    return u"| Feature | Status | Count |\n|:--------|:------:|------:|\n"
           "| **Tables** with `code` | [done](https://example.com) | 12 |\n"
           "| A cell with words enough to wrap onto a second line in its column | | 3 |\n"
           "| ~~Footnotes~~ | *later* | 0 |\n\n"
           "> | a | b |\n> |---|---|\n> | in | a quote |\n\n"
           "|  | empty |\n|---|:-:|\n| | 2 |\n| 3 | |\n| | |\n\n"
           "> A quote's text, then its table:\n>\n> | a | b |\n> |--:|---|\n> | 1 | two |\n\n"
           "- An item, then its table:\n\n  | a | b |\n  |---|---|\n  | `x` | y |\n\n"_s
        + wide + u"\n"_s + rule + u"\n"_s + row + u"\n"_s + row + u"\n"_s;
}

TEST(MarkdownScreenshot, TablesLight)
{
    // The view is 560 - 48 = 512 wide, under 13 pixels for each of the wide table's 40 columns.
    shoot(tables(), u"markdown-tables"_s, 560, QPalette(QColor(0xf4, 0xf4, 0xf5)),
        QColor(0x1f, 0x23, 0x28));
}

TEST(MarkdownScreenshot, TablesDarkSelected)
{
    // Built here because shoot() saves the picture before returning, which leaves no moment to
    // select text.
    QWidget window;
    window.setPalette(darkPalette());
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *view = new MarkdownText(tables(), 15, QColor(0xe6, 0xe6, 0xe6), &window);
    layout->addWidget(view);
    window.resize(560, layout->totalHeightForWidth(560));
    // findChildren() searches at every depth, so nested text views are selected too; this must
    // precede the save to show in it.
    for (RichTextView *text : view->findChildren<RichTextView *>())
        text->selectAll();
    EXPECT_FALSE(
        testsupport::saveScreenshot(&window, u"markdown-tables-dark-selected"_s).isEmpty());
}

} // namespace
