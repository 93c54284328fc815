// The application as it runs (its services and wiring, the main window offscreen) against a
// scripted provider: a reply teaches a fact through extraction, the banner offers it, Keep
// stores it, and the next turn's request carries it in the memory block.

#include "TestSupport.h"

#include "app/MainWindow.h"
#include "app/TavrineApp.h"
#include "core/SettingsKeys.h"
#include "services/AIChatService.h"
#include "services/chat/LiveTurn.h"
#include "services/memory/MemoryService.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/chat/MessageListView.h"
#include "views/main/ChatView.h"
#include "views/main/MemoryBanner.h"
#include "views/main/SendPath.h"
#include "views/state/ChatViewState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

namespace {

using testsupport::FakeHttpServer;

// The compact form has no line breaks, which matters for an event stream, where a line break ends
// the data field.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The whole text travels in a single delta, followed by the end marker that closes the stream.
FakeHttpServer::Response streamedReply(const QString &text)
{
    const QJsonObject chunk {{u"object"_s, u"chat.completion.chunk"_s},
        {u"choices"_s,
            QJsonArray {
                QJsonObject {{u"index"_s, 0}, {u"delta"_s, QJsonObject {{u"content"_s, text}}}}}}};
    return FakeHttpServer::Response::sse({compact(chunk), "[DONE]"});
}

FakeHttpServer::Response oneShotReply(const QString &text)
{
    return FakeHttpServer::Response::json(QJsonObject {{u"choices"_s,
        QJsonArray {QJsonObject {
            {u"message"_s, QJsonObject {{u"role"_s, u"assistant"_s}, {u"content"_s, text}}}}}}});
}

// Gives the first system message, or an empty string when the request has none, which then fails
// the caller's comparison.
QString systemPrompt(const FakeHttpServer::Request &request)
{
    for (const QJsonValue &m : request.json().value(u"messages"_s).toArray())
        if (m.toObject().value(u"role"_s).toString() == u"system"_s)
            return m.toObject().value(u"content"_s).toString();
    return {};
}

class MemoryEndToEndTest : public testsupport::TempEnvTest { };

TEST_F(MemoryEndToEndTest, ALearnedFactIsKeptFromTheBannerAndReachesTheNextTurn)
{
    FakeHttpServer server;
    // Set before the application is created, so that its requests go to the scripted server from
    // the start.
    tempEnv.env().set("TAVRINE_API_BASE", server.base());
    // A generated title would cost a request of its own and shift the positions by which requests
    // are picked out below.
    UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
    const QString fact = u"Lives in Lyon with two cats"_s;
    server.setHandler(
        [&](const FakeHttpServer::Request &request) -> std::optional<FakeHttpServer::Response> {
            // The stream flag tells the two kinds of request apart: the chat turn asks for a
            // stream, the extraction for a single reply.
            if (request.json().value(u"stream"_s).toBool())
                return streamedReply(u"Happy to help with your trip."_s);
            // The array is wrapped in a sentence on purpose, so the extraction has to find it
            // inside other text.
            return oneShotReply(u"Here you go: [\""_s + fact + u"\"]"_s);
        });

    TavrineApp app;
    MainWindow *window = app.mainWindow();
    window->resize(1100, 760);
    window->show();
    (void)app.chat()->saveAPIKey(u"sk-test"_s, u"openai"_s);
    ConversationStore *store = app.store();
    const QUuid id = store->newConversation(u"openai"_s, u"gpt-4o"_s).id;
    app.selection()->setID(id);
    ChatView *view = window->chatView();
    // Returns once the turn is over: nothing is streaming and the last message is the assistant's.
    // Checking the size first keeps last() from being called on an empty list.
    const auto send = [&](const QString &text) {
        view->state()->setInput(text);
        view->sendPath()->sendMessage();
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return !app.live()->isStreaming() && store->conversation(id)->messages.size() >= 2
                && store->conversation(id)->messages.last().role == u"assistant"_s;
        }));
    };

    send(u"I live in Lyon with my two cats and I am planning a weekend trip"_s);
    MemoryService *memory = app.memory();
    // The extraction has its own request, still to be answered when the reply ends, so the
    // suggestion has to be waited for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !memory->suggestions().isEmpty(); }))
        << server.requestCount() << " requests";
    // Request 0 is the chat turn and request 1 the extraction, whose first message carries the
    // conversation with each speaker's role in front.
    const QString prompt = server.requests()
                               .at(1)
                               .json()
                               .value(u"messages"_s)
                               .toArray()
                               .at(0)
                               .toObject()
                               .value(u"content"_s)
                               .toString();
    EXPECT_TRUE(prompt.contains(u"USER: I live in Lyon with my two cats"_s));

    auto *banner = window->findChild<MemoryBanner *>();
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return banner->isVisible(); }));
    EXPECT_EQ(banner->textLabel()->toolTip(), u"Remember: \u201c"_s + fact + u"\u201d"_s);
    testsupport::saveScreenshot(window, u"memory-banner"_s);
    banner->keepButton()->click();
    // click() runs the connected slots before it returns, so the stored item and the hidden banner
    // are checked without waiting.
    ASSERT_EQ(memory->items().size(), 1);
    EXPECT_EQ(memory->items().at(0).text, fact);
    EXPECT_FALSE(banner->isVisible());

    // The count so far is also the index of the next request: after two requests, at 0 and 1, the
    // second turn's is found at 2.
    const qsizetype before = server.requestCount();
    send(u"Any ideas for a weekend near Lyon with the cats?"_s);
    ASSERT_GT(server.requestCount(), before);
    // Matching the end of the prompt, from the heading's last words on, shows that the fact is the
    // block's only entry and that nothing follows it.
    EXPECT_TRUE(systemPrompt(server.requests().at(before))
                    .endsWith(u"use naturally, don't recite)\n- "_s + fact));
    EXPECT_EQ(memory->lastInjectedCount(), 1);
    window->close();
}

