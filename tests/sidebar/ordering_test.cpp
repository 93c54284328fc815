// Which conversations a search finds and in which order the sidebar lists them: the plain
// functions, and the sidebar's model, which keeps keys between redraws (its search texts folded
// on a worker) and must agree.

#include "SidebarFixture.h"

#include "models/PackedBytes.h"
#include "models/SearchText.h"
#include "views/sidebar/ConversationOrdering.h"

#include <QRandomGenerator>
#include <QThreadPool>

using namespace sidebartest;

namespace {

QList<ChatConversation> searchCorpus()
{
    ChatConversation hello = conversation(u"Say hello there"_s);
    ChatConversation cafe = conversation(u"Caf\u00e9 plans"_s);
    cafe.messages = {message(u"user"_s, u"Let's meet at the caf\u00e9"_s)};
    ChatConversation lunch = conversation(u"Lunch"_s);
    lunch.messages = {message(u"user"_s, u"cafe au lait"_s)};
    ChatConversation tool = conversation(u"Tool run"_s);
    tool.messages = {message(u"user"_s, u"read my notes"_s),
        message(u"tool"_s,
            uR"({"toolName":"read_file","arguments":"{\"path\":\"/tmp/notes.txt\"}","result":"zebra stripes","isError":false})"_s)};
    ChatConversation reply = conversation(u"Assistant only"_s);
    reply.messages = {message(u"user"_s, u"question"_s),
        message(u"assistant"_s, u"The answer mentions a Quokka"_s)};
    // Written with combining accents (e + U+0301).
    ChatConversation decomposed = conversation(u"Re\u0301sume\u0301 draft"_s);
    ChatConversation door = conversation(u"Chores"_s);
    door.messages = {message(u"user"_s, u"open the door please"_s)};
    return {hello, cafe, lunch, tool, reply, decomposed, door};
}

struct SearchCase {
    const char *name;
    QString search;
    QStringList expected;
};

const QStringList kAll = {u"Say hello there"_s, u"Caf\u00e9 plans"_s, u"Lunch"_s, u"Tool run"_s,
    u"Assistant only"_s, u"Re\u0301sume\u0301 draft"_s, u"Chores"_s};

const SearchCase kSearchCases[] = {
    {"SpacesOnlyMatchEverything", u"   "_s, kAll},
    {"TrimmedAndLowerCased", u"  Hello  "_s, {u"Say hello there"_s}},
    {"TabsTrimmed", u"\thello\t"_s, {u"Say hello there"_s}},
    {"UpperCaseQuery", u"HELLO"_s, {u"Say hello there"_s}},
    {"FoundInAssistantReply", u"quokka"_s, {u"Assistant only"_s}},
    {"FoundInToolResult", u"zebra"_s, {u"Tool run"_s}},
    {"FoundInToolName", u"read_file"_s, {u"Tool run"_s}},
    {"AccentDoesNotMatchPlainLetter", u"caf\u00e9"_s, {u"Caf\u00e9 plans"_s}},
    {"PlainLetterDoesNotMatchAccent", u"cafe"_s, {u"Lunch"_s}},
    {"PrecomposedFindsCombining", u"R\u00c9SUM\u00c9"_s, {u"Re\u0301sume\u0301 draft"_s}},
    {"WordsInTheirOrder", u"the door"_s, {u"Chores"_s}},
    {"WordsNotSplit", u"door the"_s, {}},
    {"NotAcrossTitleAndMessage", u"chores open"_s, {}},
    {"NotAcrossTwoMessages", u"notes {"_s, {}},
    {"NothingFound", u"xyzzy"_s, {}},
};

class SearchTest : public SidebarTest, public ::testing::WithParamInterface<SearchCase> { };

TEST_P(SearchTest, FindsTheExpectedConversationsInStoreOrder)
{
    const SearchCase &tc = GetParam();
    const QList<ChatConversation> corpus = searchCorpus();
    EXPECT_EQ(titles(ConversationOrdering::filteredConversations(corpus, tc.search)), tc.expected);

    // The sidebar's result list, whose equal dates keep the store order: searched while the
    // index is still being folded, and once it has been taken in.
    seed(corpus);
    SidebarModel during(&chat->store);
    EXPECT_TRUE(during.isIndexing());
    during.setSearchText(tc.search);
    EXPECT_EQ(dump(during), tc.expected) << "during indexing";
    SidebarModel after(&chat->store);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !after.isIndexing(); }));
    after.setSearchText(tc.search);
    EXPECT_EQ(dump(after), tc.expected) << "from the index";
}

