/*
 * Builds the Images pane: an engine picker and one options section for each family of engines, all
 * made at once and then shown or hidden by a callback that follows the stored engine name. The two
 * API keys take another path: each key row saves through a coroutine on the key store and asks the
 * store whether a key is known. Their status is refreshed when the storage backend changes, when
 * the key store reports a change and each time the pane is shown.
 */
#include "views/settings/ImageGenSettings.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "services/keys/KeyStore.h"
#include "views/settings/KeyEntryRow.h"
#include "views/settings/SettingsBinding.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace {
constexpr int kKeyLabelWidth = 130;

// The parameters are taken by value because the coroutine may be suspended while saving:
// references to the caller's strings could dangle by then. Both are moved from in the first line
// and must not be used after it. Only the result of the save is passed on.
QCoro::Task<KeyResult> storeKey(QString typed, QString id)
{
    QCoro::Task<KeyStore::Saved> saving = KeyStore::setKeyAsync(std::move(typed), std::move(id));
    const KeyStore::Saved saved = co_await saving;
    co_return saved.result;
}

QString engine()
{
    return UserDefaults::standard().stringValue(SettingsKeys::imageGenProvider);
}

// Each choice pairs the text shown with the value stored. The box has no parent here; the section
// it is added to takes it over.
QComboBox *picker(
    const QString &name, const SettingKey &key, const QList<SettingsBinding::Choice> &choices)
{
    auto *box = new QComboBox;
    box->setObjectName(name);
    SettingsBinding::choice(box, key, choices);
    return box;
}
} // namespace

