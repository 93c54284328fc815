/*
 * Drives the message composer with simulated key presses and clicks, and checks the text it holds,
 * the history position, what goes out, the button states and what it paints. Many tests replace
 * the send path's `send` link with a lambda that records the text, so a submit can be observed
 * without a request; the tests about a running reply and about images use a fake HTTP server.
 * Settings are written to `UserDefaults` while the composer exists, and its labels, symbols and
 * key handling must follow without a rebuild. Cases with the same steps sit in tables, run in a
 * loop or as test parameters. The last tests compare grabbed pixels and paint counters, so they
 * need a shown, active and laid out window.
 */
#include "ComposerFixture.h"

#include "core/TextUtil.h"
#include "views/prompts/PromptBankView.h"
#include "views/prompts/PromptCard.h"
#include "views/prompts/PromptEditor.h"
#include "views/prompts/PromptGrid.h"
#include "views/prompts/PromptVariablesFill.h"
#include "views/widgets/RoundSymbolButton.h"
#include "views/widgets/ViewStyle.h"

#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

using namespace composertest;

// A round button counts as switched on when its fill paints something; the web-search, prompt and
// attach buttons are checked this way.
bool active(const RoundSymbolButton *button)
{
    return button->fill().style() != Qt::NoBrush;
}

// ---- history recall

struct RecallStep {
    // `heldUp` is a press marked as an auto-repeat of Up, and `type` sends `typed` to the field
    // key by key.
    enum Kind { up, down, heldUp, type } kind;
    // The text expected after the step, in the shared state as well as in the field.
    QString input;
    // The expected position among the user messages, counted from the oldest at 0. It is empty
    // when no history is being browsed.
    std::optional<int> cursor;
    // Read for `type` steps; the default lets the arrow steps leave it out.
    QString typed = {};
};

// One scripted run: a stored conversation, text typed beforehand, then steps that are checked one
// after the other.
struct RecallCase {
    const char *name;
    //! Messages of the selected conversation; none selected when `select` is false.
    QList<std::pair<QString, QString>> messages;
    // The conversation is added either way; false clears the selection afterwards, so history
    // exists but is not on show.
    bool select;
    // Typed before the first step without any browsing, so the field holds the user's own text.
    // Empty skips the typing.
    QString typed;
    // The steps share one field, so each starts from the text and the cursor the previous one
    // left.
    QList<RecallStep> steps;
};

// The user messages stand at list positions 0, 2 and 5 but have the history cursors 0, 1 and 2. A
// cursor that counted assistant and tool messages too would give 5 for "C" instead of 2.
const QList<std::pair<QString, QString>> kABC {{u"user"_s, u"A"_s}, {u"assistant"_s, u"a"_s},
    {u"user"_s, u"B"_s}, {u"tool"_s, u"{}"_s}, {u"assistant"_s, u"b"_s}, {u"user"_s, u"C"_s}};

// Must stay below `kABC`, which the cases copy: globals of one source file are built in the order
// of definition. In the edited-entry case, typing "!" leaves the cursor at 2, so the next Up goes
// to "B" at 1 and drops the edit. A typed space has no cursor, so the arrows leave it alone.
const RecallCase kRecallCases[] = {
    {"UpWalksBackToTheOldestAndStaysThere", kABC, true, {},
        {{RecallStep::up, u"C"_s, 2}, {RecallStep::up, u"B"_s, 1}, {RecallStep::up, u"A"_s, 0},
            {RecallStep::up, u"A"_s, 0}}},
    {"DownWalksForwardThenEmptiesTheFieldAndEndsBrowsing", kABC, true, {},
        {{RecallStep::up, u"C"_s, 2}, {RecallStep::up, u"B"_s, 1}, {RecallStep::up, u"A"_s, 0},
            {RecallStep::down, u"B"_s, 1}, {RecallStep::down, u"C"_s, 2},
            {RecallStep::down, QString(), std::nullopt}, {RecallStep::up, u"C"_s, 2}}},
    {"DownFromAnEmptyFieldChangesNothing", kABC, true, {},
        {{RecallStep::down, QString(), std::nullopt}}},
    {"AnEditedEntryIsReplacedByTheNextArrow", kABC, true, {},
        {{RecallStep::up, u"C"_s, 2}, {RecallStep::type, u"C!"_s, 2, u"!"_s},
            {RecallStep::up, u"B"_s, 1}}},
    {"TypedTextIsNotReplacedEvenASingleSpace", kABC, true, u" "_s,
        {{RecallStep::up, u" "_s, std::nullopt}, {RecallStep::down, u" "_s, std::nullopt}}},
    {"NothingWithoutASelectedConversation", kABC, false, {},
        {{RecallStep::up, QString(), std::nullopt}}},
    {"NothingInAConversationWithoutUserMessages", {{u"assistant"_s, u"hello"_s}}, true, {},
        {{RecallStep::up, QString(), std::nullopt}}},
    {"AHeldKeyDoesNotRepeatTheRecall", kABC, true, {},
        {{RecallStep::up, u"C"_s, 2}, {RecallStep::heldUp, u"C"_s, 2}}},
};

// googletest builds a new fixture object for each parameter, so every case sets up its own
// conversation.
class HistoryRecall : public ComposerTest, public ::testing::WithParamInterface<RecallCase> { };

// Plays the steps of one case against the composer's field and compares text and cursor after
// each, so a wrong intermediate state fails even when the final one is right.
TEST_P(HistoryRecall, FollowsTheArrows)
{
    const RecallCase &c = GetParam();
    QList<ClaudeChatMessage> messages;
    for (const auto &[role, content] : c.messages)
        messages.append(message(role, content));
    // Leaves the new conversation selected, which the cases with `select` true rely on.
    addConversation(u"anthropic"_s, messages);
    if (!c.select)
        chat->selection.setID(std::nullopt);
    QPlainTextEdit *field = composer().field();
    if (!c.typed.isEmpty())
        QTest::keyClicks(field, c.typed);

    int index = 0;
    for (const RecallStep &step : c.steps) {
        // Adds the step's number to a failure message, since all steps share the same three
        // checks.
        SCOPED_TRACE(index++);
        switch (step.kind) {
        case RecallStep::up:
            QTest::keyClick(field, Qt::Key_Up);
            break;
        case RecallStep::down:
            QTest::keyClick(field, Qt::Key_Down);
            break;
        case RecallStep::heldUp: {
            // Built by hand because `QTest::keyClick` sends an ordinary press and release. The
            // last argument marks the event as an auto-repeat; the cursor must then stay at 2
            // rather than move to 1.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(field, &repeat);
            break;
        }
        case RecallStep::type:
            QTest::keyClicks(field, step.typed);
            break;
        }
        // The state and the widget each hold the text, so both are compared: a recall that reached
        // just one of them would fail here.
        EXPECT_EQ(state().input(), step.input);
        EXPECT_EQ(field->toPlainText(), step.input);
        EXPECT_EQ(state().historyCursor(), step.cursor);
    }
}