INSTANTIATE_TEST_SUITE_P(Sidebar, SearchTest, ::testing::ValuesIn(kSearchCases),
    [](const auto &info) { return std::string(info.param.name); });

struct SortCase {
    const char *name;
    QString stored;
    QList<ChatConversation> (*make)();
    QStringList expected;
};

QList<ChatConversation> datedList()
{
    return {conversation(u"A"_s, 10, 40), conversation(u"B"_s, 20, 10),
        conversation(u"C"_s, 20, 10), conversation(u"D"_s, 5, 50)};
}

QList<ChatConversation> titledList()
{
    return {conversation(u"beta"_s), conversation(u"Gamma"_s), conversation(u"alpha"_s),
        conversation(u"Beta"_s)};
}

QList<ChatConversation> costedList()
{
    return {conversation(u"none"_s), withCosts(conversation(u"cheap"_s), {0.01}),
        withCosts(conversation(u"tie one"_s), {0.25, 0.25}),
        withCosts(conversation(u"pricey"_s), {1, 0.5}),
        withCosts(conversation(u"tie two"_s), {0.5})};
}

QList<ChatConversation> emptyList()
{
    return {};
}

QList<ChatConversation> singleList()
{
    return {conversation(u"only"_s)};
}

const SortCase kSortCases[] = {
    {"RecentNewestFirstTiesKeepStoreOrder", u"recent"_s, datedList,
        {u"B"_s, u"C"_s, u"A"_s, u"D"_s}},
    {"CreatedNewestFirstTiesKeepStoreOrder", u"created"_s, datedList,
        {u"D"_s, u"A"_s, u"B"_s, u"C"_s}},
    {"TitleIgnoresCaseEqualTitlesKeepStoreOrder", u"title"_s, titledList,
        {u"alpha"_s, u"beta"_s, u"Beta"_s, u"Gamma"_s}},
    {"CostLargestFirstEmptyLast", u"cost"_s, costedList,
        {u"pricey"_s, u"tie one"_s, u"tie two"_s, u"cheap"_s, u"none"_s}},
    {"UnknownNameSortsByRecent", u"newest"_s, datedList, {u"B"_s, u"C"_s, u"A"_s, u"D"_s}},
    {"EmptyNameSortsByRecent", u""_s, datedList, {u"B"_s, u"C"_s, u"A"_s, u"D"_s}},
    {"CaseMattersInTheStoredName", u"Title"_s, titledList,
        {u"beta"_s, u"Gamma"_s, u"alpha"_s, u"Beta"_s}},
    {"EmptyListStaysEmpty", u"title"_s, emptyList, {}},
    {"ListOfOneUnchanged", u"cost"_s, singleList, {u"only"_s}},
};

class SortTest : public SidebarTest, public ::testing::WithParamInterface<SortCase> { };

TEST_P(SortTest, OrdersAsChosen)
{
    const SortCase &tc = GetParam();
    setSort(tc.stored);
    const QList<ChatConversation> list = tc.make();
    EXPECT_EQ(titles(ConversationOrdering::sorted(list)), tc.expected);

    seed(list);
    SidebarModel model(&chat->store);
    model.setSort(ConversationOrdering::storedSort());
    EXPECT_EQ(dump(model), tc.expected) << "top level of the tree";
    model.setSearchText(u" "_s);
    EXPECT_EQ(dump(model), tc.expected) << "search results";
}

