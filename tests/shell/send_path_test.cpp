#include "ShellFixture.h"

#include "core/SettingsKeys.h"
#include "services/agents/AgentService.h"
#include "services/web/WebToolsService.h"
#include "views/chat/MessageListView.h"
#include "views/composer/Composer.h"
#include "views/main/ChatPane.h"
#include "views/sidebar/SidebarModel.h"
#include "views/widgets/RoundSymbolButton.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTreeView>
#include <qcoro6/qcoro/qcorotimer.h>

namespace {

using namespace shelltest;

//! A web search that answers only when the test releases it. Its state outlives the test, so a
//! search still waiting at the end finishes harmlessly.
struct SearchGate {
    struct State {
        QList<std::pair<WebToolKind, QString>> calls;
        std::optional<Result<QString>> answer;
    };
    std::shared_ptr<State> d = std::make_shared<State>();

    QList<std::pair<WebToolKind, QString>> &calls() const { return d->calls; }
    void release(const Result<QString> &result) const { d->answer = result; }

    static QCoro::Task<Result<QString>> run(
        std::shared_ptr<State> d, WebToolKind kind, QString query)
    {
        d->calls.append({kind, query});
        while (!d->answer) {
            QCoro::Task<> tick = QCoro::sleepFor(std::chrono::milliseconds(5));
            co_await tick;
        }
        co_return *d->answer;
    }
};

struct Sent {
    OutgoingMessage message;
    std::optional<QUuid> selected; // the selection at the moment of sending
    qsizetype occupations = 0;
};

class SendPathTest : public ShellTest {
public:
    void SetUp() override
    {
        ShellTest::SetUp();
        storeKey(u"anthropic"_s);
        SendPath::Links &links = view().sendPath()->links();
        links.send = [this](const OutgoingMessage &m, const QList<AIOccupation> &occupations) {
            sent.append({m, chat->selection.id(), occupations.size()});
        };
        links.remember = [this](const QString &fact, const QString &source) {
            remembered.append({fact, source});
        };
        links.search = [this](WebToolKind kind, QString query, CancelToken) {
            return SearchGate::run(gate.d, kind, query);
        };
    }

    void TearDown() override
    {
        gate.release(Result<QString>::success(QString()));
        ShellTest::TearDown();
    }

    void type(const QString &text, const QList<AttachmentService::Attachment> &documents = {},
        const QStringList &images = {})
    {
        state().setInput(text);
        state().setAttachments(documents);
        state().setPendingImages(images);
    }

    static void chooseSearch(const QString &kind)
    {
        UserDefaults::standard().setValue(SettingsKeys::webToolSelected, kind);
    }

    SendPath &path() { return *view().sendPath(); }

    QList<Sent> sent;
    QList<std::pair<QString, QString>> remembered;
    SearchGate gate;
};

const AttachmentService::Attachment kNotes {u"notes.txt"_s, u"alpha beta"_s};

// nothing typed is dropped when the message cannot go out now.
TEST_F(SendPathTest, AMessageThatCannotGoOutStaysInTheComposer)
{
    struct Case {
        const char *name;
        std::function<void(SendPathTest &)> arrange;
        QString typed = u"Hello there"_s;
    };
    const Case cases[] = {
        {"a reply is streaming", [](SendPathTest &t) { t.chat->live.setStreaming(true); }},
        {"an agent runs between its steps",
            [](SendPathTest &t) {
                t.chat->live.begin(*t.chat->selection.id(), CancelToken(), nullptr);
            }},
        {"the provider has no key", [](SendPathTest &t) { t.storeKey(u"anthropic"_s, QString()); }},
        {"a search is waiting",
            [](SendPathTest &t) {
                chooseSearch(u"exa"_s);
                t.type(u"first question"_s);
                t.path().sendMessage();
                ASSERT_TRUE(t.path().isSearching());
            }},
        {"only spaces and line breaks", [](SendPathTest &) {}, u"  \n\t \n"_s},
        {"a remember command while a reply streams",
            [](SendPathTest &t) { t.chat->live.setStreaming(true); },
            u"Remember that I like tea"_s},
    };
    const QString image = tempEnv.home() + u"/picture.png"_s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        chat->live.setStreaming(false);
        addConversation(u"Topic"_s);
        c.arrange(*this);
        type(c.typed, {kNotes}, {image});
        const qsizetype sentBefore = sent.size();
        path().sendMessage();
        EXPECT_EQ(sent.size(), sentBefore);
        EXPECT_EQ(state().input(), c.typed);
        EXPECT_EQ(state().attachments(), QList {kNotes});
        EXPECT_EQ(state().pendingImages(), QStringList {image});
        EXPECT_TRUE(remembered.isEmpty());
        // Undo what the case set up.
        path().stop();
        chat->live.end();
        path().links().agent = {};
        storeKey(u"anthropic"_s);
        chooseSearch(u"off"_s);
    }
}

