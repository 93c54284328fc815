/*
 * Builds the key entry panel and runs one save at a time. Typed text goes into the view state,
 * whose change signal brings it back through followInput, which also decides whether Connect is
 * enabled. A save is a coroutine working on copies of the key and the provider, so the panel may
 * switch provider or be destroyed while the store is still answering. Its result ends either in
 * the failure line or, once the provider has a usable key, in keySaved. The keyring line is
 * separate and changes through showKeyring alone.
 */
#include "views/main/ProviderKeySetup.h"

#include "core/ColorHex.h"
#include "core/L10n.h"
#include "core/TextUtil.h"
#include "services/AIChatService.h"
#include "services/keys/KeyStore.h"
#include "views/state/ChatViewState.h"
#include "views/widgets/IssueLine.h"
#include "views/widgets/ProgressSpinner.h"
#include "views/widgets/ProviderLogo.h"
#include "views/widgets/ViewStyle.h"

#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSpinnerSize = 14;

bool parsesAsURL(const QString &text)
{
    // Having a scheme is required because a bare word such as "keys" parses as a valid relative
    // URL, yet opens nothing in a browser.
    if (text.isEmpty())
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

} // namespace

ProviderKeySetup::ProviderKeySetup(ChatViewState *state, AIChatService *chat, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_chat(chat)
{
    setObjectName(u"providerKeySetup"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    layout->addStretch();

    // The catalog must hold at least one cloud provider, since first() on an empty list is
    // undefined; the same provider is applied in full at the end of the constructor.
    m_logo = new ProviderLogo(AIProviderCatalog::cloud().first(), kLogoSize, this);
    layout->addWidget(m_logo, 0, Qt::AlignHCenter);

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::title2, QFont::Bold));
    layout->addWidget(m_title, 0, Qt::AlignHCenter);

    m_subtitle = new QLabel(this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::callout));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_subtitle, 0, Qt::AlignHCenter);

    // Straight in the panel's layout, as the failure line: its height follows its wrapped text.
    m_keyring = new IssueLine(u"lock.fill"_s, IssueLine::Tone::error, this);
    m_keyring->setObjectName(u"keyringState"_s);
    m_keyring->setFixedWidth(kFieldWidth + 120);
    m_keyring->hide();
    layout->addWidget(m_keyring, 0, Qt::AlignHCenter);
    m_tryAgain = new QPushButton(L10n::localized(u"Try Again"_s), this);
    m_tryAgain->setObjectName(u"keyringTryAgain"_s);
    m_tryAgain->hide();
    layout->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    // The click asks the chat service to read the key status again and changes nothing here: the
    // line and this button stay until showKeyring is called with another answer.
    connect(m_tryAgain, &QPushButton::clicked, this, [this] {
        if (m_chat)
            m_chat->refreshKeyStatus();
    });

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    m_field = new QLineEdit(this);
    m_field->setObjectName(u"apiKeyField"_s);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setFixedWidth(kFieldWidth);
    m_field->setClearButtonEnabled(false);
    row->addWidget(m_field);
    m_connect = new QPushButton(this);
    m_connect->setObjectName(u"connectButton"_s);
    row->addWidget(m_connect);
    row->addStretch();
    layout->addLayout(row);

    m_link = new QLabel(this);
    m_link->setTextFormat(Qt::RichText);
    m_link->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With this off, a click emits linkActivated instead of opening the href, which is just the
    // word "console". The handler reads the address from m_provider at that moment, so a change of
    // provider needs no new connection.
    m_link->setOpenExternalLinks(false);
    connect(m_link, &QLabel::linkActivated, this,
        [this] { QDesktopServices::openUrl(QUrl(m_provider.keyConsoleURL, QUrl::StrictMode)); });
    layout->addWidget(m_link, 0, Qt::AlignHCenter);

    m_waiting = new QWidget(this);
    auto *waiting = new QHBoxLayout(m_waiting);
    waiting->setContentsMargins(0, 0, 0, 0);
    waiting->setSpacing(8);
    waiting->addStretch();
    waiting->addWidget(new ProgressSpinner(kSpinnerSize, m_waiting));
    m_waitingText = new QLabel(m_waiting);
    m_waitingText->setObjectName(u"keySaveWaiting"_s);
    m_waitingText->setTextFormat(Qt::PlainText);
    m_waitingText->setWordWrap(true);
    m_waitingText->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    waiting->addWidget(m_waitingText);
    waiting->addStretch();
    m_waiting->setFixedWidth(kFieldWidth + 120);
    m_waiting->hide();
    layout->addWidget(m_waiting, 0, Qt::AlignHCenter);

    m_failure = new IssueLine(u"exclamationmark.triangle.fill"_s, IssueLine::Tone::error, this);
    m_failure->setObjectName(u"keySaveFailure"_s);
    m_failure->setFixedWidth(kFieldWidth + 120);
    m_failure->hide();
    layout->addWidget(m_failure, 0, Qt::AlignHCenter);
    layout->addStretch();

    // The field lives in the window's view state: it keeps its text across providers until a
    // save empties it.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited fires for the user's own edits and not for setText, so text written by
        // followInput neither hides the failure nor goes back to the state.
        m_failure->hide();
        if (m_state)
            m_state->setApiKeyInput(text);
    });
    connect(m_field, &QLineEdit::returnPressed, this, &ProviderKeySetup::saveKey);
    connect(m_connect, &QPushButton::clicked, this, &ProviderKeySetup::saveKey);
    connect(state, &ChatViewState::apiKeyInputChanged, this, &ProviderKeySetup::followInput);
    followInput();
    setProvider(AIProviderCatalog::cloud().first());
}