ImageGenSettings::ImageGenSettings(QWidget *parent)
    : SettingsForm(parent)
{
    setObjectName(u"imageGenSettings"_s);

    SettingsSection *general = addSection(L10n::localized(u"Image Generation"_s));
    general->addCaption(
        L10n::localized(u"Type a prompt in the composer, then press the \U0001F5BC\uFE0F button. "
                        u"The image appears in the conversation."_s));
    // The second strings are the stored engine names that the visibility callback below compares
    // with; rename one and its options would no longer show.
    general->addRow(L10n::localized(u"Engine"_s),
        picker(u"imageGenProvider"_s, SettingsKeys::imageGenProvider,
            {{u"DALL\u00B7E 3 (OpenAI)"_s, u"dall-e-3"_s},
                {u"DALL\u00B7E 2 (OpenAI)"_s, u"dall-e-2"_s},
                {u"FLUX (Black Forest Labs)"_s, u"flux"_s},
                {u"Stable Image (Stability AI)"_s, u"stability"_s}}));

    SettingsSection *dalle = addSection(L10n::localized(u"DALL\u00B7E Options"_s));
    dalle->setObjectName(u"dalleOptions"_s);
    // DALL·E 3 and 2 offer different sizes: one picker each, the engine's shown.
    QWidget *wideSizes = dalle->addRow(L10n::localized(u"Size"_s),
        picker(u"imageGenSizeDalle3"_s, SettingsKeys::imageGenSize,
            {{u"1024\u00D71024"_s, u"1024x1024"_s},
                {L10n::localized(u"1792\u00D71024 (wide)"_s), u"1792x1024"_s},
                {L10n::localized(u"1024\u00D71792 (tall)"_s), u"1024x1792"_s}}));
    // Both size pickers write the same setting, so there is one stored size, not one for each
    // engine; 1024x1024 is the only value in both lists.
    QWidget *squareSizes = dalle->addRow(L10n::localized(u"Size"_s),
        picker(u"imageGenSizeDalle2"_s, SettingsKeys::imageGenSize,
            {{u"1024\u00D71024"_s, u"1024x1024"_s}, {u"512\u00D7512"_s, u"512x512"_s},
                {u"256\u00D7256"_s, u"256x256"_s}}));
    QWidget *quality = dalle->addRow(L10n::localized(u"Quality"_s),
        picker(u"imageGenQuality"_s, SettingsKeys::imageGenQuality,
            {{u"Standard"_s, u"standard"_s}, {u"HD"_s, u"hd"_s}}));
    dalle->addCaption(L10n::localized(u"Uses your OpenAI API key (Providers tab)."_s));

    SettingsSection *flux = addSection(L10n::localized(u"FLUX Options"_s));
    flux->setObjectName(u"fluxOptions"_s);
    flux->addRow(L10n::localized(u"Model"_s),
        picker(u"fluxModel"_s, SettingsKeys::fluxModel,
            {{L10n::localized(u"FLUX.2 [pro] \u2014 recommended"_s), u"flux-2-pro"_s},
                {L10n::localized(u"FLUX.2 [max] \u2014 flagship"_s), u"flux-2-max"_s},
                {u"FLUX.2 [flex]"_s, u"flux-2-flex"_s},
                {L10n::localized(u"FLUX.2 [klein] 9B \u2014 fastest"_s), u"flux-2-klein-9b"_s},
                {u"FLUX 1.1 [pro]"_s, u"flux-pro-1.1"_s},
                {u"FLUX 1.1 [pro] ultra"_s, u"flux-pro-1.1-ultra"_s}}));
    m_fluxKey = keyRow(L10n::localized(u"BFL API key"_s), u"bfl_\u2026"_s,
        QString::fromUtf16(KeyStore::imageGenBflKeyID));
    flux->addRow(m_fluxKey);

    SettingsSection *stability = addSection(L10n::localized(u"Stability Options"_s));
    stability->setObjectName(u"stabilityOptions"_s);
    stability->addRow(L10n::localized(u"Endpoint"_s),
        picker(u"stabilityEndpoint"_s, SettingsKeys::stabilityEndpoint,
            {{L10n::localized(u"Core (3 credits)"_s), u"core"_s},
                {L10n::localized(u"Ultra (8 credits)"_s), u"ultra"_s},
                {L10n::localized(u"SD 3.5 (model below)"_s), u"sd3"_s}}));
    QWidget *sdModel = stability->addRow(L10n::localized(u"SD3.5 model"_s),
        picker(u"stabilityModel"_s, SettingsKeys::stabilityModel,
            {{u"SD3.5 Large"_s, u"sd3.5-large"_s}, {u"SD3.5 Large Turbo"_s, u"sd3.5-large-turbo"_s},
                {u"SD3.5 Medium"_s, u"sd3.5-medium"_s}, {u"SD3.5 Flash"_s, u"sd3.5-flash"_s}}));
    m_stabilityKey = keyRow(L10n::localized(u"Stability API key"_s), u"sk-\u2026"_s,
        QString::fromUtf16(KeyStore::imageGenStabilityKeyID));
    stability->addRow(m_stabilityKey);

    // With "dall-e-2" stored, the DALL·E section shows the square sizes and hides the wide ones
    // and the quality row. With "flux" the square row is marked visible too, but its section is
    // hidden and so it stays out of sight. A name matching nothing hides all three option
    // sections.
    SettingsBinding::follow(this, SettingsKeys::imageGenProvider, [=] {
        const QString chosen = engine();
        dalle->setVisible(chosen.startsWith(u"dall-e"_s));
        wideSizes->setVisible(chosen == u"dall-e-3"_s);
        squareSizes->setVisible(chosen != u"dall-e-3"_s);
        quality->setVisible(chosen == u"dall-e-3"_s);
        flux->setVisible(chosen == u"flux"_s);
        stability->setVisible(chosen == u"stability"_s);
    });
    // Follows the endpoint alone, whatever the engine: the row sits inside the Stability section
    // and disappears with it.
    SettingsBinding::follow(sdModel, SettingsKeys::stabilityEndpoint, [sdModel] {
        sdModel->setVisible(
            UserDefaults::standard().stringValue(SettingsKeys::stabilityEndpoint) == u"sd3"_s);
    });
    // The key store in use is read at every access.
    SettingsBinding::follow(this, SettingsKeys::keyStorageBackend, [this] { showKeyStatus(); });
    // The keyring's answers come later.
    connect(KeyStore::events(), &KeyStore::Events::changed, this, &ImageGenSettings::showKeyStatus);
}

KeyEntryRow *ImageGenSettings::keyRow(
    const QString &label, const QString &placeholder, const QString &id)
{
    auto *name = new QLabel(label);
    name->setTextFormat(Qt::PlainText);
    name->setFixedWidth(kKeyLabelWidth);
    // The lambdas copy the id because the row keeps them after this call returns. The second
    // answers from what the store already knows, so a key that the keyring delivers later needs
    // the refresh wired in the constructor.
    auto *row = new KeyEntryRow(name, placeholder,
        {[id](const QString &typed) { return storeKey(typed, id); },
            [id] { return KeyStore::known(id).key.has_value(); }});
    row->setObjectName(u"keyRow_"_s + id);
    row->setRemovable(false);
    row->field()->setAccessibleName(label);
    return row;
}

void ImageGenSettings::showKeyStatus()
{
    if (m_fluxKey)
        m_fluxKey->showStatus();
    if (m_stabilityKey)
        m_stabilityKey->showStatus();
}

void ImageGenSettings::showEvent(QShowEvent *event)
{
    SettingsForm::showEvent(event);
    // A switch of store in the Providers pane moves these keys too.
    showKeyStatus();
}