// Names each test after its case instead of its index. googletest accepts only letters, digits and
// underscores here and needs the names to be unique.
INSTANTIATE_TEST_SUITE_P(Composer, HistoryRecall, ::testing::ValuesIn(kRecallCases),
    [](const auto &info) { return std::string(info.param.name); });

// With typed text in the field, Up is left to the text field, even though the conversation has a
// message that could be recalled.
TEST_F(ComposerTest, AnArrowThatIsNotForRecallMovesTheCaret)
{
    addConversation(u"anthropic"_s, {message(u"user"_s, u"earlier"_s)});
    QPlainTextEdit *field = composer().field();
    QTest::keyClicks(field, u"one"_s);
    // Shift+Return breaks the line without sending, which gives the caret a line to move up to.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, u"two"_s);
    // Three letters, one line break and three letters put the caret at 7.
    ASSERT_EQ(field->textCursor().position(), 7);

    QTest::keyClick(field, Qt::Key_Up);
    // The first line covers positions 0 to 3, so any value up to 3 proves the caret crossed the
    // line break. The exact column may depend on letter widths, so it is not checked.
    EXPECT_LE(field->textCursor().position(), 3);
    EXPECT_EQ(state().input(), u"one\ntwo"_s);
    EXPECT_EQ(state().historyCursor(), std::nullopt);
}

// A recalled message can be sent as it stands. Sending must reset the cursor along with the text,
// or the next arrow would carry on from the old position.
TEST_F(ComposerTest, SendingEndsBrowsing)
{
    storeKey(u"anthropic"_s);
    addConversation(u"anthropic"_s, {message(u"user"_s, u"earlier"_s)});
    QList<QString> sent;
    // Takes the place of the real sending. The lambda refers to the local `sent`, so nothing may
    // be sent through it once the test body has ended.
    view().sendPath()->links().send
        = [&](const OutgoingMessage &m, const QList<AIOccupation> &) { sent.append(m.text); };
    QTest::keyClick(composer().field(), Qt::Key_Up);
    ASSERT_EQ(state().historyCursor(), 0);
    QTest::keyClick(composer().field(), Qt::Key_Return);
    EXPECT_EQ(sent, QList<QString> {u"earlier"_s});
    EXPECT_EQ(state().historyCursor(), std::nullopt);
    EXPECT_EQ(state().input(), QString());
}

// ---- the two trims

TEST_F(ComposerTest, SendFollowsTheShortTrimAndImagesTheFullOne)
{
    // The short trim removes spaces and tabs, also no-break and em spaces, but keeps line breaks;
    // the full trim removes those too. For "\t\n\t" the short trim leaves "\n", so the buttons are
    // enabled, while the full trim leaves nothing to send.
    const struct {
        const char *name;
        QString input;
        bool enabled;
    } cases[] = {
        {"empty", u""_s, false},
        {"spaces and a tab", u"  \t "_s, false},
        {"no-break and em spaces", u"\u00A0\u2003"_s, false},
        {"only line breaks", u"\n\n"_s, true},
        {"tabs around a line break", u"\t\n\t"_s, true},
        {"text between spaces", u"  hi  "_s, true},
    };
    // With both keys stored, a missing key cannot be the reason why nothing goes out below.
    storeKey(u"anthropic"_s);
    storeKey(u"openai"_s);
    QStringList sent;
    view().sendPath()->links().send
        = [&](const OutgoingMessage &m, const QList<AIOccupation> &) { sent.append(m.text); };
    Composer &c = composer();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        state().setInput(k.input);
        EXPECT_EQ(c.sendOrStopButton()->isEnabled(), k.enabled);
        EXPECT_EQ(c.imageButton()->isEnabled(), k.enabled);
        // Passes over the disabled cases and "  hi  ", which would really go out. The clicks below
        // run for the two inputs made of line breaks and tabs.
        if (!k.enabled || !TextUtil::trimWhitespaceAndNewlines(k.input).isEmpty())
            continue;
        // Enabled by the short trim, but nothing goes out: both actions use the full trim.
        c.imageButton()->click();
        c.sendOrStopButton()->click();
        // The refused input stays exactly as it was, neither trimmed nor emptied.
        EXPECT_EQ(state().input(), k.input);
        EXPECT_TRUE(sent.isEmpty());
        // An image request without a selected conversation creates one, so an empty store shows
        // that the image click stopped before that.
        EXPECT_TRUE(chat->store.entries().isEmpty());
    }
}

// ---- send keys