INSTANTIATE_TEST_SUITE_P(Sidebar, SortTest, ::testing::ValuesIn(kSortCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SidebarTest, StoredSortThatIsNotATextCountsAsRecent)
{
    UserDefaults::standard().setValue(SettingsKeys::conversationSort.name, QJsonValue(3));
    EXPECT_EQ(ConversationOrdering::storedSort(), ConversationSort::recent);
    setSort(u"cost"_s);
    EXPECT_EQ(ConversationOrdering::storedSort(), ConversationSort::cost);
}

// A store with many ties in every key: the model, which sorts by kept keys and narrows
// searches incrementally, must list exactly what the plain functions give.
TEST_F(SidebarTest, ModelAgreesWithPlainFunctionsOnALargeStoreWithTies)
{
    QRandomGenerator rng(7);
    const QStringList words = {u"apple"_s, u"Banana"_s, u"banana"_s, u"cherry"_s, u"\u00e9clair"_s,
        u"Eclair"_s, u"date"_s, u"Fig"_s};
    QList<ChatConversation> list;
    for (int i = 0; i < 300; ++i) {
        ChatConversation c = conversation(
            words.at(rng.bounded(words.size())) + u' ' + words.at(rng.bounded(words.size())),
            rng.bounded(20), rng.bounded(20));
        for (int m = rng.bounded(4); m > 0; --m)
            c.messages.append(message(
                u"assistant"_s, words.at(rng.bounded(words.size())), rng.bounded(3) * 0.25));
        list.append(c);
    }
    seed(list);
    SidebarModel model(&chat->store);
    for (ConversationSort order : allCases<ConversationSort>()) {
        model.setSort(order);
        for (const QString &typed :
            {u" "_s, u"a"_s, u"an"_s, u"ana"_s, u"banana"_s, u"banana c"_s, u"\u00e9"_s, u"e"_s}) {
            model.setSearchText(typed);
            EXPECT_EQ(dump(model),
                titles(ConversationOrdering::sorted(
                    ConversationOrdering::filteredConversations(list, typed), order)))
                << rawValue(order).toStdString() << " / " << typed.toStdString();
        }
        model.setSearchText(QString());
    }
}

// The worker folds the conversations as they were when the list was set. Whether its texts are
// taken in before or after conversations change or go, the search answers for them as they are.
TEST_F(SidebarTest, ConversationsChangedOrRemovedWhileIndexingAreSearchedAsTheyAreNow)
{
    for (const bool takenInFirst : {false, true}) {
        SCOPED_TRACE(
            takenInFirst ? "index taken in before the changes" : "changes during indexing");
        ChatConversation renamed = conversation(u"walrus notes"_s);
        ChatConversation edited = conversation(u"Plans"_s);
        edited.messages = {message(u"user"_s, u"feed the walrus"_s)};
        ChatConversation grown = conversation(u"Zoo"_s);
        grown.messages = {message(u"user"_s, u"penguins"_s)};
        ChatConversation removed = conversation(u"walrus facts"_s);
        ChatConversation kept = conversation(u"Walrus kept"_s);
        // Beyond ASCII, so the store leaves every text to the worker.
        for (ChatConversation *c : {&renamed, &edited, &grown, &removed, &kept})
            c->messages.append(message(u"assistant"_s, u"caf\u00e9"_s));
        seed({renamed, edited, grown, removed, kept});
        SidebarModel model(&chat->store);
        if (takenInFirst) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return !model.isIndexing(); }));
        }

        chat->store.renameConversation(renamed.id, u"seal notes"_s);
        chat->store.deleteMessage(edited.id, edited.messages.first().id);
        chat->store.appendMessage(edited.id, message(u"user"_s, u"feed the seal"_s), false);
        chat->store.appendMessage(grown.id, message(u"assistant"_s, u"and a WALRUS"_s), false);
        chat->store.deleteConversation(removed.id);

        for (const QString &typed : {u"walrus"_s, u"seal"_s, u"penguin"_s}) {
            model.setSearchText(typed);
            EXPECT_EQ(dump(model),
                titles(ConversationOrdering::filteredConversations(
                    testsupport::wholeConversations(chat->store), typed)))
                << typed.toStdString();
        }
        EXPECT_EQ(model.keys().size(), 4) << "nothing is kept for the removed conversation";
    }
}

