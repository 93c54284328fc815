/*
 * Lets the user choose where API keys are kept and enter a key for each provider that needs one.
 * Picking a store starts a coroutine that moves the keys; while it waits, the store list is
 * disabled and a line with a cancel button is shown, and afterwards the pane reads the setting and
 * the key states again. Changes reported by the key store or the chat service update the keyring
 * line and the key rows, so the widgets follow the stored state and not the user's last click.
 */
#include "views/settings/ProviderKeysSettings.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "models/AIProviderCatalog.h"
#include "platform/KeychainStore.h"
#include "services/AIChatService.h"
#include "services/keys/KeyStore.h"
#include "services/web/WebToolsService.h"
#include "views/settings/KeyEntryRow.h"
#include "views/settings/SettingsBinding.h"
#include "views/widgets/ProviderLogo.h"
#include "views/widgets/ViewStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
constexpr int kLogoSize = 24;
constexpr int kNameWidth = 120;

const QString kFileCaption
    = u"Keys are AES-GCM-encrypted with a key derived via SHA-256 from this computer's "
      "machine ID + a local random salt. Unreadable on any other machine."_s;

QString keyringCaption()
{
    // The translation is looked up with %1 still in it, and the service name is put in afterwards,
    // so one translated sentence fits any name.
    return L10n::localized(u"Keys are stored in the Secret Service keyring (service %1)."_s)
        .arg(KeychainStore::serviceName());
}

// The position in this list is also the index in the combo box: `showStore` turns a stored value
// into an index and a pick turns the index back into a value. Items must therefore be added in
// this order, with none left out.
const QList<SettingsBinding::Choice> kStores = {
    {u"Encrypted local file (AES-GCM \u00B7 SHA-256)"_s,
        QString::fromUtf16(KeyStore::encryptedBackend)},
    {u"Secret Service keyring"_s, QString::fromUtf16(KeyStore::keychainBackend)},
};

//! A line of text beside a button, for what a key store is doing or why it cannot.
QWidget *lineWithButton(const QString &textName, const QString &buttonText,
    const QString &buttonName, QLabel **text, QPushButton **button)
{
    // The row owns both the label and the button; the out pointers let the pane change them later
    // and stay valid as long as the row does.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    *text = new QLabel(row);
    (*text)->setObjectName(textName);
    (*text)->setTextFormat(Qt::PlainText);
    (*text)->setWordWrap(true);
    layout->addWidget(*text, 1);
    *button = new QPushButton(buttonText, row);
    (*button)->setObjectName(buttonName);
    layout->addWidget(*button);
    return row;
}

} // namespace

ProviderKeysSettings::ProviderKeysSettings(
    AIChatService *chat, WebToolsService *webTools, QWidget *parent)
    : SettingsForm(parent)
    , m_chat(chat)
    , m_webTools(webTools)
{
    setObjectName(u"providerKeysSettings"_s);
    addStoreSection();
    addKeysSection();
    if (chat)
        connect(
            chat, &AIChatService::keyConfiguredChanged, this, &ProviderKeysSettings::showStatus);
    connect(
        KeyStore::events(), &KeyStore::Events::changed, this, &ProviderKeysSettings::showKeyring);
    // Comes last because it walks the rows that `addKeysSection` has made.
    showStatus();
}