TEST_F(SendPathTest, APlainMessageCarriesItsDocumentsAsHiddenContext)
{
    const QUuid topic = addConversation(u"Topic"_s);
    state().setHistoryCursor(2);
    type(u"  Summarise these \n"_s, {kNotes, {u"b.md"_s, u"# B"_s}}, {u"/x/attached-1.png"_s});
    path().sendMessage();

    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].message.text, u"Summarise these"_s);
    EXPECT_EQ(sent[0].message.hiddenContext,
        AttachmentService::contextBlock({kNotes, {u"b.md"_s, u"# B"_s}}));
    EXPECT_EQ(sent[0].message.attachmentNames, (QStringList {u"notes.txt"_s, u"b.md"_s}));
    EXPECT_EQ(sent[0].message.imagePaths, QStringList {u"/x/attached-1.png"_s});
    EXPECT_EQ(sent[0].selected, topic);
    EXPECT_EQ(sent[0].occupations, occupations->occupations().size());
    EXPECT_GT(sent[0].occupations, 0);

    EXPECT_EQ(state().input(), QString());
    EXPECT_EQ(state().historyCursor(), std::nullopt);
    EXPECT_TRUE(state().inputFocused());
    EXPECT_TRUE(state().attachments().isEmpty());
    EXPECT_TRUE(state().pendingImages().isEmpty());

    type(u"No documents"_s);
    path().sendMessage();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].message.hiddenContext, std::nullopt);
}

TEST_F(SendPathTest, RememberPhrasesStoreTheFactAndStillSendTheMessage)
{
    struct Case {
        QString typed;
        std::optional<QString> fact;
    };
    const Case cases[] = {
        {u"Remember that I like green tea"_s, u"I like green tea"_s},
        {u"REMEMBER: My Cat Is Called Tom"_s, u"My Cat Is Called Tom"_s},
        {u"M\u00e9morise que je parle fran\u00e7ais"_s, u"je parle fran\u00e7ais"_s},
        {u"souviens-toi : le code est 42"_s, u"le code est 42"_s},
        {u"Note que demain il pleut"_s, u"demain il pleut"_s},
        {u"remember that"_s, std::nullopt},
        {u"please remember that I exist"_s, std::nullopt},
    };
    addConversation(u"Preferences"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        remembered.clear();
        const qsizetype before = sent.size();
        type(c.typed);
        path().sendMessage();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.last().message.text, c.typed);
        if (c.fact) {
            ASSERT_EQ(remembered.size(), 1);
            EXPECT_EQ(remembered[0].first, *c.fact);
            EXPECT_EQ(remembered[0].second, u"Preferences"_s);
        } else {
            EXPECT_TRUE(remembered.isEmpty());
        }
    }
    // Without a selected conversation the source is "chat".
    chat->selection.setID(std::nullopt);
    remembered.clear();
    type(u"Remember: tabs over spaces"_s);
    path().sendMessage();
    ASSERT_EQ(remembered.size(), 1);
    EXPECT_EQ(remembered[0], std::pair(u"tabs over spaces"_s, u"chat"_s));
}

