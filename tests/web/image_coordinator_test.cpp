// The image request of the composer: messages in the store, the back end by setting, failures.

#include "WebFixture.h"

#include "ChatStack.h"
#include "services/images/ImageGenCoordinator.h"
#include "services/images/ImageGenService.h"

namespace {

using namespace webtest;

// The store keeps this prefix, trailing space included, in front of the user's prompt. The request
// bodies checked below hold the prompt without it.
const QString kPalette = u"\U0001F3A8 "_s;

// Runs the coordinator against a store, a selection and a live state of its own, with keys for all
// three back ends in place, so that the provider setting alone decides where a request goes. A
// test that needs a missing key has to blank it itself.
class ImageRequest : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        storeKey(KeyStore::providerKeyID(u"openai"), u"sk-openai"_s);
        storeKey(QString::fromUtf16(KeyStore::imageGenStabilityKeyID), u"st-key"_s);
        storeKey(QString::fromUtf16(KeyStore::imageGenBflKeyID), u"bfl-key"_s);
        // Every back end answers with an image.
        server.setHandler([png = pngBytes()](const Request &r) -> std::optional<Response> {
            if (r.path == u"/v1/images/generations"_s)
                return Response::json(
                    200, R"({"data":[{"b64_json":")" + png.toBase64() + R"("}]})");
            // This has to come before the check for POST: a Stability request that fell through to
            // it would get the job JSON instead of image bytes. The same branch serves the FLUX
            // download.
            if (r.path.startsWith(u"/v2beta/"_s) || r.path == u"/fox.png"_s)
                return Response::text(200, png, "image/png");
            if (r.method == "POST")
                return Response::json(200, R"({"id":"job-1"})");
            // What is left is a FLUX poll. It is Ready at once, so one FLUX run makes three
            // requests: submit, poll, download.
            return Response::json(
                200, R"({"status":"Ready","result":{"sample":"https://cdn.example.com/fox.png"}})");
        });
    }

    // True means that the task ended within 30 s, not that an image came: a run that fails with an
    // error line returns true as well. Tests have to look at the store and at the live error for
    // the outcome.
    bool request(const QString &prompt = u"a red fox"_s)
    {
        return testsupport::awaitVoid(ImageGenCoordinator::generate(prompt, &chat.store,
                                          &chat.selection, &chat.live, &images),
            30s);
    }

    //! OpenAI answers with an image 300 ms after each request, time for the user to act.
    void answerLate()
    {
        // Replaces the whole handler from SetUp, so each path now gets OpenAI's reply. It suits
        // only tests that leave the provider at an OpenAI model.
        server.setHandler([png = pngBytes()](const Request &) -> std::optional<Response> {
            return Response::json(200, R"({"data":[{"b64_json":")" + png.toBase64() + R"("}]})")
                .delayFirst(300);
        });
    }

    // Reads the store afresh on each call, so two calls around an event show the state before and
    // after it. With an empty store, value(0) yields a default entry instead of reading out of
    // range, and a conversation that isn't found becomes an empty one.
    ChatConversation only()
    {
        EXPECT_EQ(chat.store.entries().size(), 1);
        return chat.store.conversation(chat.store.entries().value(0).id)
            .value_or(ChatConversation {});
    }

    testsupport::ChatStack chat;
    // The pauses between FLUX polls go through the fixture's sleeper.
    ImageGenService images {sleeper};
};

