// The sidebar's rows: the Favourite section, the folder tree and the search results, and how
// they follow the chat service's operations without being rebuilt for every change.

#include "SidebarFixture.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <algorithm>

using namespace sidebartest;

namespace {

// Checks that the sidebar model's rows match the store, both right after construction and while
// the store changes beneath it. A typical test seeds the store, builds a model on it, acts on the
// store or on the model's search text and order, and compares the lines of dump, where a folder
// stands in brackets and two spaces mark one level of depth. Signal spies and a model tester watch
// how the rows changed, and a randomised run compares them with those of a newly built model.
const QString kHeader = u"\u2605 Favourite"_s;

TEST_F(SidebarTest, EmptyStoreHasNoRows)
{
    SidebarModel model(&chat->store);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_DOUBLE_EQ(model.totalCost(), 0);
}

TEST_F(SidebarTest, EachLevelShowsSubfoldersByNameThenConversationsInOrder)
{
    ChatFolder work = folder(u"Work"_s);
    ChatFolder zeta = folder(u"Zeta"_s, work.id);
    ChatFolder alpha = folder(u"Alpha"_s, work.id);
    ChatConversation one = conversation(u"one"_s, 10);
    ChatConversation two = conversation(u"two"_s, 30);
    ChatConversation three = conversation(u"three"_s, 20);
    ChatConversation deep = conversation(u"deep"_s);
    for (ChatConversation *c : {&one, &two, &three})
        c->folderID = work.id;
    deep.folderID = zeta.id;
    // Zeta is stored ahead of Alpha, and the times 10, 30, 20 are out of order, so the stored
    // order cannot pass for the expected one: Alpha before Zeta, then two (30), three (20), one
    // (10).
    seed({one, two, three, deep, conversation(u"loose"_s)}, {work, zeta, alpha});

    SidebarModel model(&chat->store);
    EXPECT_EQ(dump(model),
        (QStringList {u"[Work]"_s, u"  [Alpha]"_s, u"  [Zeta]"_s, u"    deep"_s, u"  two"_s,
            u"  three"_s, u"  one"_s, u"loose"_s}));
}

TEST_F(SidebarTest, FavouritesShowOnlyInTheirSectionAndReturnToTheirFolder)
{
    ChatFolder work = folder(u"Work"_s);
    ChatConversation inFolder = conversation(u"report"_s);
    inFolder.folderID = work.id;
    seed({inFolder, conversation(u"loose"_s)}, {work});
    SidebarModel model(&chat->store);
    // The tester follows the model's insert, remove and move signals from here on and checks them
    // against the rows; in Warning mode it logs an inconsistency instead of aborting the process.
    QAbstractItemModelTester tester(
        &model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const QUuid id = inFolder.id;

    chat->store.toggleFavourite(id);
    EXPECT_EQ(dump(model), (QStringList {kHeader, u"report"_s, u"[Work]"_s, u"loose"_s}));
    chat->store.toggleFavourite(id);
    EXPECT_EQ(dump(model), (QStringList {u"[Work]"_s, u"  report"_s, u"loose"_s}))
        << "the last favourite unmarked removes the section";
    EXPECT_EQ(resets.count(), 0) << "a favourite mark moves one row";
}

TEST_F(SidebarTest, DeletingAFolderLiftsItsContentOneLevel)
{
    ChatFolder top = folder(u"Top"_s);
    ChatFolder middle = folder(u"Middle"_s, top.id);
    ChatFolder inner = folder(u"Inner"_s, middle.id);
    ChatConversation a = conversation(u"a"_s);
    a.folderID = middle.id;
    ChatConversation b = conversation(u"b"_s);
    b.folderID = top.id;
    seed({a, b}, {top, middle, inner});
    SidebarModel model(&chat->store);

    // Deleting Middle hands Inner and a to Top, the parent it had; deleting Top, which has no
    // parent, then leaves them with b at the top level.
    chat->store.deleteFolder(middle.id);
    EXPECT_EQ(dump(model), (QStringList {u"[Top]"_s, u"  [Inner]"_s, u"  a"_s, u"  b"_s}));
    chat->store.deleteFolder(top.id);
    EXPECT_EQ(dump(model), (QStringList {u"[Inner]"_s, u"a"_s, u"b"_s}));
}

// A conversation whose folder is not there (a crash between the store's two files) loads at
// the top level. A folder whose parent is not there is not shown, nor what is in it, until a
// search finds the conversation and a move brings it back.
TEST_F(SidebarTest, ContentOfMissingFoldersIsShownAtTheTopOrMovedBack)
{
    ChatFolder orphanFolder = folder(u"Lost"_s, QUuid::createUuid());
    ChatFolder kept = folder(u"Kept"_s);
    ChatConversation inLost = conversation(u"in lost folder"_s);
    inLost.folderID = orphanFolder.id;
    ChatConversation nowhere = conversation(u"nowhere"_s);
    nowhere.folderID = QUuid::createUuid();
    ChatConversation favourite = conversation(u"starred nowhere"_s, 2000);
    favourite.folderID = QUuid::createUuid();
    favourite.favourite = true;
    seed({inLost, nowhere, favourite}, {orphanFolder, kept});

    SidebarModel model(&chat->store);
    EXPECT_EQ(
        dump(model), (QStringList {kHeader, u"starred nowhere"_s, u"[Kept]"_s, u"nowhere"_s}));
    chat->store.toggleFavourite(favourite.id);
    EXPECT_EQ(dump(model), (QStringList {u"[Kept]"_s, u"starred nowhere"_s, u"nowhere"_s}))
        << "unstarred, at the top level";
    model.setSearchText(u"lost"_s);
    EXPECT_EQ(dump(model), (QStringList {u"in lost folder"_s}));
    // The move happens while the search is still on, so the new place in the tree first shows when
    // the search text is cleared.
    chat->store.move(inLost.id, kept.id);
    model.setSearchText(QString());
    EXPECT_EQ(dump(model),
        (QStringList {u"[Kept]"_s, u"  in lost folder"_s, u"starred nowhere"_s, u"nowhere"_s}));
}

TEST_F(SidebarTest, SearchShowsOneFlatListWithoutSectionOrFolders)
{
    ChatFolder work = folder(u"Work"_s);
    ChatConversation filed = conversation(u"filed"_s, 30);
    filed.folderID = work.id;
    ChatConversation starred = conversation(u"starred"_s, 20);
    starred.favourite = true;
    seed({filed, starred, conversation(u"loose"_s, 10)}, {work});
    SidebarModel model(&chat->store);
    // Two spaces are not an empty search: the tree gives way to the flat list, and the three
    // conversations match, ordered 30, 20, 10 by time.
    model.setSearchText(u"  "_s);
    EXPECT_EQ(dump(model), (QStringList {u"filed"_s, u"starred"_s, u"loose"_s}));
    model.setSearchText(QString());
    EXPECT_EQ(
        dump(model), (QStringList {kHeader, u"starred"_s, u"[Work]"_s, u"  filed"_s, u"loose"_s}));
}

// A streamed reply changes one conversation many times: the list must repaint or move that row,
// never rebuild.
TEST_F(SidebarTest, ChangesToOneConversationMoveOrRepaintOnlyItsRow)
{
    seed({conversation(u"old"_s, 10), conversation(u"newer"_s, 20), conversation(u"newest"_s, 30)});
    SidebarModel model(&chat->store);
    QAbstractItemModelTester tester(
        &model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
    // The id is copied out before the changes. Positions in the store follow the seeding order and
    // not the displayed one, so 0 is old here and 1 is still newer further down.
    const QUuid old = chat->store.entries().at(0).id;

    chat->store.appendMessage(old, message(u"assistant"_s, u"Hel"_s), true);
    EXPECT_EQ(dump(model), (QStringList {u"old"_s, u"newest"_s, u"newer"_s}));
    for (const QString &more : {u"lo"_s, u", wor"_s, u"ld"_s})
        chat->store.appendMessage(old, message(u"assistant"_s, more), false);
    // Four appends give three repaints: the first moves the row to the top without a dataChanged,
    // and the three that follow leave it in place and repaint it once each.
    EXPECT_EQ(repaints.count(), 3);
    // Without this step the reset could carry the same time as the append to old, and the top row
    // would depend on a tie.
    clock.advance(1);
    chat->store.resetConversation(chat->store.entries().at(1).id); // "newer" becomes now: the top
    EXPECT_EQ(dump(model).first(), u"newer"_s);
    EXPECT_EQ(resets.count(), 0);
}

// Whatever the chat service's operations do one conversation at a time, the rows must equal
// those of a model built afresh.
TEST_F(SidebarTest, RowsFollowingOperationsEqualAFreshBuild)
{
    ChatFolder a = folder(u"A"_s);
    ChatFolder b = folder(u"B"_s, a.id);
    QList<ChatConversation> list;
    for (int i = 0; i < 24; ++i) {
        // The remainders make titles and times collide: chats 1, 8, 15 and 22 share the title
        // "chat 1", and 1, 6, 11, 16 and 21 share a time. Both models must therefore break ties
        // alike.
        ChatConversation c = conversation(u"chat %1"_s.arg(i % 7), i % 5, i % 3);
        if (i % 3 == 1)
            c.folderID = a.id;
        else if (i % 3 == 2)
            c.folderID = b.id;
        list.append(c);
    }
    seed(list, {a, b});
    // The fixed seed repeats the same choices on each run, so the step number in a failure message
    // can be reached again.
    QRandomGenerator rng(11);
    for (ConversationSort order : allCases<ConversationSort>()) {
        for (const QString &search : {QString(), u"chat 1"_s}) {
            // The store is not reseeded between rounds: a new model starts from whatever the
            // previous sixty steps left.
            SidebarModel model(&chat->store);
            QAbstractItemModelTester tester(
                &model, QAbstractItemModelTester::FailureReportingMode::Warning);
            model.setSort(order);
            model.setSearchText(search);
            for (int step = 0; step < 60; ++step) {
                // An index from 0 to 23 is always valid because none of the operations below adds
                // or removes a conversation.
                const QUuid id = chat->store.entries().at(rng.bounded(24)).id;
                clock.advance(1);
                switch (rng.bounded(6)) {
                case 0:
                    chat->store.toggleFavourite(id);
                    break;
                case 1:
                    chat->store.move(
                        id, rng.bounded(2) ? std::optional<QUuid>(b.id) : std::nullopt);
                    break;
                case 2:
                    chat->store.resetConversation(id);
                    break;
                case 3:
                    chat->store.renameConversation(id, u"chat %1"_s.arg(rng.bounded(9)));
                    break;
                // Draws 4 and 5 both come here. The text makes the conversation match the search
                // for "chat 1" through a message, and the cost of 0, 0.5, 1 or 1.5 can shift it in
                // the cost order.
                default:
                    chat->store.appendMessage(id,
                        message(u"assistant"_s, u"chat 1 again"_s, rng.bounded(4) * 0.5), false);
                    break;
                }
                // The reference model has seen no change signals; it takes the store as it now is,
                // with the same order and search. Comparing after each step pins a difference to
                // the operation that caused it.
                SidebarModel fresh(&chat->store);
                fresh.setSort(order);
                fresh.setSearchText(search);
                ASSERT_EQ(dump(model), dump(fresh))
                    << "step " << step << ", " << rawValue(order).toStdString() << ", search '"
                    << search.toStdString() << "'";
            }
        }
    }
}

TEST_F(SidebarTest, TitleOrderOfManyConversationsFromTheStart)
{
    // Every sort-key lookup may add to the cache: a comparison must not hold on to the first
    // key while the second is made (the address sanitizer sees it once the cache grows).
    setSort(u"title"_s);
    QList<ChatConversation> all;
    QStringList expected;
    for (int i = 0; i < 400; ++i) {
        // 7919 and 400 share no factor, so i * 7919 % 400 yields each number from 0 to 399 once,
        // shuffled: 0, 319, 238 and so on. Padding to three digits makes plain text order equal
        // number order.
        const QString title = u"chat %1"_s.arg((i * 7919) % 400, 3, 10, QChar(u'0'));
        all.append(conversation(title));
        expected << title;
    }
    std::sort(expected.begin(), expected.end());
    seed(all);
    SidebarModel model(&chat->store);
    model.setSort(ConversationSort::title);
    EXPECT_EQ(dump(model), expected);
}

TEST_F(SidebarTest, TotalCostAddsEveryMessageAndFollowsChanges)
{
    seed({withCosts(conversation(u"a"_s), {0.5, 0.25}), withCosts(conversation(u"b"_s), {1})});
    SidebarModel model(&chat->store);
    // 0.5 + 0.25 + 1 = 1.75, checked against the store's own sum; resetting a removes its messages
    // and their 0.75, which leaves 1.
    EXPECT_DOUBLE_EQ(model.totalCost(), chat->store.totalUsageCost());
    chat->store.resetConversation(chat->store.entries().at(0).id);
    EXPECT_DOUBLE_EQ(model.totalCost(), 1);
}

// Conversations saved and not read since hold only their stored bytes: search, cost order and
// totals still read every message, and a change is searched in its new version.
TEST_F(SidebarTest, SearchAndCostReadConversationsHeldAsTheirBytes)
{
    ChatConversation a = withCosts(conversation(u"a"_s), {0.5});
    a.messages.append(message(u"user"_s, u"Where is the Lighthouse?"_s));
    const ChatConversation b = withCosts(conversation(u"b"_s), {2});
    seed({a, b});
    chat->store.flush();
    // Guards the premise: after the flush no conversation is held open, so what the model reads
    // next has to come from the stored bytes.
    ASSERT_EQ(testsupport::openCount(chat->store), 0);

    SidebarModel model(&chat->store);
    model.setSort(ConversationSort::cost);
    EXPECT_EQ(dump(model), (QStringList {u"b"_s, u"a"_s}));
    EXPECT_DOUBLE_EQ(model.totalCost(), 2.5);
    model.setSearchText(u"lighthouse"_s);
    EXPECT_EQ(dump(model), QStringList {u"a"_s});

    // The search for "lighthouse" is still on: b starts to match through its new message, and its
    // cost rises to 3, so it leads a at 0.5.
    chat->store.appendMessage(b.id, message(u"user"_s, u"A lighthouse too"_s, 1), false);
    chat->store.flush();
    ASSERT_EQ(testsupport::openCount(chat->store), 1);
    EXPECT_EQ(dump(model), (QStringList {u"b"_s, u"a"_s}));
    EXPECT_DOUBLE_EQ(model.totalCost(), 3.5);
    model.setSearchText(u"where is"_s);
    EXPECT_EQ(dump(model), QStringList {u"a"_s});
}

} // namespace
