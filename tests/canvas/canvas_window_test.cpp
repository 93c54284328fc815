/*
 * Runs the app's main window against a fake HTTP server, from a sent message to an edited, closed
 * and reopened canvas. Each reply is queued before the action that asks for it, first a streamed
 * one, then a plain JSON one. The app's service objects tell when a turn or edit has ended, and
 * the widgets under the chat view show the result.
 */
#include "TestSupport.h"

#include "app/MainWindow.h"
#include "app/TavrineApp.h"
#include "core/SettingsKeys.h"
#include "services/AIChatService.h"
#include "services/artifacts/ArtifactService.h"
#include "services/chat/LiveTurn.h"
#include "services/keys/KeyStore.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/canvas/CanvasTextView.h"
#include "views/canvas/CanvasView.h"
#include "views/main/ChatView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>

namespace {

using testsupport::FakeHttpServer;
using testsupport::TempEnvTest;
using testsupport::waitUntil;

QByteArray chunk(const QString &text)
{
    const QJsonObject delta {{u"content"_s, text}};
    return QJsonDocument(
        QJsonObject {{u"object"_s, u"chat.completion.chunk"_s},
            {u"choices"_s, QJsonArray {QJsonObject {{u"index"_s, 0}, {u"delta"_s, delta}}}}})
        .toJson(QJsonDocument::Compact);
}

// Gives `total += 1` to `total += 14` with no final newline, so it equals the text between the
// fences exactly.
QString longCode()
{
    QStringList lines;
    for (int i = 1; i <= 14; ++i)
        lines << u"total += %1"_s.arg(i);
    return lines.join(u'\n');
}

class CanvasWindowTest : public TempEnvTest {
protected:
    FakeHttpServer server;
};

// The whole path: a streamed reply with a long block opens the canvas beside the chat with the
// artifact; an AI edit goes to the conversation's model through the one-shot request.
TEST_F(CanvasWindowTest, ReplyOpensTheCanvasAndAnAIEditRevisesIt)
{
    // The address, the title setting and the key are set before the app is built, so they are
    // there however early it reads them.
    tempEnv.env().set("TAVRINE_API_BASE", server.base());
    UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
    ASSERT_TRUE(KeyStore::setKey(u"sk-test"_s, KeyStore::providerKeyID(u"openai"_s)));
    TavrineApp app;
    MainWindow *window = app.mainWindow();
    window->resize(1300, 800);
    window->show();
    AIChatService *chat = app.chat();
    chat->refreshKeyStatus();
    const QUuid conversation = app.store()->newConversation(u"openai"_s, u"gpt-4o"_s).id;
    app.selection()->setID(conversation);

    // The opening fence and the code arrive in separate events, so the block is whole only once
    // the pieces are joined.
    server.enqueue(FakeHttpServer::Response::sse(
        {chunk(u"Here it is:\n\n```python\n"_s), chunk(longCode() + u"\n```\nDone."_s), "[DONE]"}));
    chat->send(u"Sum the numbers"_s);
    ASSERT_TRUE(waitUntil([&] { return !app.live()->isStreaming(); }));

    ArtifactService *canvas = app.canvas();
    ASSERT_TRUE(canvas->isOpen());
    ChatView *view = window->chatView();
    auto *pane = view->findChild<CanvasView *>();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisibleTo(window));
    EXPECT_EQ(pane->buffer(), longCode());
    EXPECT_EQ(pane->editor()->text(), longCode());
    EXPECT_GE(pane->width(), ChatView::kCanvasMinWidth);
    EXPECT_FALSE(testsupport::saveScreenshot(window, u"canvas-main-window"_s).isEmpty());

    server.enqueue(FakeHttpServer::Response::json(QJsonObject {{u"choices"_s,
        QJsonArray {QJsonObject {{u"message"_s,
            QJsonObject {{u"role"_s, u"assistant"_s},
                {u"content"_s, u"```python\ntotal = sum(range(1, 15))\n```"_s}}}}}}}));
    pane->instructionField()->setText(u"use sum()"_s);
    pane->findChild<QPushButton *>(u"canvasApply"_s)->click();
    // Version 1 is the streamed block and version 2 the edit. The checks below need the edit
    // finished as well as stored.
    ASSERT_TRUE(waitUntil([&] {
        return canvas->artifacts(conversation).first().versions.size() == 2
            && !canvas->isEditingWithAI();
    }));
    EXPECT_EQ(pane->buffer(), u"total = sum(range(1, 15))"_s);
    // This matches raw bytes, so it relies on compact JSON with no space after the colon.
    const QByteArray request = server.requests().last().body;
    EXPECT_TRUE(request.contains("use sum()")) << request.constData();
    EXPECT_TRUE(request.contains("\"model\":\"gpt-4o\""));

    // The close button, then the toolbar's button, close and open the column.
    pane->findChild<QAbstractButton *>(u"canvasClose"_s)->click();
    EXPECT_FALSE(canvas->isOpen());
    // A deleteLater() takes effect only when its event is delivered, so it is delivered here by
    // hand. The old `pane` must not be used afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->findChild<CanvasView *>(), nullptr);
    view->findChild<QAbstractButton *>(u"canvasButton"_s)->click();
    EXPECT_TRUE(canvas->isOpen());
    pane = view->findChild<CanvasView *>();
    ASSERT_NE(pane, nullptr);
    // The pane is looked up afresh, so the revised text has to outlive the closed one.
    EXPECT_EQ(pane->buffer(), u"total = sum(range(1, 15))"_s);
    window->hide();
}

} // namespace
