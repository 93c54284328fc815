#include "TestSupport.h"

#include "ChatStack.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "platform/KeychainStore.h"
#include "platform/SecureKeyStore.h"
#include "services/keys/KeyStore.h"
#include "services/web/WebToolsService.h"
#include "views/settings/KeyEntryRow.h"
#include "views/settings/ProviderKeysSettings.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

namespace {

const QString kSecret = u"sk-ant-very-secret-0042"_s;

class ProviderKeysTest : public testsupport::TempEnvTest {
protected:
    testsupport::ChatStack stack;
    AIChatService &chat = stack.service;
    WebToolsService webTools;
    ProviderKeysSettings pane {&chat, &webTools};

    //! Every text the pane shows or holds in a field.
    QStringList visibleTexts() const
    {
        QStringList texts;
        for (const QLineEdit *field : pane.findChildren<QLineEdit *>())
            texts << field->text() << field->displayText() << field->placeholderText();
        for (const QLabel *label : pane.findChildren<QLabel *>())
            texts << label->text();
        return texts;
    }
    bool greenDot(const QString &id) const
    {
        return pane.keyRow(id)->statusColor().alphaF() == 1.0;
    }
    //! Waits for the row's save to end (it runs off the GUI thread).
    bool saved(const QString &id)
    {
        return testsupport::waitUntil([&] { return !pane.keyRow(id)->isSaving(); });
    }
};

TEST_F(ProviderKeysTest, OneRowPerProviderThatNeedsAKeyWithItsHint)
{
    const QStringList rows = [&] {
        QStringList ids;
        for (const AIProviderSpec &p : AIProviderCatalog::cloud())
            if (pane.keyRow(p.id))
                ids << p.id;
        return ids;
    }();
    EXPECT_EQ(rows.size(), 11);
    EXPECT_EQ(pane.keyRow(u"mlx"_s), nullptr);
    for (const AIProviderSpec &p : AIProviderCatalog::cloud()) {
        ASSERT_NE(pane.keyRow(p.id), nullptr) << p.id.toStdString();
        const QLineEdit *field = pane.keyRow(p.id)->field();
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(
            field->placeholderText(), p.keyPrefixHint.isEmpty() ? u"API key"_s : p.keyPrefixHint);
    }
    EXPECT_EQ(pane.keyRow(u"mistral"_s)->field()->placeholderText(), u"API key"_s);
}

TEST_F(ProviderKeysTest, SaveStoresTheTrimmedKeyEmptiesTheFieldAndNeverShowsItBack)
{
    QLineEdit *field = pane.keyRow(u"anthropic"_s)->field();
    QPushButton *save = pane.keyRow(u"anthropic"_s)->saveButton();
    QPushButton *remove = pane.keyRow(u"anthropic"_s)->removeButton();
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(greenDot(u"anthropic"_s));

    // Spaces and tabs alone are no key.
    for (const QString &blank : {u" "_s, u"\t \t"_s, QString()}) {
        field->setText(blank);
        EXPECT_FALSE(save->isEnabled()) << blank.toStdString();
    }
    QTest::keyClicks(field, u"  "_s + kSecret + u"\t"_s);
    ASSERT_TRUE(save->isEnabled());
    // Return ends editing and stores nothing.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(KeyStore::key(KeyStore::providerKeyID(u"anthropic")), std::nullopt);
    save->click();
    ASSERT_TRUE(saved(u"anthropic"_s));
    EXPECT_EQ(KeyStore::key(KeyStore::providerKeyID(u"anthropic")), kSecret);
    EXPECT_EQ(pane.keyRow(u"anthropic"_s)->caption()->text(), u"Saved."_s);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(greenDot(u"anthropic"_s));
    EXPECT_TRUE(remove->isEnabled());
    for (const QString &text : visibleTexts())
        EXPECT_FALSE(text.contains(u"very-secret"_s)) << text.toStdString();

    // A pane opened later shows the status, not the key.
    ProviderKeysSettings reopened(&chat, &webTools);
    EXPECT_TRUE(reopened.keyRow(u"anthropic"_s)->field()->text().isEmpty());
    EXPECT_EQ(
        reopened.keyRow(u"anthropic"_s)->statusColor(), pane.keyRow(u"anthropic"_s)->statusColor());

    // Trash removes the stored key and leaves what is typed.
    field->setText(u"typed"_s);
    remove->click();
    ASSERT_TRUE(saved(u"anthropic"_s));
    EXPECT_EQ(KeyStore::key(KeyStore::providerKeyID(u"anthropic")), std::nullopt);
    EXPECT_EQ(field->text(), u"typed"_s);
    EXPECT_FALSE(greenDot(u"anthropic"_s));
    EXPECT_FALSE(remove->isEnabled());
}

TEST_F(ProviderKeysTest, LineBreaksAloneEnableSaveAndRemoveTheKey)
{
    EXPECT_TRUE(chat.saveAPIKey(kSecret, u"openai"_s));
    ProviderKeysSettings fresh(&chat, &webTools);
    ASSERT_TRUE(fresh.keyRow(u"openai"_s)->statusColor().alphaF() == 1.0);
    fresh.keyRow(u"openai"_s)->field()->setText(u"\n\n"_s);
    ASSERT_TRUE(fresh.keyRow(u"openai"_s)->saveButton()->isEnabled());
    fresh.keyRow(u"openai"_s)->saveButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !fresh.keyRow(u"openai"_s)->isSaving(); }));
    EXPECT_EQ(KeyStore::key(KeyStore::providerKeyID(u"openai")), std::nullopt);
    EXPECT_TRUE(fresh.keyRow(u"openai"_s)->field()->text().isEmpty());
    EXPECT_LT(fresh.keyRow(u"openai"_s)->statusColor().alphaF(), 1.0);
}

