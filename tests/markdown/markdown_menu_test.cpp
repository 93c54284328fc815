// The text menu of a Markdown view while the view is replaced under it: a reply streaming in
// rebuilds a list item holding a code block at every piece, and a change of font or palette
// rebuilds every block.

#include "OpenPopups.h"
#include "TestSupport.h"

#include "views/widgets/markdown/MarkdownText.h"
#include "views/widgets/markdown/RichTextView.h"

#include <QContextMenuEvent>
#include <QPointer>
#include <QTextDocument>

namespace {

using testsupport::openMenu;
using testsupport::waitUntil;
using testsupport::whenOpen;

const char16_t kListWithCode[] = u"Steps:\n\n- Build it:\n\n  ```sh\n  make\n  ```\n";

RichTextView *viewHolding(const MarkdownText &text, const QString &words)
{
    for (RichTextView *view : text.findChildren<RichTextView *>())
        if (view->document() && view->document()->toPlainText().contains(words))
            return view;
    return nullptr;
}

void rightClick(QWidget *widget)
{
    const QPoint at(4, 4);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
}

struct RebuildCase {
    const char *name;
    QString clicked; // words of the view right-clicked
    std::function<void(std::unique_ptr<MarkdownText> &)> change;
};

const RebuildCase kRebuildCases[] = {
    {"TheListItemGrowsAsTheReplyStreams", u"Build it"_s,
        [](auto &text) { text->setMarkdown(text->content() + u"  and run it.\n"_s); }},
    {"TheCodeOfTheListItemGrows", u"make"_s,
        [](auto &text) {
            text->setMarkdown(text->content().chopped(6) + u"  make test\n  ```\n"_s);
        }},
    {"TheFontSizeChanges", u"Steps"_s, [](auto &text) { text->setFontSize(18); }},
    {"TheViewGoes", u"Build it"_s, [](auto &text) { text.reset(); }},
};

class TextMenuTest : public ::testing::TestWithParam<RebuildCase> { };

TEST_P(TextMenuTest, TheMenuGoesWithAViewThatIsReplacedWhileItIsOpen)
{
    auto text = std::make_unique<MarkdownText>(QString::fromUtf16(kListWithCode), 14, QColor());
    text->resize(520, 400);
    text->show();
    const QPointer<RichTextView> clicked = viewHolding(*text, GetParam().clicked);
    ASSERT_NE(clicked, nullptr);

    const auto ran = whenOpen([] { return openMenu() != nullptr; },
        [&] {
            GetParam().change(text);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (QMenu *menu = openMenu())
                menu->close();
        });
    rightClick(clicked);
    ASSERT_TRUE(waitUntil([&] { return *ran; }));
    EXPECT_TRUE(clicked.isNull());
    EXPECT_EQ(openMenu(), nullptr) << "the menu went with its view";

    // The view in its place has a menu of its own, which acts on it.
    if (!text)
        return;
    RichTextView *replacement = viewHolding(*text, GetParam().clicked);
    ASSERT_NE(replacement, nullptr);
    rightClick(replacement);
    QMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    menu->actions()[1]->trigger(); // Select All
    menu->close();
    EXPECT_TRUE(replacement->selectedText().contains(GetParam().clicked))
        << replacement->selectedText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rebuilds, TextMenuTest, ::testing::ValuesIn(kRebuildCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
