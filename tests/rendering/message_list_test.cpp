// The message list: which rows it shows and in what order, lazy rows, scrolling to the newest
// content, the streamed text at most once per frame (less often when costly), and its ties to
// the chat and speech services.

#include "ManualSleeper.h"
#include "TestSupport.h"

#include "../speech/SpeechFakes.h"
#include "RenderingSupport.h"

#include "ChatStack.h"
#include "StoreFiles.h"
#include "core/SettingsKeys.h"
#include "models/MLXLocal.h"
#include "theme/ThemeManager.h"
#include "views/chat/MessageListView.h"
#include "views/chat/MessageScroll.h"
#include "views/state/ChatViewState.h"
#include "views/widgets/IssueLine.h"
#include "views/widgets/MessageRow.h"
#include "views/widgets/PictureStrip.h"
#include "views/widgets/WelcomeView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

using testsupport::TempEnvTest;

// Builds `count` messages that alternate user and assistant, starting with a user at index 0. With
// `longEvery` above zero, the indexes that leave remainder 1 get 2500 letters: 5 gives 1, 6, 11
// and so on, whichever role falls there. With 0 no text is long. The tests rely on this pattern
// for the role and length they expect at a given index.
ChatConversation conversationOf(int count, int longEvery = 0)
{
    ChatConversation conversation;
    for (int i = 0; i < count; ++i) {
        QString text;
        QString role = i % 2 == 0 ? u"user"_s : u"assistant"_s;
        // Indexes 9, 19, 29 become tool records. They are odd, so they replace assistant replies
        // and leave the user messages at even indexes alone. The test comes before the one for
        // long texts, so an index that meets both, such as 29 with `longEvery` 7, is a tool
        // record.
        if (i % 10 == 9) {
            conversation.messages << rendering::toolMessage(
                {u"read_file"_s, uR"({"path":"a.txt"})"_s, u"text"_s, false});
            continue;
        }
        if (longEvery > 0 && i % longEvery == 1)
            text = rendering::letters(2500, u'x');
        else if (role == u"assistant")
            text = u"Reply %1 with a list:\n\n- one\n- two\n\n```python\nprint(%1)\n```\n"_s.arg(i);
        else
            text = u"Question %1?"_s.arg(i);
        conversation.messages << rendering::message(role, text);
    }
    return conversation;
}

class MessageListTest : public TempEnvTest {
protected:
    // The list gets the addresses of the fixture's `theme` and `state`, so a test must let it go
    // before the fixture ends; a local unique_ptr does that. The events are processed after show()
    // so that the viewport has its size before a conversation is set and the rows to build are
    // chosen.
    std::unique_ptr<MessageListView> shownList(int width = 900, int height = 700)
    {
        auto list = std::make_unique<MessageListView>(&theme, &state);
        list->setPalette(rendering::palette(ColorScheme::light));
        list->resize(width, height);
        list->show();
        QApplication::processEvents();
        return list;
    }

    //! A shown list over a conversation of `messages`, a reply streaming in with no text yet.
    //! With `pacing`, the list's frames are the test's to end.
    std::unique_ptr<MessageListView> streamingList(
        int messages, std::optional<MessageListView::StreamPacing> pacing = std::nullopt)
    {
        auto list = shownList();
        // The pacing is set before any text, so that no frame is asked for on the real clock and
        // left outside the test's control.
        if (pacing)
            list->setStreamPacing(*pacing);
        list->setConversation(conversationOf(messages));
        list->setStreamingText(QString());
        list->setStreaming(true);
        // Applies the empty text at once instead of leaving it to a frame. The tests that follow
        // can then count waiting frames from zero, and a frame they see belongs to a text they set
        // themselves.
        list->flushStreamingText();
        QApplication::processEvents();
        return list;
    }

    //! The streamed text's frames, moved by the test: a clock, the waits that end when the test
    //! says, and the GUI thread's time, which `busy` adds to.
    struct Frames {
        testsupport::ManualClock clock;
        testsupport::ManualSleeper sleeper {&clock};
        // A running total, not the cost of one cycle: tests add to it, and the list can take a
        // cycle's cost as the difference between two readings. Left alone, it makes the cycles
        // cost nothing.
        std::chrono::microseconds busy {0};

        MessageListView::StreamPacing pacing()
        {
            // Hands out addresses inside this object and a lambda holding `this`. The Frames must
            // therefore stay where it is and outlive the list that uses it, which the tests ensure
            // by declaring it before the list.
            return {&clock, &sleeper, [this] { return busy; }};
        }
        //! The waits asked for and not ended yet.
        QList<std::chrono::milliseconds> waiting() const { return sleeper.waiting(); }
        //! Ends the frame now waiting; false when none waits.
        bool pass()
        {
            // Ending the wait and running the event loop belong together: the text is looked at
            // right after pass(), so what the ended wait set off must have run by then. The result
            // is taken before the events, since they may ask for a new wait.
            const bool ended = sleeper.endNext();
            QApplication::processEvents();
            return ended;
        }
    };