TEST_F(ProviderKeysTest, CaptionNamesTheKeyringOnlyForExactlyKeychain)
{
    auto *caption = pane.findChild<QLabel *>(u"keyStorageCaption"_s);
    ASSERT_NE(caption, nullptr);
    const struct {
        QString stored;
        bool keyring;
        int index;
    } cases[] = {{u"keychain"_s, true, 1}, {u"encrypted"_s, false, 0}, {u"Keychain"_s, false, -1},
        {u"secret"_s, false, -1}};
    for (const auto &c : cases) {
        UserDefaults::standard().setValue(SettingsKeys::keyStorageBackend, c.stored);
        EXPECT_EQ(caption->text().contains(u"Secret Service keyring (service "_s
                      + KeychainStore::serviceName() + u")."_s),
            c.keyring)
            << c.stored.toStdString();
        EXPECT_EQ(caption->text().startsWith(u"Keys are AES-GCM-encrypted"_s), !c.keyring);
        EXPECT_EQ(pane.storePicker()->currentIndex(), c.index) << c.stored.toStdString();
    }
}

TEST_F(ProviderKeysTest, SwitchingToTheStoreInUseMovesNothingButRefreshesBothStatuses)
{
    QSignalSpy chatStatus(&chat, &AIChatService::keyConfiguredChanged);
    // Written behind the services' backs: only a refresh shows it.
    ASSERT_TRUE(KeyStore::setKey(kSecret, KeyStore::providerKeyID(u"cerebras")));
    ASSERT_TRUE(KeyStore::setKey(u"exa-1"_s, KeyStore::webToolKeyID(u"exa")));
    EXPECT_FALSE(greenDot(u"cerebras"_s));
    EXPECT_FALSE(webTools.hasKey(WebToolKind::exa));
    EXPECT_EQ(testsupport::await(pane.switchStore(u"encrypted"_s)), true);
    EXPECT_TRUE(greenDot(u"cerebras"_s));
    EXPECT_TRUE(webTools.hasKey(WebToolKind::exa));
    EXPECT_FALSE(UserDefaults::standard().contains(SettingsKeys::keyStorageBackend.name));
}