// A store whose fold is still running when the test looks.
QList<ChatConversation> storeLongToFold()
{
    QList<ChatConversation> list;
    for (int i = 0; i < 300; ++i) {
        ChatConversation c = conversation(u"Conversation "_s + QString::number(i));
        for (int m = 0; m < 20; ++m)
            c.messages.append(message(u"assistant"_s, u"Some Text \u00c9T\u00c9 "_s.repeated(40)));
        list.append(c);
    }
    return list;
}

// Quitting while a store is being folded: the model stops its worker and waits for it, and the
// worker holds nothing of the model or the chat service.
TEST_F(SidebarTest, EndingWhileIndexingNeitherHangsNorCrashes)
{
    seed(storeLongToFold());
    auto model = std::make_unique<SidebarModel>(&chat->store);
    ASSERT_TRUE(model->isIndexing());
    model.reset();
    chat.reset();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000)) << "a fold never ended";
}

// Folding a whole store takes long: it must not hold one of the shared pool's threads, which
// the work of starting up (and a machine of two cores has two) waits for meanwhile.
TEST_F(SidebarTest, FoldingLeavesTheSharedPoolFree)
{
    seed(storeLongToFold());
    QThreadPool *shared = QThreadPool::globalInstance();
    const int threads = shared->maxThreadCount();
    shared->setMaxThreadCount(1);
    SidebarModel model(&chat->store);
    ASSERT_TRUE(model.isIndexing());
    std::atomic_bool ran = false;
    const bool started = shared->tryStart([&ran] { ran = true; });
    EXPECT_TRUE(started) << "the fold holds the shared pool's only thread";
    shared->waitForDone(60000);
    shared->setMaxThreadCount(threads);
    EXPECT_TRUE(!started || ran);
    // The whole fold, in a sanitized build on a loaded machine: minutes.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !model.isIndexing(); }, 180s));
}

// Words of ASCII, accented and CJK text, as a long conversation holds.
QString filler(QRandomGenerator &rng, qsizetype length)
{
    const QStringList words = {u"lorem"_s, u"ipsum"_s, u"dolor"_s, u"sit"_s, u"amet"_s,
        u"caf\u00e9"_s, u"\u65e5\u672c"_s, u"x"_s, u"tusks"_s, u"wal"_s};
    QString text;
    while (text.size() < length)
        text += words.at(rng.bounded(words.size())) + u' ';
    return text;
}

