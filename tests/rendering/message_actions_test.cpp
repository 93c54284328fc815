// The hover bar of a message: which buttons a row offers and when, what they do to the stored
// conversation, the copy confirmation and the Edit & Resend sheet.

#include "TestSupport.h"

#include "FastSleeper.h"
#include "RenderingSupport.h"

#include "ChatStack.h"
#include "StoreFiles.h"
#include "core/SettingsKeys.h"
#include "models/AIProviderCatalog.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/speech/SpeechService.h"
#include "theme/ThemeManager.h"
#include "views/ThemeAccent.h"
#include "views/chat/MessageActions.h"
#include "views/widgets/MessageRow.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

using namespace std::chrono_literals;
using MessageActions::Action;
using MessageActions::Tint;
using testsupport::TempEnvTest;
using Face = MessageRow::Face;

// --- The table ---------------------------------------------------------------------------------

struct TableCase {
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char *name;
    Face face;
    MessageActions::State state;
    bool french;
    // This list and the three after it run in parallel, with one entry for each button from left
    // to right. They are all empty for a row that has no bar.
    QStringList symbols;
    QStringList tooltips;
    QList<bool> enabled;
    QList<Tint> tints;
};

// The tint of a button with nothing to signal. In the table only a liked heart and a confirmed
// copy differ from it.
const Tint S = Tint::secondary;

// The four flags of a state stand for liked, being read aloud, a turn in progress and just copied,
// as the expected buttons show. Copying changes the symbol and the tint but not the tooltip, and a
// turn in progress turns off only Regenerate on a reply and only Edit & Resend on a question.
std::vector<TableCase> tableCases()
{
    const QStringList reply {u"heart"_s, u"speaker.wave.2"_s, u"arrow.clockwise"_s,
        u"arrow.triangle.branch"_s, u"doc.on.doc"_s, u"trash"_s};
    const QStringList replyTips {u"Like"_s, u"Speak"_s, u"Regenerate"_s, u"Fork from here"_s,
        u"Copy"_s, u"Delete Message"_s};
    const QStringList user {u"pencil"_s, u"arrow.triangle.branch"_s, u"doc.on.doc"_s, u"trash"_s};
    const QStringList userTips {
        u"Edit & Resend"_s, u"Fork from here"_s, u"Copy"_s, u"Delete Message"_s};
    return {
        {"ReplyAtRest", Face::assistant, {}, false, reply, replyTips,
            {true, true, true, true, true, true}, {S, S, S, S, S, S}},
        {"ReplyLikedReadAloudAndCopied", Face::assistant, {true, true, false, true}, false,
            {u"heart.fill"_s, u"speaker.slash.fill"_s, u"arrow.clockwise"_s,
                u"arrow.triangle.branch"_s, u"checkmark"_s, u"trash"_s},
            {u"Unlike"_s, u"Stop Speaking"_s, u"Regenerate"_s, u"Fork from here"_s, u"Copy"_s,
                u"Delete Message"_s},
            {true, true, true, true, true, true}, {Tint::pink, S, S, S, Tint::green, S}},
        {"ReplyWhileAReplyStreams", Face::assistant, {false, false, true, false}, false, reply,
            replyTips, {true, true, false, true, true, true}, {S, S, S, S, S, S}},
        {"UserAtRest", Face::user, {}, false, user, userTips, {true, true, true, true},
            {S, S, S, S}},
        {"UserWhileAReplyStreams", Face::user, {false, false, true, false}, false, user, userTips,
            {false, true, true, true}, {S, S, S, S}},
        {"UserLikedStaysWithoutHeart", Face::user, {true, true, false, false}, false, user,
            userTips, {true, true, true, true}, {S, S, S, S}},
        {"ToolRowHasNoBar", Face::tool, {}, false, {}, {}, {}, {}},
        {"FrenchTooltips", Face::assistant, {}, true, reply,
            {u"J'aime"_s, u"Lire \u00e0 voix haute"_s, u"R\u00e9g\u00e9n\u00e9rer"_s,
                u"Bifurquer \u00e0 partir d'ici"_s, u"Copier"_s, u"Supprimer le message"_s},
            {true, true, true, true, true, true}, {S, S, S, S, S, S}},
        {"FrenchUserTooltips", Face::user, {}, true, user,
            {u"Modifier et renvoyer"_s, u"Bifurquer \u00e0 partir d'ici"_s, u"Copier"_s,
                u"Supprimer le message"_s},
            {true, true, true, true}, {S, S, S, S}},
    };
}