void ProviderKeysSettings::addStoreSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Key Storage"_s));
    m_store = new QComboBox;
    m_store->setObjectName(u"keyStorageBackend"_s);
    SettingsBinding::guardWheel(m_store);
    for (const SettingsBinding::Choice &store : kStores)
        m_store->addItem(L10n::localized(store.label));
    // A pick runs the switch, which stores the choice only when every key has moved.
    SettingsBinding::follow(m_store, SettingsKeys::keyStorageBackend, [this] { showStore(); });
    // `activated` is sent for a user's pick and not for `setCurrentIndex`, so showing the stored
    // choice never starts a switch.
    connect(m_store, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < kStores.size()) {
            QCoro::Task<bool> switching = switchStore(kStores[index].value.toString());
            Q_UNUSED(switching); // runs on by itself; the pane shows it
        }
    });
    section->addRow(L10n::localized(u"Store API keys in"_s), m_store);

    QLabel *caption = section->addCaption({});
    caption->setObjectName(u"keyStorageCaption"_s);
    SettingsBinding::follow(caption, SettingsKeys::keyStorageBackend, [caption] {
        caption->setText(KeyStore::selectsKeychain(KeyStore::currentBackend())
                ? keyringCaption()
                : L10n::localized(kFileCaption));
    });
    // The row, not its content, is hidden: its separator goes with it.
    m_switchingRow = section->addRow(lineWithButton(u"keyStorageSwitching"_s,
        L10n::localized(u"Cancel"_s), u"keyStorageCancel"_s, &m_switchingText, &m_cancelSwitch));
    ViewStyle::setColor(m_switchingText, ViewStyle::secondary);
    connect(m_cancelSwitch, &QPushButton::clicked, this, &ProviderKeysSettings::cancelSwitch);
    m_switchingRow->hide();

    m_switchError = section->addCaption({});
    m_switchError->setObjectName(u"keyStorageError"_s);
    ViewStyle::setColor(m_switchError, ViewStyle::red);
    m_switchError->hide();

    m_keyringRow = section->addRow(lineWithButton(u"keyringState"_s,
        L10n::localized(u"Try Again"_s), u"keyringTryAgain"_s, &m_keyringText, &m_tryAgain));
    // Both services are asked to read again, as each keeps its own key status. The line itself
    // changes through `showKeyring` when the key store reports a change.
    connect(m_tryAgain, &QPushButton::clicked, this, [this] {
        if (m_chat)
            m_chat->refreshKeyStatus();
        if (m_webTools)
            m_webTools->refreshKeyStatus();
    });
    m_keyringRow->hide();
    // Needs the text, the button and the row made just above, and sets their first state.
    showKeyring();
}

// Looks for the first key whose state in the keyring is not known and describes that one. With the
// file store selected no key is looked at, `unknown` keeps its default state, which has to count
// as known, and the line stays hidden.
void ProviderKeysSettings::showKeyring()
{
    // One line for the pane: every key of the keyring is read together.
    KeyStore::KeyRead unknown;
    for (const QString &id : KeyStore::allKeyIDs(AIProviderCatalog::allProviders())) {
        if (KeyStore::selectsKeychain(KeyStore::currentBackend())) {
            const KeyStore::KeyRead read = KeyStore::known(id);
            if (read.unknown()) {
                unknown = read;
                break;
            }
        }
    }
    if (!unknown.unknown()) {
        m_keyringRow->hide();
        return;
    }
    // Waiting is a passing state, so it shows in grey without a button; any other unknown state
    // shows in red and offers another try.
    const bool waiting = unknown.state == KeyStore::KeyRead::State::waiting;
    m_keyringText->setText(L10n::localized(KeyStore::unknownSentence(unknown)));
    ViewStyle::setColor(m_keyringText, waiting ? ViewStyle::secondary : ViewStyle::red);
    m_tryAgain->setVisible(!waiting);
    m_keyringRow->show();
}

void ProviderKeysSettings::addKeysSection()
{
    SettingsSection *section = addSection(L10n::localized(u"AI Provider API Keys"_s));
    for (const AIProviderSpec &provider : AIProviderCatalog::allProviders()) {
        if (!provider.requiresKey)
            continue;
        // Copied so that the callbacks below own their id after the loop has moved on.
        const QString id = provider.id;
        auto *leading = new QWidget;
        auto *layout = new QHBoxLayout(leading);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ProviderLogo(provider, kLogoSize, leading));
        auto *name = new QLabel(provider.name, leading);
        name->setTextFormat(Qt::PlainText);
        name->setFixedWidth(kNameWidth);
        layout->addWidget(name);
        // The row gets its behaviour from two callbacks: one starts saving what was typed, the
        // other tells whether a key is set. Both test `m_chat` when they run, not when the row is
        // built.
        auto *row = new KeyEntryRow(leading,
            provider.keyPrefixHint.isEmpty() ? L10n::localized(u"API key"_s)
                                             : provider.keyPrefixHint,
            {[this, id](const QString &typed) {
                 return m_chat ? m_chat->saveAPIKeyAsync(typed, id)
                               : KeyEntryRow::answered(KeyResult::success());
             },
                [this, id] { return m_chat && m_chat->hasKey(id); }});
        row->setObjectName(u"providerKeyRow_"_s + id);
        row->field()->setAccessibleName(provider.name + u" API key"_s);
        m_rows.insert(id, row);
        section->addRow(row);
    }
}