// A packed text is unpacked in growing parts until the needle is found: a needle at the start,
// across the end of each part, at the very end or nowhere is found exactly when the whole
// text holds it.
TEST(SearchPieces, PackedTextFindsANeedleWhereverItLies)
{
    QRandomGenerator rng(5);
    const QByteArray base = SearchText::folded(filler(rng, 700'000)).toUtf8();
    const QByteArray needle = "walrus";
    constexpr qsizetype kPart = 2048;
    // Each part read is four times the one before.
    const qsizetype places[] = {0, kPart - 3, kPart - 1, kPart, 4 * kPart - 3, 16 * kPart - 2,
        64 * kPart - 5, 256 * kPart - 1, base.size() - needle.size()};
    QByteArray room;
    for (const qsizetype at : places) {
        QByteArray text = base;
        text.replace(at, needle.size(), needle);
        const PackedBytes packed = PackedBytes::of(text, PackedBytes::Effort::small);
        ASSERT_TRUE(packed.packed);
        EXPECT_EQ(SearchText::find(packed, needle, room), at);
        EXPECT_FALSE(SearchText::contains(packed, "walrus!", room)) << "at " << at;
        // Read from a place on: the needle there or further on, none past it.
        for (const qsizetype from : {qsizetype(0), at - 3 * kPart, at - 1, at})
            EXPECT_EQ(SearchText::find(packed, needle, room, from), at) << at << " from " << from;
        EXPECT_EQ(SearchText::find(packed, needle, room, at + 1), -1) << "at " << at;
    }
    const PackedBytes none = PackedBytes::of(base, PackedBytes::Effort::fast);
    EXPECT_FALSE(SearchText::contains(none, needle, room));
    EXPECT_TRUE(SearchText::contains(none, base.right(20), room)) << "the last bytes";
    const PackedBytes plain = PackedBytes::of("short walrus", PackedBytes::Effort::fast);
    EXPECT_FALSE(plain.packed);
    EXPECT_TRUE(SearchText::contains(plain, needle, room));
    EXPECT_FALSE(SearchText::contains(plain, "seal", room));
}

// The pairs of a text never rule out a query the text holds; they rule out one whose pairs it
// lacks.
TEST(SearchPieces, PairsNeverRuleOutWhatTheTextHolds)
{
    QRandomGenerator rng(9);
    // A short text, and longer ones whose sets of bits are larger.
    for (const int length : {300, 20'000, 400'000}) {
        const QByteArray text = SearchText::folded(filler(rng, length)).toUtf8();
        const SearchText::Pairs pairs = SearchText::Pairs::of(text);
        for (int i = 0; i < 2000; ++i) {
            const qsizetype size = 1 + rng.bounded(12);
            const qsizetype at = rng.bounded(text.size() - size);
            ASSERT_TRUE(pairs.mayContain(text.mid(at, size)))
                << length << ": " << text.mid(at, size).constData();
        }
    }
    const SearchText::Pairs small = SearchText::Pairs::of("hello world");
    EXPECT_TRUE(small.mayContain("o w"));
    EXPECT_TRUE(small.mayContain("q")) << "one byte is never ruled out";
    EXPECT_FALSE(small.mayContain("zq"));
    EXPECT_FALSE(small.mayContain("hello zebra"));
}

// A long text holds nearly every pair of letters, so pairs alone rule nothing out there; the
// triples it lacks still do.
TEST(SearchPieces, ALongTextStillRulesOutTriplesItLacks)
{
    QByteArray text;
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b)
            text += QByteArray(1, a) + b + ' ';
    text = text.repeated(40);
    const SearchText::Pairs pairs = SearchText::Pairs::of(text);
    EXPECT_TRUE(pairs.mayContain("ab ac"));
    int mayHold = 0;
    int triples = 0;
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b)
            for (char c = 'a'; c <= 'z'; ++c, ++triples)
                mayHold += pairs.mayContain(QByteArray(1, a) + b + c) ? 1 : 0;
    EXPECT_LT(mayHold, triples / 5) << "of " << triples << " triples none of which it holds";
}

// What the plain functions find for `typed`, in the order the model shows.
QStringList plainResults(ConversationStore &store, const QString &typed)
{
    return titles(ConversationOrdering::sorted(
        ConversationOrdering::filteredConversations(testsupport::wholeConversations(store), typed),
        ConversationSort::recent));
}

