// A keyring that does not answer, or is locked and asks to be unlocked, must never hold the
// window, and what it means is told: a key the keyring could not read is not "no key". Each
// case plays the Secret Service with the stand-in on a bus of its own, in a fresh copy of this
// program (the keyring library keeps its first bus), and measures the GUI thread throughout.

#include "FakeKeyring.h"
#include "ShellFixture.h"

#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "app/TavrineApp.h"
#include "core/SettingsKeys.h"
#include "core/UserDefaults.h"
#include "platform/KeychainStore.h"
#include "platform/SecureKeyStore.h"
#include "services/keys/KeyStore.h"
#include "services/web/WebToolsService.h"
#include "views/main/ChatPane.h"
#include "views/main/ProviderKeySetup.h"
#include "views/main/SendPath.h"
#include "views/settings/KeyEntryRow.h"
#include "views/settings/ProviderKeysSettings.h"
#include "views/widgets/IssueLine.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

using namespace shelltest;
using namespace std::chrono_literals;

constexpr char kModeVariable[] = "TAVRINE_TEST_KEYRING_WAIT_MODE";
// A key the stand-in holds from the start, under the tests' own service name.
const QString kStored = u"--item=org.tavrine-tests.app/provider-anthropic=sk-stored"_s;
// The GUI thread may be late on a loaded machine under sanitizers (a first paint of a pane, say),
// but a keyring call on it holds it for the keyring's whole deadline here (4 s and more), or for
// good.
constexpr qint64 kLongestGapMs = 3000;
// Making the services and the window, which read the key status.
constexpr qint64 kLongestMakingMs = 7500;

struct WaitCase {
    const char *mode;
    QStringList serviceArguments;
};

const WaitCase kCases[] = {
    {"Silent", {u"--silent"_s, kStored}},
    {"LockedThenUnlocked", {u"--locked"_s, u"--prompt=ok"_s, u"--prompt-delay=4500"_s, kStored}},
    {"LockedAndDismissed",
        {u"--locked"_s, u"--prompt=dismiss"_s, u"--prompt-delay=300"_s, kStored}},
    {"LockedPromptNeverEnds", {u"--locked"_s, u"--prompt=never"_s, kStored}},
    {"SwitchPromptDismissed",
        {u"--store=new-keyring"_s, u"--prompt=dismiss"_s, u"--prompt-delay=300"_s}},
    {"SwitchPromptNeverEnds", {u"--store=new-keyring"_s, u"--prompt=never"_s}},
    {"QuitDuringSave", {u"--store=new-keyring"_s, u"--prompt=never"_s}},
    {"TwoSavesAtOnce", {u"--store=new-keyring"_s, u"--prompt=ok"_s, u"--prompt-delay=500"_s}},
};

class KeyringWait : public ::testing::TestWithParam<WaitCase> { };

TEST_P(KeyringWait, TheWindowNeverWaitsAndTellsWhatTheKeyringDid)
{
    runChild(kModeVariable, GetParam().mode, u"KeyringWaitChild.*"_s);
}

INSTANTIATE_TEST_SUITE_P(Keyring, KeyringWait, ::testing::ValuesIn(kCases),
    [](const auto &info) { return std::string(info.param.mode); });

