#pragma once

#include "core/UserDefaults.h"

//! Every settings key of the application, with the type and default its readers use.
//! Keys and their stored values keep the names users' settings files already hold.
namespace SettingsKeys {

using namespace Qt::StringLiterals;

// Interface language: "system", "en", "fr" or any other language code.
inline const SettingKey appLanguage{u"appLanguage"_s, u"system"_s};

} // namespace SettingsKeys