TEST_F(ComposerTest, SendKeysCallTheSendActionWithoutCheckingAnything)
{
    // The composer decides just whether a key means "send"; whether there is anything to send is
    // left to the action. That is why a single space still counts as one call here.
    const struct {
        const char *name;
        bool ctrlReturnOnly;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString input;
        bool sends;
    } cases[] = {
        {"Return", false, Qt::Key_Return, Qt::NoModifier, u"Hi"_s, true},
        {"Enter on the keypad", false, Qt::Key_Enter, Qt::KeypadModifier, u"Hi"_s, true},
        {"Return with a blank input", false, Qt::Key_Return, Qt::NoModifier, u" "_s, true},
        {"Shift+Return breaks the line", false, Qt::Key_Return, Qt::ShiftModifier, u"Hi"_s, false},
        {"Ctrl+Return", false, Qt::Key_Return, Qt::ControlModifier, u"Hi"_s, true},
        {"Return with the setting on does nothing", true, Qt::Key_Return, Qt::NoModifier, u"Hi"_s,
            false},
        {"Enter on the keypad with the setting on does nothing", true, Qt::Key_Enter,
            Qt::KeypadModifier, u"Hi"_s, false},
        {"Shift+Return with the setting on breaks the line", true, Qt::Key_Return,
            Qt::ShiftModifier, u"Hi"_s, false},
        {"Ctrl+Return with the setting on", true, Qt::Key_Return, Qt::ControlModifier, u"Hi"_s,
            true},
    };
    // A state and a composer of the test's own, with a counter as the send action, leave the send
    // path out. The state and the counter are declared first so that they outlive the composer,
    // which refers to both.
    ChatViewState state;
    int sends = 0;
    Composer c(&state, services(), {[&] { ++sends; }, {}, {}});
    c.resize(800, 80);
    c.show();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        sends = 0;
        // Written after the composer was built, so the setting has to take effect at the next key
        // press.
        UserDefaults::standard().setValue(SettingsKeys::submitWithCommandEnter, k.ctrlReturnOnly);
        state.setInput(k.input);
        // Keypad Enter arrives with `KeypadModifier` set, so a handler that accepted just an empty
        // modifier set would miss it.
        QTest::keyClick(c.field(), k.key, k.modifiers);
        EXPECT_EQ(sends, k.sends ? 1 : 0);
        // The composer never empties the input itself; only Shift+Return types a line break.
        EXPECT_EQ(state.input(), k.modifiers == Qt::ShiftModifier ? k.input + u'\n' : k.input);
    }
}

// The key goes to the window and not to the field, so Ctrl+Return must work wherever the focus is.
// The composer calls the action during a reply as well and leaves it to the action to refuse.
TEST_F(ComposerTest, CtrlReturnSendsFromAnywhereInTheWindowEvenWhileAReplyStreams)
{
    ChatViewState state;
    int sends = 0;
    QWidget window;
    // The window owns the composer. It is declared after `state` and `sends`, so it is destroyed
    // first and takes the composer with it while both still exist.
    auto *c = new Composer(&state, services(), {[&] { ++sends; }, {}, {}}, &window);
    c->resize(800, 80);
    window.resize(800, 120);
    window.show();
    window.activateWindow();
    // Qt matches window shortcuts against the active window, so the key press has to wait for
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    chat->live.setStreaming(true);

    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sends, 1);
    // The setting takes the send action away from plain Return; Ctrl+Return must go on working, so
    // the count reaches 2.
    UserDefaults::standard().setValue(SettingsKeys::submitWithCommandEnter, true);
    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sends, 2);
    chat->live.setStreaming(false);
}

// The same keys as in the table above, but through the real chat view and its send path, with the
// message recorded at the far end.
TEST_F(ComposerTest, ReturnSendsThroughTheSendPathUnlessTheSettingAsksForCtrlReturn)
{
    const struct {
        const char *name;
        bool ctrlReturnOnly;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    } cases[] = {
        {"Return", false, Qt::NoModifier, true},
        {"Shift+Return breaks the line", false, Qt::ShiftModifier, false},
        {"Ctrl+Return", false, Qt::ControlModifier, true},
        {"Return with the setting on", true, Qt::NoModifier, false},
        {"Ctrl+Return with the setting on", true, Qt::ControlModifier, true},
    };
    storeKey(u"anthropic"_s);
    QStringList sent;
    view().sendPath()->links().send
        = [&](const OutgoingMessage &m, const QList<AIOccupation> &) { sent.append(m.text); };
    // Reaches the field by its object name through the chat pane, so the composer under test is
    // the one the window shows.
    auto *field = view().chatPane()->composer()->findChild<QPlainTextEdit *>(u"inputField"_s);
    ASSERT_NE(field, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        UserDefaults::standard().setValue(SettingsKeys::submitWithCommandEnter, c.ctrlReturnOnly);
        state().setInput(u"Hi"_s);
        QTest::keyClick(field, Qt::Key_Return, c.modifiers);
        EXPECT_EQ(sent, c.sends ? QStringList {u"Hi"_s} : QStringList {});
        // The send path empties the input when it takes the message. After Shift+Return the text
        // is "Hi\n" and must still be there.
        EXPECT_EQ(state().input().isEmpty(), c.sends);
    }
}

// ---- a submit that cannot go (a reply streams, a search or an agent runs, no key) keeps the
// text, the documents and the images in the composer: nothing typed is dropped

