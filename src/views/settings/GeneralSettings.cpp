/*
 * Builds the General pane section by section; most controls are bound straight to a settings key,
 * which leaves two things for the code here to handle. The usage totals are summed from the
 * conversation store: its signals mark them stale, and they are summed again on a short timer
 * while the pane is visible, or else when it is next shown. Restore Defaults goes from the button
 * through one confirmation box to a static function that removes keys by prefix. Without a store
 * the totals read zero.
 */
#include "views/settings/GeneralSettings.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "models/ChatModels.h"
#include "services/store/ConversationStore.h"
#include "views/settings/SettingsBinding.h"
#include "views/widgets/ViewStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
// Both heights are those of the whole rounded panel: less 6 pixels of padding above and below, the
// editor gets 58 to 98.
constexpr int kPromptMinHeight = 70;
constexpr int kPromptMaxHeight = 110;
constexpr int kPromptPadding = 6;
} // namespace

// The order of the calls is the order of the sections on screen. The store is connected after the
// total labels exist; nothing is summed here, since the totals start out stale and the first show
// fills them.
GeneralSettings::GeneralSettings(ConversationStore *store, QWidget *parent)
    : SettingsForm(parent)
    , m_store(store)
{
    setObjectName(u"generalSettings"_s);
    addSystemPromptSection();
    addBehaviorSection();
    addUsageSection();
    addAboutSection();
    addRestoreSection();
    if (store) {
        connect(store, &ConversationStore::conversationsChanged, this,
            &GeneralSettings::usageMayHaveChanged);
        connect(store, &ConversationStore::conversationChanged, this,
            &GeneralSettings::usageMayHaveChanged);
    }
}

void GeneralSettings::addSystemPromptSection()
{
    SettingsSection *section = addSection(L10n::localized(u"System Prompt"_s));
    auto *panel = new RoundedPanel(
        [](const QPalette &palette) {
            return ViewStyle::faded(ViewStyle::quaternary(palette), 0.4);
        },
        8);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(kPromptPadding, kPromptPadding, kPromptPadding, kPromptPadding);
    m_prompt = new QPlainTextEdit(panel);
    m_prompt->setObjectName(u"systemPrompt"_s);
    m_prompt->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::callout));
    m_prompt->setFrameShape(QFrame::NoFrame);
    // The viewport and the style sheet both leave the background unpainted so that the panel's
    // rounded fill shows through.
    m_prompt->viewport()->setAutoFillBackground(false);
    ViewStyle::setStyleSheet(m_prompt, u"QPlainTextEdit { background: transparent; }"_s);
    // Tab moves on to the next control instead of typing a tab, so the keyboard can leave the
    // editor.
    m_prompt->setTabChangesFocus(true);
    panelLayout->addWidget(m_prompt);
    panel->setMinimumHeight(kPromptMinHeight);
    panel->setMaximumHeight(kPromptMaxHeight);
    SettingsBinding::text(m_prompt, SettingsKeys::aiChatSystemPrompt);

    auto *footer = new QWidget;
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(
        new SecondaryLabel(L10n::localized(u"Applied to every conversation, all providers."_s),
            ViewStyle::TextStyle::caption));
    row->addStretch(1);
    auto *reset = new QPushButton(L10n::localized(u"Reset"_s));
    reset->setObjectName(u"resetSystemPrompt"_s);
    reset->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    row->addWidget(reset);
    SettingsBinding::follow(reset, SettingsKeys::aiChatSystemPrompt, [reset] {
        reset->setEnabled(
            !UserDefaults::standard().stringValue(SettingsKeys::aiChatSystemPrompt).isEmpty());
    });
    connect(reset, &QPushButton::clicked, this,
        [] { UserDefaults::standard().setValue(SettingsKeys::aiChatSystemPrompt, u""_s); });

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(panel);
    column->addWidget(footer);
    section->addRow(content);
}

void GeneralSettings::addBehaviorSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Behavior"_s));

    SettingsRows::toggle(
        section, L10n::localized(u"Auto-generate chat titles"_s), SettingsKeys::autoGenerateTitle);

    // The choices are taken from the enum, so a new ContextMode appears without a change here; its
    // raw value is what gets stored.
    QList<SettingsBinding::Choice> modes;
    for (ContextMode m : allCases<ContextMode>())
        modes.append({displayName(m), rawValue(m)});
    SettingsRows::choice(
        section, L10n::localized(u"Context sent to the model"_s), SettingsKeys::contextMode, modes);

    // The returned stepper's parent is the whole row; hiding that takes the text away together
    // with the control. Counts run from 2 to 50 by twos.
    QWidget *keptRow = SettingsRows::stepper(
        section, L10n::localized(u"Messages kept: %1"_s), SettingsKeys::contextLastN, 2, 50, 2)
                           ->parentWidget();
    // Only a stored "lastN" exactly shows the count.
    SettingsBinding::follow(keptRow, SettingsKeys::contextMode, [keptRow] {
        keptRow->setVisible(UserDefaults::standard().value(SettingsKeys::contextMode.name)
            == QJsonValue(u"lastN"_s));
    });

    auto *slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(u"requestTimeout"_s);
    SettingsBinding::slider(slider, SettingsKeys::requestTimeout, 30, 900, 30);
    section->addRow(labelledSlider(L10n::localized(u"Request timeout"_s), u"requestTimeoutValue"_s,
        SettingsKeys::requestTimeout, u" s"_s, slider));

    // The title and both language names are not translated, so the picker can be found whichever
    // language is in use.
    SettingsRows::choice(section, u"Language / Langue"_s, SettingsKeys::appLanguage,
        {{L10n::localized(u"System"_s), u"system"_s}, {u"English"_s, u"en"_s},
            {u"Fran\u00E7ais"_s, u"fr"_s}});
    section->addCaption(
        L10n::localized(u"Language changes fully apply after relaunching the app."_s));
}

