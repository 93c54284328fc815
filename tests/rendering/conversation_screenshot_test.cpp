// Screenshots of a whole conversation in the message list, over the chat backdrop, in both
// palettes; and of the welcome view.

#include "TestSupport.h"

#include "RenderingSupport.h"

#include "core/SettingsKeys.h"
#include "models/AIProviderCatalog.h"
#include "theme/ThemeManager.h"
#include "views/ThemedBackground.h"
#include "views/chat/MessageListView.h"
#include "views/widgets/MessageRow.h"
#include "views/widgets/PictureStrip.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QStackedLayout>

namespace {

using testsupport::TempEnvTest;

// Brings together headings, a table with two alignments, code in three languages, inline code and
// a nested list, so that one reply exercises much of the Markdown drawing.
const char16_t kReply[] = uR"(# Three ways to read a file

Each language has its own idiom. The table sums them up:

| Language | Call | Buffered |
|:---------|:-----|:--------:|
| Python | `open()` | yes |
| JavaScript | `fs.readFile` | yes |
| Rust | `std::fs::read_to_string` | no |

## Python

```python
def read(path: str) -> str:
    # the file is closed when the block ends
    with open(path, encoding="utf-8") as f:
        return f.read()
```

## JavaScript

```javascript
import { readFile } from "node:fs/promises";
const text = await readFile("notes.md", "utf8"); // a string
```

## Rust

```rust
fn main() -> std::io::Result<()> {
    let text = std::fs::read_to_string("notes.md")?;
    println!("{} bytes", text.len());
    Ok(())
}
```

Things to keep in mind:

1. Always name the **encoding**
2. Handle missing files
   - Python raises `FileNotFoundError`
   - Rust returns an `Err`
3. Prefer streaming for large files
)";

// Adds whole sentences until the text has at least 2600 characters. The opening has 36, steps 1 to
// 9 add 75 each and later ones 76, so it stops after step 34 with 2611.
QString longText()
{
    QString text = u"Here is the full log you asked for. "_s;
    for (int i = 1; text.size() < 2600; ++i)
        text += u"Step %1 finished without warnings and wrote its report to the build folder. "_s
                    .arg(i);
    return text;
}

// Gathers different kinds of row in one conversation: a liked reply with token counts, a question
// with an attachment, a tool call that worked, one that failed, and a very long reply. It ends on
// a question, which the streamed text in LightAndDark then answers.
ChatConversation showcase()
{
    ChatConversation conversation;
    conversation.title = u"Reading files"_s;
    conversation.messages << rendering::message(
        u"user"_s, u"How do I read a text file in Python, JavaScript and Rust?"_s);
    ClaudeChatMessage reply = rendering::message(u"assistant"_s, QString::fromUtf16(kReply));
    reply.liked = true;
    reply.inputTokens = 1234;
    reply.outputTokens = 456;
    conversation.messages << reply;
    ClaudeChatMessage ask
        = rendering::message(u"user"_s, u"Check my notes file and summarise the build log."_s);
    ask.attachmentNames = {u"build.log"_s};
    conversation.messages << ask;
    conversation.messages << rendering::toolMessage(
        {u"read_file"_s, uR"({"path":"/home/me/notes.md"})"_s,
            u"# Notes\n- ship the release\n- update the docs"_s, false});
    // The flag at the end is true here and goes with an error as the result, in contrast to the
    // call above.
    conversation.messages << rendering::toolMessage(
        {u"mcp__github__search_issues"_s, uR"({"query":"is:open label:bug","limit":5})"_s,
            u"Error: the server did not answer within 30 seconds."_s, true});
    conversation.messages << rendering::message(u"assistant"_s, longText());
    conversation.messages << rendering::message(u"user"_s, u"And how would I do it in Go?"_s);
    return conversation;
}

// The window owns the list, since adding a widget to its layout makes it a child. The list pointer
// is therefore valid only as long as the window.
struct Pane {
    std::unique_ptr<QWidget> window;
    MessageListView *list = nullptr;
};

// Builds a shown window with the list over the backdrop. The theme is only borrowed, so it must
// outlive the pane; the tests declare it first. The scheme reaches the widgets through the
// window's palette.
Pane pane(ThemeManager &theme, ColorScheme scheme, int width, int height)
{
    Pane p;
    p.window = std::make_unique<QWidget>();
    p.window->setPalette(rendering::palette(scheme));
    p.window->setAutoFillBackground(true);
    auto *stack = new QStackedLayout(p.window.get());
    // Keeps both widgets visible at once, where the default mode would show only the current one.
    stack->setStackingMode(QStackedLayout::StackAll);
    p.list = new MessageListView(&theme, nullptr);
    stack->addWidget(p.list);
    stack->addWidget(new ThemedBackground(&theme));
    // With both visible, their stacking order decides what is seen, so the list must lie above the
    // backdrop.
    p.list->raise();
    p.window->resize(width, height);
    p.window->show();
    return p;
}

// Grows the window until the whole column fits, so that every row is built and drawn.
void fitToContent(Pane &p)
{
    // A new height can lead to another layout and so to another content height. Each round handles
    // pending events and measures again, and the fixed number of rounds ends the loop even if the
    // height never settles.
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
        p.window->resize(p.window->width(), p.list->contentHeight());
    }
    QApplication::processEvents();
}