TEST_F(ComposerTest, ASubmitThatCannotGoKeepsTheTextTheDocumentsAndTheImages)
{
    // Each case picks a submit that can reach the send path in its situation: while a reply
    // streams, the button shows Stop, and a click would stop the reply instead.
    enum class Submit { returnKey, ctrlReturn, sendButton };
    const struct {
        const char *name;
        // Runs after the fresh set-up and before the text, documents and images are put in, so a
        // case may use the input for its own purposes first.
        std::function<void(ComposerTest &)> arrange;
        Submit submit;
    } cases[] = {
        {"while a reply streams", [](ComposerTest &t) { t.chat->live.setStreaming(true); },
            Submit::ctrlReturn},
        {"while an agent runs between its steps",
            [](ComposerTest &t) {
                // Marks the conversation as busy without setting the streaming flag, as while an
                // agent's tool runs. The selection must hold an id, as it is dereferenced.
                t.chat->live.begin(*t.chat->selection.id(), CancelToken(), nullptr);
            },
            Submit::returnKey},
        {"while an earlier message waits for its web search",
            [](ComposerTest &t) {
                UserDefaults::standard().setValue(SettingsKeys::webToolSelected, u"exa"_s);
                // Holds the search open, so "First" has left the input but stays waiting in the
                // send path when the real submit comes.
                t.holdSearches();
                t.state().setInput(u"First"_s);
                QTest::keyClick(t.composer().field(), Qt::Key_Return);
                // A failed `ASSERT` leaves this lambda and not the test, so the loop body would
                // carry on after it.
                ASSERT_TRUE(t.view().sendPath()->isSearching());
            },
            Submit::ctrlReturn},
        {"for a provider without a key",
            [](ComposerTest &t) {
                // The key was stored for "anthropic", so moving the conversation to "openai"
                // leaves it without one.
                t.chat->store.setProvider(*t.chat->selection.id(), u"openai"_s);
            },
            Submit::sendButton},
        {"to an agent that cannot start",
            [](ComposerTest &t) {
                // The agent, on the conversation's own provider and model.
                const ChatConversation shown = *t.chat->selection.conversation();
                // Giving the agent the conversation's provider and model rules these out as the
                // reason for the refusal; what remains is the `run` link, which answers false.
                AgentDefinition agent = t.agents->agents().first();
                agent.provider = shown.provider;
                agent.model = shown.model;
                t.chat->store.assignAgent(shown.id, agent);
                t.view().sendPath()->links().agent.run
                    = [](const QUuid &, const QString &) { return false; };
            },
            Submit::returnKey},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the fixture by hand, so that no streaming flag, search or link carries over
        // between cases. googletest calls `SetUp` before and `TearDown` after the body, so the
        // calls stay paired. Anything taken from `view()` or `composer()` earlier must be fetched
        // again.
        TearDown();
        SetUp();
        // Otherwise the choice of "exa" in the search case could make a later Return start a
        // search.
        UserDefaults::standard().setValue(SettingsKeys::webToolSelected, u"off"_s);
        storeKey(u"anthropic"_s);
        const QUuid id = addConversation(u"anthropic"_s);
        QStringList sent;
        view().sendPath()->links().send
            = [&](const OutgoingMessage &m, const QList<AIOccupation> &) { sent.append(m.text); };
        view().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view()));
        c.arrange(*this);

        const QList<AttachmentService::Attachment> documents {{u"notes.txt"_s, u"N"_s}};
        // The test writes no file at this path; the list of paths is what gets compared.
        const QStringList images {tempEnv.appDataDir() + u"/images/attached-1.png"_s};
        state().setInput(u"Keep me"_s);
        state().setAttachments(documents);
        state().setPendingImages(images);
        switch (c.submit) {
        case Submit::returnKey:
            QTest::keyClick(composer().field(), Qt::Key_Return);
            break;
        case Submit::ctrlReturn:
            QTest::keyClick(&view(), Qt::Key_Return, Qt::ControlModifier);
            break;
        case Submit::sendButton:
            // If the button showed Stop, the click would not submit at all and the checks below
            // would pass for the wrong reason.
            ASSERT_FALSE(composer().showsStop());
            composer().sendOrStopButton()->click();
            break;
        }
        EXPECT_EQ(state().input(), u"Keep me"_s);
        EXPECT_EQ(state().attachments(), documents);
        EXPECT_EQ(state().pendingImages(), images);
        EXPECT_TRUE(sent.isEmpty());
        // Holds for the search case too: "First" is not stored while its search is still waiting.
        EXPECT_TRUE(stored(id).messages.isEmpty());
        // Ends what the case left running while `sent` still exists, since the `send` link refers
        // to it.
        chat->live.setStreaming(false);
        view().sendPath()->stop();
    }
}

TEST_F(ComposerTest, WhatStreamingAndASearchDisable)
{
    storeKey(u"anthropic"_s);
    addConversation(u"anthropic"_s);
    Composer &c = composer();
    // Lists the buttons in a fixed order: field, attach, image, web search, prompts, microphone.
    // The expected lists below follow the same order.
    auto enabled = [&c] {
        return QList<bool> {c.field()->isEnabled(), c.attachButton()->isEnabled(),
            c.imageButton()->isEnabled(), c.webToolButton()->isEnabled(),
            c.promptLibraryButton()->isEnabled(), c.micButton()->isEnabled()};
    };
    // A blank input would disable the image button, so there must be text before the first
    // comparison.
    state().setInput(u"a cat"_s);
    EXPECT_EQ(enabled(), (QList<bool> {true, true, true, true, true, true}));

    // The field stays open for the next message.
    chat->live.setStreaming(true);
    EXPECT_EQ(enabled(), (QList<bool> {true, false, false, true, true, true}));
    EXPECT_TRUE(c.showsStop());
    // The image button cannot start anything now; the text stays.
    QTest::mouseClick(c.imageButton(), Qt::LeftButton);
    EXPECT_EQ(state().input(), u"a cat"_s);
    chat->live.setStreaming(false);

    UserDefaults::standard().setValue(SettingsKeys::webToolSelected, u"serpapi"_s);
    // Return then moves "a cat" from the input into a search that does not finish, which is a
    // different state from streaming: nothing is disabled by it.
    holdSearches();
    QTest::keyClick(c.field(), Qt::Key_Return);
    ASSERT_TRUE(view().sendPath()->isSearching());
    state().setInput(u"a dog"_s); // dictation may still fill the input
    EXPECT_EQ(enabled(), (QList<bool> {true, true, true, true, true, true}));
    EXPECT_EQ(toolbar().statusText(), u"Searching the web\u2026"_s);

    // Stop is offered for the waiting search, and hands its message back.
    ASSERT_TRUE(c.showsStop());
    c.sendOrStopButton()->click();
    EXPECT_FALSE(view().sendPath()->isSearching());
    // The message handed back goes in front of what was written meanwhile, joined by a line break:
    // "a cat", then "a dog".
    EXPECT_EQ(state().input(), u"a cat\na dog"_s);
    EXPECT_TRUE(c.field()->isEnabled());
}

