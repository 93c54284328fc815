/*
 * Builds the pane for the Quick Chat panel: its global hot key, its trigger words and a list of
 * shortcuts. A change to the hot key is first stored in the settings, then the controller is asked
 * to register it; that call carries no arguments, so the new value must be in the settings by
 * then. The way back is the controller's hotKeyChanged signal, which rewrites the status caption
 * and the value in the shortcut list. With no controller the settings can still be edited, but
 * nothing is registered.
 */
#include "views/settings/InlineSettings.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "views/quickchat/QuickChatController.h"
#include "views/settings/SettingsBinding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kModifierWidth = 120;
constexpr int kKeyWidth = 90;
constexpr int kTriggerWidth = 100;
constexpr int kExcludedWidth = 260;

QLineEdit *boundField(const SettingKey &key, int width)
{
    auto *field = new QLineEdit;
    field->setObjectName(key.name);
    field->setFixedWidth(width);
    SettingsBinding::text(field, key);
    return field;
}

//! The key as the pickers name it (Qt calls Super "Meta").
QString keyText(const QKeySequence &keys)
{
    // "Meta+Shift+Space" becomes "Super+Shift+Space", with Space and Shift then put in the
    // interface language. An empty sequence gives an empty string, which followHotKey tests for.
    return keys.toString(QKeySequence::NativeText)
        .replace(u"Meta"_s, u"Super"_s)
        .replace(u"Space"_s, L10n::localized(u"Space"_s))
        .replace(u"Shift"_s, L10n::localized(u"Shift"_s));
}

} // namespace

// The numbers are what is stored, so a label may change but its number may not. A is 0, so 0 is a
// real key here and cannot stand for "no key".
QList<InlineSettings::Option> InlineSettings::keyOptions()
{
    return {{L10n::localized(u"Space"_s), 49}, {u"A"_s, 0}, {u"J"_s, 38}, {u"K"_s, 40}, {u"G"_s, 5},
        {u"I"_s, 34}, {u"`"_s, 50}, {u"/"_s, 44}};
}

// A combination is the sum of its parts: Ctrl+Alt is 4096 + 2048 = 6144.
QList<InlineSettings::Option> InlineSettings::modifierOptions()
{
    // Command is the Super key here, option is Alt.
    return {{u"Alt"_s, 2048}, {u"Ctrl"_s, 4096}, {L10n::localized(u"Super+Shift"_s), 768},
        {u"Alt+Super"_s, 2304}, {u"Ctrl+Alt"_s, 6144}};
}

// followHotKey writes to labels made by the panel and shortcut sections, so it runs last; calling
// it here also picks up a state the controller reached before the pane existed.
InlineSettings::InlineSettings(QuickChatController *controller, QWidget *parent)
    : SettingsForm(parent)
    , m_controller(controller)
{
    setObjectName(u"inlineSettings"_s);
    addPanelSection();
    addTriggerSection();
    addShortcutSection();
    if (controller) {
        connect(
            controller, &QuickChatController::hotKeyChanged, this, &InlineSettings::followHotKey);
    }
    followHotKey();
}

void InlineSettings::reregister()
{
    if (m_controller)
        m_controller->registerHotKey();
}

void InlineSettings::followHotKey()
{
    using State = QuickChatController::HotKeyState;
    const State state = m_controller ? m_controller->hotKeyState() : State::notRegistered;
    const QString chosen = m_controller ? keyText(m_controller->chosenHotKey()) : QString();
    // X11 says only that the key is taken, not by whom.
    m_hotKeyStatus->setText(state == State::refused
            ? L10n::localized(u"%1 could not be taken: another program (often the window manager) "
                              u"uses it. Choose another hotkey."_s)
                  .arg(chosen)
            : QString());
    m_hotKeyStatus->setVisible(state == State::refused);
    QString value;
    // Off, refused and unusable name no key, since none would open the panel; the other states
    // name the chosen one even if it is not held. There is no default case, so a compiler that
    // checks enum switches can point out a new state.
    switch (state) {
    case State::off:
        value = L10n::localized(u"Off"_s);
        break;
    case State::refused:
    case State::unusable:
        value = L10n::localized(u"None"_s);
        break;
    case State::notRegistered:
    case State::held:
    case State::noDesktop:
        value = chosen.isEmpty() ? L10n::localized(u"None"_s) : chosen;
        break;
    }
    m_hotKeyValue->setText(L10n::localized(u"%1 (configurable above)"_s).arg(value));
}