// With TAVRINE_UPDATE_DOCS set, the shot is also kept with the sources, for the documentation.
void keepInDocs(const QString &path, const QString &name)
{
    if (!qEnvironmentVariableIsSet("TAVRINE_UPDATE_DOCS"))
        return;
    const QString docs = testsupport::sourcePath(u"docs"_s);
    QDir().mkpath(docs);
    // QFile::copy() does not overwrite, so a picture kept by an earlier run has to go first or the
    // copy would fail.
    QFile::remove(docs + u'/' + name + u".png"_s);
    EXPECT_TRUE(QFile::copy(path, docs + u'/' + name + u".png"_s));
}

class ConversationScreenshot : public TempEnvTest { };

TEST_F(ConversationScreenshot, LightAndDark)
{
    ThemeManager theme;
    theme.setBackgroundID(u"tinted"_s);
    const ChatConversation conversation = showcase();
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Pane p = pane(theme, scheme, 1000, 900);
        p.list->setProvider(AIProviderCatalog::provider(u"anthropic"));
        p.list->setConversation(conversation);
        // Streaming starts from an empty text, and only then does the partial reply arrive, as it
        // would in a real turn.
        p.list->setStreamingText(QString());
        p.list->setStreaming(true);
        // The code fence is left open on purpose: the shot shows a block whose end has not arrived
        // yet.
        p.list->setStreamingText(
            u"## Go\n\nUse `os.ReadFile`:\n\n```go\ndata, err := os.ReadFile(\"notes.md\")\nif err != nil {\n"_s);
        // Flushed before the window is fitted, so that the measured height includes the streamed
        // text.
        p.list->flushStreamingText();
        fitToContent(p);
        const QString name
            = scheme == ColorScheme::light ? u"conversation-light"_s : u"conversation-dark"_s;
        const QString path = testsupport::saveScreenshot(p.window.get(), name);
        ASSERT_FALSE(path.isEmpty());
        keepInDocs(path, name);
    }
}

TEST_F(ConversationScreenshot, AUserPictureAboveItsQuestion)
{
    // A landscape of its own: sky, sun and hills.
    QImage picture(640, 420, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 420);
    sky.setColorAt(0, QColor(0x3A, 0x7B, 0xD5));
    sky.setColorAt(1, QColor(0xF6, 0xC1, 0x77));
    painter.fillRect(picture.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF, 0xE0, 0x66));
    painter.drawEllipse(QPointF(460, 170), 60, 60);
    painter.setBrush(QColor(0x2E, 0x7D, 0x32));
    // The center lies below the picture's lower edge at 420, so only the crest shows: 470 less the
    // radius of 170 puts the top of this hill at 300, and the next one peaks at 340.
    painter.drawEllipse(QPointF(150, 470), 330, 170);
    painter.setBrush(QColor(0x1B, 0x5E, 0x20));
    painter.drawEllipse(QPointF(560, 500), 300, 160);
    // The painter must let go of the image before it is saved.
    painter.end();
    // The message refers to its picture by path, so the picture has to exist as a file before the
    // row is built. The temporary home keeps it away from the user's own files.
    const QString path = tempEnv.home() + u"/attached-hills.png"_s;
    ASSERT_TRUE(picture.save(path));

    ChatConversation conversation;
    ClaudeChatMessage ask = rendering::message(u"user"_s, u"Where could this have been taken?"_s);
    ask.imagePaths = {path};
    conversation.messages << ask;
    conversation.messages << rendering::message(u"assistant"_s,
        u"Rolling green hills under a low sun: a late summer evening, perhaps in "
        u"the Dordogne or the Cotswolds."_s);
    ThemeManager theme;
    theme.setBackgroundID(u"tinted"_s);
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Pane p = pane(theme, scheme, 900, 500);
        p.list->setProvider(AIProviderCatalog::provider(u"anthropic"));
        p.list->setConversation(conversation);
        fitToContent(p);
        // The conversation holds a copy of the message with the same id, so the row can be found
        // through the local one. The window is fitted first because the row has to be built by
        // then.
        const MessageRow *row = p.list->messageRow(ask.id);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->picturesView(), nullptr);
        EXPECT_TRUE(row->picturesView()->isVisible());
        const QString path = testsupport::saveScreenshot(p.window.get(),
            scheme == ColorScheme::light ? u"conversation-user-picture-light"_s
                                         : u"conversation-user-picture-dark"_s);
        ASSERT_FALSE(path.isEmpty());
    }
}

TEST_F(ConversationScreenshot, WelcomeWithErrorAndDictationLines)
{
    ThemeManager theme;
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Pane p = pane(theme, scheme, 1000, 640);
        // No conversation at all, unlike an empty one, is what brings up the welcome view here.
        p.list->setConversation(std::nullopt);
        p.list->setDictationIssue(
            u"Microphone access was denied. Allow it in the desktop's settings."_s);
        p.list->setLastError(u"No API key configured for Anthropic."_s);
        // Lets the two lines just set take their place in the layout before the shot. The window
        // keeps its size, as there is no column of messages to fit.
        QApplication::processEvents();
        const QString name = scheme == ColorScheme::light ? u"welcome-light"_s : u"welcome-dark"_s;
        const QString path = testsupport::saveScreenshot(p.window.get(), name);
        ASSERT_FALSE(path.isEmpty());
        keepInDocs(path, name);
    }
}

} // namespace