void GeneralSettings::addUsageSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Usage"_s));
    m_cost = section->addValueRow(L10n::localized(u"Total cost (all conversations)"_s), {});
    m_cost->setObjectName(u"totalCost"_s);
    m_tokens = section->addValueRow(L10n::localized(u"Total tokens"_s), {});
    m_tokens->setObjectName(u"totalTokens"_s);
}

void GeneralSettings::addAboutSection()
{
    SettingsSection *section = addSection(L10n::localized(u"About"_s));
    section->addValueRow(u"Tavrine"_s, versionText())->setObjectName(u"version"_s);
    section->addValueRow(
        L10n::localized(u"Rights"_s), L10n::localized(u"\u00A9 2026 The Tavrine developers"_s));
    section->addCaption(
        L10n::localized(u"All rights reserved. Tavrine: every model, one desktop chat."_s));
}

void GeneralSettings::addRestoreSection()
{
    SettingsSection *section = addSection();
    m_restore = new QPushButton(L10n::localized(u"Restore Default Configurations\u2026"_s));
    m_restore->setObjectName(u"restoreDefaults"_s);
    ViewStyle::setColor(m_restore, ViewStyle::red, {QPalette::ButtonText});
    connect(m_restore, &QPushButton::clicked, this, &GeneralSettings::askToRestore);
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_restore);
    layout->addStretch(1);
    section->addRow(row);
}

// Opens the confirmation without blocking: open() returns at once and the answer arrives through
// buttonClicked. The box deletes itself on close, which clears the guarded pointer; until then
// further clicks on the button do nothing.
void GeneralSettings::askToRestore()
{
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(this);
    box->setObjectName(u"restoreDefaultsConfirmation"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(L10n::localized(u"Restore Defaults"_s));
    box->setText(L10n::localized(
        u"Reset all settings to defaults? API keys, conversations, prompts and occupations are kept."_s));
    QPushButton *restore
        = box->addButton(L10n::localized(u"Restore Defaults"_s), QMessageBox::DestructiveRole);
    restore->setObjectName(u"confirmRestore"_s);
    QPushButton *cancel = box->addButton(L10n::localized(u"Cancel"_s), QMessageBox::RejectRole);
    cancel->setObjectName(u"cancelRestore"_s);
    // Enter and Escape both land on Cancel, so a reset takes a deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [restore](QAbstractButton *clicked) {
        if (clicked == restore)
            restoreDefaults();
    });
    m_confirmation = box;
    box->open();
}

// A setting whose name begins with none of these survives a restore, so a new family of settings
// needs its prefix here. Short prefixes reach far: "app" would also match a key named
// "appearance".
QStringList GeneralSettings::restoredPrefixes()
{
    return {u"ai"_s, u"webTool"_s, u"theme"_s, u"message"_s, u"show"_s, u"context"_s, u"inline"_s,
        u"image"_s, u"flux"_s, u"stability"_s, u"app"_s, u"conversation"_s, u"markdown"_s,
        u"collapse"_s, u"submit"_s, u"auto"_s, u"request"_s};
}

// The storage backend is exempt because the API keys are kept: with that choice reset, they could
// be looked for in a store that does not hold them.
void GeneralSettings::restoreDefaults()
{
    UserDefaults::standard().removeWithPrefixes(
        restoredPrefixes(), {SettingsKeys::keyStorageBackend.name});
}

QString GeneralSettings::versionText()
{
    const QString version = QCoreApplication::applicationVersion();
    return u"Version "_s + (version.isEmpty() ? u"dev"_s : version);
}

void GeneralSettings::showEvent(QShowEvent *event)
{
    SettingsForm::showEvent(event);
    if (m_usageStale)
        showUsage();
}

void GeneralSettings::usageMayHaveChanged()
{
    // Totals walk every conversation: while hidden they wait for the next show, and a burst of
    // changes (a streaming reply) is summed once.
    m_usageStale = true;
    if (!isVisible() || m_usageQueued)
        return;
    m_usageQueued = true;
    // The delay counts from the first change and is not restarted, so during a long stream the
    // totals still move about every 250 ms. If the pane is hidden meanwhile, the stale flag stays
    // set and the next show sums.
    QTimer::singleShot(250, this, [this] {
        m_usageQueued = false;
        if (isVisible())
            showUsage();
    });
}

void GeneralSettings::showUsage()
{
    m_usageStale = false;
    const double cost = m_store ? m_store->totalUsageCost() : 0.0;
    const ConversationStore::TokenTotals tokens
        = m_store ? m_store->totalTokens() : ConversationStore::TokenTotals {};
    // The cost is written with a decimal point in any locale and four decimals, so 0.01234 reads
    // $0.0123; the token counts use the default locale's digit grouping.
    m_cost->setText(QString::asprintf("$%.4f", cost));
    const QLocale locale;
    m_tokens->setText(L10n::localized(u"%1 in \u00B7 %2 out"_s)
                          .arg(locale.toString(tokens.input), locale.toString(tokens.output)));
}