// The environment fixture is not a parameterized one, so the parameter interface is mixed in
// beside it.
class ActionTableTest : public TempEnvTest, public ::testing::WithParamInterface<TableCase> { };

TEST_P(ActionTableTest, TheRowOffersItsButtons)
{
    const TableCase &c = GetParam();
    // Written before the buttons are asked for, because their tooltips are put into words at that
    // moment.
    if (c.french)
        UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    QStringList symbols, tooltips;
    QList<bool> enabled;
    QList<Tint> tints;
    // Sorted into one list for each property, so that a failure shows the whole column and a
    // missing or extra button shows up as a difference in length.
    for (const MessageActions::Button &button : MessageActions::buttons(c.face, c.state)) {
        symbols << button.symbol;
        tooltips << button.tooltip;
        enabled << button.enabled;
        tints << button.tint;
    }
    EXPECT_EQ(symbols, c.symbols);
    EXPECT_EQ(tooltips, c.tooltips);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(tints, c.tints);
}

INSTANTIATE_TEST_SUITE_P(Rows, ActionTableTest, ::testing::ValuesIn(tableCases()),
    [](const auto &info) { return std::string(info.param.name); });

// --- The bar on a row, against the chat service -------------------------------------------------

ClaudeChatMessage stored(const QString &role, const QString &content)
{
    ClaudeChatMessage message = rendering::message(role, content);
    // Each message gets its own id, by which the tests tell a forked copy from its original and
    // see that an edited question is still the same message.
    message.id = QUuid::createUuid();
    return message;
}

// Starts each test with two questions and their answers, at indexes 0 to 3, in a stored
// conversation that is selected. Tests act through a bar from rowWithBar() and read the outcome
// back with storedMessages().
class ActionBarTest : public TempEnvTest {
protected:
    void SetUp() override
    {
        TempEnvTest::SetUp();
        messages = {stored(u"user"_s, u"First question"_s), stored(u"assistant"_s, u"Answer"_s),
            stored(u"user"_s, u"Second question"_s), stored(u"assistant"_s, u"Second answer"_s)};
        storeMessages();
    }

    //! A conversation holding `messages`, as stored by an earlier run, and the chat service made
    //! again over it, showing it.
    void storeMessages()
    {
        // The old services go before the store files are replaced, and the new ones are made only
        // afterwards, so that they load the seeded conversation. Rows made earlier point into the
        // old services and must not be used again.
        chat.reset();
        ChatConversation c;
        c.title = u"New Chat"_s;
        c.provider = u"anthropic"_s;
        c.model = AIProviderCatalog::provider(u"anthropic"_s).models.first().id;
        c.messages = messages;
        testsupport::seedStoreFiles({c});
        chat = std::make_unique<testsupport::ChatStack>();
        conversation = c.id;
        chat->selection.setID(c.id);
    }

    //! A row of the stored message at `index` with its bar.
    std::pair<std::unique_ptr<MessageRow>, MessageActionBar *> rowWithBar(qsizetype index)
    {
        // The row is given the local message and not one read from the store. A test that changes
        // the list without calling storeMessages() therefore gets a row that differs from what is
        // stored.
        auto row = std::make_unique<MessageRow>(messages[index],
            AIProviderCatalog::provider(u"anthropic"), conversation, false, themeAccent(&theme));
        // The bar waits through the fixture's sleeper, which lets a test hold the copy
        // confirmation open or let it run out.
        auto *bar = new MessageActionBar(row.get(),
            {&chat->store, &chat->selection, &chat->live, &chat->service, nullptr, nullptr},
            sleeper);
        row->setActionBar(bar);
        return {std::move(row), bar};
    }

