// The quick-chat view: its footer label, the settings trigger, Copy, and how it looks empty,
// answering and failed (build/screenshots/quickchat-*.png).

#include "FakeDesktopSession.h"
#include "OpenPopups.h"
#include "ShownTexts.h"
#include "TestSupport.h"

#include "ChatStack.h"
#include "core/SettingsKeys.h"
#include "services/keys/KeyStore.h"
#include "services/quickchat/QuickChatClient.h"
#include "theme/ThemeManager.h"
#include "views/quickchat/QuickChatController.h"
#include "views/quickchat/QuickChatPanel.h"
#include "views/quickchat/QuickChatView.h"
#include "views/widgets/SymbolButton.h"
#include "views/widgets/markdown/MarkdownText.h"
#include "views/widgets/markdown/RichTextView.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

namespace {

using testsupport::FakeHttpServer;
using testsupport::openMenu;
using testsupport::waitUntil;
using testsupport::whenOpen;

// Runs the quick-chat panel against a local fake server and a fake desktop session. SetUp() points
// the API base at the server, hands the controller its selection and theme, and shows the panel.
// The tests then type through ask() and watch the answer in view->client().
class QuickChatViewTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override
    {
        // The controller member already exists here, so the base address is set before the first
        // question, not before construction.
        tempEnv.env().set("TAVRINE_API_BASE", server.base());
        controller.setSelection(&chat.selection);
        controller.setTheme(&theme);
        controller.show();
        view = controller.panel()->view();
    }
    // Puts the whole text in at once and submits it with Return, as a user would. It returns
    // without waiting for the answer, so callers wait on the client before they check anything
    // that depends on it.
    void ask(const QString &text)
    {
        view->input()->setText(text);
        QTest::keyClick(view->input(), Qt::Key_Return);
    }

    // Members are destroyed in reverse order, so the controller goes before the theme, the
    // selection and the server it works with.
    FakeHttpServer server;
    testsupport::ChatStack chat;
    ThemeManager theme;
    QuickChatController controller {std::make_unique<FakeDesktopSession>()};
    // Null until SetUp() has shown the panel.
    QuickChatView *view = nullptr;
};

TEST_F(QuickChatViewTest, TheLabelNamesTheSelectedConversationsModelElseAnthropics)
{
    // With no conversation selected, the label falls back to the provider's name and its first
    // model. Both come from the catalog, so a changed model list does not break the check.
    const AIProviderSpec anthropic = AIProviderCatalog::provider(u"anthropic");
    EXPECT_EQ(view->modelLabel(), anthropic.name + u" \u00B7 "_s + anthropic.models.first().id);
    chat.newConversation(u"openai"_s, u"gpt-4o"_s);
    EXPECT_EQ(view->modelLabel(), u"OpenAI \u00B7 gpt-4o"_s);
}

// Under French the panel's own words are French; the provider and model names are not.
TEST_F(QuickChatViewTest, ThePanelReadsFrenchUnderFrench)
{
    // Builds a controller of its own for each language and writes the setting first, so that the
    // panel's words are made under that language. The fixture's panel was made before either
    // setting.
    const auto texts = [this](const QString &language) {
        UserDefaults::standard().setValue(SettingsKeys::appLanguage, language);
        QuickChatController panel {std::make_unique<FakeDesktopSession>()};
        panel.setSelection(&chat.selection);
        panel.setTheme(&theme);
        panel.show();
        return testsupport::shownTexts(panel.panel());
    };
    const QStringList english = texts(u"en"_s);
    const QStringList french = texts(u"fr"_s);
    // A known English text has to be there first, otherwise an empty list of texts would also have
    // no leftovers.
    EXPECT_TRUE(english.contains(u"Paste into app"_s));
    // The model label may read the same in both lists, so it is passed as an exception.
    EXPECT_EQ(testsupport::englishLeftovers(english, french, {view->modelLabel()}), QStringList());
    EXPECT_TRUE(french.contains(u"Coller dans l'app"_s)) << french.join(u" | "_s).toStdString();
}

