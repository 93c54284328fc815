/*
 * Builds the Display pane once, in its constructor, and keeps no state of its own: every control
 * is tied to a settings key when it is made, so there is nothing here to load, save or refresh.
 */
#include "views/settings/DisplaySettings.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "views/settings/SettingsBinding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QSlider>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

DisplaySettings::DisplaySettings(QWidget *parent)
    : SettingsForm(parent)
{
    setObjectName(u"displaySettings"_s);
    SettingsSection *messages = addSection(L10n::localized(u"Messages"_s));
    SettingsRows::choice(messages, L10n::localized(u"Message display mode"_s),
        SettingsKeys::messageDisplayMode,
        {{L10n::localized(u"Bubbles"_s), u"bubbles"_s},
            {L10n::localized(u"Compact"_s), u"compact"_s}});

    auto *slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(u"messageFontSize"_s);
    SettingsBinding::slider(slider, SettingsKeys::messageFontSize, 11, 18, 1);
    // The slider and its value label are given the same key; moving the setting to another key
    // means changing both calls.
    messages->addRow(labelledSlider(L10n::localized(u"Font size"_s), u"messageFontSizeValue"_s,
        SettingsKeys::messageFontSize, u" pt"_s, slider));

    // An address taken with auto needs toggle to have a single overload, and calls through the
    // pointer cannot use default arguments, so each one passes them all.
    const auto addToggle = &SettingsRows::toggle;
    addToggle(messages, L10n::localized(u"Render Markdown"_s), SettingsKeys::markdownEnabled);
    addToggle(
        messages, L10n::localized(u"Collapse long messages"_s), SettingsKeys::collapseLongMessages);
    addToggle(messages, L10n::localized(u"Show info bar (model \u00B7 tokens \u00B7 cost)"_s),
        SettingsKeys::showInfoBar);

    SettingsSection *costs = addSection(L10n::localized(u"Costs"_s));
    addToggle(costs, L10n::localized(u"Show total usage cost in sidebar"_s),
        SettingsKeys::showTotalUsage);
    addToggle(costs, L10n::localized(u"Show cost per conversation"_s),
        SettingsKeys::showCostPerConversation);
}
