#include "views/settings/DisplaySettings.h"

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
    SettingsSection *messages = addSection(u"Messages"_s);
    SettingsRows::choice(messages, u"Message display mode"_s, SettingsKeys::messageDisplayMode,
        {{u"Bubbles"_s, u"bubbles"_s}, {u"Compact"_s, u"compact"_s}});

    auto *slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(u"messageFontSize"_s);
    SettingsBinding::slider(slider, SettingsKeys::messageFontSize, 11, 18, 1);
    messages->addRow(labelledSlider(u"Font size"_s, u"messageFontSizeValue"_s,
        SettingsKeys::messageFontSize, u" pt"_s, slider));

    const auto addToggle = &SettingsRows::toggle;
    addToggle(messages, u"Render Markdown"_s, SettingsKeys::markdownEnabled);
    addToggle(messages, u"Collapse long messages"_s, SettingsKeys::collapseLongMessages);
    addToggle(
        messages, u"Show info bar (model \u00B7 tokens \u00B7 cost)"_s, SettingsKeys::showInfoBar);

    SettingsSection *costs = addSection(u"Costs"_s);
    addToggle(costs, u"Show total usage cost in sidebar"_s, SettingsKeys::showTotalUsage);
    addToggle(costs, u"Show cost per conversation"_s, SettingsKeys::showCostPerConversation);
}