// Through the real keyring of the test script, under a service name of this test's own.
class ProviderKeysKeyringTest : public ProviderKeysTest {
protected:
    void SetUp() override
    {
        if (!testsupport::fullEnvironment())
            GTEST_SKIP() << "needs the keyring of scripts/run-tests.sh";
        m_previous = KeychainStore::serviceName();
        m_service = u"org.tavrine-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces)
            + u".app"_s;
        KeychainStore::setServiceNameForTesting(m_service);
    }
    void TearDown() override
    {
        if (m_service.isEmpty())
            return;
        for (const QString &id : KeyStore::allKeyIDs(AIProviderCatalog::allProviders()))
            (void)KeychainStore::set(QString(), id);
        KeychainStore::setServiceNameForTesting(m_previous);
        SecureKeyStore::setSharedOptionsForTesting({});
    }
    QString m_service;
    QString m_previous;
};

TEST_F(ProviderKeysKeyringTest, PickingAStoreMovesEveryKeyBothWays)
{
    EXPECT_TRUE(chat.saveAPIKey(kSecret, u"anthropic"_s));
    ASSERT_TRUE(webTools.saveAPIKey(u"serp-1"_s, WebToolKind::serpapi).ok());
    ASSERT_TRUE(KeyStore::setKey(u"bfl-1"_s, QString::fromUtf16(KeyStore::imageGenBflKeyID)));

    Q_EMIT pane.storePicker()->activated(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !pane.isSwitching(); }));
    EXPECT_EQ(KeyStore::currentBackend(), u"keychain"_s);
    EXPECT_EQ(pane.storePicker()->currentIndex(), 1);
    EXPECT_EQ(KeychainStore::get(KeyStore::providerKeyID(u"anthropic")), kSecret);
    EXPECT_EQ(KeychainStore::get(KeyStore::webToolKeyID(u"serpapi")), u"serp-1"_s);
    EXPECT_EQ(KeychainStore::get(QString::fromUtf16(KeyStore::imageGenBflKeyID)), u"bfl-1"_s);
    // The keyring's answers come from its own thread.
    EXPECT_TRUE(testsupport::waitUntil([&] { return greenDot(u"anthropic"_s); }));
    EXPECT_TRUE(webTools.hasKey(WebToolKind::serpapi));
    EXPECT_TRUE(pane.switchError().isEmpty());

    // A key saved while the keyring is in use goes there, and comes back with the switch.
    pane.keyRow(u"openai"_s)->field()->setText(u"sk-oai"_s);
    pane.keyRow(u"openai"_s)->saveButton()->click();
    ASSERT_TRUE(saved(u"openai"_s));
    EXPECT_EQ(KeychainStore::get(KeyStore::providerKeyID(u"openai")), u"sk-oai"_s);
    Q_EMIT pane.storePicker()->activated(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !pane.isSwitching(); }));
    EXPECT_EQ(KeyStore::currentBackend(), u"encrypted"_s);
    EXPECT_EQ(SecureKeyStore::shared().key(KeyStore::providerKeyID(u"openai")), u"sk-oai"_s);
    EXPECT_EQ(SecureKeyStore::shared().key(KeyStore::providerKeyID(u"anthropic")), kSecret);
    EXPECT_TRUE(greenDot(u"openai"_s));
}

TEST_F(ProviderKeysKeyringTest, AFailedSwitchIsToldAndKeepsTheStoreInUse)
{
    UserDefaults::standard().setValue(SettingsKeys::keyStorageBackend, u"keychain"_s);
    EXPECT_TRUE(chat.saveAPIKey(kSecret, u"anthropic"_s));
    ASSERT_EQ(KeychainStore::get(KeyStore::providerKeyID(u"anthropic")), kSecret);
    // Without a host id nothing can be sealed into the key file.
    SecureKeyStore::setSharedOptionsForTesting(
        [](SecureKeyStore::Options &o) { o.hostID = [] { return std::optional<QByteArray>(); }; });
    Q_EMIT pane.storePicker()->activated(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !pane.isSwitching(); }));
    EXPECT_EQ(KeyStore::currentBackend(), u"keychain"_s);
    EXPECT_EQ(pane.storePicker()->currentIndex(), 1);
    EXPECT_FALSE(pane.switchError().isEmpty());
    EXPECT_TRUE(testsupport::waitUntil([&] { return greenDot(u"anthropic"_s); }));
}

} // namespace