    // Names the built rows in the list's order. Rows not built are missing from the result, so it
    // suits short lists where everything is near the visible area. A widget of no known kind is
    // left out, which shows up as a missing name in the comparison.
    static QStringList kinds(const MessageListView &list)
    {
        QStringList names;
        for (QWidget *row : list.builtRows()) {
            // The live row comes first because it is a MessageRow too; tested after the cast, it
            // would be reported as an ordinary message. For the special rows the comparison is by
            // pointer, and a row that is not there gives null, which equals no built row.
            if (row == list.liveRow())
                names << u"live"_s;
            else if (row == list.welcomeView())
                names << u"welcome"_s;
            else if (row == list.dictationLine())
                names << u"dictation"_s;
            else if (row == list.errorLine())
                names << u"error"_s;
            else if (qobject_cast<MessageRow *>(row))
                names << u"message"_s;
        }
        return names;
    }

    // The built rows of stored messages, without the live one. In a long conversation this is a
    // window around the visible area, so an index into the result is an index into the messages
    // just when the whole conversation is short enough to be built.
    static QList<MessageRow *> messageRows(const MessageListView &list)
    {
        QList<MessageRow *> rows;
        for (QWidget *row : list.builtRows())
            if (auto *message = qobject_cast<MessageRow *>(row);
                message && message != list.liveRow())
                rows << message;
        return rows;
    }

    static int scrollValue(const MessageListView &list)
    {
        return list.verticalScrollBar()->value();
    }

    ThemeManager theme;
    ChatViewState state;
};

// --- Rows and their order ----------------------------------------------------------------------

struct OrderCase {
    // Becomes the end of the test's name in GoogleTest, so it must be unique among the cases and
    // hold letters and digits without spaces.
    const char *name;
    // False passes no conversation at all, which differs from a selected conversation with
    // `messages` at 0. The expected rows of both states are listed, since each can show the
    // welcome view or a live row.
    bool selected;
    int messages;
    bool streaming;
    bool dictation;
    bool error;
    QStringList expected;
};

// The cases pin one order: messages or the welcome view, then the live row, the dictation line and
// the error line. The welcome view gives way to a live row even with no messages, so a streaming
// state with nothing stored expects "live" alone at the top.
std::vector<OrderCase> orderCases()
{
    return {
        {"NothingSelectedIdle", false, 0, false, true, true,
            {u"welcome"_s, u"dictation"_s, u"error"_s}},
        {"EmptyConversationIdle", true, 0, false, false, false, {u"welcome"_s}},
        {"EmptyConversationStreaming", true, 0, true, false, false, {u"live"_s}},
        {"NothingSelectedStreaming", false, 0, true, false, true, {u"live"_s, u"error"_s}},
        {"MessagesStreamingWithBothLines", true, 2, true, true, true,
            {u"message"_s, u"message"_s, u"live"_s, u"dictation"_s, u"error"_s}},
        {"MessagesIdle", true, 3, false, false, false, {u"message"_s, u"message"_s, u"message"_s}},
    };
}

class RowOrderTest : public MessageListTest, public ::testing::WithParamInterface<OrderCase> { };