    QList<ClaudeChatMessage> storedMessages() const
    {
        // Read afresh on each call, so a list taken earlier does not follow later changes. A
        // missing conversation throws and fails the test.
        return chat->store.conversation(conversation).value().messages;
    }

    // Rows and bars are locals of the tests, so they are gone before the theme, the sleeper and
    // the services they point to.
    ThemeManager theme;
    testsupport::FastSleeper sleeper;
    std::unique_ptr<testsupport::ChatStack> chat;
    QUuid conversation;
    QList<ClaudeChatMessage> messages;
};

TEST_F(ActionBarTest, LikeForkAndDeleteChangeTheStoredConversation)
{
    auto [row, bar] = rowWithBar(1);
    bar->button(Action::like)->click();
    EXPECT_TRUE(storedMessages()[1].liked);
    // The list hands the row its stored message again; the heart follows it.
    row->setMessage(storedMessages()[1]);
    EXPECT_EQ(bar->buttons()[0].symbol, u"heart.fill"_s);
    EXPECT_EQ(bar->button(Action::like)->toolTip(), u"Unlike"_s);

    bar->button(Action::fork)->click();
    // The fork is the first entry and becomes the selected conversation. It holds the messages up
    // to and including the row's own, here two of four, under new ids.
    ASSERT_EQ(chat->store.entries().size(), 2);
    const ChatConversation fork = *chat->store.conversation(chat->store.entries().first().id);
    EXPECT_EQ(chat->selection.id(), fork.id);
    EXPECT_TRUE(fork.title.endsWith(u" \u2442"_s));
    ASSERT_EQ(fork.messages.size(), 2);
    EXPECT_EQ(fork.messages[1].content, u"Answer"_s);
    EXPECT_NE(fork.messages[1].id, messages[1].id);

    // The fork is selected now, yet the delete goes to the conversation the row was made for: that
    // one drops from four messages to three.
    bar->button(Action::remove)->click();
    const QList<ClaudeChatMessage> left = storedMessages();
    ASSERT_EQ(left.size(), 3);
    EXPECT_EQ(left[1].content, u"Second question"_s);
}

TEST_F(ActionBarTest, WhileATurnIsBusyRegenerateAndEditAreOffAndDoNothing)
{
    // An agent running a tool streams nothing, yet no other turn may start beside it.
    const struct {
        // Each case pairs a way to make a turn busy with the way to end it, so the same checks can
        // run for both and each leaves the turn idle for the next.
        const char *name;
        std::function<void(LiveTurn &)> begin;
        std::function<void(LiveTurn &)> end;
    } cases[] = {
        {"a reply streams", [](LiveTurn &l) { l.setStreaming(true); },
            [](LiveTurn &l) { l.setStreaming(false); }},
        {"an agent runs a tool",
            [](LiveTurn &l) { l.begin(QUuid::createUuid(), CancelToken(), nullptr); },
            [](LiveTurn &l) { l.end(); }},
    };
    auto [reply, replyBar] = rowWithBar(1);
    auto [user, userBar] = rowWithBar(0);
    int sheets = 0;
    QObject::connect(userBar, &MessageActionBar::editSheetOpened, [&] { ++sheets; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.begin(chat->live);
        EXPECT_FALSE(replyBar->button(Action::regenerate)->isEnabled());
        EXPECT_FALSE(userBar->button(Action::edit)->isEnabled());
        EXPECT_TRUE(replyBar->button(Action::fork)->isEnabled());
        // A click on a disabled button does nothing by itself, so the actions are triggered
        // directly to show that they refuse on their own as well.
        replyBar->trigger(Action::regenerate);
        userBar->trigger(Action::edit);
        EXPECT_EQ(storedMessages().size(), 4);
        EXPECT_EQ(sheets, 0);

        c.end(chat->live);
        // The bars were made before the turn began, so they have to follow its end without being
        // built again.
        EXPECT_TRUE(replyBar->button(Action::regenerate)->isEnabled());
        EXPECT_TRUE(userBar->button(Action::edit)->isEnabled());
    }
}

TEST_F(ActionBarTest, RegenerateDropsTheReplyAndWhatFollows)
{
    auto [row, bar] = rowWithBar(1);
    bar->button(Action::regenerate)->click();
    // Answered again from the first question (the turn itself fails here: no key).
    const QList<ClaudeChatMessage> left = storedMessages();
    // The reply at index 1 goes along with the two messages after it, which leaves only the
    // question at index 0.
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].content, u"First question"_s);
}

