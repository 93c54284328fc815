// The chat service's provider keys, with the sealed key file.

#include "ChatFixture.h"

#include "platform/SecureKeyStore.h"

#include <QSignalSpy>

namespace {

using namespace chattest;

class KeysTest : public ChatTest { };

TEST_F(KeysTest, SavedKeysAreTrimmedReadBackAndCounted)
{
    QSignalSpy changed(&stack->service, &AIChatService::keyConfiguredChanged);
    stack->live.setError(u"old failure"_s);
    EXPECT_TRUE(stack->service.saveAPIKey(u"  sk-abc \n"_s, u"openai"_s));
    EXPECT_EQ(AIChatService::apiKey(u"openai"_s), std::optional<QString>(u"sk-abc"_s));
    EXPECT_EQ(
        SecureKeyStore::shared().key(u"provider-openai"_s), std::optional<QString>(u"sk-abc"_s));
    EXPECT_TRUE(stack->service.hasKey(u"openai"_s));
    EXPECT_EQ(stack->live.error(), QString());
    EXPECT_EQ(changed.count(), 1);

    // A blank key removes it.
    EXPECT_TRUE(stack->service.saveAPIKey(u" \n "_s, u"openai"_s));
    EXPECT_EQ(AIChatService::apiKey(u"openai"_s), std::nullopt);
    EXPECT_FALSE(stack->service.hasKey(u"openai"_s));
}

TEST_F(KeysTest, HasKeyAnswersForTheProviderList)
{
    const struct {
        const char *name;
        QString provider;
        bool expected;
    } cases[] = {
        {"cloud provider without a key", u"anthropic"_s, false},
        {"local provider needs none", u"mlx"_s, true},
        {"unknown provider", u"nope"_s, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stack->service.hasKey(c.provider), c.expected) << c.name;
}

TEST_F(KeysTest, RefreshFindsKeysStoredBehindTheServicesBack)
{
    ASSERT_TRUE(KeyStore::setKey(u"sk-x"_s, u"provider-xai"_s));
    EXPECT_FALSE(stack->service.hasKey(u"xai"_s));
    stack->service.refreshKeyStatus();
    EXPECT_TRUE(stack->service.hasKey(u"xai"_s));
    for (const AIProviderSpec &spec : AIProviderCatalog::allProviders())
        EXPECT_TRUE(stack->service.keyConfigured().contains(spec.id)) << spec.id.toStdString();

    // A new service computes the status when it is created.
    testsupport::ChatStack fresh(clock);
    EXPECT_TRUE(fresh.service.hasKey(u"xai"_s));
    EXPECT_FALSE(fresh.service.hasKey(u"openai"_s));
}

TEST_F(KeysTest, AKeyTheStoreRefusesIsAnsweredAndTheErrorLineIsCleared)
{
    // Without a host id the key file cannot be sealed: the key lives in memory only.
    SecureKeyStore::setSharedOptionsForTesting([](SecureKeyStore::Options &options) {
        options.hostID = [] { return std::optional<QByteArray>(); };
    });
    stack->live.setError(u"old failure"_s);
    const KeyResult saved = stack->service.saveAPIKey(u"sk-abc"_s, u"openai"_s);
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error->text.isEmpty());
    EXPECT_FALSE(saved.error->text.contains(u"sk-abc"_s));
    EXPECT_EQ(stack->live.error(), QString());
    SecureKeyStore::setSharedOptionsForTesting({});
}

// The views' save, off the GUI thread: the same outcome once it is awaited.
TEST_F(KeysTest, ASaveAwaitedOffTheGuiThreadStoresCountsAndAnswers)
{
    const struct {
        const char *name;
        QString typed;
        bool sealable;
        bool ok;
        bool hasKey;
    } cases[] = {
        {"a key with white space around", u" sk-abc \n"_s, true, true, true},
        {"line breaks alone remove it", u"\n\n"_s, true, true, false},
        // Kept in memory for this session: usable, and the caller hears why it will not last.
        {"a file that cannot be sealed", u"sk-def"_s, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.sealable)
            SecureKeyStore::setSharedOptionsForTesting([](SecureKeyStore::Options &options) {
                options.hostID = [] { return std::optional<QByteArray>(); };
            });
        stack->live.setError(u"old failure"_s);
        const std::optional<KeyResult> saved
            = testsupport::await(stack->service.saveAPIKeyAsync(c.typed, u"openai"_s));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->ok(), c.ok);
        if (saved->error) {
            EXPECT_FALSE(saved->error->text.isEmpty()) << "a failure says why";
        }
        EXPECT_EQ(stack->service.hasKey(u"openai"_s), c.hasKey);
        EXPECT_EQ(stack->live.error(), QString());
        SecureKeyStore::setSharedOptionsForTesting({});
    }
}

// A turn that fails while a key is still being saved keeps its line: only a line that was
// there when the save began is cleared by it.
TEST_F(KeysTest, ASaveThatEndsLateLeavesALineSetMeanwhile)
{
    QCoro::Task<KeyResult> saving = stack->service.saveAPIKeyAsync(u"sk-late"_s, u"openai"_s);
    stack->live.setError(u"Anthropic error 529: Overloaded"_s);
    const std::optional<KeyResult> saved = testsupport::await(std::move(saving));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->ok());
    EXPECT_TRUE(stack->service.hasKey(u"openai"_s));
    EXPECT_EQ(stack->live.error(), u"Anthropic error 529: Overloaded"_s);
}

} // namespace