TEST_F(SendPathTest, AConversationBoundToAnAgentSendsTheTextToTheAgentOnly)
{
    const QUuid agentID = QUuid::createUuid();
    const QUuid topic = addConversation(u"Research"_s);
    bindAgent(topic, agentID);
    QList<std::pair<QUuid, QString>> runs;
    bool agentAccepts = true;
    bool agentExists = true;
    SendPath::AgentLink &agent = path().links().agent;
    agent.exists = [&](const QUuid &id) { return agentExists && id == agentID; };
    agent.run = [&](const QUuid &id, const QString &text) {
        runs.append({id, text});
        return agentAccepts;
    };
    chooseSearch(u"exa"_s);

    type(u"Find sources"_s, {kNotes}, {u"/x/attached-2.png"_s});
    path().sendMessage();
    EXPECT_EQ(runs, (QList<std::pair<QUuid, QString>> {{agentID, u"Find sources"_s}}));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(gate.calls().isEmpty());
    EXPECT_TRUE(state().attachments().isEmpty());
    EXPECT_TRUE(state().pendingImages().isEmpty());
    EXPECT_EQ(state().input(), QString());

    // An agent that refuses to start leaves everything in the composer.
    agentAccepts = false;
    type(u"Again"_s, {kNotes}, {u"/x/attached-3.png"_s});
    path().sendMessage();
    EXPECT_EQ(state().input(), u"Again"_s);
    EXPECT_EQ(state().attachments(), QList {kNotes});
    EXPECT_EQ(state().pendingImages(), QStringList {u"/x/attached-3.png"_s});

    // A deleted agent: a plain message with its documents and the search as usual.
    agentExists = false;
    chooseSearch(u"off"_s);
    path().sendMessage();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].message.attachmentNames, QStringList {u"notes.txt"_s});
    EXPECT_EQ(runs.size(), 2);
}

TEST_F(SendPathTest, ASearchResultFollowsTheDocumentsInTheHiddenContext)
{
    addConversation(u"Topic"_s);
    chooseSearch(u"serpapi"_s);
    type(u"What is new?"_s, {kNotes});
    path().sendMessage();

    // Submitted: the composer is free, the message waits for its search.
    EXPECT_EQ(state().input(), QString());
    EXPECT_TRUE(state().attachments().isEmpty());
    EXPECT_TRUE(path().isSearching());
    EXPECT_TRUE(view().canStop());
    ASSERT_EQ(gate.calls().size(), 1);
    EXPECT_EQ(gate.calls()[0], std::pair(WebToolKind::serpapi, u"What is new?"_s));
    EXPECT_TRUE(sent.isEmpty());

    gate.release(Result<QString>::success(u"RESULTS"_s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sent.isEmpty(); }));
    EXPECT_EQ(sent[0].message.hiddenContext,
        AttachmentService::contextBlock({kNotes}) + u"\n\nRESULTS"_s);
    EXPECT_EQ(sent[0].message.attachmentNames, QStringList {u"notes.txt"_s});
    EXPECT_FALSE(path().isSearching());
    EXPECT_EQ(chat->live.error(), QString());
}

TEST_F(SendPathTest, AFailedSearchStillSendsTheMessageThenReportsTheFailure)
{
    addConversation(u"Topic"_s);
    chooseSearch(u"exa"_s);
    gate.release(Result<QString>::failure(
        ServiceError::notConfigured(u"No API key configured for Exa (neural)."_s)));
    type(u"Latest news"_s);
    path().sendMessage();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sent.isEmpty(); }));
    EXPECT_EQ(sent[0].message.text, u"Latest news"_s);
    EXPECT_EQ(sent[0].message.hiddenContext, std::nullopt);
    EXPECT_EQ(chat->live.error(),
        u"Web search failed (Exa (neural)): No API key configured for Exa (neural)."_s);
}

TEST_F(SendPathTest, AnUnknownSearchChoiceCountsAsOff)
{
    addConversation(u"Topic"_s);
    chooseSearch(u"bing"_s);
    type(u"Plain"_s);
    path().sendMessage();
    EXPECT_TRUE(gate.calls().isEmpty());
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].message.hiddenContext, std::nullopt);
}