TEST_F(QuickChatViewTest, TheSettingsTriggerHidesThePanelAndAsksForTheSettings)
{
    QSignalSpy settings(&controller, &QuickChatController::settingsRequested);
    // The phrase is caught in the panel itself: no request reaches the server, and the input is
    // emptied, while Escape leaves the question in place.
    ask(u"/set theme"_s);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(view->input()->text(), QString());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(QuickChatViewTest, EscapeHidesThePanelWhileTheAnswerGoesOn)
{
    // Without a key the question would be answered by a local notice and the server would not be
    // asked.
    ASSERT_TRUE(KeyStore::setKey(u"sk-a"_s, KeyStore::providerKeyID(u"anthropic"_s)));
    // The first event is 81 bytes long with its blank line, so a cut at 90 sends it whole along
    // with the first nine bytes of the second. "One" can then be seen during the pause, and the
    // client must join an event that arrives in two parts.
    server.enqueue(FakeHttpServer::Response::sseRaw(
        "data: "
        "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"One\"}}"
        "\n\n"
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\" "
        "two\"}}\n\n")
                       .splitAt({90}, 300));
    ask(u"Count"_s);
    // Escape has to come while the answer is still running, so the first piece is awaited before
    // the key is pressed.
    ASSERT_TRUE(waitUntil([&] { return !view->client()->answer().isEmpty(); }));
    QTest::keyClick(view->input(), Qt::Key_Escape);
    EXPECT_FALSE(controller.isVisible());
    ASSERT_TRUE(waitUntil([&] { return !view->client()->isRunning(); }));
    // The second piece came after the panel was hidden, which shows that hiding does not cancel
    // the request.
    EXPECT_EQ(view->client()->answer(), u"One two"_s);
    EXPECT_EQ(view->input()->text(), u"Count"_s) << "the question stays";
}

TEST_F(QuickChatViewTest, CopyAndPasteWaitForAnAnswerAndHandOverItsSource)
{
    EXPECT_FALSE(view->copyButton()->isEnabled());
    EXPECT_FALSE(view->pasteButton()->isEnabled());
    ask(u"Hi"_s); // no key stored: the answer says so
    ASSERT_TRUE(waitUntil([&] { return !view->client()->isRunning(); }));
    ASSERT_TRUE(view->copyButton()->isEnabled());
    view->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), view->client()->answer());
    // The leading asterisk is Markdown, so the clipboard holds the source and not the text as
    // rendered.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(u"*No API key configured for "_s));
    EXPECT_TRUE(controller.isVisible()) << "Copy leaves the panel open";
}

// A right-click on the answer while it streams, on a list item that holds a code block: the
// next piece builds that item again, with the view under the menu. The panel goes on.
TEST_F(QuickChatViewTest, AMenuOnTheStreamingAnswerSurvivesTheNextPiece)
{
    ASSERT_TRUE(KeyStore::setKey(u"sk-a"_s, KeyStore::providerKeyID(u"anthropic"_s)));
    // Wraps a piece of text in one server-sent event. The JSON writer escapes the line breaks and
    // backticks, and the blank line at the end closes the event.
    const auto delta = [](const QString &text) {
        const QJsonObject event {{u"type"_s, u"content_block_delta"_s},
            {u"delta"_s, QJsonObject {{u"type"_s, u"text_delta"_s}, {u"text"_s, text}}}};
        return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
    };
    const QByteArray first = delta(u"Steps:\n\n- Build it:\n\n  ```sh\n  make\n  ```\n"_s);
    // The two-space indent keeps this text inside the list item begun by the first piece, so that
    // item changes instead of a new paragraph starting after the list.
    const QByteArray second = delta(u"  and run it.\n"_s);
    // The cut falls exactly between the two events, and the pause leaves time to open the menu on
    // the first one.
    server.enqueue(
        FakeHttpServer::Response::sseRaw(first + second).splitAt({int(first.size())}, 800));
    ask(u"How?"_s);
    auto *answer = view->findChild<MarkdownText *>(u"quickChatAnswer"_s);
    ASSERT_NE(answer, nullptr);
    // Looks the view up again on each call, because the item is shown by another object once it
    // has been rebuilt.
    const auto item = [&]() -> RichTextView * {
        for (RichTextView *text : answer->findChildren<RichTextView *>())
            if (text->document()->toPlainText().contains(u"Build it"_s))
                return text;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return item() != nullptr; }));
    // Becomes null when the view is deleted, which is how the replacement is noticed below. A
    // plain pointer would dangle.
    const QPointer<RichTextView> clicked = item();

    // Closes the menu if it is still open once the answer is complete.
    const auto closed = whenOpen([&] { return !view->client()->isRunning(); },
        [] {
            // The menu may have gone along with its view by now, so there may be nothing left to
            // close.
            if (QMenu *menu = openMenu())
                menu->close();
        },
        20s);
    const QPoint at(4, 4);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, clicked->mapToGlobal(at));
    QApplication::sendEvent(clicked, &event);
    ASSERT_TRUE(waitUntil([&] { return *closed; }, 20s));
    EXPECT_TRUE(view->client()->answer().endsWith(u"and run it.\n"_s));
    // The replaced view goes on a later turn of the event loop than the one that ended the answer.
    EXPECT_TRUE(waitUntil([&] { return clicked.isNull(); }, 20s));
    EXPECT_NE(item(), nullptr);
    EXPECT_TRUE(controller.isVisible());
}

