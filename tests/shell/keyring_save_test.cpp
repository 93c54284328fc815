// Saving a key into a Secret Service keyring that takes its time, refuses, or never answers (the
// desktop's prompt for a new keyring's password, a locked keyring): the window goes on while it
// waits and says so, the outcome is told where the key was typed (the key setup and the
// Providers pane), and a key that was not saved stays in its field. A stand-in plays the Secret
// Service on a bus of its own; the bus connection is made once per process and then kept, so
// each case runs in a fresh copy of this program.

#include "FakeKeyring.h"
#include "ShellFixture.h"

#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "platform/KeychainStore.h"
#include "services/web/WebToolsService.h"
#include "views/composer/Composer.h"
#include "views/main/ChatPane.h"
#include "views/main/ProviderKeySetup.h"
#include "views/settings/KeyEntryRow.h"
#include "views/settings/ProviderKeysSettings.h"
#include "views/widgets/IssueLine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using namespace shelltest;
using namespace std::chrono_literals;

constexpr char kModeVariable[] = "TAVRINE_TEST_KEYRING_SAVE_MODE";
const QString kKey = u"sk-ant-typed-0042"_s;

struct KeyringCase {
    const char *mode;
    QStringList serviceArguments;
    bool saved;
    const char *reason; // in the failure told under the field
};

const KeyringCase kCases[] = {
    // The first key on a desktop without a keyring: it asks for a new keyring's password, and
    // the person takes a while to type it twice.
    {"AnswersLate", {u"--store=new-keyring"_s, u"--prompt=ok"_s, u"--prompt-delay=1500"_s}, true,
        ""},
    {"Refuses", {u"--store=refuse"_s}, false, "locked collection"},
    {"PromptIsCancelled",
        {u"--store=new-keyring"_s, u"--prompt=dismiss"_s, u"--prompt-delay=300"_s}, false,
        "prompt was cancelled"},
    {"NeverAnswers", {u"--store=new-keyring"_s, u"--prompt=never"_s}, false,
        "did not answer in time"},
};

class KeyringSave : public ::testing::TestWithParam<KeyringCase> { };

TEST_P(KeyringSave, TheWindowGoesOnAndTheOutcomeIsToldWhereTheKeyWasTyped)
{
    runChild(kModeVariable, GetParam().mode, u"KeyringSaveChild.*"_s);
}

INSTANTIATE_TEST_SUITE_P(Keyring, KeyringSave, ::testing::ValuesIn(kCases),
    [](const auto &info) { return std::string(info.param.mode); });

class KeyringSaveChild : public ShellTest {
protected:
    void SetUp() override
    {
        const QByteArray mode = qgetenv(kModeVariable);
        if (mode.isEmpty())
            GTEST_SKIP() << "runs as a child of KeyringSave";
        const auto it = std::find_if(std::begin(kCases), std::end(kCases),
            [&](const KeyringCase &c) { return mode == c.mode; });
        ASSERT_NE(it, std::end(kCases));
        m_case = &*it;
        keyring.start(tempEnv, it->serviceArguments);
        if (HasFatalFailure())
            return;
        // The keyring's own deadlines, short enough for a test; the prompt's is the one a
        // person answering it would meet.
        KeychainStore::setTimeoutsForTesting(3s, 3s, 3s);
        UserDefaults::standard().setValue(SettingsKeys::keyStorageBackend, u"keychain"_s);
        ShellTest::SetUp();
    }

    ChatPane &pane() { return *view().chatPane(); }
    ProviderKeySetup &keySetup() { return *pane().keySetup(); }

    const KeyringCase *m_case = nullptr;
    FakeKeyring keyring;
};