// Runs a whole turn against a fake server, because the danger lies in keys reaching the Stop
// button or the send path while a real reply is open.
TEST_F(ComposerTest, TypingWhileAReplyStreamsNeverStopsItAndKeepsTheText)
{
    FakeHttpServer server;
    testsupport::ScopedEnv base("TAVRINE_API_BASE", server.base());
    // A title request would be another call to the server, which has one reply queued.
    UserDefaults::standard().setValue(SettingsKeys::autoGenerateTitle, false);
    // A reply that starts and then goes on for ever.
    server.enqueue(FakeHttpServer::Response::sse(
        {R"({"object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"Part"}}]})"})
                       .stallAfter());
    storeKey(u"openai"_s);
    const QUuid id = addConversation(u"openai"_s, {}, u"gpt-4o"_s);
    view().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view()));
    composer().field()->setFocus();
    // Keys go where the keyboard focus is, as a user's do.
    const auto type
        = [](const QString &text) { QTest::keyClicks(static_cast<QWidget *>(nullptr), text); };
    type(u"First"_s);
    QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_Return);
    // Once "Part" has arrived the turn is running for certain, so its token can be read.
    ASSERT_TRUE(waitUntil([&] { return chat->live.text() == u"Part"_s; }));
    // A copy of the token shares its cancelled flag with the running turn, so the test can watch
    // the turn from outside.
    const std::optional<CancelToken> turn = chat->live.token();
    ASSERT_TRUE(turn);

    type(u"and then "_s);
    QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_Return); // cannot go yet: kept
    type(u"more"_s);
    // Lets the event loop run for a moment, so that a stop or a send queued by the keys would show
    // before the checks.
    testsupport::spin(20ms);
    EXPECT_FALSE(turn->isCancelled());
    EXPECT_TRUE(chat->live.isStreaming());
    // The Return in the middle neither sent the text nor added a line break.
    EXPECT_EQ(state().input(), u"and then more"_s);
    EXPECT_EQ(QApplication::focusWidget(), composer().field());
    // Just "First" is stored: the streamed part lives in `chat->live` until the turn ends.
    EXPECT_EQ(stored(id).messages.size(), 1);

    // Stop answers a click, and the text typed meanwhile stays.
    ASSERT_TRUE(composer().showsStop());
    QTest::mouseClick(composer().sendOrStopButton(), Qt::LeftButton);
    EXPECT_TRUE(turn->isCancelled());
    // Cancelling asks the turn to end; the partial reply is looked up once it has done so.
    ASSERT_TRUE(waitUntil([&] { return !chat->live.isBusy(); }));
    EXPECT_EQ(state().input(), u"and then more"_s);
    EXPECT_EQ(stored(id).messages.last().content, u"Part"_s);
}

TEST_F(ComposerTest, AnAgentBetweenItsStepsCanBeStopped)
{
    // No reply streams while an agent's tool runs, but the run goes on: Stop must be there.
    addConversation(u"anthropic"_s);
    Composer &c = composer();
    // The test plays the agent: it holds this token, and the copy given to `begin` shares its
    // flag, so the click on Stop shows up here.
    const CancelToken run;
    // The id is a new one and not that of the conversation on show, and Stop must be offered all
    // the same.
    chat->live.begin(QUuid::createUuid(), run, nullptr);
    EXPECT_FALSE(chat->live.isStreaming());
    EXPECT_TRUE(c.showsStop());
    EXPECT_TRUE(view().canStop());
    c.sendOrStopButton()->click();
    EXPECT_TRUE(run.isCancelled()) << "the stop reaches the agent";
    // Stopping sets the flag but does not close the run. Whoever began it calls `end`, and Stop
    // goes away after that.
    chat->live.end();
    EXPECT_FALSE(c.showsStop());
    EXPECT_FALSE(view().canStop());
}

// ---- the web-search menu

TEST_F(ComposerTest, WebSearchMenuShowsTheChoiceAndTheMissingKeys)
{
    // The one stored key belongs to SerpAPI, so its row must not carry the missing-key mark in any
    // case.
    ASSERT_TRUE(webTools->saveAPIKey(u"serp-key"_s, WebToolKind::serpapi).ok());
    // Each case gives the stored setting, then the look expected of the button, the field and the
    // menu. A chosen service shows the check mark in place of the missing-key mark: with "exa"
    // stored, Exa is in `checked` and Firecrawl alone is in `withoutKey`. The unknown "bing"
    // behaves like "off".
    const struct {
        const char *name;
        QString stored;
        QString symbol;
        QString help;
        QString placeholder;
        QStringList checked;
        QStringList withoutKey;
    } cases[] = {
        {"off", u"off"_s, u"globe"_s, u"Web search"_s, u"Ask anything\u2026"_s,
            {u"No web search"_s}, {u"Exa (neural)"_s, u"Firecrawl"_s}},
        {"a text that names no service", u"bing"_s, u"globe"_s, u"Web search"_s,
            u"Ask anything\u2026"_s, {u"No web search"_s}, {u"Exa (neural)"_s, u"Firecrawl"_s}},
        {"Exa without a key", u"exa"_s, u"sparkle.magnifyingglass"_s, u"Exa (neural)"_s,
            u"Search the web + ask\u2026"_s, {u"Exa (neural)"_s}, {u"Firecrawl"_s}},
        {"SerpAPI", u"serpapi"_s, u"magnifyingglass"_s, u"SerpAPI (Google)"_s,
            u"Search the web + ask\u2026"_s, {u"SerpAPI (Google)"_s},
            {u"Exa (neural)"_s, u"Firecrawl"_s}},
    };
    Composer &c = composer();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        UserDefaults::standard().setValue(SettingsKeys::webToolSelected, k.stored);
        EXPECT_EQ(c.webToolButton()->symbol(), k.symbol);
        EXPECT_EQ(c.webToolButton()->toolTip(), k.help);
        // The globe stands for "no search", so the button is filled for any other symbol.
        EXPECT_EQ(active(c.webToolButton()), k.symbol != u"globe"_s);
        EXPECT_EQ(c.field()->placeholderText(), k.placeholder);
        EXPECT_EQ(rowTexts(c.webToolMenu()),
            (QStringList {
                u"No web search"_s, u"SerpAPI (Google)"_s, u"Exa (neural)"_s, u"Firecrawl"_s}));
        EXPECT_EQ(markedRows(c.webToolMenu()), k.checked);
        EXPECT_EQ(markedRows(c.webToolMenu(), u"key.slash"_s), k.withoutKey);
    }
    // A service without a key can be chosen all the same.
    choose(c.webToolMenu(), u"Firecrawl"_s);
    // The menu writes the service's raw name, the same form the table above stores directly.
    EXPECT_EQ(UserDefaults::standard().stringValue(SettingsKeys::webToolSelected), u"firecrawl"_s);
    choose(c.webToolMenu(), u"No web search"_s);
    EXPECT_EQ(UserDefaults::standard().stringValue(SettingsKeys::webToolSelected), u"off"_s);
}

// ---- the prompt bank

