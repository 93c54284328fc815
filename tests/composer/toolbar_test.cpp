/*
 * Drives the chat toolbar through its own menus and buttons, then compares what it shows with what
 * the conversation store holds. A typical path is to add and select a conversation, choose a menu
 * row or click a button, read the conversation back from the store, and read the labels, marks and
 * tooltips that the toolbar derives from it. The selection, the live reply state, the agents and
 * the settings are shared through the fixture, so changing one of them directly stands in for the
 * rest of the program. Where a choice has to survive a restart, the test also reads the
 * conversation from disk. Two tests work on layout, checking which menu names a narrow bar gives
 * up and that nothing gets clipped.
 */
#include "ComposerFixture.h"

#include "core/L10n.h"
#include "services/images/ImageGenCoordinator.h"
#include "services/keys/KeyStore.h"
#include "views/toolbar/MenuCapsule.h"
#include "views/toolbar/TemperaturePopover.h"
#include "views/widgets/RoundSymbolButton.h"
#include "views/widgets/ViewStyle.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <clocale>

namespace {

using namespace composertest;

const QString kCheck = QStringLiteral("checkmark");

// Adds short access to the selected and the saved conversation on top of the composer fixture,
// which supplies the stores, the services and the view.
class ToolbarTest : public ComposerTest {
public:
    ChatToolbar &bar() { return toolbar(); }

    // Call this with a conversation selected: value() throws when the optional is empty.
    ChatConversation selected() const { return chat->selection.conversation().value(); }

    //! A user message, so that the conversation counts as started.
    static QList<ClaudeChatMessage> started() { return {message(u"user"_s, u"Hi"_s)}; }

    //! The conversation as the file holds it once pending writes are done.
    std::optional<ChatConversation> onDisk(const QUuid &id) const
    {
        // Pending writes go out first, then a second store reads the conversation. The answer
        // therefore comes from the file and not from what chat->store has in memory; without the
        // flush a recent change could still be missing.
        chat->store.flush();
        return ConversationStore(Clock::system()).conversation(id);
    }
};

// ---- cost and prices

TEST_F(ToolbarTest, CostAndPricesKeepTheirFullStopInFrench)
{
    // A default-constructed QLocale is a copy of the current default, kept here to be put back at
    // the end.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // On a machine without this locale setlocale returns null and changes nothing; the test then
    // still runs with Qt's default locale and the app language set to French.
    std::setlocale(LC_ALL, "fr_FR.UTF-8"); // where the machine has it
    // The app language is a setting apart from the two locales. It turns the tooltip's words into
    // French, while the amounts must keep their dot.
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);

    // The costs of a conversation's messages are added up, and the unrounded sum picks the format.
    // 0.004 + 0.006 reaches a cent and shows two decimals, $0.01; 0.00999 stays below it and shows
    // four, which round to $0.0100. A sum of zero shows no text at all.
    const struct {
        const char *name;
        QList<double> costs;
        QString shown; // "": no cost text
    } cases[] = {
        {"exactly a cent", {0.004, 0.006}, u"$0.01"_s},
        {"just below a cent", {0.00999}, u"$0.0100"_s},
        {"a fraction of a cent", {0.0042}, u"$0.0042"_s},
        {"dollars", {10, 2.3}, u"$12.30"_s},
        {"no priced message", {0, 0}, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<ClaudeChatMessage> messages;
        for (const double cost : c.costs)
            messages.append(message(u"assistant"_s, u"x"_s, cost, 100, 19));
        // Each message carries 100 tokens in and 19 out, so the row with two costs expects 200 and
        // 38. The tooltip has to total the tokens over the conversation, as the label does with
        // the costs.
        const QString tokens = QString::number(100 * c.costs.size())
            + u" jetons en entr\u00E9e / "_s + QString::number(19 * c.costs.size())
            + u" en sortie"_s;
        addConversation(u"anthropic"_s, messages);
        bar().refresh();
        EXPECT_EQ(bar().statusText(), c.shown);
        auto *cost = bar().findChild<QLabel *>(u"costText"_s);
        ASSERT_TRUE(cost);
        // isVisibleTo asks whether the label would show if the bar did, so the answer does not
        // depend on the window being on screen.
        EXPECT_EQ(cost->isVisibleTo(&bar()), !c.shown.isEmpty());
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(cost->toolTip(), u"Cette conversation: "_s + tokens);
        }
    }

    // The input price keeps two decimals and the output price is rounded to whole dollars, so 0.6
    // becomes $1. An input price of zero gives an empty text even when the output price is set.
    const struct {
        double input, output;
        QString shown;
    } prices[] = {
        {3, 15, u"$3.00/$15"_s},
        {0.15, 0.6, u"$0.15/$1"_s},
        {0, 5, QString()},
        {1.25, 10, u"$1.25/$10"_s},
    };
    for (const auto &p : prices) {
        AIModelInfo model;
        model.inputPrice = p.input;
        model.outputPrice = p.output;
        EXPECT_EQ(ChatToolbar::priceText(model), p.shown) << p.input << "/" << p.output;
    }
    // The model menu shows them the same way.
    addConversation(u"openai"_s);
    QStringList details;
    for (QAction *a : rows(bar().modelMenu()))
        details.append(SymbolMenu::row(a).detail);
    EXPECT_TRUE(details.contains(u"$2.50/$15"_s)) << details.join(u", "_s).toStdString();
    // QString compares a null string equal to an empty one, so this finds a row whose detail is
    // either.
    EXPECT_TRUE(details.contains(QString())) << "a model without a price shows none";