// a message waiting for its search goes to the conversation it was written in, and the
// user stays where they went meanwhile.
TEST_F(SendPathTest, AMessageWaitingForItsSearchGoesWhereItWasWritten)
{
    enum class Goes { toWritten, toANewConversation, backToTheComposer };
    struct Case {
        const char *name;
        bool writtenInAConversation;
        std::function<void(SendPathTest &, const QUuid &written, const QUuid &other)> meanwhile;
        Goes goes;
        bool otherSelected; // else nothing is selected in the end
    };
    const Case cases[] = {
        {"another conversation selected", true,
            [](SendPathTest &t, const QUuid &, const QUuid &other) {
                t.chat->selection.setID(other);
            },
            Goes::toWritten, true},
        {"selection cleared", true,
            [](SendPathTest &t, const QUuid &, const QUuid &) {
                t.chat->selection.setID(std::nullopt);
            },
            Goes::toWritten, false},
        {"written with nothing selected, then a conversation chosen", false,
            [](SendPathTest &t, const QUuid &, const QUuid &other) {
                t.chat->selection.setID(other);
            },
            Goes::toANewConversation, true},
        {"conversation deleted", true,
            [](SendPathTest &t, const QUuid &written, const QUuid &other) {
                t.chat->store.deleteConversation(written);
                t.chat->selection.setID(other);
            },
            Goes::backToTheComposer, true},
    };
    chooseSearch(u"firecrawl"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        gate.release(Result<QString>::success(QString()));
        gate.d = std::make_shared<SearchGate::State>();
        state().setInput(QString());
        const QUuid other = addConversation(u"Other"_s);
        const QUuid written = addConversation(u"Written here"_s);
        if (!c.writtenInAConversation)
            chat->selection.setID(std::nullopt);
        type(u"Question"_s);
        path().sendMessage();
        ASSERT_TRUE(path().isSearching());
        c.meanwhile(*this, written, other);
        const std::optional<QUuid> selected = chat->selection.id();
        ASSERT_EQ(selected, c.otherSelected ? std::optional(other) : std::nullopt);
        gate.release(Result<QString>::success(u"found"_s));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !path().isSearching(); }));
        testsupport::spin(10ms);
        EXPECT_EQ(chat->selection.id(), selected);
        switch (c.goes) {
        case Goes::toWritten:
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(sent[0].message.conversationID, written);
            EXPECT_EQ(state().input(), QString());
            break;
        case Goes::toANewConversation:
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(sent[0].message.conversationID, std::nullopt);
            break;
        case Goes::backToTheComposer:
            EXPECT_TRUE(sent.isEmpty());
            EXPECT_EQ(state().input(), u"Question"_s);
            break;
        }
    }
}

TEST_F(SendPathTest, StopCancelsAWaitingSearchAndReturnsTheMessage)
{
    addConversation(u"Topic"_s);
    chooseSearch(u"exa"_s);
    type(u"Slow question"_s, {kNotes}, {u"/x/attached-4.png"_s});
    path().sendMessage();
    ASSERT_TRUE(path().isSearching());
    // Typed meanwhile: kept after the returned message.
    state().setInput(u"second thought"_s);

    view().stop();
    EXPECT_FALSE(path().isSearching());
    EXPECT_FALSE(view().canStop());
    EXPECT_EQ(state().input(), u"Slow question\nsecond thought"_s);
    EXPECT_EQ(state().attachments(), QList {kNotes});
    EXPECT_EQ(state().pendingImages(), QStringList {u"/x/attached-4.png"_s});

    gate.release(Result<QString>::success(u"late"_s));
    testsupport::spin(50ms);
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(SendPathTest, ARunningDictationStopsWhenTheMessageIsSent)
{
    addConversation(u"Topic"_s);
    speech.service->startRecording();
    ASSERT_TRUE(testsupport::waitUntil([&] { return speech.service->isRecording(); }));
    type(u"Dictated words"_s);
    path().sendMessage();
    EXPECT_FALSE(speech.service->isRecording());
    EXPECT_EQ(speech.microphone->stops, 1);
    EXPECT_EQ(sent.size(), 1);
}

TEST_F(SendPathTest, DictationReplacesTheInputOnlyWhileRecording)
{
    view();
    state().setInput(u"typed"_s);
    speech.service->startRecording();
    ASSERT_TRUE(testsupport::waitUntil([&] { return speech.service->isRecording(); }));
    speech.recognizer->deliver(u"spoken words"_s);
    EXPECT_EQ(state().input(), u"spoken words"_s);
    speech.service->stopRecording();
    state().setInput(u"typed after"_s);
    speech.recognizer->deliver(u"late result"_s, true);
    EXPECT_EQ(state().input(), u"typed after"_s);
}

} // namespace