// The events run once, after the four setters, so the case describes a final state and not the
// steps to it. The row count is checked beside the names: a row that exists in the list but was
// not built, or has an unknown kind, would make the two disagree.
TEST_P(RowOrderTest, RowsComeInTheirFixedOrder)
{
    const OrderCase &c = GetParam();
    auto list = shownList();
    list->setConversation(c.selected ? std::optional(conversationOf(c.messages)) : std::nullopt);
    list->setStreaming(c.streaming);
    list->setDictationIssue(c.dictation ? u"No microphone was found."_s : QString());
    list->setLastError(c.error ? u"The request failed."_s : QString());
    QApplication::processEvents();
    EXPECT_EQ(kinds(*list), c.expected);
    // Plus the anchor, which has no widget.
    EXPECT_EQ(list->rowCount(), c.expected.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(States, RowOrderTest, ::testing::ValuesIn(orderCases()),
    [](const auto &info) { return std::string(info.param.name); });

// The column is the viewport's width capped at 880, with 22 of inset on both sides. At 1400 that
// gives x = (1400 - 880) / 2 + 22 = 282 and a width of 880 - 44 = 836. At 700 the cap does not
// apply: x = 22 and width 700 - 44 = 656.
TEST_F(MessageListTest, TheColumnIsCentredAndAtMost880Wide)
{
    for (const auto &[width, x, columnWidth] :
        {std::tuple {1400, 282, 836}, std::tuple {700, 22, 656}}) {
        SCOPED_TRACE(width);
        auto list = shownList(width, 600);
        list->setConversation(conversationOf(3));
        QApplication::processEvents();
        const int viewport = list->viewport()->width();
        for (QWidget *row : list->builtRows()) {
            EXPECT_EQ(row->x(), (viewport - std::min(880, viewport)) / 2 + 22);
            EXPECT_EQ(row->width(), std::min(880, viewport) - 44);
        }
        // The exact checks above use the real viewport. These compare with numbers worked out from
        // the full window width, so they allow 16 pixels for what a scroll bar may take from the
        // viewport.
        EXPECT_NEAR(list->builtRows().first()->x(), x, 16);
        EXPECT_NEAR(list->builtRows().first()->width(), columnWidth, 16);
    }
}

TEST_F(MessageListTest, RowsAre18ApartAndARecordlessToolMessageTakesNoRoom)
{
    ChatConversation conversation = conversationOf(4);
    conversation.messages.insert(2, rendering::message(u"tool"_s, u"not a record"_s));
    auto list = shownList();
    list->setConversation(conversation);
    QApplication::processEvents();
    const QList<MessageRow *> rows = messageRows(*list);
    ASSERT_EQ(rows.size(), 5);
    // A row's y is relative to the viewport, so the scroll value is added back to get its place in
    // the content.
    EXPECT_EQ(
        rows.first()->y() + list->verticalScrollBar()->value(), MessageListView::kVerticalInset);
    EXPECT_EQ(rows[2]->height(), 0);
    for (int i : {1, 3, 4}) {
        // The message at index 2 has no height and must bring no spacing of its own, so row 3 is
        // measured from row 1. Measured from row 2, a doubled gap around the empty row could go
        // unnoticed.
        const MessageRow *previous = rows[i == 3 ? 1 : i - 1];
        EXPECT_EQ(rows[i]->y() - (previous->y() + previous->height()), MessageListView::kRowSpacing)
            << i;
    }
}

// --- Lazy rows ---------------------------------------------------------------------------------

TEST_F(MessageListTest, AThousandMessagesBuildOnlyTheRowsNearTheVisibleArea)
{
    const ChatConversation conversation = conversationOf(1000, 7);
    auto list = shownList(900, 700);
    list->setConversation(conversation);
    QApplication::processEvents();
    EXPECT_EQ(list->rowCount(), 1001);
    EXPECT_LT(list->builtRows().size(), 40);
    EXPECT_NE(list->messageRow(conversation.messages.first().id), nullptr);
    // The rows not yet built must count in the height by an estimate. Fewer than 40 built rows
    // cannot be what makes up 40000 pixels, so this fails if unbuilt rows count as nothing, and
    // the scroll bar would be far too short.
    EXPECT_GT(list->contentHeight(), 1000 * 40);

    list->scrollToBottom();
    QApplication::processEvents();
    EXPECT_TRUE(list->isAtBottom());
    EXPECT_NE(list->messageRow(conversation.messages.last().id), nullptr);
    // Rows must also be let go again once they are far away. If they were kept, scrolling through
    // a long conversation would end with a widget for each message.
    EXPECT_EQ(list->messageRow(conversation.messages.first().id), nullptr);
    EXPECT_LT(list->builtRows().size(), 60);

    // Halfway down, the rows there are built and drawn where the column puts them.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
    const QList<MessageRow *> rows = messageRows(*list);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_LT(rows.size(), 60);
    bool visible = false;
    for (const MessageRow *row : rows)
        visible
            = visible || (row->y() < list->viewport()->height() && row->y() + row->height() > 0);
    EXPECT_TRUE(visible);
    // Heights change from estimate to measured size when a row is built. This checks that the rows
    // were placed by the measured heights: with a stale estimate, a long row would run into the
    // one below it.
    for (qsizetype i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows[i]->y(), rows[i - 1]->y() + rows[i - 1]->height());
}

TEST_F(MessageListTest, AUsersPicturesCountInTheRowsHeightBuiltOrNot)
{
    const QString path = tempEnv.home() + u"/attached-photo.png"_s;
    QImage photo(400, 400, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    ASSERT_TRUE(photo.save(path));
    const ChatConversation plain = conversationOf(300);
    ChatConversation pictured = plain;
    // Far below the visible area, so first counted with an estimate.
    const qsizetype at = 290;
    // Index 290 is even, so conversationOf() made it a user message. The check stops the test
    // early if that pattern changes.
    ASSERT_EQ(pictured.messages[at].role, u"user"_s);
    pictured.messages[at].imagePaths = {path, path};

    auto list = shownList(900, 700);
    list->setConversation(plain);
    QApplication::processEvents();
    const int plainHeight = list->contentHeight();
    list->setConversation(pictured);
    QApplication::processEvents();
    // The conversation has as many messages as before, so the list stays at the top and the
    // pictured row stays unbuilt. That is what makes the next check one of the estimate and not of
    // a measured row.
    ASSERT_EQ(list->messageRow(pictured.messages[at].id), nullptr);
    EXPECT_GE(list->contentHeight() - plainHeight, 200);

    // Built, the row holds its pictures and the next row starts below them.
    list->scrollToBottom();
    QApplication::processEvents();
    const MessageRow *row = list->messageRow(pictured.messages[at].id);
    const MessageRow *next = list->messageRow(pictured.messages[at + 1].id);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(next, nullptr);
    ASSERT_NE(row->picturesView(), nullptr);
    EXPECT_TRUE(row->picturesView()->isVisibleTo(row));
    EXPECT_EQ(row->picturesView()->height(), 200);
    // The pictures are 200 high and stand apart from the message's content, so the row must hold
    // both heights together, not the larger of the two.
    EXPECT_GE(row->height(), 200 + row->contentFrame().height());
    EXPECT_EQ(next->y(), row->y() + row->height() + MessageListView::kRowSpacing);
}

TEST_F(MessageListTest, ARowBuiltAgainKeepsItsExpandedState)
{
    const ChatConversation conversation = conversationOf(400, 5);
    // With `longEvery` 5, index 1 is the first long message: 2500 letters, enough for its row to
    // be cut, and near enough to the top to be built when the list opens.
    const ClaudeChatMessage &longOne = conversation.messages[1];
    auto list = shownList();
    list->setConversation(conversation);
    QApplication::processEvents();
    MessageRow *row = list->messageRow(longOne.id);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isCut());
    row->setExpanded(true);

    list->scrollToBottom();
    QApplication::processEvents();
    // Without this the test would prove nothing: a row still built keeps its state by itself. The
    // row being gone means the expanded state has to be kept outside the widget. The old `row`
    // pointer must not be used after this point, so it is looked up again below.
    ASSERT_EQ(list->messageRow(longOne.id), nullptr);
    list->verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    row = list->messageRow(longOne.id);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->expanded());
    EXPECT_FALSE(row->isCut());
}

TEST_F(MessageListTest, RowsAboveTheVisibleAreaChangingHeightDoNotMoveWhatIsShown)
{
    const ChatConversation conversation = conversationOf(300);
    auto list = shownList();
    list->setConversation(conversation);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
    // The first row whose top is inside the visible area.
    MessageRow *watched = nullptr;
    for (MessageRow *row : messageRows(*list))
        if (row->y() >= 0 && !watched)
            watched = row;
    ASSERT_NE(watched, nullptr);
    // The id is kept, not the pointer, because the font change may lead to the row being built
    // again. Its place is then compared through the message it shows.
    const QUuid id = watched->message().id;
    const int before = watched->y();

    // A larger font changes the height of the rows above the watched one as well. For its y to
    // stay the same, the list has to move the scroll value by as much as those rows grew; with the
    // value left alone, the text being read would slide away.
    UserDefaults::standard().setValue(SettingsKeys::messageFontSize, 18.0);
    QApplication::processEvents();
    ASSERT_NE(list->messageRow(id), nullptr);
    EXPECT_EQ(list->messageRow(id)->y(), before);
}

// --- Scrolling to the newest content -----------------------------------------------------------

TEST_F(MessageListTest, TheListOpensAtTheTopAndScrollsOnlyWhenTheCountOrTheStreamChanges)
{
    ChatConversation first = conversationOf(200);
    const ChatConversation sameCount = conversationOf(200);
    auto list = shownList();
    list->setStreamingText(QString());
    list->setConversation(first);
    QApplication::processEvents();
    EXPECT_EQ(scrollValue(*list), 0);

    // Another conversation with as many messages: no scroll.
    list->verticalScrollBar()->setValue(500);
    list->setConversation(sameCount);
    QApplication::processEvents();
    EXPECT_EQ(scrollValue(*list), 500);

    // One message more: the anchor comes to the bottom edge.
    first.messages << rendering::message(u"user"_s, u"And one more thing"_s);
    list->setConversation(first);
    QApplication::processEvents();
    EXPECT_TRUE(list->isAtBottom());
    // A list too short to scroll is at its bottom too. A value above 1000, up from 500, shows that
    // the list really moved.
    EXPECT_GT(scrollValue(*list), 1000);

    // No selection counts as a count of its own, and so does selecting again.
    list->setConversation(std::nullopt);
    list->setConversation(sameCount);
    QApplication::processEvents();
    EXPECT_TRUE(list->isAtBottom());

    // Every change of the streamed text scrolls, also while nothing streams.
    list->verticalScrollBar()->setValue(0);
    list->setStreamingText(u"partial"_s);
    // Applies the text and scrolls before returning, so the position is checked without running
    // the event loop. The 0 set above makes sure the scroll comes from this text and not from the
    // selection before it.
    list->flushStreamingText();
    EXPECT_TRUE(list->isAtBottom());
}

TEST_F(MessageListTest, TheLiveRowFollowsTheStreamingFlagNotTheSelection)
{
    const ChatConversation a = conversationOf(3);
    const ChatConversation b = conversationOf(2);
    auto list = shownList();
    list->setConversation(a);
    list->setStreaming(true);
    QApplication::processEvents();
    ASSERT_NE(list->liveRow(), nullptr);
    EXPECT_EQ(list->liveRow()->conversationID(), a.id);
    EXPECT_TRUE(list->liveRow()->isStreaming());
    // An empty live reply is shown too (with its dots).
    EXPECT_NE(list->liveRow()->placeholderDots(), nullptr);

    list->setConversation(b);
    QApplication::processEvents();
    EXPECT_EQ(kinds(*list), (QStringList {u"message"_s, u"message"_s, u"live"_s}));
    EXPECT_EQ(list->liveRow()->conversationID(), b.id);

    list->setConversation(std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(kinds(*list), QStringList {u"live"_s});
    // With nothing selected the live row still carries an id, and it must be neither null nor the
    // one of the conversation shown before. Otherwise the reply would seem to belong to a
    // conversation that is no longer selected.
    EXPECT_FALSE(list->liveRow()->conversationID().isNull());
    EXPECT_NE(list->liveRow()->conversationID(), b.id);

    list->setStreaming(false);
    QApplication::processEvents();
    EXPECT_EQ(list->liveRow(), nullptr);
    EXPECT_EQ(kinds(*list), QStringList {u"welcome"_s});
}

// --- The streamed text -------------------------------------------------------------------------

TEST_F(MessageListTest, TheStreamedTextIsAppliedAtMostOncePerFrame)
{
    using std::chrono::milliseconds;
    Frames frames;
    auto list = streamingList(50, frames.pacing());
    const int before = list->streamingUpdates();

    // A burst within one turn of the event loop is applied once, with its last text.
    QString text;
    for (int i = 0; i < 100; ++i) {
        text += u"word%1 "_s.arg(i);
        list->setStreamingText(text);
    }
    // The event loop has not run since the burst began, so nothing is applied yet. The 100 calls
    // share one waiting frame: the first asks for it and the later ones just replace the text it
    // will apply.
    EXPECT_EQ(list->streamingUpdates(), before);
    EXPECT_EQ(frames.waiting().size(), 1);
    ASSERT_TRUE(frames.pass());
    EXPECT_EQ(list->streamingUpdates(), before + 1);
    EXPECT_EQ(list->liveRow()->message().content, text);

    // Pieces that come sooner wait for a frame from the last application, and however many
    // came meanwhile, that frame applies the last one alone.
    const struct {
        const char *name;
        milliseconds sinceLast;
        milliseconds wait;
    } cases[] = {
        {"at once", 0ms, MessageListView::kFrameInterval},
        {"within the frame", 20ms, MessageListView::kFrameInterval - 20ms},
        {"a frame later", MessageListView::kFrameInterval, 1ms},
        {"after a pause in the stream", 5000ms, 1ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int updates = list->streamingUpdates();
        // The clock counts in seconds. The cast comes before the division because 20 / 1000 in
        // whole numbers would be 0 and the clock would not move.
        frames.clock.advance(double(c.sinceLast.count()) / 1000);
        for (int i = 0; i < 5; ++i) {
            text += u"more "_s;
            list->setStreamingText(text);
        }
        EXPECT_EQ(frames.waiting(), QList<milliseconds> {c.wait});
        EXPECT_EQ(list->streamingUpdates(), updates);
        ASSERT_TRUE(frames.pass());
        EXPECT_EQ(list->streamingUpdates(), updates + 1);
        EXPECT_EQ(list->liveRow()->message().content, text);
        EXPECT_TRUE(frames.waiting().isEmpty()) << "no frame is asked for without a new text";
    }

    // However slow this build draws, the text moves on at the slowest pace.
    for (int i = 0; i < 6; ++i) {
        // 80 ms a cycle is far beyond the cost at which the slowest pace is reached. During the
        // six rounds the wait may still be on its way up, so each is held to the upper limit; the
        // exact value is expected of the last one alone.
        frames.busy += 80ms;
        text += u"slow "_s;
        list->setStreamingText(text);
        ASSERT_EQ(frames.waiting().size(), 1);
        EXPECT_LE(frames.waiting().first(), MessageListView::kSlowestFrameInterval);
        ASSERT_TRUE(frames.pass());
    }
    EXPECT_EQ(frames.sleeper.asked().last(), MessageListView::kSlowestFrameInterval);
    EXPECT_EQ(list->liveRow()->message().content, text);
    EXPECT_TRUE(list->isAtBottom());
}

// A text applied at once (the turn ended) leaves no frame behind that would apply it again.
TEST_F(MessageListTest, AStreamedTextFlushedAtOnceEndsItsWaitingFrame)
{
    Frames frames;
    auto list = streamingList(4, frames.pacing());
    list->setStreamingText(u"first"_s);
    ASSERT_EQ(frames.waiting().size(), 1);
    const int updates = list->streamingUpdates();
    list->flushStreamingText();
    EXPECT_EQ(list->streamingUpdates(), updates + 1);
    EXPECT_TRUE(frames.waiting().isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(list->streamingUpdates(), updates + 1);

    list->setStreamingText(u"second"_s);
    // A whole interval is asked for, because the clock has not moved since the flush. A flush
    // therefore counts as the last application when the next wait is worked out.
    EXPECT_EQ(frames.waiting(), QList<std::chrono::milliseconds> {MessageListView::kFrameInterval});
    list.reset(); // a list closed while its frame waits
    EXPECT_TRUE(frames.waiting().isEmpty());
    // Gives anything still queued for the closed list its chance to run, which would then touch an
    // object that is gone.
    QApplication::processEvents();
}

// A text handed over as a way to read it is read when applied, once a frame, not at each piece;
// a text set directly afterwards wins over one not yet read.
TEST_F(MessageListTest, AStreamedTextReadWhenAppliedIsReadOnceAFrame)
{
    // No pacing is passed, so this test runs on real time and waits for the update count instead
    // of ending frames by hand. It needs that count to be zero still after streamingList(), so the
    // empty text flushed there must not count as an update.
    auto list = streamingList(4);

    QString source;
    int reads = 0;
    for (int i = 0; i < 50; ++i) {
        source += u"piece%1 "_s.arg(i);
        // The reader refers to `source` and `reads` by reference, so both must live for as long as
        // the list may still call it. Each call replaces the reader before it, and the one finally
        // read returns `source` as it is by then, with all 50 pieces.
        list->setStreamingText([&] {
            ++reads;
            return source;
        });
    }
    EXPECT_EQ(reads, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->streamingUpdates() > 0; }, 30s));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(list->liveRow()->message().content, source);

    list->setStreamingText([&] {
        ++reads;
        return u"never read"_s;
    });
    list->setStreamingText(u"set directly"_s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->streamingUpdates() > 1; }, 30s));
    // The count stays at 1: the reader set last was dropped unread when the direct text took its
    // place.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(list->liveRow()->message().content, u"set directly"_s);
    EXPECT_TRUE(list->isAtBottom());
}

