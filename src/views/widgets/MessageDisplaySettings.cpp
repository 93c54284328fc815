/*
 * Copies the five stored display settings into one value and tells which keys belong to it. A new
 * field needs adding in both functions: missing from read() it keeps its default, missing from
 * isDisplayKey() a change to it goes unnoticed by rows.
 */
#include "views/widgets/MessageDisplaySettings.h"

#include "core/SettingsKeys.h"

MessageDisplaySettings MessageDisplaySettings::read()
{
    const UserDefaults &defaults = UserDefaults::standard();
    MessageDisplaySettings settings;
    settings.fontSize = defaults.doubleValue(SettingsKeys::messageFontSize);
    settings.displayMode = defaults.stringValue(SettingsKeys::messageDisplayMode);
    settings.markdownEnabled = defaults.boolValue(SettingsKeys::markdownEnabled);
    settings.collapseLongMessages = defaults.boolValue(SettingsKeys::collapseLongMessages);
    settings.showInfoBar = defaults.boolValue(SettingsKeys::showInfoBar);
    return settings;
}

bool MessageDisplaySettings::isDisplayKey(const QString &key)
{
    return key == SettingsKeys::messageFontSize.name || key == SettingsKeys::messageDisplayMode.name
        || key == SettingsKeys::markdownEnabled.name
        || key == SettingsKeys::collapseLongMessages.name || key == SettingsKeys::showInfoBar.name;
}