TEST_F(ActionBarTest, CopyPutsTheWholeTextOnTheClipboardAndConfirmsFor1200Ms)
{
    // Cut in the row, whole on the clipboard.
    messages[3].content = rendering::letters(5000);
    // Only the local message was lengthened, and the store still has the short answer. The
    // clipboard check below therefore also shows that the text comes from the row's message.
    auto [row, bar] = rowWithBar(3);
    ASSERT_TRUE(row->isCut());
    // While the sleeper is held the pause cannot end, so the confirmation can be checked without
    // racing a timer.
    sleeper.hold(true);
    bar->button(Action::copy)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), messages[3].content);
    EXPECT_TRUE(bar->copied());
    EXPECT_EQ(bar->buttons()[4].symbol, u"checkmark"_s);
    EXPECT_EQ(bar->buttons()[4].tint, Tint::green);
    EXPECT_EQ(sleeper.pauses(MessageActions::kCopiedFor), 1);

    // A second copy schedules its own reset; the first to run ends the confirmation.
    bar->button(Action::copy)->click();
    EXPECT_EQ(sleeper.pauses(MessageActions::kCopiedFor), 2);
    // Both pauses must be under way before the release, or the second could begin after the first
    // had already ended the confirmation.
    EXPECT_TRUE(testsupport::waitUntil([&] { return sleeper.waiting() == 2; }));
    EXPECT_TRUE(bar->copied());
    sleeper.hold(false);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !bar->copied(); }));
    EXPECT_EQ(bar->buttons()[4].symbol, u"doc.on.doc"_s);
    // The second pause ends after the confirmation is already over, and it has to finish while the
    // bar still exists.
    EXPECT_TRUE(testsupport::waitUntil([&] { return sleeper.waiting() == 0; }));
}

TEST_F(ActionBarTest, ACopyConfirmationOutlivingItsBarEndsQuietly)
{
    sleeper.hold(true);
    {
        auto [row, bar] = rowWithBar(1);
        // The row and its bar are destroyed at the end of this block while the pause is still
        // held, so the reset runs with no bar left to change.
        bar->trigger(Action::copy);
    }
    sleeper.hold(false);
    EXPECT_TRUE(testsupport::waitUntil([&] { return sleeper.waiting() == 0; }));
}

// --- Edit & Resend ------------------------------------------------------------------------------

struct TrimCase {
    const char *name;
    QString text;
    bool canResend;
};

// Whitespace beyond ASCII counts too: a no-break space followed by an em space leaves nothing to
// send, while a single letter is enough.
const TrimCase kTrimCases[] = {
    {"Empty", u""_s, false},
    {"Spaces", u"   "_s, false},
    {"LineBreaksAndTabs", u"\n\t \r\n"_s, false},
    {"NoBreakSpace", u"\u00a0\u2003"_s, false},
    {"TextWithSpaceAround", u"  hello\n"_s, true},
    {"OneCharacter", u"x"_s, true},
};

class TrimTest : public ::testing::TestWithParam<TrimCase> { };

TEST_P(TrimTest, ResendNeedsTextLeftAfterTrimming)
{
    EXPECT_EQ(EditResendSheet::canResend(GetParam().text), GetParam().canResend);
    // The same rule has to hold for the button of a sheet that has just opened, before any edit.
    EditResendSheet sheet(GetParam().text, Qt::blue, {});
    EXPECT_EQ(sheet.resendButton()->isEnabled(), GetParam().canResend);
}