//! The longest time the GUI thread went without turning, from its making on.
class GuiWatch {
public:
    GuiWatch()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout,
            [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_timer.start(10);
    }
    qint64 longestGap() const { return std::max(m_longest, m_clock.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

class KeyringWaitChild : public ShellTest {
protected:
    void SetUp() override
    {
        m_mode = qgetenv(kModeVariable);
        if (m_mode.isEmpty())
            GTEST_SKIP() << "runs as a child of KeyringWait";
        const auto it = std::find_if(std::begin(kCases), std::end(kCases),
            [&](const WaitCase &c) { return m_mode == c.mode; });
        ASSERT_NE(it, std::end(kCases));
        keyring.start(tempEnv, it->serviceArguments);
        if (HasFatalFailure())
            return;
        // Short deadlines for a test: reaching the keyring, one call, a prompt.
        KeychainStore::setTimeoutsForTesting(4s, 4s, 6s);
        const bool switching = m_mode.startsWith("Switch");
        UserDefaults::standard().setValue(
            SettingsKeys::keyStorageBackend, switching ? u"encrypted"_s : u"keychain"_s);
        if (switching) {
            ASSERT_TRUE(KeyStore::setKey(u"sk-in-file"_s, KeyStore::providerKeyID(u"anthropic")));
        }
        // The chat service reads the key status as it is made: that must not wait either.
        QElapsedTimer making;
        making.start();
        ShellTest::SetUp();
        m_madeIn = making.elapsed();
        addConversation(u"Keys"_s);
        view().show();
    }

    ChatPane &pane() { return *view().chatPane(); }
    ProviderKeySetup &keySetup() { return *pane().keySetup(); }
    KeyStore::KeyRead::State anthropic() const
    {
        return chat->service.keyRead(u"anthropic"_s).state;
    }

    QByteArray m_mode;
    qint64 m_madeIn = 0;
    FakeKeyring keyring;
};

TEST_F(KeyringWaitChild, Run)
{
    using State = KeyStore::KeyRead::State;
    EXPECT_LT(m_madeIn, kLongestMakingMs) << "the services waited for the keyring";
    WebToolsService webTools;
    ProviderKeysSettings providers(&chat->service, &webTools);
    GuiWatch watch;

    if (m_mode == "Silent") {
        // Nothing is known yet; the conversation stays, and a send waits for the keyring.
        EXPECT_EQ(anthropic(), State::waiting);
        EXPECT_FALSE(pane().showsKeySetup());
        EXPECT_TRUE(providers.keyringLabel()->isVisibleTo(&providers));
        state().setInput(u"Hello"_s);
        view().sendPath()->sendMessage();
        EXPECT_TRUE(chat->live.isBusy());
        EXPECT_TRUE(chat->live.status().contains(u"Waiting for the Secret Service keyring"_s))
            << chat->live.status().toStdString();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !chat->live.isBusy(); }, 60s));
        EXPECT_FALSE(chat->live.error().contains(u"No API key configured"_s));
        EXPECT_TRUE(chat->live.error().contains(u"not answering"_s))
            << chat->live.error().toStdString();
        EXPECT_EQ(anthropic(), State::notAnswering);
        // The key screen says so, and offers to try again.
        ASSERT_TRUE(testsupport::waitUntil([&] { return pane().showsKeySetup(); }));
        EXPECT_TRUE(keySetup().keyringLine()->isVisibleTo(&keySetup()));
        EXPECT_TRUE(keySetup().keyringLine()->text().contains(u"not answering"_s));
        EXPECT_TRUE(keySetup().tryAgainButton()->isVisibleTo(&keySetup()));
        EXPECT_TRUE(providers.keyringLabel()->text().contains(u"not answering"_s));
        EXPECT_TRUE(providers.tryAgainButton()->isVisibleTo(&providers));
        // Trying again asks again: waiting, and not answering once more.
        keySetup().tryAgainButton()->click();
        EXPECT_EQ(anthropic(), State::waiting);
        EXPECT_FALSE(pane().showsKeySetup());
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return anthropic() == State::notAnswering; }, 60s));
    } else if (m_mode == "LockedThenUnlocked") {
        EXPECT_EQ(anthropic(), State::waiting);
        EXPECT_FALSE(pane().showsKeySetup());
        ASSERT_TRUE(testsupport::waitUntil([&] { return anthropic() == State::found; }, 60s));
        EXPECT_TRUE(chat->service.hasKey(u"anthropic"_s));
        EXPECT_FALSE(pane().showsKeySetup());
        EXPECT_FALSE(providers.keyringLabel()->isVisibleTo(&providers));
        EXPECT_EQ(providers.keyRow(u"anthropic"_s)->statusColor().alphaF(), 1.0);
    } else if (m_mode == "LockedAndDismissed" || m_mode == "LockedPromptNeverEnds") {
        const bool dismissed = m_mode == "LockedAndDismissed";
        const State told = dismissed ? State::locked : State::notAnswering;
        const QString sentence = dismissed ? u"is locked"_s : u"not answering"_s;
        EXPECT_FALSE(pane().showsKeySetup());
        ASSERT_TRUE(testsupport::waitUntil([&] { return anthropic() == told; }, 60s));
        EXPECT_FALSE(chat->service.hasKey(u"anthropic"_s));
        // The key screen, told why, with the field as it was (a key may be typed still).
        ASSERT_TRUE(testsupport::waitUntil([&] { return pane().showsKeySetup(); }));
        EXPECT_TRUE(keySetup().keyringLine()->text().contains(sentence))
            << keySetup().keyringLine()->text().toStdString();
        EXPECT_TRUE(keySetup().keyringLine()->text().contains(u"encrypted local file"_s));
        EXPECT_TRUE(providers.keyringLabel()->text().contains(sentence))
            << providers.keyringLabel()->text().toStdString();
    } else if (m_mode == "SwitchPromptDismissed" || m_mode == "SwitchPromptNeverEnds") {
        const bool dismissed = m_mode == "SwitchPromptDismissed";
        Q_EMIT providers.storePicker()->activated(1);
        EXPECT_TRUE(providers.isSwitching());
        EXPECT_TRUE(providers.switchingLabel()->isVisibleTo(&providers));
        EXPECT_TRUE(providers.switchingLabel()->text().contains(u"Secret Service keyring"_s));
        EXPECT_TRUE(providers.cancelSwitchButton()->isVisibleTo(&providers));
        EXPECT_FALSE(providers.storePicker()->isEnabled());
        if (!dismissed) {
            // The prompt stays open: the user gives up the switch.
            testsupport::spin(300ms);
            EXPECT_TRUE(providers.isSwitching());
            providers.cancelSwitchButton()->click();
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return !providers.isSwitching(); }, 60s));
        EXPECT_FALSE(providers.switchingLabel()->isVisibleTo(&providers));
        EXPECT_EQ(KeyStore::currentBackend(), u"encrypted"_s);
        EXPECT_EQ(providers.storePicker()->currentIndex(), 0);
        EXPECT_TRUE(providers.storePicker()->isEnabled());
        EXPECT_TRUE(providers.switchError().contains(u"encrypted key file stays in use"_s))
            << providers.switchError().toStdString();
        if (dismissed) {
            EXPECT_TRUE(providers.switchError().contains(u"prompt was cancelled"_s))
                << providers.switchError().toStdString();
        }
        EXPECT_TRUE(chat->service.hasKey(u"anthropic"_s));
        EXPECT_EQ(KeyStore::key(KeyStore::providerKeyID(u"anthropic")), u"sk-in-file"_s);
    } else if (m_mode == "TwoSavesAtOnce") {
        // The first save asks for a new keyring; the second waits its turn and does not ask.
        ASSERT_TRUE(testsupport::waitUntil([&] { return pane().showsKeySetup(); }, 60s));
        KeyEntryRow *openai = providers.keyRow(u"openai"_s);
        KeyEntryRow *mistral = providers.keyRow(u"mistral"_s);
        openai->field()->setText(u"sk-oai"_s);
        mistral->field()->setText(u"mistral-key"_s);
        openai->saveButton()->click();
        mistral->saveButton()->click();
        EXPECT_TRUE(openai->isSaving());
        EXPECT_TRUE(mistral->isSaving());
        EXPECT_EQ(KeyStore::savesWaiting(), 2);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return !openai->isSaving() && !mistral->isSaving(); }, 60s));
        EXPECT_EQ(openai->caption()->text(), u"Saved."_s)
            << openai->caption()->text().toStdString();
        EXPECT_EQ(mistral->caption()->text(), u"Saved."_s)
            << mistral->caption()->text().toStdString();
        EXPECT_TRUE(chat->service.hasKey(u"openai"_s));
        EXPECT_TRUE(chat->service.hasKey(u"mistral"_s));
        EXPECT_EQ(KeyStore::savesWaiting(), 0);
    } else if (m_mode == "QuitDuringSave") {
        // The keyring asks for a new keyring's password, and the user has not answered yet.
        TavrineApp app;
        app.mainWindow()->show();
        QCoro::Task<KeyResult> saving = app.chat()->saveAPIKeyAsync(u"sk-late"_s, u"openai"_s);
        EXPECT_EQ(KeyStore::savesWaiting(), 1);
        QStringList questions;
        QTimer answering;
        QObject::connect(&answering, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (!box || !box->isVisible() || box->objectName() != u"quitConfirmation"_s)
                    continue;
                questions << box->text();
                // The first question is turned down: the app stays, and is asked to quit again.
                const QMessageBox::ButtonRole role = questions.size() == 1
                    ? QMessageBox::RejectRole
                    : QMessageBox::DestructiveRole;
                for (QAbstractButton *button : box->buttons())
                    if (box->buttonRole(button) == role) {
                        button->click();
                        break;
                    }
                if (questions.size() == 1)
                    QTimer::singleShot(
                        300, [&] { app.mainWindow()->commands()->quit()->trigger(); });
            }
        });
        answering.start(20);
        QTimer::singleShot(0, [&] { app.mainWindow()->commands()->quit()->trigger(); });
        QTimer hang;
        hang.setSingleShot(true);
        QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        hang.start(60000);
        EXPECT_EQ(QApplication::exec(), 0);
        ASSERT_EQ(questions.size(), 2);
        EXPECT_TRUE(questions[0].contains(u"still being saved"_s)) << questions[0].toStdString();
        EXPECT_TRUE(questions[0].contains(u"will not be saved"_s)) << questions[0].toStdString();
    } else {
        ADD_FAILURE() << "no such case " << m_mode.toStdString();
    }
    EXPECT_LT(watch.longestGap(), kLongestGapMs) << "the GUI thread was held";
}

} // namespace