TEST(MessageListPacing, TheStreamedTextWaitsLongerTheMoreACycleCosts)
{
    using namespace std::chrono;
    // Between one frame and the slowest pace: as long as keeps a cycle within its share.
    const struct {
        microseconds cost;
        milliseconds interval;
    } cases[] = {
        {0us, MessageListView::kFrameInterval},
        {1000us, MessageListView::kFrameInterval},
        {2000us, 58ms},
        {2500us, 72ms},
        {3001us, 86ms},
        {3600us, 103ms},
        {5300us, 152ms},
        {7100us, MessageListView::kSlowestFrameInterval},
        {60000us, MessageListView::kSlowestFrameInterval},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MessageListView::streamInterval(c.cost), c.interval) << c.cost.count();
}

// A reply whose every application costs much of the GUI thread is applied less often, so that
// the window stays free to answer; the last text still arrives. A pause in the stream is no cost.
TEST_F(MessageListTest, CostlyUpdatesOfTheStreamedTextAreSpacedOut)
{
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    // What a cycle costs of the GUI thread; the wait it calls for is pinned above.
    for (const microseconds cost : {0us, 1000us, 2500us, 4000us, 12000us}) {
        SCOPED_TRACE(cost.count());
        // New for each cost, so that the time and the history of one cost do not reach into the
        // waits of the next.
        Frames frames;
        auto list = streamingList(4, frames.pacing());
        QString text;
        // One cycle: the GUI thread busy for `busy`, a piece, and its frame ended.
        const auto cycle = [&](microseconds busy, const QString &piece) {
            frames.busy += busy;
            text += piece;
            list->setStreamingText(text);
            const QList<milliseconds> waiting = frames.waiting();
            EXPECT_TRUE(frames.pass());
            EXPECT_EQ(list->liveRow()->message().content, text);
            return waiting;
        };
        // Four cycles of the same cost go first and the fifth is compared. The check is thus about
        // the settled pace and not about how the first cycles get there.
        for (int i = 0; i < 4; ++i)
            cycle(cost, u"word "_s);
        EXPECT_EQ(
            cycle(cost, u"word "_s), QList<milliseconds> {MessageListView::streamInterval(cost)});

        // Five seconds of other work while no piece came: the next cycles keep their pace.
        frames.clock.advance(5);
        // Five seconds pass on the clock and the same five on the GUI thread, spent on something
        // other than the text. This cycle's own wait is not checked. If the five seconds were
        // taken as the cost of an update, the next wait would jump to the slowest pace instead of
        // the one for `cost`.
        cycle(5s, u"again "_s);
        EXPECT_EQ(
            cycle(cost, u"word "_s), QList<milliseconds> {MessageListView::streamInterval(cost)});
        EXPECT_TRUE(list->isAtBottom());
    }
}