    // Both locales belong to the whole process; left in French they would reach the tests that run
    // after this one.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(previous);
}

// ---- status area

TEST_F(ToolbarTest, TheStatusAreaShowsTheFirstRunningWorkInOrder)
{
    FakeHttpServer server;
    testsupport::ScopedEnv base("TAVRINE_API_BASE", server.base());
    storeKey(u"anthropic"_s);
    ASSERT_TRUE(KeyStore::setKey(u"sk-img"_s, KeyStore::providerKeyID(u"openai")));
    // The message costs 0.50 and carries 152 and 38 tokens, which the idle status and its tooltip
    // show before any work starts.
    const QUuid id = addConversation(u"anthropic"_s, {message(u"user"_s, u"Hi"_s, 0.5, 152, 38)});
    EXPECT_EQ(bar().statusText(), u"$0.50"_s);
    EXPECT_EQ(bar().findChild<QLabel *>(u"costText"_s)->toolTip(),
        u"This conversation: 152 in / 38 out tokens"_s);
    EXPECT_TRUE(bar().exportButton()->isVisibleTo(&bar())) << "a conversation with a message";

    // A reply streams.
    chat->live.setStreaming(true);
    // The status changes from the streaming flag alone, with no refresh() in between.
    EXPECT_EQ(bar().statusText(), u"Generating\u2026"_s);
    EXPECT_FALSE(bar().agentStopButton()->isVisibleTo(&bar()));
    chat->live.setStreaming(false);

    // An agent runs, which also counts as streaming: its own status and a stop button.
    AgentDefinition agent = agents->agents().first();
    agent.provider = u"anthropic"_s;
    agent.model = u"claude-sonnet-5"_s;
    // The scripted answer stalls instead of finishing, so the agent is still at work when its
    // status is read and ends when the stop button is clicked.
    server.enqueue(FakeHttpServer::Response::sse({}).stallAfter());
    ASSERT_TRUE(
        agents->run(agent, u"Look around"_s, chat->selection.id(), webTools.get(), nullptr));
    ASSERT_TRUE(chat->live.isRunning());
    // Waiting for the request makes sure the stop below meets a call that is already under way.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    // Set by hand so that running and streaming are both true. The agent's own status must then
    // win over the plain text for a streaming reply.
    chat->live.setStreaming(true);
    EXPECT_EQ(bar().statusText(), chat->live.status());
    EXPECT_TRUE(bar().agentStopButton()->isVisibleTo(&bar()));
    EXPECT_EQ(bar().agentStopButton()->symbol(), u"stop.circle.fill"_s);
    EXPECT_FALSE(bar().agentCapsule()->isEnabled());
    bar().agentStopButton()->click();
    ASSERT_TRUE(waitUntil([this] { return !chat->live.isRunning(); }));
    chat->live.setStreaming(false);
    EXPECT_FALSE(bar().agentStopButton()->isVisibleTo(&bar()));

    // A web search waits while an image is made: the image wins.
    UserDefaults::standard().setValue(SettingsKeys::webToolSelected, u"exa"_s);
    // The search is kept waiting, so it is still unfinished after the image has come and gone.
    holdSearches();
    state().setInput(u"What's new?"_s);
    QTest::keyClick(composer().field(), Qt::Key_Return);
    ASSERT_TRUE(view().sendPath()->isSearching());
    EXPECT_EQ(bar().statusText(), u"Searching the web\u2026"_s);
    // The delay leaves time to observe the image being generated. The body is an error, so the
    // attempt ends without a picture, which is enough to end the busy state.
    server.enqueue(
        FakeHttpServer::Response::json(200, R"({"error":{"message":"slow no"}})").delayFirst(300));
    ImageGenCoordinator::generate(
        u"a fox"_s, &chat->store, &chat->selection, &chat->live, imageGen.get());
    ASSERT_TRUE(waitUntil([this] { return imageGen->isGenerating(); }));
    EXPECT_EQ(bar().statusText(), u"Generating image\u2026"_s);
    ASSERT_TRUE(waitUntil([this] { return !imageGen->isGenerating(); }));
    // The search was running all along and shows again once the image is done. The bar picks from
    // what is running now, so the end of one job must not clear the status of another.
    EXPECT_EQ(bar().statusText(), u"Searching the web\u2026"_s);

    // The search ends: back to the cost of the conversation as it now stands.
    view().sendPath()->stop();
    // The running texts checked here end in an ellipsis, so its absence shows that no work is
    // reported any more, without fixing the exact cost text.
    EXPECT_FALSE(bar().statusText().endsWith(u"\u2026"_s)) << bar().statusText().toStdString();
    EXPECT_TRUE(chat->store.conversation(id).has_value());
}