void ProviderKeySetup::setProvider(const AIProviderSpec &provider)
{
    m_provider = provider;
    m_logo->setProvider(provider);
    const QColor brand = colorFromHex(provider.brandHex);
    // A new effect is made for each provider because it carries the brand colour;
    // setGraphicsEffect gives it to the logo and deletes the one installed before.
    auto *shadow = new QGraphicsDropShadowEffect(m_logo);
    shadow->setColor(ViewStyle::faded(brand, 0.4));
    shadow->setBlurRadius(18 * 2);
    shadow->setOffset(0, 6);
    m_logo->setGraphicsEffect(shadow);

    m_title->setText(L10n::localized(u"Connect %1"_s).arg(provider.name));
    m_subtitle->setText(
        L10n::localized(u"Enter your %1 API key to chat with its models."_s).arg(provider.name));
    ViewStyle::setColor(m_subtitle, ViewStyle::secondary);
    m_field->setPlaceholderText(
        provider.keyPrefixHint.isEmpty() ? L10n::localized(u"API key"_s) : provider.keyPrefixHint);
    m_connect->setText(L10n::localized(u"Connect"_s));
    ViewStyle::makeProminent(m_connect, brand);
    const bool hasLink = parsesAsURL(provider.keyConsoleURL);
    m_link->setVisible(hasLink);
    m_link->setText(hasLink ? u"<a href=\"console\">%1</a>"_s.arg(
                        L10n::localized(u"Get a key \u2192"_s).toHtmlEscaped())
                            : QString());
}

void ProviderKeySetup::followInput()
{
    // Without a view state the field is emptied and Connect is disabled.
    const QString text = m_state ? m_state->apiKeyInput() : QString();
    // Writing the same text again would move the cursor to the end, which would disturb typing in
    // the middle of a key, as each edit comes back here through the state's signal.
    if (m_field->text() != text)
        m_field->setText(text);
    // A field holding nothing but spaces or tabs counts as empty here, though the text itself is
    // saved untrimmed.
    m_connect->setEnabled(!m_saving && !TextUtil::trimSpacesAndTabs(text).isEmpty());
}

void ProviderKeySetup::saveKey()
{
    // Return in the field arrives here even while Connect is disabled, so m_saving has to be
    // tested here as well to keep a second save from starting.
    if (!m_state || !m_chat || m_saving)
        return;
    save(m_state->apiKeyInput(), m_provider);
}

// Both arguments are taken by value: the coroutine outlives the call in saveKey, and m_provider
// may be replaced before the store answers.
QCoro::Task<> ProviderKeySetup::save(QString typed, AIProviderSpec provider)
{
    // The panel can be deleted during the wait, so no member may be touched after co_await until
    // this pointer has been tested.
    QPointer<ProviderKeySetup> self(this);
    showSaving(true);
    QCoro::Task<KeyResult> saving = m_chat->saveAPIKeyAsync(typed, provider.id);
    const KeyResult result = co_await saving;
    if (!self)
        co_return;
    // Has to come before the failure is shown, because showSaving hides the failure line in both
    // directions.
    showSaving(false);
    // Asked again after the wait, and for the provider the save began with, as the panel may show
    // another one by now. A chat service that is gone counts as no usable key.
    const bool usable = m_chat && m_chat->hasKey(provider.id);
    // An error alone is not a failure: when the store reports one but hasKey is true, the code
    // goes on, empties the field and passes the problem along with keySaved. The failure line is
    // for an error with no usable key.
    if (!result && !usable) {
        // The key stays where it was typed, to try again once the keyring is sorted out.
        m_failure->setText(L10n::localized(u"The key was not saved. %1"_s).arg(result.error->text));
        m_failure->show();
        co_return;
    }
    // Text that was changed in the view state during the wait differs from what was submitted and
    // is left alone.
    if (m_state && m_state->apiKeyInput() == typed)
        m_state->setApiKeyInput(QString());
    // A key the store kept in memory only is usable: the conversation takes this panel's place
    // at once, so the problem is told there.
    if (usable)
        Q_EMIT keySaved(provider,
            result ? QString()
                   : L10n::localized(u"The key works for now but was not saved. %1"_s)
                         .arg(result.error->text));
}

void ProviderKeySetup::showKeyring(const KeyStore::KeyRead &read)
{
    // The other states hide both the line and the button; the old sentence stays in the hidden
    // line and is replaced the next time one is shown.
    const bool told = read.state == KeyStore::KeyRead::State::locked
        || read.state == KeyStore::KeyRead::State::notAnswering;
    if (told)
        m_keyring->setText(L10n::localized(KeyStore::unknownSentence(read)));
    m_keyring->setVisible(told);
    m_tryAgain->setVisible(told);
}

void ProviderKeySetup::showSaving(bool saving)
{
    // Set before followInput runs below, which reads it to disable Connect during the save and to
    // enable it again afterwards.
    m_saving = saving;
    m_failure->hide();
    m_field->setReadOnly(saving);
    m_waitingText->setText(L10n::localized(KeyStore::savingSentence()));
    m_waiting->setVisible(saving);
    followInput();
}