// Selects the entry for the stored setting, or for its fallback when nothing is stored. A value
// that matches no entry leaves the index at -1, and the box shows no choice.
void ProviderKeysSettings::showStore()
{
    const QJsonValue stored = UserDefaults::standard().value(SettingsKeys::keyStorageBackend.name);
    const QJsonValue shown
        = stored.isUndefined() ? SettingsKeys::keyStorageBackend.fallback : stored;
    int index = -1;
    for (int i = 0; i < kStores.size(); ++i)
        if (kStores[i].value == shown)
            index = i;
    // Keeps the box from announcing this change, since it mirrors the setting and is not a new
    // pick.
    const QSignalBlocker blocker(m_store);
    m_store->setCurrentIndex(index);
}

void ProviderKeysSettings::showStatus()
{
    for (KeyEntryRow *row : std::as_const(m_rows))
        row->showStatus();
}

// Moves the keys to `backend` and returns whether that worked. The name is taken by value because
// the coroutine outlives the caller's temporary string; a reference would dangle after the first
// wait.
QCoro::Task<bool> ProviderKeysSettings::switchStore(QString backend)
{
    // The pane can be destroyed while the move is awaited, so this pointer is tested before any
    // member is touched again.
    QPointer<ProviderKeysSettings> self(this);
    // One switch at a time: a set token means a move is under way, and a second call returns false
    // without disturbing it.
    if (m_switching)
        co_return false;
    const CancelToken cancel;
    // Stored so that `cancelSwitch` can reach the move that is given the same token below.
    m_switching = cancel;
    m_switchError->hide();
    m_switchingText->setText(L10n::localized(KeyStore::movingSentence(backend)));
    m_switchingRow->show();
    m_store->setEnabled(false);
    QCoro::Task<Result<QString>> moving = KeyStore::migrateAsync(
        backend, KeyStore::allKeyIDs(AIProviderCatalog::allProviders()), cancel);
    const Result<QString> moved = co_await moving;
    // With the pane gone, the result is still returned but nothing is shown.
    if (!self)
        co_return moved.ok();
    // Clearing the token allows the next switch, and a late cancel then finds nothing to stop.
    m_switching.reset();
    m_switchingRow->hide();
    m_store->setEnabled(true);
    // A failed switch leaves the setting as it was: show the store really in use. A switch
    // that left copies behind says so too.
    showStore();
    // A successful move can carry a message too, so the line depends on the text and not on the
    // outcome: success with an empty text hides it.
    const QString told = moved.ok() ? moved.value() : moved.error->text;
    m_switchError->setText(told);
    m_switchError->setVisible(!told.isEmpty());
    // The services look up their key status again, since the keys may now come from another store.
    if (m_chat)
        m_chat->refreshKeyStatus();
    if (m_webTools)
        m_webTools->refreshKeyStatus();
    showStatus();
    showKeyring();
    co_return moved.ok();
}

// Merely asks the move to stop. The line and the store list are restored by `switchStore` once the
// move has returned.
void ProviderKeysSettings::cancelSwitch()
{
    if (m_switching)
        m_switching->cancel();
}

// `isHidden` tells whether the line itself was hidden, so the message can be read even while the
// pane is not on screen; `isVisible` would be false then.
QString ProviderKeysSettings::switchError() const
{
    return m_switchError->isHidden() ? QString() : m_switchError->text();
}
