// The sidebar as the user meets it: header buttons, sort menu, search field, footer, the list's
// selection and folders, the context menus and what their commands do to the store.

#include "SidebarFixture.h"

#include "core/AppPaths.h"
#include "services/store/StoreFileCoding.h"
#include "theme/ThemeManager.h"
#include "views/sidebar/ConversationRow.h"
#include "views/sidebar/Sidebar.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <functional>

using namespace sidebartest;

namespace {

// Drives the whole sidebar widget and checks what reaches the selection, the sidebar state, the
// settings and the store, and what comes back to the screen. Tests seed the store, build the
// widget with open or, where visibility and geometry count, with shown, and then act through
// buttons, keys, clicks or menu items found by their text. Changes made straight on the store, the
// settings or the state check the opposite direction. Conversation and folder menus are built on
// request and owned by the test. The last two tables check the row's text helpers without a
// widget.
QStringList menuTexts(const QMenu *menu)
{
    QStringList out;
    // Qt takes a single & in an action's text as a mnemonic and shows && as one &, so folding the
    // pair back gives the text as the user reads it: "Alpha && Co" becomes "Alpha & Co".
    for (const QAction *a : menu->actions())
        out << (a->isSeparator() ? u"-"_s : QString(a->text()).replace(u"&&"_s, u"&"_s));
    return out;
}

// Looks an item up by the same folded text that menuTexts lists. A miss records a test failure and
// returns null, so a caller that goes straight on to a submenu relies on the item being there.
QAction *action(const QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (QString(a->text()).replace(u"&&"_s, u"&"_s) == text)
            return a;
    ADD_FAILURE() << "no menu item " << text.toStdString();
    return nullptr;
}

void trigger(const QMenu *menu, const QString &text)
{
    if (QAction *a = action(menu, text))
        a->trigger();
}

class SidebarWidgetTest : public SidebarTest {
protected:
    // Destroys the widget while the theme, state and chat stack it points to still exist.
    void TearDown() override { sidebar.reset(); }

    // Builds the widget without putting it on screen, which is enough for models, menus and
    // labels. A second call replaces the first widget, so a reference from before must not be used
    // after it.
    Sidebar &open()
    {
        sidebar = std::make_unique<Sidebar>(&chat->store, &chat->selection, &theme, &state);
        sidebar->resize(280, 640);
        return *sidebar;
    }

    // Visibility checks, row rectangles and mouse clicks need a window that is really exposed, so
    // this waits for it.
    Sidebar &shown()
    {
        open().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
        return *sidebar;
    }

    //! A folder "Work" holding one conversation, the only row besides it.
    ChatFolder seedOneFiledFolder()
    {
        ChatFolder work = folder(u"Work"_s);
        ChatConversation filed = conversation(u"filed"_s);
        filed.folderID = work.id;
        seed({filed}, {work});
        return work;
    }

