#include "views/settings/InlineSettings.h"

#include "core/SettingsKeys.h"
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

} // namespace

QList<InlineSettings::Option> InlineSettings::keyOptions()
{
    return {{u"Space"_s, 49}, {u"A"_s, 0}, {u"J"_s, 38}, {u"K"_s, 40}, {u"G"_s, 5}, {u"I"_s, 34},
        {u"`"_s, 50}, {u"/"_s, 44}};
}

QList<InlineSettings::Option> InlineSettings::modifierOptions()
{
    // Command is the Super key here, option is Alt.
    return {{u"Alt"_s, 2048}, {u"Ctrl"_s, 4096}, {u"Super+Shift"_s, 768}, {u"Alt+Super"_s, 2304},
        {u"Ctrl+Alt"_s, 6144}};
}

InlineSettings::InlineSettings(
    bool hasDesktopIntegration, std::function<void()> reregister, QWidget *parent)
    : SettingsForm(parent)
    , m_reregister(std::move(reregister))
{
    setObjectName(u"inlineSettings"_s);
    addPanelSection(hasDesktopIntegration);
    addTriggerSection();
    addShortcutSection();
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
    connect(box, &QComboBox::activated, this, [key, options, changing](int index) {
        *changing = index >= 0 && index < options.size()
            && UserDefaults::standard().value(key).toDouble() != options[index].value;
    });
    SettingsBinding::choice(box, key, choices);
    connect(box, &QComboBox::activated, this, [this, changing] {
        if (*changing && m_reregister)
            m_reregister();
        *changing = false;
    });
    return box;
}

void InlineSettings::addPanelSection(bool hasDesktopIntegration)
{
    SettingsSection *section = addSection(u"Quick Chat Panel (Inline Mode)"_s);
    QCheckBox *enabled = SettingsRows::toggle(
        section, u"Enable global hotkey"_s, SettingsKeys::inlineHotkeyEnabled);
    connect(enabled, &QCheckBox::toggled, this, [this] {
        if (m_reregister)
            m_reregister();
    });

    auto *pickers = new QWidget;
    auto *row = new QHBoxLayout(pickers);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(
        hotKeyPicker(SettingsKeys::inlineHotkeyModifiers, modifierOptions(), kModifierWidth));
    row->addWidget(hotKeyPicker(SettingsKeys::inlineHotkeyKeyCode, keyOptions(), kKeyWidth));
    section->addRow(u"Hotkey"_s, pickers);
    section->addCaption(u"Summons a floating chat above any app. \u23CE sends, Esc closes, "
                        u"\u201CPaste into app\u201D "
                        "inserts the answer where you were typing."_s);
    if (!hasDesktopIntegration) {
        section
            ->addCaption(u"This desktop session has no X11: the global hotkey and \u201CPaste into "
                         u"app\u201D are "
                         "not available here."_s)
            ->setObjectName(u"inlineNoX11"_s);
    }

    section->addRow(u"Excluded apps (window classes, comma-separated)"_s,
        boundField(SettingsKeys::inlineExcludedApps, kExcludedWidth));
    auto *hint = new SecondaryLabel(
        u"e.g. gnome-terminal, keepassxc \u2014 the panel won't open over these apps."_s,
        ViewStyle::TextStyle::caption2);
    hint->setWordWrap(true);
    section->addRow(hint);
}

void InlineSettings::addTriggerSection()
{
    SettingsSection *section = addSection(u"Trigger Commands"_s);
    section->addRow(u"Chat trigger"_s, boundField(SettingsKeys::inlineGPTTrigger, kTriggerWidth));
    section->addRow(
        u"Prompt-library trigger"_s, boundField(SettingsKeys::inlinePromptTrigger, kTriggerWidth));
    section->addRow(
        u"Settings trigger"_s, boundField(SettingsKeys::inlineSettingTrigger, kTriggerWidth));
    QLabel *caption = section->addCaption({});
    caption->setObjectName(u"inlineTriggerCaption"_s);
    SettingsBinding::follow(caption, SettingsKeys::inlinePromptTrigger, [caption] {
        caption->setText(
            u"Type a trigger as the first word in the quick panel to switch mode (e.g. \u201C"_s
            + UserDefaults::standard().stringValue(SettingsKeys::inlinePromptTrigger)
            + u" code review \u2026\u201D)."_s);
    });
}

void InlineSettings::addShortcutSection()
{
    SettingsSection *section = addSection(u"Keyboard Shortcuts"_s);
    SettingsRows::choice(section, u"Submit message with"_s, SettingsKeys::submitWithCommandEnter,
        {{u"Return \u23CE"_s, false}, {u"Ctrl+Return"_s, true}});
    section->addValueRow(u"New chat"_s, u"Ctrl+N"_s);
    section->addValueRow(u"Stop generating"_s, u"Ctrl+."_s);
    section->addValueRow(u"Regenerate"_s, u"Ctrl+R"_s);
    section->addValueRow(u"Quick Chat panel"_s, u"Alt+Space (configurable above)"_s);
    section->addValueRow(u"Previous / next question"_s, u"\u2191 / \u2193 in the empty composer"_s);
}