TEST_F(ImageRequest, WithNoConversationOneIsMadeAndGetsBothMessages)
{
    ASSERT_TRUE(chat.store.entries().isEmpty());
    ASSERT_TRUE(request());
    const ChatConversation conversation = only();
    EXPECT_EQ(chat.selection.id(), conversation.id);
    // An ASSERT, because the lines below index both messages.
    ASSERT_EQ(conversation.messages.size(), 2);

    const ClaudeChatMessage &user = conversation.messages[0];
    EXPECT_EQ(user.role, u"user"_s);
    EXPECT_EQ(user.content, kPalette + u"a red fox"_s);
    EXPECT_EQ(user.model, u""_s);
    EXPECT_TRUE(user.imagePaths.isEmpty());

    const ClaudeChatMessage &image = conversation.messages[1];
    EXPECT_EQ(image.role, u"assistant"_s);
    EXPECT_EQ(image.content, u""_s);
    EXPECT_EQ(image.model, u"dall-e-3"_s);
    ASSERT_EQ(image.imagePaths.size(), 1);
    EXPECT_TRUE(image.imagePaths[0].startsWith(tempEnv.appDataDir() + u"/images/img-"_s));
    EXPECT_EQ(image.inputTokens + image.outputTokens, 0);
    EXPECT_EQ(image.cost, 0.0);
    EXPECT_NE(user.id, image.id);
    EXPECT_EQ(chat.live.error(), u""_s);

    // Both messages reach the file.
    chat.store.flush();
    // A second store knows only what was written to disk, so the comparison below can't pass on
    // data still held in memory by the first. That is why the flush has to come first.
    ConversationStore reloaded(Clock::system());
    ASSERT_EQ(reloaded.entries().size(), 1);
    EXPECT_EQ(reloaded.conversation(conversation.id)->messages, conversation.messages);
}

TEST_F(ImageRequest, TheProviderSettingChoosesTheBackEnd)
{
    // The names are case-sensitive: "flux" goes to the FLUX service, while "Flux" is no known back
    // end and goes to OpenAI as a model name. Of the OpenAI bodies only the one for dall-e-3
    // carries the quality, although the setting is "hd" in each round.
    const struct {
        QString provider;
        QString path;
        const char *body; // OpenAI's body; other back ends are checked by path alone
    } cases[] = {
        {u"dall-e-2"_s, u"/v1/images/generations"_s,
            R"({"model":"dall-e-2","prompt":"a red fox","n":1,"size":"512x512","response_format":"b64_json"})"},
        {u"dall-e-3"_s, u"/v1/images/generations"_s,
            R"({"model":"dall-e-3","prompt":"a red fox","n":1,"size":"512x512","response_format":"b64_json",
             "quality":"hd"})"},
        {u"Flux"_s, u"/v1/images/generations"_s,
            R"({"model":"Flux","prompt":"a red fox","n":1,"size":"512x512","response_format":"b64_json"})"},
        {u"stability"_s, u"/v2beta/stable-image/generate/core"_s, nullptr},
        {u"flux"_s, u"/v1/flux-2-pro"_s, nullptr},
    };
    set(SettingsKeys::imageGenSize, u"512x512"_s);
    set(SettingsKeys::imageGenQuality, u"hd"_s);
    for (const auto &c : cases) {
        set(SettingsKeys::imageGenProvider, c.provider);
        // The count so far is the index of this round's first request. The last request would not
        // do, since a FLUX run ends with its download.
        const qsizetype before = server.requestCount();
        ASSERT_TRUE(request());
        const Request first = server.requests().value(before);
        EXPECT_EQ(first.path, c.path) << c.provider.toStdString();
        if (c.body)
            EXPECT_EQ(first.json(), json(c.body)) << c.provider.toStdString();
        else
            EXPECT_FALSE(first.body.contains("512x512")) << c.provider.toStdString();
        const ClaudeChatMessage image = only().messages.last();
        EXPECT_EQ(image.model, c.provider);
        EXPECT_FALSE(image.imagePaths.isEmpty()) << c.provider.toStdString();
    }
    // Each round adds to the same conversation: five providers with a prompt and an image each
    // make 10 messages.
    EXPECT_EQ(only().messages.size(), 2 * qsizetype(std::size(cases)));
}

