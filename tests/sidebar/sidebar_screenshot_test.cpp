// Screenshots of the sidebar with folders, favourites and a search, light and dark.

#include "SidebarFixture.h"

#include "theme/ThemeManager.h"
#include "views/sidebar/Sidebar.h"

#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

using namespace sidebartest;

namespace {

// Renders the sidebar filled with folders, favourites and costs, and saves two pictures per colour
// scheme, one of the tree and one of a search. The parameter is both the stored appearance setting
// and the end of the picture's name. The setting is written before the theme is built, and the
// store is filled before the sidebar is. The checks ask whether saving gave a result, not what the
// picture looks like.
ChatConversation chatWith(const QString &title, const QString &provider, const QString &model,
    double updated, std::initializer_list<double> costs = {})
{
    ChatConversation c = withCosts(conversation(title, updated), costs);
    c.provider = provider;
    c.model = model;
    return c;
}

class SidebarScreenshotTest : public SidebarTest,
                              public ::testing::WithParamInterface<const char *> {
protected:
    // Covers a nested folder, a favourite that also has a folder, a title too long for the width,
    // and chats with and without a cost. The folder's id is kept in workID because the test has to
    // expand it.
    void fill()
    {
        ChatFolder work = folder(u"Work"_s);
        ChatFolder clients = folder(u"Clients"_s, work.id);
        ChatFolder personal = folder(u"Personal"_s);
        ChatConversation q3
            = chatWith(u"Q3 planning notes"_s, u"openai"_s, u"gpt-5"_s, 90, {0.42, 0.9});
        q3.folderID = work.id;
        ChatConversation review = chatWith(
            u"Code review: sidebar model"_s, u"anthropic"_s, u"claude-sonnet-5"_s, 80, {0.0031});
        review.folderID = work.id;
        ChatConversation acme
            = chatWith(u"Acme onboarding"_s, u"google"_s, u"gemini-3.5-flash"_s, 70);
        acme.folderID = clients.id;
        ChatConversation trip
            = chatWith(u"Trip to Lisbon \u2014 a very long title that does not fit"_s, u"mistral"_s,
                u"mistral-large-latest"_s, 95, {0.012});
        trip.favourite = true;
        trip.folderID = personal.id;
        ChatConversation recipes
            = chatWith(u"Recipes"_s, u"mlx"_s, u"mlx-community/Qwen3-8B-4bit"_s, 60);
        recipes.favourite = true;
        ChatConversation hello
            = chatWith(u"Hello there"_s, u"deepseek"_s, u"deepseek-chat"_s, 99, {0.0007});
        ChatConversation poem = chatWith(u"A poem about trips"_s, u"xai"_s, u"grok-4"_s, 50, {2.5});
        seed({hello, q3, review, acme, trip, recipes, poem}, {work, clients, personal});
        chat->selection.setID(q3.id);
        workID = work.id;
    }

    QUuid workID;
};

TEST_P(SidebarScreenshotTest, FoldersFavouritesAndSearch)
{
    const QString scheme = QString::fromLatin1(GetParam());
    UserDefaults::standard().setValue(SettingsKeys::themeAppearance, scheme);
    ThemeManager theme([] { return std::optional<ColorScheme>(); }, nullptr);
    fill();

    QWidget window;
    window.setPalette(theme.palette());
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the sidebar and, being declared after the theme, is destroyed first, so the
    // widget does not outlive the theme it points to.
    auto *sidebar = new Sidebar(&chat->store, &chat->selection, &theme, &state, &window);
    layout->addWidget(sidebar);
    window.resize(270, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Folders start closed; opening Work shows its two chats and Clients, which stays closed.
    sidebar->list()->expand(sidebar->model()->indexOfFolder(workID));
    QCoreApplication::processEvents();
    EXPECT_FALSE(testsupport::saveScreenshot(&window, u"sidebar-tree-"_s + scheme).isEmpty());

    // The text occurs in two titles, "Trip to Lisbon" and "A poem about trips", so a favourite and
    // a plain chat appear in one flat list.
    state.setSearchText(u"trip"_s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(testsupport::saveScreenshot(&window, u"sidebar-search-"_s + scheme).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Sidebar, SidebarScreenshotTest, ::testing::Values("light", "dark"));

} // namespace