namespace {

using shelltest::ShellTest;
using RealSearchTest = ShellTest;

TEST_F(RealSearchTest, ExaWithoutAKeyStillSendsTheMessageAndNamesTheMissingKey)
{
    WebToolsService webTools;
    AppServices withSearch = services();
    withSearch.webTools = &webTools;
    const std::unique_ptr<ChatView> built(ChatViewWiring::build(withSearch));
    ChatView &window = *built;
    storeKey(u"anthropic"_s);
    addConversation(u"Topic"_s);
    QList<OutgoingMessage> sent;
    window.sendPath()->links().send
        = [&](const OutgoingMessage &m, const QList<AIOccupation> &) { sent.append(m); };
    UserDefaults::standard().setValue(SettingsKeys::webToolSelected, u"exa"_s);
    window.state()->setInput(u"Latest news"_s);
    window.sendPath()->sendMessage();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sent.isEmpty(); }));
    EXPECT_EQ(sent[0].text, u"Latest news"_s);
    EXPECT_EQ(sent[0].hiddenContext, std::nullopt);
    EXPECT_EQ(chat->live.error(),
        u"Web search failed (Exa (neural)): No API key configured for Exa (neural)."_s);
}

// Stop ends the search request itself, not only the wait for it.
TEST_F(RealSearchTest, StopEndsAWaitingSearchAtOnce)
{
    testsupport::FakeHttpServer server;
    testsupport::ScopedEnv base("TAVRINE_API_BASE", server.base());
    server.enqueue(testsupport::FakeHttpServer::Response::json(200, R"({"results":)").stallAfter());
    WebToolsService webTools;
    ASSERT_TRUE(webTools.saveAPIKey(u"exa-key"_s, WebToolKind::exa).ok());
    AppServices withSearch = services();
    withSearch.webTools = &webTools;
    const std::unique_ptr<ChatView> built(ChatViewWiring::build(withSearch));
    ChatView &window = *built;
    storeKey(u"anthropic"_s);
    addConversation(u"Topic"_s);
    UserDefaults::standard().setValue(SettingsKeys::webToolSelected, u"exa"_s);
    window.state()->setInput(u"Slow question"_s);
    window.sendPath()->sendMessage();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.requests().size() == 1; }));
    ASSERT_TRUE(webTools.isSearching());
    ASSERT_EQ(server.openConnections(), 1);

    auto *composer = qobject_cast<Composer *>(window.chatPane()->composer());
    ASSERT_TRUE(composer && composer->showsStop());
    composer->sendOrStopButton()->click();
    EXPECT_EQ(window.state()->input(), u"Slow question"_s);
    // Well before the request's own time-out of 45 s.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !webTools.isSearching(); }, 20s));
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.openConnections() == 0; }, 20s));
    EXPECT_EQ(chat->live.error(), QString());
    EXPECT_TRUE(chat->store.conversation(chat->store.entries().first().id)->messages.isEmpty());
}

//! A reply that starts streaming and then holds the connection open.
testsupport::FakeHttpServer::Response endlessReply(const QString &start)
{
    const QByteArray delta = QJsonDocument(
        QJsonObject {{u"type"_s, u"content_block_delta"_s}, {u"index"_s, 0},
            {u"delta"_s, QJsonObject {{u"type"_s, u"text_delta"_s}, {u"text"_s, start}}}})
                                 .toJson(QJsonDocument::Compact);
    return testsupport::FakeHttpServer::Response::sse(
        {R"({"type":"message_start","message":{"usage":{"input_tokens":12,"output_tokens":1}}})",
            R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
            delta})
        .stallAfter();
}