    // Clicks the middle of a row as drawn. visualRect speaks in viewport coordinates, so the click
    // goes to the viewport. A row hidden in a closed folder has no valid rectangle; the ASSERT
    // then leaves this helper, not the calling test.
    void clickRow(const QModelIndex &index)
    {
        QTreeView *list = sidebar->list();
        const QRect rect = list->visualRect(index);
        ASSERT_TRUE(rect.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Takes ownership of the new menu. As a temporary it lives to the end of the full expression,
    // long enough to read or trigger a submenu within one statement.
    std::unique_ptr<QMenu> conversationMenu(const QUuid &id)
    {
        return std::unique_ptr<QMenu>(sidebar->conversationMenu(id));
    }

    // Declared before the sidebar, which holds a pointer to it: members are destroyed in reverse
    // order.
    ThemeManager theme {[] { return std::optional<ColorScheme>(); }, nullptr};
    std::unique_ptr<Sidebar> sidebar;
};

TEST_F(SidebarWidgetTest, NewFolderButtonAsksForATopLevelFolder)
{
    Sidebar &s = open();
    // Leftovers are planted first, so the checks prove that the click clears the parent and the
    // name rather than finding them empty.
    state.setNewFolderParent(QUuid::createUuid());
    state.setNewFolderName(u"left over"_s);
    s.newFolderButton()->click();
    EXPECT_EQ(state.newFolderParent(), std::nullopt);
    EXPECT_EQ(state.newFolderName(), QString());
    EXPECT_TRUE(state.showNewFolder());
}

struct NewChatCase {
    const char *name;
    QString selectedProvider; // empty: nothing selected
    QString expectedProvider;
};

// The middle case differs from the first provider, which tells following the selection apart from
// falling back; the last names a provider the catalog does not know.
const NewChatCase kNewChatCases[] = {
    {"NothingSelectedUsesFirstProvider", QString(), u"anthropic"_s},
    {"SelectedConversationsProvider", u"openai"_s, u"openai"_s},
    {"UnknownProviderFallsBackToFirst", u"retired-vendor"_s, u"anthropic"_s},
};

class NewChatTest : public SidebarWidgetTest, public ::testing::WithParamInterface<NewChatCase> { };

TEST_P(NewChatTest, NewChatButtonCreatesTheCurrentProvidersChat)
{
    const NewChatCase &tc = GetParam();
    ChatFolder work = folder(u"Work"_s);
    ChatConversation existing = conversation(u"existing"_s);
    existing.provider = tc.selectedProvider.isEmpty() ? u"anthropic"_s : tc.selectedProvider;
    seed({existing}, {work});
    chat->selection.setID(
        tc.selectedProvider.isEmpty() ? std::nullopt : std::optional<QUuid>(existing.id));
    open().newChatButton()->click();

    const ConversationEntry created = chat->store.entries().first();
    EXPECT_NE(created.id, existing.id);
    EXPECT_EQ(created.provider, tc.expectedProvider);
    EXPECT_EQ(created.model, AIProviderCatalog::provider(tc.expectedProvider).models.first().id);
    EXPECT_EQ(created.title, u"New Chat"_s);
    EXPECT_EQ(created.folderID, std::nullopt);
    EXPECT_EQ(chat->selection.id(), created.id);
    EXPECT_EQ(dump(*sidebar->model()).at(1), u"New Chat"_s) << "after the folder, at the top level";
}

// gtest builds the test's name from this string, so the names in the table must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sidebar, NewChatTest, ::testing::ValuesIn(kNewChatCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SidebarWidgetTest, SortMenuListsTheFourOrdersAndMarksTheCurrentOne)
{
    // Time order gives b, a and title order a, b, so the two orders cannot be mistaken for each
    // other.
    seed({conversation(u"b"_s, 20), conversation(u"a"_s, 10)});
    setSort(u"sideways"_s);
    Sidebar &s = open();
    QMenu *menu = s.sortMenu();
    EXPECT_EQ(menuTexts(menu),
        (QStringList {u"Most recent"_s, u"Date created"_s, u"Title"_s, u"Cost"_s}));
    // The current order is marked by an icon and not by a check state. The menu is asked for again
    // at each call, so the marks read are those after the latest change.
    auto marked = [&] {
        QStringList out;
        for (const QAction *a : s.sortMenu()->actions())
            if (!a->icon().isNull())
                out << a->text();
        return out;
    };
    EXPECT_EQ(marked(), QStringList {u"Most recent"_s}) << "an unknown stored name is recent";
    EXPECT_EQ(dump(*s.model()), (QStringList {u"b"_s, u"a"_s}));

    trigger(s.sortMenu(), u"Title"_s);
    EXPECT_EQ(UserDefaults::standard().stringValue(SettingsKeys::conversationSort), u"title"_s);
    EXPECT_EQ(dump(*s.model()), (QStringList {u"a"_s, u"b"_s}));
    EXPECT_EQ(marked(), QStringList {u"Title"_s});

    setSort(u"recent"_s); // written elsewhere: the list follows the setting
    EXPECT_EQ(dump(*s.model()), (QStringList {u"b"_s, u"a"_s}));
}

TEST_F(SidebarWidgetTest, SearchFieldIsTheSearchTextAndClearBringsTheTreeBack)
{
    ChatConversation starred = conversation(u"starred"_s);
    starred.favourite = true;
    seed({starred, conversation(u"plain"_s)});
    // isVisible is false for a child of a hidden window, so the clear button can be judged only in
    // a shown one.
    Sidebar &s = shown();
    EXPECT_FALSE(s.clearSearchButton()->isVisible());

    QTest::keyClicks(s.searchField(), u"pla"_s);
    EXPECT_EQ(state.searchText(), u"pla"_s);
    EXPECT_EQ(dump(*s.model()), QStringList {u"plain"_s});
    EXPECT_TRUE(s.clearSearchButton()->isVisible());

    s.clearSearchButton()->click();
    EXPECT_EQ(state.searchText(), QString());
    EXPECT_EQ(s.searchField()->text(), QString());
    EXPECT_FALSE(s.clearSearchButton()->isVisible());
    EXPECT_EQ(dump(*s.model()), (QStringList {u"\u2605 Favourite"_s, u"starred"_s, u"plain"_s}));

    // Spaces count as a search: the section header goes and the flat list appears. Two characters
    // need two backspaces before the button hides.
    state.setSearchText(u"  "_s); // a search set elsewhere shows in the field
    EXPECT_EQ(s.searchField()->text(), u"  "_s);
    EXPECT_EQ(dump(*s.model()), (QStringList {u"starred"_s, u"plain"_s}));
    QTest::keyClick(s.searchField(), Qt::Key_Backspace);
    QTest::keyClick(s.searchField(), Qt::Key_Backspace);
    EXPECT_FALSE(s.clearSearchButton()->isVisible()) << "gone as soon as the text is empty";
}

struct TotalCase {
    const char *name;
    // A copy of an initializer_list shares the backing array instead of owning one. ValuesIn
    // copies these cases, which works because the arrays live as long as the static table they
    // were written in.
    std::initializer_list<double> costs;
    QString shown;
};

// The switch to two decimals is at 0.01 and looks at the exact total: 0.00999 is below it, so it
// gets four decimals and rounds to 0.0100, while 3.0 + 0.14159 = 3.14159 shows as 3.14.
const TotalCase kTotalCases[] = {
    {"NothingIsFourDecimals", {}, u"$0.0000"_s},
    {"BelowOneCentFourDecimals", {0.009}, u"$0.0090"_s},
    {"OneCentTwoDecimals", {0.01}, u"$0.01"_s},
    {"RoundsToTwoDecimals", {3.0, 0.14159}, u"$3.14"_s},
    {"DecidedOnTheUnroundedValue", {0.00999}, u"$0.0100"_s},
};

class TotalTest : public SidebarWidgetTest, public ::testing::WithParamInterface<TotalCase> { };

TEST_P(TotalTest, FooterShowsTheTotalOfEveryMessage)
{
    seed({withCosts(conversation(u"a"_s), GetParam().costs)});
    EXPECT_EQ(open().totalLabel()->text(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Sidebar, TotalTest, ::testing::ValuesIn(kTotalCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SidebarWidgetTest, FooterFollowsItsSettingAndNewCosts)
{
    seed({withCosts(conversation(u"a"_s), {0.5})});
    Sidebar &s = shown();
    EXPECT_TRUE(s.footer()->isVisible());
    UserDefaults::standard().setValue(SettingsKeys::showTotalUsage, false);
    EXPECT_FALSE(s.footer()->isVisible());
    UserDefaults::standard().setValue(SettingsKeys::showTotalUsage, true);
    EXPECT_TRUE(s.footer()->isVisible());

    chat->store.appendMessage(
        chat->store.entries().first().id, message(u"assistant"_s, u"more"_s, 1.25), false);
    // 0.5 + 1.25 = 1.75. The label is polled because it may be brought up to date later, from the
    // event loop.
    EXPECT_TRUE(testsupport::waitUntil([&] { return s.totalLabel()->text() == u"$1.75"_s; }));
}

TEST_F(SidebarWidgetTest, SelectionIsTheChatServicesSelection)
{
    ChatFolder work = folder(u"Work"_s);
    seed({conversation(u"first"_s, 20), conversation(u"second"_s, 10)}, {work});
    Sidebar &s = shown();
    const QUuid second = chat->store.entries().at(1).id;
    clickRow(s.model()->indexOfConversation(second));
    EXPECT_EQ(chat->selection.id(), second);
    clickRow(s.model()->indexOfFolder(work.id));
    EXPECT_EQ(chat->selection.id(), second) << "a folder row cannot be selected";

    const QUuid first = chat->store.entries().at(0).id;
    // The other direction: a selection made in the service must show in the list, and clearing it
    // must leave no row selected.
    chat->selection.setID(first);
    const QModelIndexList selected = s.list()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(s.model()->id(selected.first()), first);

    chat->selection.setID(std::nullopt);
    EXPECT_TRUE(s.list()->selectionModel()->selectedIndexes().isEmpty());
}

// What moves the open conversation's row (a reply, a move, a favourite, a rename under the
// title order) redraws the list; the selection must stay with that conversation, never fall
// to the neighbour the list would pick for a removed current row.
struct RowMoveCase {
    const char *name;
    const char *sort;
    // Receives the chat stack, the opened conversation and the id of the folder Work; the opened
    // conversation is the one that must stay selected.
    std::function<void(testsupport::ChatStack &, const QUuid &opened, const QUuid &folderID)>
        change;
};

class SelectionKeptTest : public SidebarWidgetTest,
                          public ::testing::WithParamInterface<RowMoveCase> { };

const RowMoveCase kRowMoveCases[] = {
    {"reply", "recent",
        [](testsupport::ChatStack &chat, const QUuid &opened, const QUuid &) {
            chat.store.appendMessage(opened, message(u"user"_s, u"hello"_s), true);
        }},
    {"moveIntoClosedFolder", "recent",
        [](testsupport::ChatStack &chat, const QUuid &opened, const QUuid &folderID) {
            chat.store.move(opened, folderID);
        }},
    {"favourite", "recent",
        [](testsupport::ChatStack &chat, const QUuid &opened, const QUuid &) {
            chat.store.toggleFavourite(opened);
        }},
    {"renameUnderTitleOrder", "title",
        [](testsupport::ChatStack &chat, const QUuid &opened, const QUuid &) {
            // "aaa" sorts before "b-top", so the row jumps from the middle to the top.
            chat.store.renameConversation(opened, u"aaa"_s);
        }},
    {"listChanged", "recent",
        [](testsupport::ChatStack &chat, const QUuid &opened, const QUuid &) {
            const QList<ConversationEntry> &all = chat.store.entries();
            // The id is copied before the delete, since the list may be the store's own. With
            // "b-top" first, that is the one that goes, so the opened row moves up.
            const QUuid other = all.first().id == opened ? all.last().id : all.first().id;
            chat.store.deleteConversation(other);
        }},
};

TEST_P(SelectionKeptTest, ARedrawNeverChoosesAnotherConversation)
{
    setSort(QString::fromLatin1(GetParam().sort));
    const ChatFolder work = folder(u"Work"_s);
    // Titles and times agree: "b-top", "c-middle", "d-bottom" is the order by recency and by
    // title, so the opened row has a neighbour on both sides under either sort.
    seed({conversation(u"b-top"_s, 30), conversation(u"c-middle"_s, 20),
             conversation(u"d-bottom"_s, 10)},
        {work});
    Sidebar &s = shown();
    const QUuid middle = chat->store.entries().at(1).id;
    // Clicked, so it is the list's current row too: the row the view replaces when it goes.
    clickRow(s.model()->indexOfConversation(middle));
    ASSERT_EQ(chat->selection.id(), middle);

    // Connected after the click, so the click's own change is not counted. Recording the values
    // also catches a selection that strays to a neighbour and comes back, which the final check
    // would miss.
    QList<std::optional<QUuid>> seen;
    QObject::connect(&chat->selection, &ConversationSelection::changed, sidebar.get(),
        [&] { seen << chat->selection.id(); });
    GetParam().change(*chat, middle, work.id);
    QCoreApplication::processEvents();

    EXPECT_TRUE(seen.isEmpty()) << "the selection moved through " << seen.size() << " other values";
    EXPECT_EQ(chat->selection.id(), middle);
    const QModelIndex row = s.model()->indexOfConversation(middle);
    const QModelIndexList selected = s.list()->selectionModel()->selectedIndexes();
    // A conversation with a row must be the one selected row. Where the model gives no row, the
    // service keeps the selection and the list shows none.
    if (row.isValid()) {
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(s.model()->id(selected.first()), middle);
    } else {
        EXPECT_TRUE(selected.isEmpty()) << "a row in a closed folder is not drawn, nor another";
    }
}

INSTANTIATE_TEST_SUITE_P(Sidebar, SelectionKeptTest, ::testing::ValuesIn(kRowMoveCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SidebarWidgetTest, FoldersOpenOnClickStayOpenAcrossRedrawsAndCloseAfterASearch)
{
    const ChatFolder work = seedOneFiledFolder();
    Sidebar &s = shown();
    // Looked up anew at each use, because a plain model index must not be kept across model
    // changes.
    const auto folderIndex = [&] { return s.model()->indexOfFolder(work.id); };
    EXPECT_FALSE(s.list()->isExpanded(folderIndex())) << "folders start closed";

    clickRow(folderIndex());
    EXPECT_TRUE(s.list()->isExpanded(folderIndex()));
    chat->store.renameFolder(work.id, u"Work stuff"_s);
    EXPECT_TRUE(s.list()->isExpanded(folderIndex())) << "a rename redraws the tree";

    state.setSearchText(u"fil"_s);
    state.setSearchText(QString());
    EXPECT_FALSE(s.list()->isExpanded(folderIndex())) << "a search forgets open folders";
}

// Formats a rectangle for failure messages: QRect(2, 5, 8, 10) gives "2,5 8x10".
std::string describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

// A folder's disclosure triangle is whole, inside its column, pointing right while the folder is
// closed and down while it is open, at the normal text size and at a large one.
TEST_F(SidebarWidgetTest, TheFolderTriangleIsWholeInsideItsColumn)
{
    const ChatFolder work = seedOneFiledFolder();
    Sidebar &s = shown();
    QTreeView *list = s.list();
    const auto index = [&] { return s.model()->indexOfFolder(work.id); };
    // The ink of the triangle: pixels of the row's leading part that stand out from the
    // background, in the list's coordinates.
    const auto ink = [&](QRect *column) {
        const QRect item = list->visualRect(index());
        *column = QRect(
            item.left() - list->indentation(), item.top(), list->indentation(), item.height());
        const QImage picture
            = list->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor background = list->palette().color(QPalette::Window);
        QRect found;
        // The scan starts at the viewport's edge and goes four pixels into the item, so ink that
        // spills out of the column is found too and fails the bounds checks.
        for (int y = item.top(); y <= item.bottom(); ++y)
            for (int x = 0; x < item.left() + 4; ++x) {
                const QColor c = picture.pixelColor(x, y);
                const QColor seen = c.alpha() < 128 ? background : c;
                // Lightness runs from 0 to 255; asking for a difference of more than 40 leaves out
                // faint edge smoothing and works for light on dark as for dark on light.
                if (std::abs(seen.lightness() - background.lightness()) > 40)
                    found |= QRect(x, y, 1, 1);
            }
        return found;
    };
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        QFont font = list->font();
        // The size comes from the application's font and not from the list's, so the second round
        // is twice the normal size.
        font.setPointSizeF(QApplication::font().pointSizeF() * scale);
        list->setFont(font);
        for (const bool open : {false, true}) {
            SCOPED_TRACE(open ? "open" : "closed");
            list->setExpanded(index(), open);
            QCoreApplication::processEvents();
            QRect column;
            const QRect triangle = ink(&column);
            ASSERT_FALSE(triangle.isEmpty());
            const std::string seen = describe(triangle) + " in " + describe(column);
            EXPECT_GT(triangle.left(), column.left()) << seen;
            EXPECT_LT(triangle.right(), column.right()) << seen;
            EXPECT_GT(triangle.top(), column.top()) << seen;
            EXPECT_LT(triangle.bottom(), column.bottom()) << seen;
            // Whole: as long along its point as across it, near enough, and readable.
            const int across = open ? triangle.width() : triangle.height();
            const int along = open ? triangle.height() : triangle.width();
            // In whole numbers, the length must be at least 60% of the width: a half triangle with
            // 10 across and 5 along gives 50 against 60 and fails.
            EXPECT_GE(along * 10, across * 6) << seen;
            EXPECT_GE(across, column.height() / 5) << seen;
        }
    }
}

TEST_F(SidebarWidgetTest, ConversationMenuItemsAndTheirEffects)
{
    ChatFolder a = folder(u"Zulu"_s);
    ChatFolder b = folder(u"Alpha & Co"_s, a.id);
    ChatConversation target = withCosts(conversation(u"target"_s, 10), {0.5});
    ChatConversation other = conversation(u"other"_s, 20);
    seed({target, other}, {a, b});
    std::optional<QUuid> titled;
    std::optional<std::pair<QString, ExportFormat>> exported;
    Sidebar &s = open();
    // The widget hands these two jobs to callbacks, so the test records their arguments and needs
    // no title service or written file.
    s.setTitleGenerator([&](const QUuid &id) { titled = id; });
    s.setExporter([&](const ChatConversation &c, ExportFormat f) { exported = {c.title, f}; });

    // This one menu is triggered again and again while the conversation changes, so its items must
    // work on the current state and not on what was true when it was built; the changed wording is
    // read from a new menu.
    auto menu = conversationMenu(target.id);
    EXPECT_EQ(menuTexts(menu.get()),
        (QStringList {u"Favourite"_s, u"Rename\u2026"_s, u"Regenerate Title"_s, u"Move to Folder"_s,
            u"-"_s, u"Export"_s, u"-"_s, u"Reset Conversation"_s, u"Delete"_s}));
    EXPECT_EQ(menuTexts(action(menu.get(), u"Move to Folder"_s)->menu()),
        (QStringList {u"No Folder"_s, u"Zulu"_s, u"Alpha & Co"_s}))
        << "every folder by its bare name, in the stored order";
    EXPECT_EQ(menuTexts(action(menu.get(), u"Export"_s)->menu()),
        (QStringList {u"Markdown (.md)"_s, u"PDF (.pdf)"_s, u"ShareGPT (.json)"_s}));

    trigger(menu.get(), u"Favourite"_s);
    EXPECT_TRUE(chat->store.conversation(target.id)->favourite);
    EXPECT_EQ(menuTexts(conversationMenu(target.id).get()).first(), u"Unfavourite"_s);

    trigger(menu.get(), u"Rename\u2026"_s);
    EXPECT_EQ(state.renameText(), u"target"_s);
    EXPECT_EQ(state.renameTarget(), target.id);

    trigger(menu.get(), u"Regenerate Title"_s);
    EXPECT_EQ(titled, target.id);

    trigger(action(menu.get(), u"Move to Folder"_s)->menu(), u"Alpha & Co"_s);
    EXPECT_EQ(chat->store.conversation(target.id)->folderID, b.id);
    EXPECT_EQ(chat->store.conversation(target.id)->updatedAt, Timestamp {10})
        << "a move is not an update";
    trigger(action(menu.get(), u"Move to Folder"_s)->menu(), u"No Folder"_s);
    EXPECT_EQ(chat->store.conversation(target.id)->folderID, std::nullopt);

    trigger(action(menu.get(), u"Export"_s)->menu(), u"PDF (.pdf)"_s);
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->first, u"target"_s);
    EXPECT_EQ(exported->second, ExportFormat::pdf);

    // A reset empties the messages and stamps the current time but keeps the title.
    trigger(menu.get(), u"Reset Conversation"_s);
    EXPECT_TRUE(chat->store.conversation(target.id)->messages.isEmpty());
    EXPECT_EQ(chat->store.conversation(target.id)->updatedAt, clock.peek());
    EXPECT_EQ(chat->store.conversation(target.id)->title, u"target"_s);

    // Selecting the conversation first puts the delete to the harder case: the selection must go
    // to a conversation that remains, and to nothing when the last one is deleted.
    chat->selection.setID(target.id);
    trigger(menu.get(), u"Delete"_s);
    EXPECT_FALSE(chat->store.conversation(target.id));
    EXPECT_EQ(chat->selection.id(), other.id) << "the first remaining conversation";
    trigger(conversationMenu(other.id).get(), u"Delete"_s);
    EXPECT_EQ(chat->selection.id(), std::nullopt);
}

TEST_F(SidebarWidgetTest, MenuOfAGoneConversationChangesNothing)
{
    ChatConversation c = conversation(u"soon gone"_s);
    seed({c, conversation(u"stays"_s)});
    Sidebar &s = open();
    s.setTitleGenerator([](const QUuid &) {});
    // The menu is built while the conversation exists and used after it has gone, as happens when
    // a delete comes while the menu is open.
    auto menu = conversationMenu(c.id);
    chat->store.deleteConversation(c.id);
    const QList<ConversationEntry> before = chat->store.entries();
    for (const QString &item :
        {u"Favourite"_s, u"Reset Conversation"_s, u"Delete"_s, u"Regenerate Title"_s})
        trigger(menu.get(), item);
    trigger(action(menu.get(), u"Move to Folder"_s)->menu(), u"No Folder"_s);
    EXPECT_EQ(chat->store.entries(), before);
}

TEST_F(SidebarWidgetTest, FolderMenuItemsAndTheirEffects)
{
    ChatFolder parent = folder(u"Parent"_s);
    ChatFolder work = folder(u"Work"_s, parent.id);
    ChatConversation filed = conversation(u"filed"_s);
    filed.folderID = work.id;
    seed({filed}, {parent, work});
    chat->selection.setID(std::nullopt);
    Sidebar &s = shown();

    std::unique_ptr<QMenu> menu(s.folderMenu(work.id));
    EXPECT_EQ(menuTexts(menu.get()),
        (QStringList {u"New Chat"_s, u"New Folder"_s, u"Rename\u2026"_s, u"Delete"_s}));

    trigger(menu.get(), u"New Chat"_s);
    const ConversationEntry created = chat->store.entries().first();
    EXPECT_EQ(created.folderID, work.id);
    EXPECT_EQ(created.provider, u"anthropic"_s) << "nothing was selected: the first provider";
    EXPECT_EQ(chat->selection.id(), created.id);
    EXPECT_FALSE(s.list()->isExpanded(s.model()->indexOfFolder(work.id)))
        << "the folder stays closed";

    trigger(menu.get(), u"New Folder"_s);
    EXPECT_EQ(state.newFolderParent(), work.id);
    EXPECT_EQ(state.newFolderName(), QString());
    EXPECT_TRUE(state.showNewFolder());

    trigger(menu.get(), u"Rename\u2026"_s);
    EXPECT_EQ(state.renameText(), u"Work"_s);
    EXPECT_EQ(state.renameTarget(), work.id);

    // Deleting Work removes the folder but not the chats in it; the filed one moves to Parent, the
    // folder above.
    trigger(menu.get(), u"Delete"_s);
    EXPECT_EQ(chat->store.folders(), QList<ChatFolder> {parent});
    EXPECT_EQ(chat->store.conversation(filed.id)->folderID, parent.id);
}

TEST_F(SidebarWidgetTest, MoveMenuListsEveryFolderFlatInStoredOrder)
{
    ChatConversation c = conversation(u"c"_s);
    seed({c});
    open();
    EXPECT_EQ(menuTexts(action(conversationMenu(c.id).get(), u"Move to Folder"_s)->menu()),
        QStringList {u"No Folder"_s})
        << "no folders: No Folder alone";

    // Ten folders three deep, stored out of name order.
    std::optional<QUuid> last;
    QStringList expected {u"No Folder"_s};
    for (int i = 0; i < 10; ++i) {
        // Every third folder starts a new tree and the others nest in the one before: F9, F8 in
        // F9, F7 in F8, then F6 at the top. The names count down, so the stored order is the
        // reverse of the name order.
        const std::optional<QUuid> parent = i % 3 == 0 ? std::nullopt : last;
        last = chat->store.addFolder(u"F%1"_s.arg(9 - i), parent)->id;
        expected << u"F%1"_s.arg(9 - i);
    }
    EXPECT_EQ(
        menuTexts(action(conversationMenu(c.id).get(), u"Move to Folder"_s)->menu()), expected);
}

// The menu only names the operation; the store saves it without anyone asking.
TEST_F(SidebarWidgetTest, AMoveFromTheMenuLandsInTheFileOnItsOwn)
{
    const ChatFolder work = folder(u"Work"_s);
    const ChatConversation target = conversation(u"target"_s);
    seed({target}, {work});
    // Puts the unfiled state in the file first, so a later read that finds the folder can come
    // only from the move.
    chat->store.flush();
    open();
    // Reads the file afresh at each call. An unreadable or undecodable file gives the same empty
    // result as an unfiled conversation, so the polling below simply tries again.
    const auto storedFolder = [] {
        QFile file(AppPaths::dataFile(u"conversations.json"_s));
        std::optional<QList<ChatConversation>> list;
        if (file.open(QIODevice::ReadOnly))
            list = decodeConversations(file.readAll());
        return list && list->size() == 1 ? list->first().folderID : std::nullopt;
    };
    ASSERT_EQ(storedFolder(), std::nullopt);

    trigger(action(conversationMenu(target.id).get(), u"Move to Folder"_s)->menu(), u"Work"_s);
    // Saving may come some time after the operation, and there is no flush here, so the file is
    // polled until it names the folder.
    EXPECT_TRUE(testsupport::waitUntil([&] { return storedFolder() == work.id; }));
}

TEST_F(SidebarWidgetTest, ResetKeepsTheConversationInItsFolderAndMovesItToTheTop)
{
    ChatFolder work = folder(u"Work"_s);
    ChatConversation older = conversation(u"older"_s, 10);
    ChatConversation newer = conversation(u"newer"_s, 20);
    older.folderID = newer.folderID = work.id;
    seed({older, newer}, {work});
    Sidebar &s = open();
    clock.advance(60);
    trigger(conversationMenu(older.id).get(), u"Reset Conversation"_s);
    EXPECT_EQ(dump(*s.model()), (QStringList {u"[Work]"_s, u"  older"_s, u"  newer"_s}));
}

TEST_F(SidebarWidgetTest, LabelsFollowTheInterfaceLanguage)
{
    ChatFolder work = folder(u"Work"_s);
    ChatConversation starred = conversation(u"starred"_s);
    starred.favourite = true;
    seed({starred}, {work});
    Sidebar &s = open();
    // Set after the widget exists, so the labels have to change in place and not merely be built
    // in French.
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);

    EXPECT_EQ(s.titleLabel()->text(), u"Conversations"_s);
    EXPECT_EQ(s.searchField()->placeholderText(), u"Rechercher\u2026"_s);
    EXPECT_EQ(s.newChatButton()->toolTip(), u"Nouvelle conversation"_s);
    EXPECT_EQ(s.newFolderButton()->toolTip(), u"Nouveau dossier"_s);
    EXPECT_EQ(s.sortButton()->toolTip(), u"Sort"_s) << "no French entry: stays English";
    EXPECT_EQ(s.footer()->findChildren<QLabel *>().at(1)->text(), u"Utilisation totale"_s);
    EXPECT_EQ(dump(*s.model()).first(), u"\u2605 Favori"_s);
    EXPECT_EQ(menuTexts(s.sortMenu()),
        (QStringList {
            u"Plus r\u00e9cent"_s, u"Date de cr\u00e9ation"_s, u"Titre"_s, u"Co\u00fbt"_s}));

    auto menu = conversationMenu(starred.id);
    EXPECT_EQ(menuTexts(menu.get()),
        (QStringList {u"Retirer des favoris"_s, u"Renommer\u2026"_s,
            u"R\u00e9g\u00e9n\u00e9rer le titre"_s, u"D\u00e9placer vers"_s, u"-"_s, u"Exporter"_s,
            u"-"_s, u"R\u00e9initialiser la conversation"_s, u"Supprimer"_s}));
    EXPECT_EQ(
        menuTexts(action(menu.get(), u"D\u00e9placer vers"_s)->menu()).first(), u"Aucun dossier"_s);
    EXPECT_EQ(menuTexts(action(menu.get(), u"Exporter"_s)->menu()).first(), u"Markdown (.md)"_s);
    std::unique_ptr<QMenu> folderMenu(s.folderMenu(work.id));
    EXPECT_EQ(menuTexts(folderMenu.get()),
        (QStringList {u"Nouvelle conversation"_s, u"Nouveau dossier"_s, u"Renommer\u2026"_s,
            u"Supprimer"_s}));

    // The default title of a new chat is translated as well, and it is stored with the
    // conversation.
    trigger(folderMenu.get(), u"Nouvelle conversation"_s);
    EXPECT_EQ(chat->store.entries().first().title, u"Nouvelle conversation"_s);
}

// ---- the row's texts

struct CostCase {
    const char *name;
    double total;
    bool showCost;
    QString suffix;
};

// The one-cent threshold is the footer's, but a total of zero differs: here it gives no text at
// all, where the footer shows $0.0000.
const CostCase kCostCases[] = {
    {"NoCostNoSuffix", 0, true, QString()},
    {"OneCentTwoDecimals", 0.01, true, u"$0.01"_s},
    {"BelowOneCentFourDecimals", 0.0042, true, u"$0.0042"_s},
    {"OneAndAHalf", 1.5, true, u"$1.50"_s},
    {"SettingOffHidesCost", 1.5, false, QString()},
};

class RowCostTest : public ::testing::TestWithParam<CostCase> { };

TEST_P(RowCostTest, SecondLineCost)
{
    EXPECT_EQ(
        ConversationRow::costSuffix(GetParam().total, GetParam().showCost), GetParam().suffix);
}

INSTANTIATE_TEST_SUITE_P(Sidebar, RowCostTest, ::testing::ValuesIn(kCostCases),
    [](const auto &info) { return std::string(info.param.name); });

struct ModelNameCase {
    const char *name;
    QString provider;
    QString model;
    QString shown;
};

// An unknown provider is looked up as the first one, so an id from that provider's list still
// finds its name; an id that is not in the list used is shown as it is.
const ModelNameCase kModelNameCases[] = {
    {"KnownModelShowsItsName", u"anthropic"_s, u"claude-sonnet-5"_s, u"Claude Sonnet 5"_s},
    {"RetiredModelShowsRawId", u"anthropic"_s, u"claude-2"_s, u"claude-2"_s},
    {"UnknownProviderLooksInFirstProvider", u"gone-vendor"_s, u"claude-haiku-4-5"_s,
        u"Claude Haiku 4.5"_s},
    {"UnknownProviderUnknownModel", u"gone-vendor"_s, u"gpt-4o"_s, u"gpt-4o"_s},
};

class RowModelNameTest : public ::testing::TestWithParam<ModelNameCase> { };

TEST_P(RowModelNameTest, SecondLineModelName)
{
    ConversationEntry c;
    c.provider = GetParam().provider;
    c.model = GetParam().model;
    EXPECT_EQ(
        ConversationRow::modelName(c, AIProviderCatalog::provider(c.provider)), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Sidebar, RowModelNameTest, ::testing::ValuesIn(kModelNameCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