INSTANTIATE_TEST_SUITE_P(Texts, TrimTest, ::testing::ValuesIn(kTrimCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ActionBarTest, ResendStoresTheTrimmedTextAndDropsWhatFollowed)
{
    messages[0].content = rendering::letters(3000); // cut in the row, whole in the editor
    storeMessages();
    // Made after storeMessages(), which replaces the services a bar points to.
    auto [row, bar] = rowWithBar(0);
    QDialog *opened = nullptr;
    QObject::connect(
        bar, &MessageActionBar::editSheetOpened, [&](QDialog *sheet) { opened = sheet; });
    bar->button(Action::edit)->click();
    auto *sheet = qobject_cast<EditResendSheet *>(opened);
    ASSERT_NE(sheet, nullptr);
    // The editor must hold the full 3000 letters, since resending from the shortened row text
    // would lose the rest of the question.
    EXPECT_EQ(sheet->editor()->toPlainText(), messages[0].content);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), row->window());
    EXPECT_EQ(sheet->windowTitle(), u"Edit & Resend"_s);

    // Clearing the text down to whitespace turns the button off while the sheet is open, and real
    // text turns it on again.
    sheet->editor()->setPlainText(u" \n "_s);
    EXPECT_FALSE(sheet->resendButton()->isEnabled());
    sheet->editor()->setPlainText(u"  A better question\n"_s);
    ASSERT_TRUE(sheet->resendButton()->isEnabled());
    sheet->resendButton()->click();
    EXPECT_FALSE(sheet->isVisible());

    const QList<ClaudeChatMessage> left = storedMessages();
    // The edited question replaces the one at index 0 under the same id, and the three messages
    // after it are dropped.
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].content, u"A better question"_s);
    EXPECT_EQ(left[0].id, messages[0].id);
}

TEST_F(ActionBarTest, AResendRefusedWhileAnotherTurnRunsKeepsTheSheetAndTheText)
{
    auto [row, bar] = rowWithBar(2);
    // Becomes null if the sheet is deleted, so the checks below can tell a kept sheet from one
    // that has gone.
    QPointer<EditResendSheet> sheet;
    QObject::connect(bar, &MessageActionBar::editSheetOpened,
        [&](QDialog *opened) { sheet = qobject_cast<EditResendSheet *>(opened); });
    bar->trigger(Action::edit);
    ASSERT_TRUE(sheet);
    sheet->editor()->setPlainText(u"Edited while waiting"_s);

    // An agent started meanwhile and runs a tool: the resend cannot go now.
    const CancelToken run;
    chat->live.begin(QUuid::createUuid(), run, nullptr);
    sheet->resendButton()->click();
    // Gives a close or delete that was merely queued the chance to happen, so that finding the
    // sheet still open means something.
    testsupport::spin(10ms);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->editor()->toPlainText(), u"Edited while waiting"_s);
    EXPECT_EQ(storedMessages(), messages);
    EXPECT_FALSE(run.isCancelled());

    // Once it has ended the same sheet sends.
    chat->live.end();
    sheet->resendButton()->click();
    const QList<ClaudeChatMessage> left = storedMessages();
    // The two messages before the edited question stay and the old answer after it goes: three are
    // left of four.
    ASSERT_EQ(left.size(), 3);
    EXPECT_EQ(left[2].content, u"Edited while waiting"_s);
    // The sheet may be either hidden or already deleted once it has sent, and both count as
    // closed.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !(sheet && sheet->isVisible()); }));
}

TEST_F(ActionBarTest, CancelChangesNothing)
{
    auto [row, bar] = rowWithBar(2);
    QDialog *opened = nullptr;
    QObject::connect(
        bar, &MessageActionBar::editSheetOpened, [&](QDialog *sheet) { opened = sheet; });
    bar->trigger(Action::edit);
    auto *sheet = qobject_cast<EditResendSheet *>(opened);
    ASSERT_NE(sheet, nullptr);
    // The text is changed first, so that an edit saved by mistake would show up in the stored
    // messages.
    sheet->editor()->setPlainText(u"Something else"_s);
    sheet->cancelButton()->click();
    EXPECT_EQ(storedMessages(), messages);
}

} // namespace