// the message reaches the conversation it was written in while the user reads another one;
// its reply is drawn there only, and nothing moves the selection.
TEST_F(RealSearchTest, ASearchedMessageIsAnsweredInItsConversationWhileAnotherIsShown)
{
    testsupport::FakeHttpServer server;
    testsupport::ScopedEnv base("TAVRINE_API_BASE", server.base());
    UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
    server.enqueue(endlessReply(u"Part"_s));
    storeKey(u"anthropic"_s);
    const QUuid written = addConversation(u"Written here"_s);
    const QUuid other = addConversation(u"Other"_s);
    ClaudeChatMessage said;
    said.role = u"user"_s;
    said.content = u"Something else"_s;
    chat->store.appendMessage(other, said, false);
    chat->selection.setID(written);
    view().resize(1060, 760);
    view().show();
    auto *sidebar = view().sidebar()->findChild<QTreeView *>();
    ASSERT_NE(sidebar, nullptr);
    auto *messages = view().chatPane()->messageArea()->findChild<MessageListView *>();
    ASSERT_NE(messages, nullptr);

    SearchGate gate;
    view().sendPath()->links().search = [&gate](WebToolKind kind, QString query, CancelToken) {
        return SearchGate::run(gate.d, kind, query);
    };
    UserDefaults::standard().setValue(SettingsKeys::webToolSelected, u"exa"_s);
    state().setInput(u"Question"_s);
    view().sendPath()->sendMessage();
    ASSERT_TRUE(view().sendPath()->isSearching());

    chat->selection.setID(other);
    const auto shownInSidebar
        = [&] { return sidebar->currentIndex().data(SidebarModel::IdRole).value<QUuid>(); };
    testsupport::waitUntil([&] { return shownInSidebar() == other; });
    ASSERT_EQ(shownInSidebar(), other);
    gate.release(Result<QString>::success(u"RESULTS"_s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return chat->live.text() == u"Part"_s; }));
    testsupport::spin(50ms);

    EXPECT_EQ(chat->selection.id(), other);
    EXPECT_EQ(shownInSidebar(), other);
    EXPECT_EQ(chat->live.conversationID(), written);
    ASSERT_EQ(chat->store.conversation(written)->messages.size(), 1);
    EXPECT_EQ(chat->store.conversation(written)->messages[0].content, u"Question"_s);
    EXPECT_EQ(chat->store.conversation(other)->messages.size(), 1);
    EXPECT_TRUE(server.lastRequest().body.contains("RESULTS"));
    EXPECT_EQ(messages->liveRow(), nullptr) << "the reply is not drawn in the other conversation";

    chat->selection.setID(written);
    messages->flushStreamingText();
    EXPECT_TRUE(testsupport::waitUntil([&] { return messages->liveRow() != nullptr; }));
    chat->service.stopStreaming();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !chat->live.isBusy(); }));
    EXPECT_EQ(chat->store.conversation(written)->messages.last().content, u"Part"_s);
}

} // namespace

namespace {

using RealAgentTest = shelltest::ShellTest;

// an agent that cannot start (no key for its provider) leaves the message in the composer.
TEST_F(RealAgentTest, AnAgentWithoutAKeyLeavesTheMessageInTheComposer)
{
    AgentService agents(&chat->store, &chat->live);
    AppServices withAgents = services();
    withAgents.agentService = &agents;
    const std::unique_ptr<ChatView> built(ChatViewWiring::build(withAgents));
    ChatView &window = *built;
    ASSERT_FALSE(agents.agents().isEmpty());
    const AgentDefinition agent = agents.agents().first();
    const QUuid topic = addConversation(u"Research"_s);
    bindAgent(topic, agent.id);

    const AttachmentService::Attachment notes {u"notes.txt"_s, u"alpha"_s};
    window.state()->setInput(u"Find sources"_s);
    window.state()->setAttachments({notes});
    window.sendPath()->sendMessage();

    EXPECT_EQ(window.state()->input(), u"Find sources"_s);
    EXPECT_EQ(window.state()->attachments(), QList {notes});
    EXPECT_FALSE(chat->live.isRunning());
    EXPECT_EQ(chat->live.error(),
        u"No API key configured for "_s + AIProviderCatalog::provider(agent.provider).name
            + u"."_s);
    EXPECT_TRUE(chat->store.conversation(topic)->messages.isEmpty());
}

} // namespace