// A narrow bar (beside the canvas) drops names of its menus to fit; which it drops, and where
// everything stands, does not change as a reply starts, streams and ends, or a search runs.
TEST_F(ToolbarTest, NamesAndPlacesStayWhileAReplyStreams)
{
    // The reply's cost of 0.02 gives the idle bar a status text, so streaming replaces one text by
    // another of a different width. That is the change which could push the other widgets about.
    addConversation(u"anthropic"_s,
        {message(u"user"_s, u"Hi"_s), message(u"assistant"_s, u"Hello"_s, 0.02, 10, 5)},
        u"claude-sonnet-4-6"_s);
    QWidget *status = bar().findChild<QWidget *>(u"statusArea"_s);
    ASSERT_NE(status, nullptr);
    // Collects the position and size of the bar's widgets in a fixed order, so two lists can be
    // compared directly. The casts are needed because a braced list in a range-for must have a
    // single element type.
    const auto places = [&] {
        QList<QRect> out;
        for (QWidget *w : {static_cast<QWidget *>(bar().providerCapsule()),
                 static_cast<QWidget *>(bar().modelCapsule()),
                 static_cast<QWidget *>(bar().agentCapsule()),
                 static_cast<QWidget *>(bar().occupationCapsule()),
                 static_cast<QWidget *>(bar().styleButton()),
                 static_cast<QWidget *>(bar().temperatureButton()), status,
                 static_cast<QWidget *>(bar().favouriteButton()),
                 static_cast<QWidget *>(bar().exportButton())})
            out.append(w->geometry());
        return out;
    };
    // Lists the texts the four menus show at present. Labels with no text, such as those holding a
    // symbol, are left out, so a full list has one name for each menu.
    const auto names = [&] {
        QStringList out;
        for (MenuCapsule *c : {bar().providerCapsule(), bar().modelCapsule(), bar().agentCapsule(),
                 bar().occupationCapsule()})
            for (QLabel *l : c->findChildren<QLabel *>())
                if (l->isVisibleTo(c) && !l->text().isEmpty())
                    out.append(l->text());
        return out;
    };
    // The status shown, then the layouts as they follow it.
    const auto settle = [&](const QString &status) {
        EXPECT_TRUE(testsupport::waitUntil([&] { return bar().statusText() == status; }, 2s))
            << bar().statusText().toStdString();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };
    // Starts at the number of menus, the most names that can be shown, and keeps the smallest
    // number seen over the widths.
    qsizetype fewest = 4;
    // Twelve widths from 560 to 1000 pixels, so the bar passes through several stages of dropping
    // names.
    for (int width = 560; width <= 1000; width += 40) {
        SCOPED_TRACE(width);
        bar().setFixedWidth(width);
        chat->live.setStreaming(false);
        bar().refresh();
        settle(u"$0.02"_s);
        // The idle bar at this same width is the reference. The test does not fix which names are
        // dropped, but requires that the choice and the places stay put through streaming and
        // after it.
        const QList<QRect> idle = places();
        const QStringList shown = names();
        chat->live.setStreaming(true);
        settle(u"Generating\u2026"_s);
        EXPECT_EQ(names(), shown) << "streaming";
        EXPECT_EQ(places(), idle) << "streaming";
        chat->live.setStreaming(false);
        settle(u"$0.02"_s);
        EXPECT_EQ(names(), shown) << "ended";
        EXPECT_EQ(places(), idle) << "ended";
        // Nothing is squeezed out of the bar.
        EXPECT_LE(bar().exportButton()->geometry().right(), bar().width());
        fewest = std::min(fewest, shown.size());
    }
    // Shows that the loop really reached widths where names are dropped; if all of them fitted
    // throughout, the comparisons above would prove little.
    EXPECT_LT(fewest, 4) << "the narrowest bars drop names";
}

// ---- provider and model menus