TEST_F(ImageRequest, OnlyTheImageMovesTheConversationOn)
{
    const ChatConversation made = chat.newConversation();
    // The image comes 300 ms after the request: time enough for the clock to move on.
    const Timestamp old = made.updatedAt;
    answerLate();
    auto task = ImageGenCoordinator::generate(
        u"a red fox"_s, &chat.store, &chat.selection, &chat.live, &images);
    // Returns once the request has arrived, while the reply is still held back. The checks up to
    // the await therefore see the prompt stored and the image not yet there.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(only().messages.size(), 1);
    // Storing the prompt alone leaves the time stamp as it was; the image moves it on further
    // down.
    EXPECT_EQ(only().updatedAt, old);
    EXPECT_EQ(only().title, made.title);
    ASSERT_TRUE(testsupport::awaitVoid(std::move(task)));
    EXPECT_EQ(only().messages.size(), 2);
    EXPECT_GT(only().updatedAt.seconds, old.seconds);
    EXPECT_EQ(only().title, made.title);
}

TEST_F(ImageRequest, AFailureLeavesTheRequestAndSetsTheErrorLine)
{
    // An empty text takes the place of the key from SetUp and counts as no key.
    storeKey(KeyStore::providerKeyID(u"openai"), u""_s);
    ASSERT_TRUE(request());
    const ChatConversation conversation = only();
    ASSERT_EQ(conversation.messages.size(), 1);
    EXPECT_EQ(conversation.messages[0].content, kPalette + u"a red fox"_s);
    EXPECT_EQ(chat.live.error(),
        u"Image generation requires an OpenAI API key (Settings \u2192 Providers)."_s);
    // The missing key is noticed before anything is sent, yet the prompt is already in the
    // conversation.
    EXPECT_EQ(server.requestCount(), 0);

    // A back end's own failure text; an earlier error line is not cleared first.
    set(SettingsKeys::imageGenProvider, u"stability"_s);
    server.setHandler([](const Request &) -> std::optional<Response> {
        return Response::json(400, R"({"errors":["prompt: too long"]})");
    });
    ASSERT_TRUE(request());
    EXPECT_EQ(chat.live.error(), u"Stability: prompt: too long"_s);
    // Two failed requests leave two prompts and no image message; the second went to the
    // conversation the first had made.
    EXPECT_EQ(only().messages.size(), 2);
}

TEST_F(ImageRequest, TheImageFollowsItsConversationById)
{
    const ChatConversation first = chat.newConversation();
    answerLate();
    auto task = ImageGenCoordinator::generate(
        u"a red fox"_s, &chat.store, &chat.selection, &chat.live, &images);
    // The switch has to come after the request is on its way, when the target conversation is
    // already settled. Switching earlier would test the choice of conversation instead.
    ASSERT_TRUE(server.waitForRequests(1));
    // The user switches to a new conversation that now sits in front of the first.
    const ChatConversation second = chat.newConversation();
    ASSERT_TRUE(testsupport::awaitVoid(std::move(task)));
    EXPECT_EQ(chat.store.conversation(first.id)->messages.size(), 2);
    EXPECT_TRUE(chat.store.conversation(second.id)->messages.isEmpty());
    // The late image must not pull the user back to the first conversation.
    EXPECT_EQ(chat.selection.id(), second.id);
}

TEST_F(ImageRequest, ADeletedConversationGetsNothing)
{
    const ChatConversation first = chat.newConversation();
    answerLate();
    auto task = ImageGenCoordinator::generate(
        u"a red fox"_s, &chat.store, &chat.selection, &chat.live, &images);
    ASSERT_TRUE(server.waitForRequests(1));
    chat.store.deleteConversation(first.id);
    ASSERT_TRUE(testsupport::awaitVoid(std::move(task)));
    EXPECT_TRUE(chat.store.entries().isEmpty());
    // A deletion during the request ends quietly: the image makes no new conversation and sets no
    // error.
    EXPECT_EQ(chat.live.error(), u""_s);
}

} // namespace