// --- Welcome view ------------------------------------------------------------------------------

TEST_F(MessageListTest, ASuggestionReplacesTheInputAndAsksForFocus)
{
    auto list = shownList();
    list->setConversation(std::nullopt);
    QApplication::processEvents();
    state.setInput(u"half-typed text"_s);
    WelcomeView *welcome = list->welcomeView();
    ASSERT_NE(welcome, nullptr);
    ASSERT_EQ(welcome->suggestions().size(), 4);
    QTest::mouseClick(welcome->suggestions()[1], Qt::LeftButton);
    // The title of the second suggestion with a colon and a space, ready to be typed on. Nothing
    // of the half-typed text is left. The list reaches the input through the shared state, which
    // is also where the wish for focus is read.
    EXPECT_EQ(state.input(), u"Write some code: "_s);
    EXPECT_TRUE(state.inputFocused());
}

TEST_F(MessageListTest, InFrenchTheSuggestionsAndHeadingAreTranslatedButNotTheCounts)
{
    const QString english = WelcomeView::countsText();
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    EXPECT_EQ(WelcomeView::suggestionTitles(),
        (QStringList {u"Expliquer un concept"_s, u"\u00c9crire du code"_s,
            u"R\u00e9sumer un texte"_s, u"R\u00e9diger un e-mail"_s}));
    EXPECT_EQ(WelcomeView::countsText(), english);
    // Made without a list and after the language was set, so its buttons carry the French titles.
    // The signal is enough to see what would go into the input.
    WelcomeView welcome {Accent {}};
    QString offered;
    QObject::connect(&welcome, &WelcomeView::suggestionChosen,
        [&offered](const QString &input) { offered = input; });
    QTest::mouseClick(welcome.suggestions()[0], Qt::LeftButton);
    EXPECT_EQ(offered, u"Expliquer un concept: "_s);
}