class PromptBankInsertion : public ComposerTest {
public:
    void SetUp() override
    {
        // The base set-up comes first, as `prompts` is used right after it.
        ComposerTest::SetUp();
        PromptTemplate blog;
        blog.name = u"Blog"_s;
        // The text after the bar is the default for `topic`; `audience` has none. "Review" has no
        // variables, so it takes the path without a form.
        blog.content = u"Write about {topic|tides} for {audience}."_s;
        PromptTemplate review;
        review.name = u"Review"_s;
        review.content = u"Review this:"_s;
        prompts->setTemplates({blog, review});
    }

    // Opens the bank through its button and returns it, or null after a failed check; callers
    // assert on the result. It uses `EXPECT` because googletest's fatal `ASSERT` works just in
    // functions that return void.
    PromptBankView *openBank()
    {
        composer().promptLibraryButton()->click();
        PromptBankView *bank = composer().promptBank();
        EXPECT_NE(bank, nullptr);
        if (bank) {
            EXPECT_TRUE(bank->isVisible());
        }
        EXPECT_TRUE(active(composer().promptLibraryButton()));
        return bank;
    }

    // Finds a card by its template's name and clicks the middle of the drawn card, which can be
    // smaller than the widget around it.
    void clickCard(PromptBankView *bank, const QString &name)
    {
        for (PromptCard *card : bank->findChild<PromptGrid *>(u"promptGrid"_s)->cards()) {
            if (card->promptTemplate().name == name) {
                QTest::mouseClick(card, Qt::LeftButton, {}, card->cardRect().center());
                // Returns right after the click, because it can close the sheet that holds the
                // cards being looped over.
                return;
            }
        }
        ADD_FAILURE() << "no card " << name.toStdString();
    }
};

TEST_F(PromptBankInsertion, AFilledTemplateGoesInFrontOfTheTypedText)
{
    QTest::keyClicks(composer().field(), u"my notes"_s);
    // The composer deletes the sheet once it closes: watch it through a guarded pointer.
    QPointer<PromptBankView> bank = openBank();
    ASSERT_TRUE(bank);
    clickCard(bank, u"Blog"_s);
    PromptVariablesFill *form = bank->fillForm();
    ASSERT_TRUE(form);
    const QList<QPlainTextEdit *> fields = form->findChildren<QPlainTextEdit *>(u"variableField"_s);
    ASSERT_EQ(fields.size(), 2);
    // The second field is `audience`. The first is left alone, so "tides" in the result proves
    // that the default is used.
    QTest::keyClicks(fields[1], u"children"_s);
    QTest::mouseClick(form->findChild<QPushButton *>(u"insertButton"_s), Qt::LeftButton);

    // The prompt is put in front with nothing added between: "children." is followed directly by
    // "my notes".
    EXPECT_EQ(state().input(), u"Write about tides for children.my notes"_s);
    // The composer lets go of the sheet at once, while the widget itself may take a little longer
    // to disappear.
    EXPECT_EQ(composer().promptBank(), nullptr);
    EXPECT_FALSE(active(composer().promptLibraryButton()));
    EXPECT_TRUE(state().inputFocused());
    // The guarded pointer turns null on deletion, so it is tested before `isVisible` is called;
    // either a deleted or a hidden sheet will do.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !(bank && bank->isVisible()); }));
}

TEST_F(PromptBankInsertion, ATemplateWithoutVariablesGoesInAtOnceAndClosingInsertsNothing)
{
    QPointer<PromptBankView> bank = openBank();
    ASSERT_TRUE(bank);
    clickCard(bank, u"Review"_s);
    // Without variables there is no form: the click on the card has already inserted the text and
    // closed the sheet.
    EXPECT_EQ(state().input(), u"Review this:"_s);
    EXPECT_EQ(composer().promptBank(), nullptr);

    bank = openBank();
    ASSERT_TRUE(bank);
    // Escape closes the second sheet without a choice, so the text from the first one stays as it
    // was.
    QTest::keyClick(bank, Qt::Key_Escape);
    EXPECT_EQ(composer().promptBank(), nullptr);
    EXPECT_EQ(state().input(), u"Review this:"_s);
    EXPECT_FALSE(active(composer().promptLibraryButton()));
}

// ---- dictation, attachments, images

TEST_F(ComposerTest, TheMicrophoneStartsAndStopsDictationIntoTheInput)
{
    Composer &c = composer();
    EXPECT_EQ(c.micButton()->symbol(), u"mic"_s);
    EXPECT_EQ(c.micButton()->toolTip(), u"Voice input"_s);

    c.micButton()->click();
    // Recording starts with a delay, so this waits; the stop further down is checked directly
    // after its click.
    ASSERT_TRUE(waitUntil([this] { return speech.service->isRecording(); }));
    EXPECT_EQ(c.micButton()->symbol(), u"mic.fill"_s);
    EXPECT_EQ(c.micButton()->symbolColor(), ViewStyle::red(c.palette()));
    EXPECT_EQ(c.micButton()->toolTip(), u"Stop recording"_s);
    EXPECT_EQ(c.field()->placeholderText(), u"Listening\u2026"_s);
    // Stands in for recognised speech, which must reach the state and the field alike.
    speech.recognizer->deliver(u"hello there"_s);
    EXPECT_EQ(state().input(), u"hello there"_s);
    EXPECT_EQ(c.field()->toPlainText(), u"hello there"_s);

    c.micButton()->click();
    EXPECT_FALSE(speech.service->isRecording());
    EXPECT_EQ(c.micButton()->symbol(), u"mic"_s);
    EXPECT_EQ(c.field()->placeholderText(), u"Ask anything\u2026"_s);
    // Stopping ends the recording but keeps the dictated text, ready to edit or send.
    EXPECT_EQ(state().input(), u"hello there"_s);
}