// Long texts in a store large enough to be read on several threads: the model finds what the
// plain functions find, typed a key at a time, with the worker's pairs and without them.
TEST_F(SidebarTest, LongTextsInALargeStoreAgreeWithPlainFunctions)
{
    QRandomGenerator rng(11);
    QList<ChatConversation> list;
    for (int i = 0; i < 40; ++i) {
        ChatConversation c = conversation(u"Long "_s + QString::number(i), 1000 + i);
        QString text = filler(rng, 150'000);
        switch (i % 4) {
        case 0:
            text.insert(rng.bounded(text.size()), u" Walrus Tusk "_s);
            break;
        case 1:
            text += u" walrus"_s;
            break;
        default:
            break; // nowhere
        }
        c.messages = {message(u"user"_s, u"question"_s), message(u"assistant"_s, text)};
        list.append(c);
    }
    seed(list);
    SidebarModel model(&chat->store);
    const auto agree = [&model, this](const char *when) {
        for (const QString &typed : {u"w"_s, u"wa"_s, u"wal"_s, u"walr"_s, u"walrus"_s,
                 u"walrus t"_s, u"walrus tusk"_s, u"caf\u00e9 x"_s}) {
            model.setSearchText(typed);
            EXPECT_EQ(dump(model), plainResults(chat->store, typed))
                << when << ": " << typed.toStdString();
        }
        model.setSearchText(QString());
    };
    agree("pairs known");
    // Changed since the fold: no pairs until the next one, so its text is read whole.
    chat->store.appendMessage(list.at(2).id, message(u"user"_s, u"and a walrus tusk"_s), false);
    agree("after a change");
}

// Typing more of a query reads each text only from where the shorter query was found, less how
// far into the longer one it begins: the longer one may lie far past it, or begin before it
// when typed in front.
TEST_F(SidebarTest, NarrowingSearchFindsTheLongerQueryWhereverItFollows)
{
    QRandomGenerator rng(13);
    const struct {
        const char *title;
        QStringList pieces; // filler between them
    } shapes[] = {
        {"seal, then far on sealion", {u" seal "_s, u" sealion "_s}},
        {"lion, then far on sea lion", {u" lion "_s, u" sea lion "_s}},
        {"sealion at once", {u" sealion "_s}},
        {"seal only", {u" seal "_s, u" sea "_s}},
    };
    QList<ChatConversation> list;
    for (const auto &shape : shapes) {
        QString text = filler(rng, 5'000);
        for (const QString &piece : shape.pieces)
            text += piece + filler(rng, 60'000);
        ChatConversation c = conversation(QString::fromUtf8(shape.title));
        c.messages = {message(u"user"_s, u"question"_s), message(u"assistant"_s, text)};
        list.append(c);
    }
    seed(list);
    SidebarModel model(&chat->store);
    // Folded: a fold ending between two keys would make the second search anew.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !model.isIndexing(); }, 60s));
    for (const QStringList &typing : {QStringList {u"seal"_s, u"sealio"_s, u"sealion"_s},
             QStringList {u"lion"_s, u"alion"_s, u"ealion"_s, u"sealion"_s},
             QStringList {u"ion"_s, u"lion"_s, u"a lion"_s, u"sea lion"_s}}) {
        for (const QString &typed : typing) {
            model.setSearchText(typed);
            EXPECT_EQ(dump(model), plainResults(chat->store, typed)) << typed.toStdString();
        }
        model.setSearchText(QString());
    }
}

// Typing more of a query only looks at the previous results; a conversation that changes in
// between must still be found.
TEST_F(SidebarTest, NarrowingSearchSeesConversationsChangedBetweenKeystrokes)
{
    seed({conversation(u"alpha"_s), conversation(u"beta"_s)});
    SidebarModel model(&chat->store);
    model.setSearchText(u"al"_s);
    EXPECT_EQ(dump(model), QStringList {u"alpha"_s});
    const QUuid beta = chat->store.entries().at(1).id;
    chat->store.appendMessage(beta, message(u"assistant"_s, u"an alpine lake"_s), false);
    EXPECT_EQ(dump(model), (QStringList {u"alpha"_s, u"beta"_s})) << "the change itself shows";
    model.setSearchText(u"alp"_s);
    EXPECT_EQ(dump(model), (QStringList {u"alpha"_s, u"beta"_s}));
}

} // namespace