TEST_F(ToolbarTest, ProviderChoiceChangesAnEmptyConversationAndStartsANewOneOtherwise)
{
    // An absent conversation means nothing is selected, while an empty list means a selected
    // conversation without messages. The two differ in the outcome: the first needs a new
    // conversation, the second is changed in place.
    const struct {
        const char *name;
        std::optional<QList<ClaudeChatMessage>> conversation; // none: nothing selected
        QString provider; // of the conversation
        QString model;
        QString chosen;
        bool createsOne;
    } cases[] = {
        {"an empty conversation", QList<ClaudeChatMessage> {}, u"anthropic"_s, {}, u"openai"_s,
            false},
        {"its own provider again resets the model", QList<ClaudeChatMessage> {}, u"anthropic"_s,
            u"claude-haiku-4-5"_s, u"anthropic"_s, false},
        {"a conversation with messages", ToolbarTest::started(), u"anthropic"_s, {}, u"openai"_s,
            true},
        {"nothing selected", std::nullopt, {}, {}, u"openai"_s, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row begins with a fresh fixture, so it does not see the conversations or the
        // selection of the row before.
        TearDown();
        SetUp();
        std::optional<QUuid> before;
        if (c.conversation)
            before = addConversation(c.provider, *c.conversation, c.model);
        else
            chat->selection.setID(std::nullopt);
        // Taken after the row's own conversation was added, so it is 1, or 0 when nothing is
        // selected. The last row must go from 0 to 1.
        const qsizetype count = chat->store.entries().size();
        const AIProviderSpec chosen = AIProviderCatalog::provider(c.chosen);
        choose(bar().providerMenu(), chosen.name);

        EXPECT_EQ(chat->store.entries().size(), count + (c.createsOne ? 1 : 0));
        const ChatConversation now = selected();
        EXPECT_EQ(now.provider, c.chosen);
        // Choosing a provider always takes its first model, even when the provider stays the same:
        // the second row starts on claude-haiku-4-5 and must leave it.
        EXPECT_EQ(now.model, chosen.models.first().id);
        // A created conversation goes to the front of the list.
        EXPECT_EQ(chat->store.entries().first().id, now.id);
        EXPECT_FALSE(now.folderID.has_value());
        if (before) {
            // One comparison covers both outcomes: the id stays the same when the conversation is
            // changed in place and differs when a new one is made.
            EXPECT_EQ(now.id == *before, !c.createsOne);
            if (c.createsOne) {
                EXPECT_EQ(stored(*before).provider, c.provider) << "the old one is unchanged";
            }
        }
        EXPECT_EQ(bar().providerLabel(), chosen.name);
        EXPECT_EQ(bar().modelLabel(), chosen.models.first().displayName);
        // Stored at once.
        const std::optional<ChatConversation> kept = onDisk(now.id);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->provider, c.chosen);
    }
}

// Unlike the provider, the model may change in a conversation that already has messages. A stored
// model or provider that is not in the list is replaced for display, and the stored value is left
// alone until the user chooses.
TEST_F(ToolbarTest, ModelChoiceChangesInPlaceOrCreatesWithTheFirstProvider)
{
    const QUuid id = addConversation(u"anthropic"_s, started());
    choose(bar().modelMenu(), u"Claude Haiku 4.5"_s);
    EXPECT_EQ(chat->store.entries().size(), 1);
    EXPECT_EQ(stored(id).model, u"claude-haiku-4-5"_s);
    EXPECT_EQ(bar().modelLabel(), u"Claude Haiku 4.5"_s);
    EXPECT_EQ(markedRows(bar().modelMenu()), QStringList {u"Claude Haiku 4.5"_s});

    // A model the provider does not list: its first model is shown and marked, nothing stored.
    chat->store.setModel(id, u"claude-retired"_s);
    EXPECT_EQ(bar().currentModelID(), u"claude-opus-4-8"_s);
    EXPECT_EQ(markedRows(bar().modelMenu()), QStringList {u"Claude Opus 4.8"_s});
    EXPECT_EQ(stored(id).model, u"claude-retired"_s);

    // An unknown provider shows the first of the list. An agent's is taken as it stands, and
    // stays when the agent goes.
    AgentDefinition gone;
    gone.provider = u"gone"_s;
    gone.model = u"claude-retired"_s;
    chat->store.assignAgent(id, gone);
    chat->store.assignAgent(id, std::nullopt);
    // Checks that the unknown provider has really been stored; otherwise the label below would
    // prove nothing about the fallback.
    ASSERT_EQ(stored(id).provider, u"gone"_s);
    bar().refresh();
    EXPECT_EQ(bar().providerLabel(), AIProviderCatalog::cloud().first().name);

    // With nothing selected the model menu lists the first cloud provider's models, and the
    // conversation created by the choice gets that same provider.
    chat->selection.setID(std::nullopt);
    choose(bar().modelMenu(), u"Claude Sonnet 5"_s);
    ASSERT_EQ(chat->store.entries().size(), 2);
    EXPECT_EQ(selected().provider, AIProviderCatalog::cloud().first().id);
    EXPECT_EQ(selected().model, u"claude-sonnet-5"_s);
}

// With no local model the menu has a single row of advice, and choosing it asks for the settings
// instead of changing the conversation.
TEST_F(ToolbarTest, TheLocalProviderWithoutModelsOffersTheSettings)
{
    addConversation(u"mlx"_s);
    EXPECT_EQ(bar().modelLabel(), u"No model"_s);
    QSignalSpy settings(&bar(), &ChatToolbar::settingsRequested);
    EXPECT_EQ(rowTexts(bar().modelMenu()),
        QStringList {u"No local model yet \u2014 download one in Settings \u2192 Local MLX"_s});
    choose(bar().modelMenu(), rowTexts(bar().modelMenu()).first());
    EXPECT_EQ(settings.size(), 1);

    // The key mark: the local provider needs none; a cloud one has it once its key is stored.
    storeKey(u"openai"_s);
    const QStringList keyed = markedRows(bar().providerMenu(), u"checkmark.circle.fill"_s);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(keyed, (QStringList {u"OpenAI"_s, AIProviderCatalog::provider(u"mlx").name}));
    // The menu holds the cloud providers plus the local one, whether or not a key is stored.
    EXPECT_EQ(rowTexts(bar().providerMenu()).size(), AIProviderCatalog::cloud().size() + 1);
}

