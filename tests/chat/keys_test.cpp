// The chat service's provider keys, with the sealed key file.

#include "ChatFixture.h"

#include "platform/SecureKeyStore.h"

#include <QSignalSpy>

namespace {

using namespace chattest;

class KeysTest : public ChatTest { };

TEST_F(KeysTest, SavedKeysAreTrimmedReadBackAndCounted)
{
    QSignalSpy changed(service.get(), &AIChatService::keyConfiguredChanged);
    service->setLastError(u"old failure"_s);
    service->saveAPIKey(u"  sk-abc \n"_s, u"openai"_s);
    EXPECT_EQ(AIChatService::apiKey(u"openai"_s), std::optional<QString>(u"sk-abc"_s));
    EXPECT_EQ(
        SecureKeyStore::shared().key(u"provider-openai"_s), std::optional<QString>(u"sk-abc"_s));
    EXPECT_TRUE(service->hasKey(u"openai"_s));
    EXPECT_EQ(service->lastError(), QString());
    EXPECT_EQ(changed.count(), 1);

    // A blank key removes it.
    service->saveAPIKey(u" \n "_s, u"openai"_s);
    EXPECT_EQ(AIChatService::apiKey(u"openai"_s), std::nullopt);
    EXPECT_FALSE(service->hasKey(u"openai"_s));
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
        EXPECT_EQ(service->hasKey(c.provider), c.expected) << c.name;
}

TEST_F(KeysTest, RefreshFindsKeysStoredBehindTheServicesBack)
{
    ASSERT_TRUE(KeyStore::setKey(u"sk-x"_s, u"provider-xai"_s));
    EXPECT_FALSE(service->hasKey(u"xai"_s));
    service->refreshKeyStatus();
    EXPECT_TRUE(service->hasKey(u"xai"_s));
    for (const AIProviderSpec &spec : AIProviderCatalog::allProviders())
        EXPECT_TRUE(service->keyConfigured().contains(spec.id)) << spec.id.toStdString();

    // A new service computes the status when it is created.
    AIChatService fresh(nullptr, clock);
    EXPECT_TRUE(fresh.hasKey(u"xai"_s));
    EXPECT_FALSE(fresh.hasKey(u"openai"_s));
}

TEST_F(KeysTest, AKeyTheStoreRefusesIsReportedAfterTheClearing)
{
    // Without a host id the key file cannot be sealed: the key lives in memory only.
    SecureKeyStore::setSharedOptionsForTesting([](SecureKeyStore::Options &options) {
        options.hostID = [] { return std::optional<QByteArray>(); };
    });
    service->setLastError(u"old failure"_s);
    service->saveAPIKey(u"sk-abc"_s, u"openai"_s);
    EXPECT_FALSE(service->lastError().isEmpty());
    EXPECT_NE(service->lastError(), u"old failure"_s);
    EXPECT_FALSE(service->lastError().contains(u"sk-abc"_s));
    SecureKeyStore::setSharedOptionsForTesting({});
}

} // namespace