TEST_F(KeyringSaveChild, Run)
{
    const KeyringCase &c = *m_case;
    view().show();
    QApplication::setActiveWindow(&view());
    // The key setup comes once the keyring has said it holds no key.
    ASSERT_TRUE(testsupport::waitUntil([&] { return pane().showsKeySetup(); }));

    // The GUI thread keeps turning while the keyring takes its time.
    int turns = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] { ++turns; });
    ticking.start(20);

    QTest::keyClicks(keySetup().keyField(), kKey);
    keySetup().connectButton()->click();
    EXPECT_TRUE(keySetup().isSaving());
    EXPECT_TRUE(keySetup().waitingLabel()->isVisibleTo(&keySetup()));
    EXPECT_TRUE(keySetup().waitingLabel()->text().contains(u"Secret Service keyring"_s))
        << keySetup().waitingLabel()->text().toStdString();
    EXPECT_FALSE(keySetup().connectButton()->isEnabled()) << "one save at a time";
    EXPECT_EQ(keySetup().keyField()->text(), kKey);
    ASSERT_TRUE(testsupport::waitUntil([&] { return turns >= 5 || !keySetup().isSaving(); }));
    if (c.saved) {
        EXPECT_TRUE(keySetup().isSaving()) << "the keyring answered before the prompt ended";
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return !keySetup().isSaving(); }, 60s));
    EXPECT_FALSE(keySetup().waitingLabel()->isVisibleTo(&keySetup()));

    if (c.saved) {
        EXPECT_EQ(KeychainStore::get(u"provider-anthropic"_s), kKey);
        EXPECT_FALSE(pane().showsKeySetup());
        EXPECT_EQ(state().apiKeyInput(), QString());
        EXPECT_FALSE(pane().keySavedLine()->isHidden());
        EXPECT_TRUE(pane().keySavedLine()->text().contains(u"Anthropic"_s))
            << pane().keySavedLine()->text().toStdString();
        // Typing goes on in the composer, not into a field that has gone.
        auto *composer = qobject_cast<Composer *>(pane().composer());
        ASSERT_NE(composer, nullptr);
        ASSERT_TRUE(testsupport::waitUntil([&] { return composer->field()->hasFocus(); }));
    } else {
        EXPECT_TRUE(pane().showsKeySetup());
        EXPECT_EQ(keySetup().keyField()->text(), kKey) << "a key not saved stays to try again";
        EXPECT_EQ(state().apiKeyInput(), kKey);
        EXPECT_FALSE(keySetup().failureLine()->isHidden());
        EXPECT_TRUE(keySetup().failureLine()->text().startsWith(u"The key was not saved."_s))
            << keySetup().failureLine()->text().toStdString();
        EXPECT_TRUE(keySetup().failureLine()->text().contains(QLatin1String(c.reason)))
            << keySetup().failureLine()->text().toStdString();
        EXPECT_TRUE(keySetup().connectButton()->isEnabled());
        // Not on the chat's error line, which the key setup hides.
        EXPECT_EQ(chat->live.error(), QString());
    }

    // The Providers pane, for another provider: the same wait, told in its row.
    WebToolsService webTools;
    ProviderKeysSettings providers(&chat->service, &webTools);
    KeyEntryRow *row = providers.keyRow(u"openai"_s);
    row->field()->setText(u"sk-oai-typed"_s);
    row->saveButton()->click();
    EXPECT_TRUE(row->isSaving());
    EXPECT_FALSE(row->saveButton()->isEnabled());
    EXPECT_TRUE(row->caption()->text().contains(u"Secret Service keyring"_s))
        << row->caption()->text().toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !row->isSaving(); }, 60s));
    if (c.saved) {
        EXPECT_EQ(row->caption()->text(), u"Saved."_s);
        EXPECT_EQ(row->field()->text(), QString());
        EXPECT_TRUE(chat->service.hasKey(u"openai"_s));
    } else {
        EXPECT_TRUE(row->caption()->text().startsWith(u"The key was not saved."_s))
            << row->caption()->text().toStdString();
        EXPECT_TRUE(row->caption()->text().contains(QLatin1String(c.reason)))
            << row->caption()->text().toStdString();
        EXPECT_EQ(row->field()->text(), u"sk-oai-typed"_s);
        EXPECT_FALSE(chat->service.hasKey(u"openai"_s));
    }
}

} // namespace