TEST_F(QuickChatViewTest, EmptyAnsweringAndFailed)
{
    ASSERT_TRUE(KeyStore::setKey(u"sk-a"_s, KeyStore::providerKeyID(u"anthropic"_s)));
    EXPECT_FALSE(testsupport::saveScreenshot(controller.panel(), u"quickchat-empty"_s).isEmpty());

    // The server sends one event and then stalls, so the answer stays unfinished until Stop is
    // pressed and the shot cannot miss that state.
    server.enqueue(FakeHttpServer::Response::sseRaw(
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":"
        "\"**Paris** is the capital of France.\\n\\n- population: about 2.1 million\\n- river: "
        "the Seine\\n\\n```python\\nprint('bonjour')\\n```\\n\"}}\n\n")
                       .stallAfter());
    ask(u"What is the capital of France?"_s);
    ASSERT_TRUE(waitUntil([&] { return view->client()->answer().contains(u"bonjour"_s); }));
    EXPECT_TRUE(view->stopButton()->isVisible());
    EXPECT_FALSE(
        testsupport::saveScreenshot(controller.panel(), u"quickchat-answering"_s).isEmpty());
    view->stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !view->client()->isRunning(); }));
    EXPECT_FALSE(view->stopButton()->isVisible());

    const QByteArray refusal
        = R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    server.enqueue(FakeHttpServer::Response::json(401, refusal));
    ask(u"And of Italy?"_s);
    ASSERT_TRUE(waitUntil([&] { return !view->client()->isRunning(); }));
    // The whole answer is compared: the error carries the server's body unchanged, and nothing of
    // the stopped answer about Paris remains.
    EXPECT_EQ(view->client()->answer(),
        u"\n\n*Error: HTTP 401: "_s + QString::fromUtf8(refusal) + u"*"_s);
    EXPECT_FALSE(testsupport::saveScreenshot(controller.panel(), u"quickchat-error"_s).isEmpty());
}

// Shown again, the panel has the last question selected, so typing starts a new one.
TEST_F(QuickChatViewTest, AReopenedPanelSelectsItsLastQuestion)
{
    view->input()->setText(u"Capital of France?"_s);
    // Clears any selection, so that the one found later can only come from showing the panel
    // again.
    view->input()->deselect();
    controller.hide();
    controller.show();
    EXPECT_EQ(view->input()->selectedText(), u"Capital of France?"_s);
    // Typed keys replace a selection. Without it the new letters would be added to the old
    // question.
    QTest::keyClicks(view->input(), u"Peru"_s);
    EXPECT_EQ(view->input()->text(), u"Peru"_s);
}

} // namespace