// ---- agent and persona menus

TEST_F(ToolbarTest, AgentChoiceTakesTheAgentsModelAndRemovingItKeepsIt)
{
    AgentDefinition agent;
    agent.name = u"Researcher"_s;
    agent.emoji = u"\U0001F50E"_s;
    agent.provider = u"openai"_s;
    agent.model = u"gpt-4o"_s;
    agents->setAgents({agent});

    // Nothing selected: a conversation is made, then given the agent's provider and model.
    choose(bar().agentMenu(), u"Researcher"_s);
    // The count must be exactly one: the conversation made for the choice is the one given the
    // agent.
    ASSERT_EQ(chat->store.entries().size(), 1);
    const QUuid id = selected().id;
    EXPECT_EQ(selected().agentID, agent.id);
    EXPECT_EQ(selected().provider, u"openai"_s);
    EXPECT_EQ(selected().model, u"gpt-4o"_s);
    EXPECT_EQ(bar().agentLabel(), u"\U0001F50E Researcher"_s);
    EXPECT_EQ(markedRows(bar().agentMenu()), QStringList {u"Researcher"_s});
    EXPECT_EQ(onDisk(id)->agentID, agent.id) << "stored at once";

    choose(bar().agentMenu(), u"No agent (plain chat)"_s);
    EXPECT_FALSE(stored(id).agentID.has_value());
    EXPECT_EQ(stored(id).provider, u"openai"_s);
    EXPECT_EQ(stored(id).model, u"gpt-4o"_s);
    EXPECT_EQ(bar().agentLabel(), u"Agent"_s);
    EXPECT_EQ(markedRows(bar().agentMenu()), QStringList {u"No agent (plain chat)"_s});

    // An agent deleted since: plain look, and no row is marked.
    AgentDefinition deleted = agent;
    // A copy under a new id stands for an agent that the list no longer holds, so looking it up by
    // id finds nothing although the conversation still names one.
    deleted.id = QUuid::createUuid();
    chat->store.assignAgent(id, deleted);
    bar().refresh();
    EXPECT_EQ(bar().agentLabel(), u"Agent"_s);
    // The conversation still has an agent id, so the row for plain chat must not be marked either.
    EXPECT_TRUE(markedRows(bar().agentMenu()).isEmpty());

    // "No agent" with nothing selected changes nothing.
    chat->selection.setID(std::nullopt);
    choose(bar().agentMenu(), u"No agent (plain chat)"_s);
    EXPECT_EQ(chat->store.entries().size(), 1);
}

// Unlike a provider, model or agent choice, a persona choice without a selected conversation is
// dropped and creates nothing.
TEST_F(ToolbarTest, PersonaChoiceNeedsASelectedConversation)
{
    // The test takes the second persona, so the list must hold at least two.
    ASSERT_GE(occupations->occupations().size(), 2);
    const AIOccupation persona = occupations->occupations()[1];
    const QString row = persona.name;

    choose(bar().occupationMenu(), row);
    EXPECT_TRUE(chat->store.entries().isEmpty()) << "no conversation is created";
    // Reading the menu with nothing selected marks the default row, the same as for a conversation
    // without a persona.
    EXPECT_EQ(markedRows(bar().occupationMenu()), QStringList {u"Default"_s});

    const QUuid id = addConversation(u"anthropic"_s);
    choose(bar().occupationMenu(), row);
    EXPECT_EQ(stored(id).occupationID, persona.id);
    EXPECT_EQ(bar().occupationLabel(), persona.emoji + u' ' + persona.name);
    EXPECT_EQ(markedRows(bar().occupationMenu()), QStringList {row});

    choose(bar().occupationMenu(), u"Default"_s);
    EXPECT_FALSE(stored(id).occupationID.has_value());
    EXPECT_EQ(bar().occupationLabel(), u"\U0001F9E0 Occupations"_s);

    // An id that no persona has gives the general label and no mark, just as a deleted agent does.
    chat->store.setOccupation(id, QUuid::createUuid());
    EXPECT_EQ(bar().occupationLabel(), u"\U0001F9E0 Occupations"_s);
    EXPECT_TRUE(markedRows(bar().occupationMenu()).isEmpty());

    // The label and the rows follow the new language without a refresh() call, while the two
    // tooltips checked below read in English under this setting too.
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    EXPECT_EQ(bar().occupationLabel(), u"\U0001F9E0 R\u00f4les IA"_s);
    EXPECT_EQ(rowTexts(bar().occupationMenu()).first(), u"D\u00e9faut"_s);
    EXPECT_EQ(bar().occupationCapsule()->toolTip(), u"AI Occupation"_s);
    EXPECT_EQ(bar().agentCapsule()->toolTip(), u"Run this conversation through an agent"_s);
}