TEST_F(ComposerTest, AttachOpensTheWindowsFileImporter)
{
    storeKey(u"anthropic"_s);
    Composer &c = composer();
    EXPECT_FALSE(active(c.attachButton()));
    c.attachButton()->click();
    EXPECT_TRUE(state().showFileImporter());
    QFileDialog *importer = view().chatPane()->fileImporter();
    ASSERT_NE(importer, nullptr);
    // Cancelling the dialog must reset the flag in the state as well, or the state would claim an
    // importer that is no longer open.
    importer->reject();
    EXPECT_FALSE(state().showFileImporter());

    // Set directly in the state, without the dialog: the button's fill depends on whether
    // documents are attached, not on how they got there.
    state().setAttachments({{u"a.txt"_s, u"A"_s}});
    EXPECT_TRUE(active(c.attachButton()));
    // Its chip shows above the composer at its full height, the window being on screen.
    auto *chips = view().chatPane()->findChild<QWidget *>(u"attachmentChips"_s);
    ASSERT_TRUE(chips);
    // Layout happens in the event loop, so the height is polled. The limit of 20 tells a chip row
    // with room from one that is visible but squashed.
    EXPECT_TRUE(waitUntil([chips] { return chips->isVisible() && chips->height() >= 20; }))
        << chips->height();
}

// Covers the whole path from the button to the stored picture. No conversation is selected at the
// start, so the request has to create one.
TEST_F(ComposerTest, TheImageButtonTurnsTheInputIntoAnImageRequest)
{
    FakeHttpServer server;
    testsupport::ScopedEnv base("TAVRINE_API_BASE", server.base());
    ASSERT_TRUE(KeyStore::setKey(u"sk-img"_s, KeyStore::providerKeyID(u"openai")));
    // Encodes a real little PNG, so that the fake reply carries data which can be decoded as a
    // picture.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.enqueue(FakeHttpServer::Response::json(
        200, R"({"data":[{"b64_json":")" + png.toBase64() + R"("}]})"));

    Composer &c = composer();
    EXPECT_EQ(c.imageButton()->toolTip(), u"Generate image (dall-e-3)"_s);
    UserDefaults::standard().setValue(SettingsKeys::imageGenProvider, u"dall-e-2"_s);
    EXPECT_EQ(c.imageButton()->toolTip(), u"Generate image (dall-e-2)"_s);

    // The blanks and the line break around the text must be gone from the stored message and from
    // the request.
    state().setInput(u"  a red fox \n"_s);
    c.imageButton()->click();
    // The input is emptied on the click itself, before the reply has arrived.
    EXPECT_EQ(state().input(), QString());
    ASSERT_EQ(chat->store.entries().size(), 1);
    const QUuid id = chat->store.entries().first().id;
    // The request is the first message and the reply with its picture the second, so two messages
    // mark the end of the exchange.
    ASSERT_TRUE(waitUntil([&] { return stored(id).messages.size() == 2; }));
    // The stored message has a palette emoji in front of the text, while the prompt sent to the
    // server, checked last, does not.
    EXPECT_EQ(stored(id).messages[0].content, u"\U0001F3A8 a red fox"_s);
    EXPECT_EQ(stored(id).messages[1].imagePaths.size(), 1);
    EXPECT_EQ(server.requests().first().json().value(u"prompt"_s).toString(), u"a red fox"_s);
}

// ---- French

TEST_F(ComposerTest, FrenchLabelsWhereTheTableHasThem)
{
    // Changes the language setting alone; labels, placeholder and menu rows must all follow it.
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    Composer &c = composer();
    EXPECT_EQ(c.field()->placeholderText(), u"Posez votre question\u2026"_s);
    EXPECT_EQ(c.promptLibraryButton()->toolTip(), u"Biblioth\u00e8que de prompts"_s);
    EXPECT_EQ(c.attachButton()->toolTip(), u"Joindre un document"_s);
    EXPECT_EQ(c.imageButton()->toolTip(), u"G\u00e9n\u00e9rer une image (dall-e-3)"_s);
    EXPECT_EQ(c.micButton()->toolTip(), u"Dict\u00e9e vocale"_s);
    EXPECT_EQ(c.sendOrStopButton()->toolTip(), u"Envoyer"_s); // from our own table
    // The placeholder depends on the language and on the search choice together, so a change of
    // either must refresh it.
    UserDefaults::standard().setValue(SettingsKeys::webToolSelected, u"exa"_s);
    EXPECT_EQ(c.field()->placeholderText(), u"Recherche web + question\u2026"_s);
    EXPECT_EQ(c.webToolButton()->toolTip(), u"Exa (neuronal)"_s);
    EXPECT_EQ(rowTexts(c.webToolMenu()),
        (QStringList {u"Aucune recherche web"_s, u"SerpAPI (Google)"_s, u"Exa (neuronal)"_s,
            u"Firecrawl"_s}));
}

} // namespace

//! A plain text field set up as the composer's, to show what Qt itself draws.
class PlainField : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    using QPlainTextEdit::setViewportMargins;
};

// Copies from the composer's field what affects painting: style sheet, margins, font, texts and
// size. Grabs of both can then be compared pixel by pixel. The caller deletes the result; Qt takes
// a deleted child off its parent.
QPlainTextEdit *plainFieldLike(QPlainTextEdit *field, QWidget *parent)
{
    auto *plain = new PlainField(parent);
    plain->setFrameShape(QFrame::NoFrame);
    plain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain->viewport()->setAutoFillBackground(false);
    plain->setStyleSheet(field->styleSheet());
    plain->document()->setDocumentMargin(field->document()->documentMargin());
    // `QRect::right()` is the last column inside, hence the extra 1. With a field 300 wide and a
    // viewport from 10 with width 280, `right()` is 289 and the right margin 300 - 289 - 1 = 10.
    const QRect inside = field->viewport()->geometry();
    plain->setViewportMargins(inside.left(), inside.top(), field->width() - inside.right() - 1,
        field->height() - inside.bottom() - 1);
    plain->setFont(field->font());
    plain->setPlaceholderText(field->placeholderText());
    plain->setPlainText(field->toPlainText());
    plain->setGeometry(QRect(QPoint(0, 0), field->size()));
    plain->show();
    return plain;
}

//! Shows the composer in the active window, over a conversation whose provider has a key.
bool showActiveComposer(ComposerTest &t)
{
    t.storeKey(u"openai"_s);
    t.addConversation(u"openai"_s);
    Composer &c = t.composer();
    t.view().activateWindow();
    // An active window may not be laid out yet, so this also waits until the composer has a real
    // height; sizes and pixels are read right after.
    return QTest::qWaitForWindowActive(&t.view())
        && waitUntil([&] { return c.isVisible() && c.height() > 40; });
}