TEST_F(MessageListTest, TheCountsLineCountsTheLocalProviderAndEachInstalledModel)
{
    // The models are summed from the catalog, so adding one there does not break this test. The 12
    // providers are written out and include the local one, so that number has to follow when a
    // provider is added or removed.
    qsizetype cloudModels = 0;
    for (const AIProviderSpec &provider : AIProviderCatalog::cloud())
        cloudModels += provider.models.size();
    // The models found on disk are cached. Clearing before both counts makes them look at the
    // files as they are now, and clearing at the end keeps the model created here from being
    // counted by a later test.
    MLXLocal::clearScanCache();
    EXPECT_EQ(WelcomeView::countsText(), u"12 providers \u00b7 %1 models"_s.arg(cloudModels));

    const QString snapshot
        = MLXLocal::hubDir() + u"/models--mlx-community--Qwen3-8B-4bit/snapshots/r1"_s;
    ASSERT_TRUE(QDir().mkpath(snapshot));
    // Both files hold just "{}", so the model has to be counted by the files being there and not
    // by real weights. The provider count stays at 12, as the local provider is counted even
    // before a model is installed.
    for (const QString &name : {u"config.json"_s, u"model.safetensors"_s}) {
        QFile file(snapshot + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    MLXLocal::clearScanCache();
    EXPECT_EQ(WelcomeView::countsText(), u"12 providers \u00b7 %1 models"_s.arg(cloudModels + 1));
    MLXLocal::clearScanCache();
}

// --- Ties to the services ----------------------------------------------------------------------

class MessageScrollTest : public MessageListTest {
protected:
    void SetUp() override
    {
        chat = std::make_unique<testsupport::ChatStack>();
        speech = std::make_unique<speechtest::FakeSpeech>();
    }
    void TearDown() override
    {
        // The scroll view goes first because it holds the addresses of the stack's store,
        // selection and live reply. Destroyed after them, it would be left with pointers to
        // objects that are gone.
        scroll.reset();
        chat.reset();
    }

    //! The store made again over files holding `conversations`. Before show().
    void seed(const QList<ChatConversation> &conversations)
    {
        // The old stack is closed before the files are written, so no open store works on them
        // meanwhile, and the new one loads what was seeded. A view made earlier would still point
        // into the old stack, hence the order with show().
        chat.reset();
        testsupport::seedStoreFiles(conversations);
        chat = std::make_unique<testsupport::ChatStack>();
    }

    MessageListView *show()
    {
        scroll = std::make_unique<MessageScroll>(
            &chat->store, &chat->selection, &chat->live, speech->service.get(), &theme, &state);
        scroll->setPalette(rendering::palette(ColorScheme::light));
        scroll->resize(900, 700);
        scroll->show();
        QApplication::processEvents();
        return scroll->list();
    }

    std::unique_ptr<testsupport::ChatStack> chat;
    std::unique_ptr<speechtest::FakeSpeech> speech;
    std::unique_ptr<MessageScroll> scroll;
};

TEST_F(MessageScrollTest, RowsFollowTheSelectedConversationAndShowItsProvider)
{
    ChatConversation conversation = conversationOf(4);
    conversation.provider = u"openai"_s;
    // The model names another maker than the conversation's provider. The rows must still show
    // "openai": for a text reply the conversation decides, not the model that wrote it.
    conversation.messages[1].model = u"claude-opus-4-8"_s;
    seed({conversation});
    chat->selection.setID(conversation.id);
    MessageListView *list = show();
    ASSERT_EQ(messageRows(*list).size(), 4);
    for (const MessageRow *row : messageRows(*list)) {
        EXPECT_EQ(row->provider().id, u"openai"_s);
        EXPECT_EQ(row->conversationID(), conversation.id);
    }

    // A like changes the row in place.
    MessageRow *reply = list->messageRow(conversation.messages[1].id);
    // The checks follow without running the event loop, so the store's change has to reach the row
    // within the call. The pointer is compared too: a row built anew would show the like as well.
    chat->store.toggleLike(conversation.id, conversation.messages[1].id);
    EXPECT_EQ(list->messageRow(conversation.messages[1].id), reply);
    EXPECT_TRUE(reply->message().liked);

    chat->store.setProvider(conversation.id, u"mistral"_s);
    for (const MessageRow *row : messageRows(*list))
        EXPECT_EQ(row->provider().id, u"mistral"_s);

    chat->store.deleteMessage(conversation.id, conversation.messages[0].id);
    QApplication::processEvents();
    EXPECT_EQ(messageRows(*list).size(), 3);
    EXPECT_TRUE(list->isAtBottom());

    chat->selection.setID(std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(kinds(*list), QStringList {u"welcome"_s});
}

// A generated picture's card names who made it, whatever the conversation talks to; the other
// rows follow the conversation's provider.
TEST_F(MessageScrollTest, AGeneratedPictureNamesItsMaker)
{
    const struct {
        QString engine;
        QString maker;
    } cases[] = {
        {u"dall-e-3"_s, u"OpenAI"_s}, {u"dall-e-2"_s, u"OpenAI"_s},
        {u"gpt-image-1"_s, u"OpenAI"_s}, // any other engine is an OpenAI model
        {u"flux"_s, u"Black Forest Labs"_s}, {u"stability"_s, u"Stability AI"_s},
        {QString(), u"Anthropic"_s}, // no engine recorded: the conversation's
    };
    ChatConversation conversation;
    conversation.provider = u"anthropic"_s;
    conversation.messages << rendering::message(u"user"_s, u"\U0001F3A8 a cat"_s);
    for (const auto &c : cases) {
        ClaudeChatMessage picture = rendering::message(u"assistant"_s, QString());
        picture.model = c.engine;
        picture.imagePaths = {u"/nowhere/picture.png"_s};
        conversation.messages << picture;
    }
    conversation.messages << rendering::message(u"assistant"_s, u"A cat."_s);
    seed({conversation});
    chat->selection.setID(conversation.id);
    MessageListView *list = show();
    scroll->resize(900, 6000); // every row built
    QApplication::processEvents();

    const auto makers = [&] {
        QStringList names;
        // A row that is not built is skipped, so it makes the list of names shorter and the
        // comparison fails. The height of 6000 set above is there to prevent that.
        for (const ClaudeChatMessage &m : conversation.messages)
            if (const MessageRow *row = list->messageRow(m.id))
                names << row->provider().name;
        return names;
    };
    QStringList expected {u"Anthropic"_s};
    for (const auto &c : cases)
        expected << c.maker;
    expected << u"Anthropic"_s;
    EXPECT_EQ(makers(), expected);

    chat->store.setProvider(conversation.id, u"mistral"_s);
    // `expected` starts with the user message, so the six cases stand at 1 to 6 and index 6 is the
    // picture with no engine. It follows the new provider together with the first and last rows,
    // while the five pictures with an engine keep their maker.
    expected.first() = expected.last() = expected[qsizetype(std::size(cases))] = u"Mistral"_s;
    EXPECT_EQ(makers(), expected);
}

TEST_F(MessageScrollTest, TheStreamAndTheErrorLineFollowTheChatService)
{
    const ChatConversation conversation = conversationOf(2);
    seed({conversation});
    chat->selection.setID(conversation.id);
    MessageListView *list = show();

    chat->live.setStreaming(true);
    chat->live.setText(u"Hel"_s);
    chat->live.setText(u"Hello **wor"_s);
    // The view runs on real frames here, so the test waits for the text instead of expecting it at
    // once. It looks for the second text, as the first may be replaced before a frame applies it.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return list->liveRow() && list->liveRow()->message().content == u"Hello **wor"_s; },
        30s));
    EXPECT_TRUE(list->isAtBottom());

    chat->live.setError(u"The server closed the connection."_s);
    QApplication::processEvents();
    ASSERT_NE(list->errorLine(), nullptr);
    EXPECT_EQ(list->errorLine()->text(), u"The server closed the connection."_s);
    // Tapping the error line does nothing.
    QTest::mouseClick(list->errorLine(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(chat->live.error(), u"The server closed the connection."_s);
    EXPECT_NE(list->errorLine(), nullptr);

    chat->live.setStreaming(false);
    QApplication::processEvents();
    EXPECT_EQ(list->liveRow(), nullptr);
    // The error line outlives the reply it came with: ending the stream takes away the live row
    // alone.
    EXPECT_EQ(kinds(*list), (QStringList {u"message"_s, u"message"_s, u"error"_s}));
}

TEST_F(MessageScrollTest, TheLiveReplyShowsOnlyUnderItsOwnConversation)
{
    const ChatConversation writing = conversationOf(2);
    const ChatConversation other = conversationOf(3);
    seed({writing, other});
    chat->selection.setID(writing.id);
    MessageListView *list = show();

    // Names the conversation the reply belongs to. With this set, the live row depends on the
    // selection as well as on the streaming flag.
    chat->live.setConversationID(writing.id);
    chat->live.setStreaming(true);
    chat->live.setText(u"Partial answer"_s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->liveRow() != nullptr; }, 30s));

    chat->selection.setID(other.id);
    // This text arrives while its conversation is out of sight. It must not bring the live row
    // back, yet it must not be lost either, since returning to the conversation expects it.
    chat->live.setText(u"Partial answer, longer"_s);
    QApplication::processEvents();
    EXPECT_EQ(list->liveRow(), nullptr) << "another conversation is shown";
    EXPECT_EQ(messageRows(*list).size(), 3);

    chat->selection.setID(writing.id);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return list->liveRow()
                && list->liveRow()->message().content == u"Partial answer, longer"_s;
        },
        30s))
        << "back with the text streamed meanwhile";

    // A new, empty conversation while the other one streams: the welcome view, no live row.
    chat->newConversation();
    QApplication::processEvents();
    EXPECT_EQ(kinds(*list), QStringList {u"welcome"_s});
}