// The banner's box stands in the message list's column, as wide as it, at any window width.
TEST_F(MemoryEndToEndTest, TheBannerLinesUpWithTheMessageColumn)
{
    TavrineApp app;
    MainWindow *window = app.mainWindow();
    window->show();
    (void)app.chat()->saveAPIKey(u"sk-test"_s, u"openai"_s);
    app.selection()->setID(app.store()->newConversation(u"openai"_s, u"gpt-4o"_s).id);
    // Offered directly to the service, so this test needs no scripted provider and no chat turn to
    // make the banner appear.
    app.memory()->offerSuggestions({u"Lives in Lyon with two cats"_s}, u"Chat"_s);
    auto *banner = window->findChild<MemoryBanner *>();
    auto *list = window->findChild<MessageListView *>();
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(list, nullptr);
    // The box and the rows have different parents, so both rectangles are mapped to the window
    // before their edges are compared.
    const auto box
        = [&] { return QRect(banner->box()->mapTo(window, QPoint()), banner->box()->size()); };
    // The first row stands for the column. It exists only once the list has built its rows, so
    // this may be called only after the wait for them below.
    const auto column = [&] {
        QWidget *row = list->builtRows().first();
        return QRect(row->mapTo(window, QPoint()), row->size());
    };
    // Even and odd widths: the odd pixel must not widen the box.
    for (const int width : {1600, 1201, 900, 701}) {
        SCOPED_TRACE(width);
        window->resize(width, 800);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return banner->isVisible() && !list->builtRows().isEmpty(); }, 5s));
        // The layouts follow the new width.
        testsupport::waitUntil(
            [&] { return box().left() == column().left() && box().right() == column().right(); },
            2s);
        // The wait above may run out without failing the test. These checks then report which edge
        // is off, with both coordinates.
        EXPECT_EQ(box().left(), column().left());
        EXPECT_EQ(box().right(), column().right());
    }
}

} // namespace
