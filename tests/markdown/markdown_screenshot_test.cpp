// Screenshots of rendered Markdown, for a person to look at.

#include "TestSupport.h"

#include "views/markdown/MarkdownText.h"

#include <QVBoxLayout>

namespace {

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

```
echo "no language" # a comment
```

![diagram](https://example.com/diagram.png) and <b>raw html</b>.
)";

TEST(MarkdownScreenshot, Showcase)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *view = new MarkdownText(QString::fromUtf16(kShowcase), 15, QColor(0x1f, 0x23, 0x28));
    layout->addWidget(view);
    layout->addStretch();
    window.resize(720, 100);
    window.resize(720, layout->totalHeightForWidth(720));
    const QString path = testsupport::saveScreenshot(&window, u"markdown-showcase"_s);
    EXPECT_FALSE(path.isEmpty());
    std::printf("%s\n%s\n", qPrintable(path), qPrintable(view->describe()));
}

} // namespace
