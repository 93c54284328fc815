#pragma once

#include "core/UserDefaults.h"

//! Every settings key of the application, with the type and default its readers use.
//! Keys and their stored values keep the names users' settings files already hold.
namespace SettingsKeys {

using namespace Qt::StringLiterals;

// Interface language: "system", "en", "fr" or any other language code.
inline const SettingKey appLanguage{u"appLanguage"_s, u"system"_s};

// Accent theme: free texts naming a palette, appearance and backdrop, plus the custom colours.
inline const SettingKey themeAccent{u"themeAccent"_s, u"aurora"_s};
inline const SettingKey themeCustomPrimary{u"themeCustomPrimary"_s, u"#A855F7"_s};
inline const SettingKey themeCustomSecondary{u"themeCustomSecondary"_s, u"#6366F1"_s};
inline const SettingKey themeAppearance{u"themeAppearance"_s, u"system"_s};
inline const SettingKey themeBackground{u"themeBackground"_s, u"aurora"_s};
inline const SettingKey themeTintedSidebar{u"themeTintedSidebar"_s, true};
// Port of the local model server on the loopback address; values of 0 or below mean 10240.
inline const SettingKey mlxServerPort{u"mlxServerPort"_s, 10240};
// Where API keys live: exactly "keychain" selects the Secret Service keyring, anything else
// (the settings pane writes "encrypted") the sealed key file. Read at every key access.
inline const SettingKey keyStorageBackend{u"keyStorageBackend"_s, u"encrypted"_s};

// Chat turn (General pane). A blank system prompt means the built-in one; a context mode other
// than "full", "lastN" or "none" means full; a last-N count below 1 means 10.
inline const SettingKey aiChatSystemPrompt{u"aiChatSystemPrompt"_s, u""_s};
inline const SettingKey contextMode{u"contextMode"_s, u"full"_s};
inline const SettingKey contextLastN{u"contextLastN"_s, 10};
inline const SettingKey autoGenerateTitle{u"autoGenerateTitle"_s, true};
// The composer's web-search service: "off", "serpapi", "exa" or "firecrawl".
inline const SettingKey webToolSelected{u"webToolSelected"_s, u"off"_s};
// Regular chat's tools: the master switch (only a Boolean true is on), the rounds one turn may
// run (below 1 means 6) and each tool's permission, tool id to "auto", "ask" or "deny".
inline const SettingKey chatToolsEnabled{u"chatToolsEnabled"_s, false};
inline const SettingKey chatToolsMaxRounds{u"chatToolsMaxRounds"_s, 0};
inline const SettingKey chatToolPermissions{u"chatToolPermissions"_s, QJsonObject{}};
// Folders the file tools may touch, absolute paths in the order granted.
inline const SettingKey agentAllowedFolders{u"agentAllowedFolders"_s, QJsonArray{}};

// Message display (Display pane), read live by every message row. The font size is used as
// stored; exactly "bubbles" gives the bubble look, any other text the compact look.
inline const SettingKey messageFontSize{u"messageFontSize"_s, 13.0};
inline const SettingKey messageDisplayMode{u"messageDisplayMode"_s, u"bubbles"_s};
inline const SettingKey markdownEnabled{u"markdownEnabled"_s, true};
inline const SettingKey collapseLongMessages{u"collapseLongMessages"_s, true};
inline const SettingKey showInfoBar{u"showInfoBar"_s, true};

} // namespace SettingsKeys