QComboBox *InlineSettings::hotKeyPicker(
    const SettingKey &key, const QList<Option> &options, int width)
{
    auto *box = new QComboBox;
    box->setObjectName(key.name);
    box->setFixedWidth(width);
    QList<SettingsBinding::Choice> choices;
    for (const Option &o : options)
        choices.append({o.label, o.value});
    // Told before the choice is stored whether it changes anything: picking the value already
    // stored takes the hot key neither down nor up again.
    auto changing = std::make_shared<bool>(false);
    // The activated signal comes only from the user, and also when the current item is picked
    // again. An index outside the list counts as no change and is never used to read options.
    connect(box, &QComboBox::activated, this, [key, options, changing](int index) {
        *changing = index >= 0 && index < options.size()
            && UserDefaults::standard().value(key).toDouble() != options[index].value;
    });
    // Qt calls slots in the order they were connected, so the binding stands between the two
    // handlers: compare with the old value, store, then register. With 49 stored, picking J finds
    // that 38 differs and registers again; picking Space leaves the flag false.
    SettingsBinding::choice(box, key, choices);
    connect(box, &QComboBox::activated, this, [this, changing] {
        if (*changing)
            reregister();
        *changing = false;
    });
    return box;
}

void InlineSettings::addPanelSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Quick Chat Panel (Inline Mode)"_s));
    QCheckBox *enabled = SettingsRows::toggle(
        section, L10n::localized(u"Enable global hotkey"_s), SettingsKeys::inlineHotkeyEnabled);
    // Connected after the row has been bound to its setting, so that the new state is stored
    // before the controller is asked to register.
    connect(enabled, &QCheckBox::toggled, this, &InlineSettings::reregister);

    auto *pickers = new QWidget;
    auto *row = new QHBoxLayout(pickers);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(
        hotKeyPicker(SettingsKeys::inlineHotkeyModifiers, modifierOptions(), kModifierWidth));
    row->addWidget(hotKeyPicker(SettingsKeys::inlineHotkeyKeyCode, keyOptions(), kKeyWidth));
    section->addRow(L10n::localized(u"Hotkey"_s), pickers);
    m_hotKeyStatus = section->addCaption({});
    m_hotKeyStatus->setObjectName(u"inlineHotKeyStatus"_s);
    section->addCaption(
        L10n::localized(u"Summons a floating chat above any app. \u23CE sends, Esc closes, "
                        u"\u201CPaste into app\u201D inserts the answer where you were typing."_s));
    if (m_controller && !m_controller->hasDesktopIntegration()) {
        section
            ->addCaption(
                L10n::localized(u"This desktop session has no X11: the global hotkey "
                                u"and \u201CPaste into app\u201D are not available here."_s))
            ->setObjectName(u"inlineNoX11"_s);
    }

    section->addRow(L10n::localized(u"Excluded apps (window classes, comma-separated)"_s),
        boundField(SettingsKeys::inlineExcludedApps, kExcludedWidth));
    auto *hint = new SecondaryLabel(
        L10n::localized(
            u"e.g. gnome-terminal, keepassxc \u2014 the panel won't open over these apps."_s),
        ViewStyle::TextStyle::caption2);
    hint->setWordWrap(true);
    section->addRow(hint);
}

void InlineSettings::addTriggerSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Trigger Commands"_s));
    section->addRow(L10n::localized(u"Chat trigger"_s),
        boundField(SettingsKeys::inlineGPTTrigger, kTriggerWidth));
    section->addRow(L10n::localized(u"Prompt-library trigger"_s),
        boundField(SettingsKeys::inlinePromptTrigger, kTriggerWidth));
    section->addRow(L10n::localized(u"Settings trigger"_s),
        boundField(SettingsKeys::inlineSettingTrigger, kTriggerWidth));
    QLabel *caption = section->addCaption({});
    caption->setObjectName(u"inlineTriggerCaption"_s);
    // The example in the caption uses the live trigger: with "pp" stored it reads “pp code review
    // …”.
    SettingsBinding::follow(caption, SettingsKeys::inlinePromptTrigger, [caption] {
        caption->setText(
            L10n::localized(u"Type a trigger as the first word in the quick panel to "
                            u"switch mode (e.g. \u201C%1 code review \u2026\u201D)."_s)
                .arg(UserDefaults::standard().stringValue(SettingsKeys::inlinePromptTrigger)));
    });
}

void InlineSettings::addShortcutSection()
{
    SettingsSection *section = addSection(L10n::localized(u"Keyboard Shortcuts"_s));
    SettingsRows::choice(section, L10n::localized(u"Submit message with"_s),
        SettingsKeys::submitWithCommandEnter,
        {{L10n::localized(u"Return \u23CE"_s), false}, {L10n::localized(u"Ctrl+Return"_s), true}});
    // Fixed texts: a shortcut changed where it is handled must be changed here by hand. The Quick
    // Chat row below is different, as followHotKey fills it from the controller's state.
    section->addValueRow(L10n::localized(u"New chat"_s), u"Ctrl+N"_s);
    section->addValueRow(L10n::localized(u"Stop generating"_s), u"Ctrl+."_s);
    section->addValueRow(L10n::localized(u"Regenerate"_s), u"Ctrl+R"_s);
    m_hotKeyValue = section->addValueRow(L10n::localized(u"Quick Chat panel"_s), {});
    m_hotKeyValue->setObjectName(u"inlineHotKeyValue"_s);
    section->addValueRow(L10n::localized(u"Previous / next question"_s),
        L10n::localized(u"\u2191 / \u2193 in the empty composer"_s));
}