TEST_F(ToolbarTest, MenusAreClosedWhileAReplyStreams)
{
    // This model accepts a temperature. With one that does not, the last button would be disabled
    // even when idle and the first check would fail.
    addConversation(u"anthropic"_s, {}, u"claude-sonnet-4-6"_s);
    auto enabled = [this] {
        return QList<bool> {bar().providerCapsule()->isEnabled(), bar().modelCapsule()->isEnabled(),
            bar().agentCapsule()->isEnabled(), bar().occupationCapsule()->isEnabled(),
            bar().styleButton()->isEnabled(), bar().temperatureButton()->isEnabled()};
    };
    EXPECT_EQ(enabled(), (QList<bool> {true, true, true, true, true, true}));
    chat->live.setStreaming(true);
    EXPECT_EQ(enabled(), (QList<bool> {false, false, false, false, false, false}));
    chat->live.setStreaming(false);
    EXPECT_EQ(enabled(), (QList<bool> {true, true, true, true, true, true}));
}

// ---- style and temperature

TEST_F(ToolbarTest, StyleMenuSetsTheSelectedConversationsStyle)
{
    // With no conversation there is no style to name, so the tooltip ends after its prefix and no
    // row is marked. Choosing one then has nothing to act on and must not create a conversation.
    EXPECT_EQ(bar().styleButton()->symbol(), u"scale.3d"_s);
    EXPECT_EQ(bar().styleButton()->toolTip(), u"Style: "_s);
    EXPECT_TRUE(markedRows(bar().styleMenu()).isEmpty());
    choose(bar().styleMenu(), u"Creative"_s);
    EXPECT_TRUE(chat->store.entries().isEmpty());

    const QUuid id = addConversation(u"anthropic"_s);
    EXPECT_EQ(
        rowTexts(bar().styleMenu()), (QStringList {u"Precise"_s, u"Balanced"_s, u"Creative"_s}));
    choose(bar().styleMenu(), u"Precise"_s);
    EXPECT_EQ(stored(id).style, ConversationStyle::precise);
    EXPECT_EQ(bar().styleButton()->symbol(), u"scope"_s);
    // The accent colour tells a conversation with its own style from one without.
    EXPECT_EQ(bar().styleButton()->symbolColor(), theme->accent());
    EXPECT_EQ(bar().styleButton()->toolTip(), u"Style: Precise"_s);
    EXPECT_EQ(markedRows(bar().styleMenu()), QStringList {u"Precise"_s});

    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    EXPECT_EQ(bar().styleButton()->toolTip(), u"Style: Pr\u00e9cis"_s);
}

// The slider counts in steps of 0.05, so 1.3 stands at 26, 30 stores 1.5 and 2 stores 0.1. The
// switch decides whether the conversation has its own temperature at all, and turning it off
// removes the stored value.
TEST_F(ToolbarTest, TemperaturePopoverStartsFromTheStoredValueAndStoresEachChange)
{
    const QUuid id = addConversation(u"anthropic"_s, {}, u"claude-sonnet-4-6"_s);
    chat->store.setTemperature(id, 1.3);
    EXPECT_EQ(bar().temperatureButton()->symbolColor(), theme->accent());
    EXPECT_EQ(bar().temperatureButton()->toolTip(), u"Temperature"_s);

    QTest::mouseClick(bar().temperatureButton(), Qt::LeftButton);
    TemperaturePopover *popover = bar().temperaturePopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(bar().showTemperature());
    EXPECT_TRUE(popover->customSwitch()->isChecked());
    EXPECT_EQ(popover->customSwitch()->text(), u"1.30"_s);
    EXPECT_EQ(popover->slider()->value(), 26);
    popover->slider()->setValue(30);
    EXPECT_EQ(stored(id).customTemperature, std::optional(1.5));

    popover->customSwitch()->click();
    EXPECT_FALSE(stored(id).customTemperature.has_value());
    EXPECT_EQ(popover->customSwitch()->text(), u"Default"_s);
    EXPECT_FALSE(popover->slider()->isEnabled());
    // Without a custom temperature the button goes back to the secondary colour; the accent marks
    // a stored value.
    EXPECT_EQ(bar().temperatureButton()->symbolColor(), ViewStyle::secondary(bar().palette()));
    popover->close();
    // Closing the popover itself must reset the toolbar's flag, or the next toggle would start
    // from the wrong state.
    EXPECT_FALSE(bar().showTemperature());

    // Opened again without a custom temperature: Default at 0.7; switching on stores 0.7.
    bar().toggleTemperature();
    // The toolbar is asked for its popover again; the pointer from before belongs to the one that
    // was closed.
    popover = bar().temperaturePopover();
    ASSERT_TRUE(popover);
    EXPECT_FALSE(popover->customSwitch()->isChecked());
    EXPECT_EQ(popover->slider()->value(), 14);
    EXPECT_FALSE(popover->slider()->isEnabled());
    popover->customSwitch()->click();
    // The stored value must equal 0.7 exactly. In doubles 14 * 0.05 gives 0.7000000000000001 and
    // would fail, while 14 / 20.0 passes.
    EXPECT_EQ(stored(id).customTemperature, std::optional(0.7));
    EXPECT_EQ(popover->customSwitch()->text(), u"0.70"_s);

    // It acts on whichever conversation is selected at each change.
    const QUuid other = addConversation(u"anthropic"_s, {}, u"claude-sonnet-4-6"_s);
    popover->slider()->setValue(2);
    EXPECT_EQ(stored(other).customTemperature, std::optional(0.1));
    EXPECT_EQ(stored(id).customTemperature, std::optional(0.7));
    popover->close();
}