TEST_F(MessageScrollTest, ANewErrorOrDictationLineIsBroughtIntoView)
{
    const ChatConversation conversation = conversationOf(40);
    seed({conversation});
    chat->selection.setID(conversation.id);
    MessageListView *list = show();
    // The line has to be inside the viewport with its full height; a line cut at the bottom edge
    // fails. Its position is mapped to the viewport first, because the two rectangles can be
    // compared only in the same coordinates.
    const auto lineInView = [&](const QWidget *line) {
        if (!line || !line->isVisible())
            return false;
        const QRect inViewport(line->mapTo(list->viewport(), QPoint()), line->size());
        return list->viewport()->rect().contains(inViewport);
    };

    // Back at the top, the lines below 40 messages are far out of view, so they can pass only if
    // the list scrolls to them. The same is done before the dictation line, which would otherwise
    // profit from the scroll made for the error.
    list->verticalScrollBar()->setValue(0);
    chat->live.setError(u"Invalid API key (401)."_s);
    QApplication::processEvents();
    EXPECT_TRUE(lineInView(list->errorLine()));

    list->verticalScrollBar()->setValue(0);
    speech->service->setLastIssue(u"No microphone was found."_s);
    QApplication::processEvents();
    EXPECT_TRUE(lineInView(list->dictationLine()));
}

TEST_F(MessageScrollTest, TappingTheDictationLineClearsTheSpeechServicesIssue)
{
    MessageListView *list = show();
    speech->service->setLastIssue(u"No microphone was found."_s);
    QApplication::processEvents();
    ASSERT_NE(list->dictationLine(), nullptr);
    QTest::mouseClick(list->dictationLine(), Qt::LeftButton);
    QApplication::processEvents();
    // The tap has to travel from the line to the speech service, and the cleared issue back to the
    // list, which then drops the line. Hiding the line alone would leave the issue in the service
    // and fail here.
    EXPECT_TRUE(speech->service->lastIssue().isEmpty());
    EXPECT_EQ(list->dictationLine(), nullptr);
}

} // namespace