// The field draws its placeholder from lines laid out once and the caret over them, as a
// plain text field draws both; the lines are laid out again for a new placeholder or width,
// and typed text is drawn by the field itself.
TEST_F(ComposerTest, TheFieldShowsItsPlaceholderAndCaretAsAPlainTextFieldDoes)
{
    ASSERT_TRUE(showActiveComposer(*this));
    Composer &c = composer();
    QPlainTextEdit *field = c.field();
    testsupport::spin(50ms);
    // Compares against a new plain field each time, since text, placeholder and size change
    // between the calls. The pointer removes it again before the next grab.
    auto same = [&](const QString &what) {
        SCOPED_TRACE(what.toStdString());
        std::unique_ptr<QPlainTextEdit> plain(plainFieldLike(field, &c));
        EXPECT_TRUE(field->grab().toImage() == plain->grab().toImage());
    };
    same(u"as shown"_s);
    // The counter goes up when the placeholder's lines are laid out. `repaint` paints at once, so
    // an unchanged count proves that the kept lines were reused.
    const int layouts = c.placeholderLayouts();
    field->viewport()->repaint();
    EXPECT_EQ(c.placeholderLayouts(), layouts);

    // The caret over the placeholder.
    const QImage unfocused = field->grab().toImage();
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    const QImage focused = field->grab().toImage();
    // Makes sure the focus changes the picture at all; without this, the comparison below could
    // pass with no caret in either field.
    EXPECT_FALSE(focused == unfocused);
    {
        std::unique_ptr<QPlainTextEdit> plain(plainFieldLike(field, &c));
        // The plain field must have the focus to draw its caret, which takes it from the
        // composer's field; `focused` was therefore grabbed beforehand.
        plain->setFocus();
        ASSERT_TRUE(waitUntil([&] { return plain->hasFocus(); }));
        EXPECT_TRUE(focused == plain->grab().toImage());
    }
    field->setFocus();

    // Another placeholder, another width.
    UserDefaults::standard().setValue(SettingsKeys::webToolSelected, rawValue(WebToolKind::exa));
    EXPECT_EQ(field->placeholderText(), u"Search the web + ask\u2026"_s);
    field->viewport()->repaint();
    EXPECT_GT(c.placeholderLayouts(), layouts);
    // The plain field made by `same` has no focus, so the composer's field must give up its own or
    // the carets would differ.
    field->clearFocus();
    same(u"another placeholder"_s);
    // Read again, as the new placeholder has already raised the count.
    const int before = c.placeholderLayouts();
    view().resize(view().width() - 200, view().height());
    QApplication::processEvents();
    field->viewport()->repaint();
    EXPECT_GT(c.placeholderLayouts(), before);
    same(u"narrower"_s);

    // Typed text hides the placeholder.
    state().setInput(u"typed"_s);
    same(u"typed"_s);
}

// The card is drawn once and copied after; its picture follows the focus, the theme and the
// size, and a repaint from beneath draws it again for none of them.
TEST_F(ComposerTest, TheCardsKeptPictureFollowsFocusThemeAndSize)
{
    ASSERT_TRUE(showActiveComposer(*this));
    Composer &c = composer();
    c.repaint();
    // Taken after a first repaint, so the card's picture exists and the next repaint can copy it
    // without raising the count.
    const int drawn = c.cardsDrawn();
    c.repaint();
    EXPECT_EQ(c.cardsDrawn(), drawn);

    // The border's pixel at the middle of the card's top edge, and at its right end.
    auto border = [&](int x) {
        c.repaint();
        return c.grab().toImage().pixelColor(x, 6);
    };
    const int middle = c.width() / 2;
    const QColor plain = border(middle);
    c.field()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return c.field()->hasFocus(); }));
    const QColor focused = border(middle);
    EXPECT_NE(focused, plain);
    EXPECT_GT(c.cardsDrawn(), drawn);

    // Picks whichever of the two themes is not in use, so that the theme really changes.
    theme->setThemeID(theme->themeID() == u"ocean"_s ? u"emerald"_s : u"ocean"_s);
    QApplication::processEvents();
    const QColor recoloured = border(middle);
    // The border takes its colour from the theme while focused. Without focus it is the same in
    // both themes, which the comparison with `plain` below relies on.
    EXPECT_NE(recoloured, focused);

    c.field()->clearFocus();
    EXPECT_EQ(border(middle), plain);

    // Wider than its largest card: the card stays centred, its border where it ends.
    view().resize(view().width() + 400, view().height());
    QApplication::processEvents();
    // `cardInset` is the gap beside the card, so this lies 30 pixels inside the card's right end.
    // A card picture kept at the old width would have no border there.
    const int right = c.width() - Composer::cardInset(c.width()) - 30;
    EXPECT_EQ(border(right), plain);
    // 400 wider and then 700 narrower leaves the window 300 below its first width, so the card has
    // to shrink as well.
    view().resize(view().width() - 700, view().height());
    QApplication::processEvents();
    EXPECT_EQ(border(c.width() / 2), plain);
    // Two pixels beyond the card's right end, where a picture left over from the wider card would
    // still show its border.
    const int edge = c.width() - Composer::cardInset(c.width()) + 2;
    EXPECT_NE(border(edge), plain);
}

// The buttons sit in a strip of their own, and Tab still goes through them to the text field.
TEST_F(ComposerTest, TabGoesThroughTheButtonsToTheField)
{
    ASSERT_TRUE(showActiveComposer(*this));
    Composer &c = composer();
    c.webToolButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return c.webToolButton()->hasFocus(); }));
    // The order expected after the web-search button, where the walk starts. The strip is separate
    // from the field, so the step from the microphone to the field crosses from one parent widget
    // to another.
    const QList<QWidget *> order {c.promptLibraryButton(), c.attachButton(), c.micButton(),
        static_cast<QWidget *>(c.field())};
    // The image button takes no focus while the input is blank: it is disabled.
    for (QWidget *next : order) {
        // Sends Tab to whichever widget has the focus now, so each round goes on from the previous
        // one and a wrong stop shows at its own step.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    // Going back must cross the same border in the other direction, from the field into the
    // strip's last button.
    QTest::keyClick(c.field(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), c.micButton());
}