TEST_F(ToolbarTest, TemperatureIsOfferedOnlyWhereTheModelTakesOne)
{
    EXPECT_FALSE(bar().temperatureButton()->isEnabled()) << "nothing selected";
    addConversation(u"openai"_s, {}, u"gpt-5"_s);
    EXPECT_FALSE(bar().temperatureSupported());
    EXPECT_FALSE(bar().temperatureButton()->isEnabled());
    EXPECT_EQ(
        bar().temperatureButton()->toolTip(), u"Temperature \u2014 not supported by this model"_s);
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    // The tooltip is made of two texts that are looked up separately, and here the first one
    // appears in French.
    EXPECT_EQ(bar().temperatureButton()->toolTip(),
        u"Temp\u00e9rature \u2014 not supported by this model"_s);
    // Changing the model of the selected conversation is enough to enable the button; no refresh()
    // is needed.
    chat->store.setModel(selected().id, u"gpt-4o"_s);
    EXPECT_TRUE(bar().temperatureButton()->isEnabled());
}

// ---- favourite, memory, canvas and export

TEST_F(ToolbarTest, FavouriteButtonFlipsAndStoresTheFlag)
{
    // There is nothing to mark as favourite until a conversation is selected, so the button stays
    // hidden.
    EXPECT_FALSE(bar().favouriteButton()->isVisibleTo(&bar()));
    const QUuid id = addConversation(u"anthropic"_s);
    ASSERT_TRUE(bar().favouriteButton()->isVisibleTo(&bar()));
    EXPECT_EQ(bar().favouriteButton()->symbol(), u"star"_s);
    EXPECT_EQ(bar().favouriteButton()->toolTip(), u"Favourite"_s);
    bar().favouriteButton()->click();
    EXPECT_TRUE(stored(id).favourite);
    // Checked on disk as well as in memory, so the click is known to reach the file.
    EXPECT_TRUE(onDisk(id)->favourite);
    EXPECT_EQ(bar().favouriteButton()->symbol(), u"star.fill"_s);
    EXPECT_EQ(bar().favouriteButton()->toolTip(), u"Unfavourite"_s);
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    EXPECT_EQ(bar().favouriteButton()->toolTip(), u"Retirer des favoris"_s);
    bar().favouriteButton()->click();
    EXPECT_EQ(bar().favouriteButton()->toolTip(), u"Favori"_s);
    // Without memory and canvas services their buttons are absent. Nothing to export yet.
    EXPECT_FALSE(bar().memoryButton()->isVisibleTo(&bar()));
    EXPECT_FALSE(bar().canvasButton()->isVisibleTo(&bar()));
    EXPECT_FALSE(bar().exportButton()->isVisibleTo(&bar()));
}

//! The toolbar alone, with the links a later memory, canvas and export will fill.
TEST_F(ToolbarTest, MemoryCanvasAndExportFollowTheirLinks)
{
    // The link functions below capture these locals by reference. They are declared before the
    // toolbar, so they are destroyed after it and stay valid for as long as it may call them.
    bool globalMemory = false;
    bool canvasOpen = false;
    QList<std::pair<QUuid, ExportFormat>> exported;
    ChatToolbar::Links links;
    // The links are optional. emplace() creates this one, and its presence is what allows the
    // memory button to appear; the fixture's own toolbar has none and hides it.
    ChatToolbar::MemoryLink &memory = links.memory.emplace();
    memory.globalEnabled = [&] { return globalMemory; };
    memory.lastInjectedCount = [] { return 3; };
    ChatToolbar::CanvasLink &canvas = links.canvas.emplace();
    canvas.isOpen = [&] { return canvasOpen; };
    canvas.setOpen = [&](bool open) { canvasOpen = open; };
    // Reports 5 for a selected conversation and 0 for none, which the button turns into the badge
    // "5" and an empty badge.
    canvas.artifactCount = [](std::optional<QUuid> id) -> qsizetype { return id ? 5 : 0; };
    links.exportConversation = [&](const ChatConversation &c, ExportFormat f) {
        exported.append({c.id, f});
    };
    // A separate toolbar over the same services, so it follows the conversations the fixture adds.
    // Its name hides the fixture's bar() within this test.
    ChatToolbar bar(services(), links);

    EXPECT_TRUE(bar.canvasButton()->isVisibleTo(&bar));
    EXPECT_TRUE(bar.canvasButton()->badge().isEmpty());
    EXPECT_FALSE(bar.memoryButton()->isVisibleTo(&bar));

    const QUuid id = addConversation(u"anthropic"_s, started());
    EXPECT_EQ(bar.canvasButton()->badge(), u"5"_s);
    bar.canvasButton()->click();
    EXPECT_TRUE(canvasOpen);
    EXPECT_EQ(bar.canvasButton()->symbolColor(), theme->accent());

    // Conversation switch on, global off: the outline symbol, help still "Memory on".
    ASSERT_TRUE(stored(id).memoryEnabled);
    EXPECT_EQ(bar.memoryButton()->symbol(), u"brain.head.profile"_s);
    EXPECT_EQ(bar.memoryButton()->toolTip(),
        u"Memory on \u2014 3 memories injected last turn. Click for incognito."_s);
    globalMemory = true;
    // globalMemory is a plain variable that announces no change, so the toolbar has to be told to
    // read it again.
    bar.refresh();
    EXPECT_EQ(bar.memoryButton()->symbol(), u"brain.head.profile.fill"_s);
    // The click changes the conversation's own switch and stores it; the global setting is left as
    // it was.
    bar.memoryButton()->click();
    EXPECT_FALSE(onDisk(id)->memoryEnabled);
    EXPECT_EQ(bar.memoryButton()->toolTip(), u"Memory off for this conversation (incognito)"_s);
    bar.memoryButton()->click();
    EXPECT_TRUE(onDisk(id)->memoryEnabled);

    ASSERT_TRUE(bar.exportButton()->isVisibleTo(&bar));
    EXPECT_EQ(rowTexts(bar.exportMenu()),
        (QStringList {u"Markdown (.md)"_s, u"PDF (.pdf)"_s, u"ShareGPT (.json)"_s}));
    choose(bar.exportMenu(), u"ShareGPT (.json)"_s);
    EXPECT_EQ(exported, (QList<std::pair<QUuid, ExportFormat>> {{id, ExportFormat::sharegpt}}));
    chat->live.setStreaming(true);
    // Export is hidden during a reply, whereas the menus are merely disabled.
    EXPECT_FALSE(bar.exportButton()->isVisibleTo(&bar));
    chat->live.setStreaming(false);

    // A new, empty conversation: memory and favourite, no export.
    addConversation(u"anthropic"_s);
    EXPECT_TRUE(bar.memoryButton()->isVisibleTo(&bar));
    EXPECT_TRUE(bar.favouriteButton()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.exportButton()->isVisibleTo(&bar));
}

} // namespace

namespace {

using namespace composertest;

// Beside the canvas the bar has less room than its menus' names need: they drop their names
// (least needed first) rather than being squeezed into clipped stubs, and come back when the
// canvas closes.
TEST_F(ToolbarTest, BesideTheCanvasTheMenusShrinkToTheirSymbolsNeverToStubs)
{
    addConversation(u"anthropic"_s, started());
    view().resize(1120, 760);
    QApplication::processEvents();
    // Lists labels narrower than the width they ask for and buttons that reach past the bar's
    // edges; an empty list means nothing is clipped. Hidden widgets are passed over, since a
    // dropped name may keep an unsuitable size.
    auto squeezed = [this] {
        QStringList out;
        for (QLabel *l : bar().findChildren<QLabel *>()) {
            if (l->isVisibleTo(&bar()) && l->width() < l->sizeHint().width())
                out.append(l->text());
        }
        for (QWidget *w : bar().findChildren<QAbstractButton *>()) {
            if (w->isVisibleTo(&bar()) && !bar().rect().contains(w->geometry()))
                out.append(w->objectName());
        }
        return out;
    };
    // Lists the menus that still show a name, by looking for a visible label with text. Labels
    // holding a pixmap are the symbols, which remain when a name is dropped, so they must not
    // count.
    auto namesShown = [this] {
        QStringList out;
        for (const QString &menu :
            {u"providerMenu"_s, u"modelMenu"_s, u"agentMenu"_s, u"occupationMenu"_s}) {
            for (QLabel *l : bar().findChild<QWidget *>(menu)->findChildren<QLabel *>())
                if (l->isVisibleTo(&bar()) && !l->text().isEmpty() && l->pixmap().isNull())
                    out.append(menu);
        }
        return out;
    };
    // The starting point: at 1120 pixels without the canvas the four names fit, so what is missing
    // later is due to the canvas.
    EXPECT_EQ(squeezed(), QStringList());
    EXPECT_EQ(namesShown().size(), 4);

    view().setCanvasOpen(true);
    QApplication::processEvents();
    // Dropping names is itself a layout change that can post further events, so a second pass lets
    // the bar settle before it is measured.
    QApplication::processEvents();
    EXPECT_EQ(squeezed(), QStringList());
    EXPECT_LT(namesShown().size(), 4);
    // With room for some names, the model's is the last to go.
    view().resize(1440, 760);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(squeezed(), QStringList());
    EXPECT_TRUE(namesShown().contains(u"modelMenu"_s)) << namesShown().join(u' ').toStdString();

    view().setCanvasOpen(false);
    QApplication::processEvents();
    QApplication::processEvents();
    // Checked at the wider window size set above, once the canvas has given its room back: names
    // dropped earlier must return by themselves.
    EXPECT_EQ(namesShown().size(), 4);
}

} // namespace
