#pragma once

#include "core/UserDefaults.h"

//! Every settings key of the application, with the type and default its readers use.
//! Keys and their stored values keep the names users' settings files already hold.
namespace SettingsKeys {

using namespace Qt::StringLiterals;

// Interface language: "system", "en", "fr" or any other language code.
inline const SettingKey appLanguage {u"appLanguage"_s, u"system"_s};

// Accent theme: free texts naming a palette, appearance and backdrop, plus the custom colours.
inline const SettingKey themeAccent {u"themeAccent"_s, u"aurora"_s};
inline const SettingKey themeCustomPrimary {u"themeCustomPrimary"_s, u"#A855F7"_s};
inline const SettingKey themeCustomSecondary {u"themeCustomSecondary"_s, u"#6366F1"_s};
inline const SettingKey themeAppearance {u"themeAppearance"_s, u"system"_s};
inline const SettingKey themeBackground {u"themeBackground"_s, u"aurora"_s};
inline const SettingKey themeTintedSidebar {u"themeTintedSidebar"_s, true};
// Port of the local model server on the loopback address; values of 0 or below mean 10240.
inline const SettingKey mlxServerPort {u"mlxServerPort"_s, 10240};
// Where API keys live: exactly "keychain" selects the Secret Service keyring, anything else
// (the settings pane writes "encrypted") the sealed key file. Read at every key access.
inline const SettingKey keyStorageBackend {u"keyStorageBackend"_s, u"encrypted"_s};

// Chat turn (General pane). A blank system prompt means the built-in one; a context mode other
// than "full", "lastN" or "none" means full; a last-N count below 1 means 10.
inline const SettingKey aiChatSystemPrompt {u"aiChatSystemPrompt"_s, u""_s};
inline const SettingKey contextMode {u"contextMode"_s, u"full"_s};
inline const SettingKey contextLastN {u"contextLastN"_s, 10};
inline const SettingKey autoGenerateTitle {u"autoGenerateTitle"_s, true};
// Long-term memory: the global switch and learning after replies (suggestions only).
inline const SettingKey memoryEnabled {u"memoryEnabled"_s, true};
inline const SettingKey memoryAutoExtract {u"memoryAutoExtract"_s, true};
// Seconds a streamed reply may stay idle; below 10 means 600.
inline const SettingKey requestTimeout {u"requestTimeout"_s, 600.0};
// The composer's web-search service: "off", "serpapi", "exa" or "firecrawl".
inline const SettingKey webToolSelected {u"webToolSelected"_s, u"off"_s};
// Web search (web-search pane). A result count outside 1 to 10 means 5; an Exa type other than
// "instant", "fast", "auto", "deep-lite", "deep" or "deep-reasoning" means "auto". The time
// filter goes to SerpAPI and Firecrawl as "tbs" when not empty.
inline const SettingKey webToolResultCount {u"webToolResultCount"_s, 5};
inline const SettingKey webToolSerpEngine {u"webToolSerpEngine"_s, u"google"_s};
inline const SettingKey webToolSerpTime {u"webToolSerpTime"_s, u""_s};
inline const SettingKey webToolSerpSafe {u"webToolSerpSafe"_s, false};
inline const SettingKey webToolSerpGL {u"webToolSerpGL"_s, u""_s};
inline const SettingKey webToolSerpHL {u"webToolSerpHL"_s, u""_s};
inline const SettingKey webToolExaType {u"webToolExaType"_s, u"auto"_s};
inline const SettingKey webToolFetchContent {u"webToolFetchContent"_s, true};

// Image generation (image-generation pane). The provider is "flux", "stability" or an OpenAI
// image model; size and quality go to OpenAI only; the FLUX model and the Stability endpoint
// are the last path segment of their requests.
inline const SettingKey imageGenProvider {u"imageGenProvider"_s, u"dall-e-3"_s};
inline const SettingKey imageGenSize {u"imageGenSize"_s, u"1024x1024"_s};
inline const SettingKey imageGenQuality {u"imageGenQuality"_s, u"standard"_s};
inline const SettingKey fluxModel {u"fluxModel"_s, u"flux-2-pro"_s};
inline const SettingKey stabilityEndpoint {u"stabilityEndpoint"_s, u"core"_s};
inline const SettingKey stabilityModel {u"stabilityModel"_s, u"sd3.5-large"_s};

// Regular chat's tools: the master switch (only a Boolean true is on), the rounds one turn may
// run (below 1 means 6) and each tool's permission, tool id to "auto", "ask" or "deny".
inline const SettingKey chatToolsEnabled {u"chatToolsEnabled"_s, false};
inline const SettingKey chatToolsMaxRounds {u"chatToolsMaxRounds"_s, 0};
inline const SettingKey chatToolPermissions {u"chatToolPermissions"_s, QJsonObject {}};
// Folders the file tools may touch, absolute paths in the order granted.
inline const SettingKey agentAllowedFolders {u"agentAllowedFolders"_s, QJsonArray {}};

// Sidebar: the conversation order ("recent", "created", "title" or "cost"; any other text
// means recent), the total-usage footer and each row's cost.
inline const SettingKey conversationSort {u"conversationSort"_s, u"recent"_s};
inline const SettingKey showTotalUsage {u"showTotalUsage"_s, true};
inline const SettingKey showCostPerConversation {u"showCostPerConversation"_s, true};
// The window icon variant ("default", "sunset", "emerald", "mono"; any text is looked up).
inline const SettingKey appIconVariant {u"appIconVariant"_s, u"default"_s};
// Return in the composer adds a line break instead of sending; Ctrl+Return always sends.
inline const SettingKey submitWithCommandEnter {u"submitWithCommandEnter"_s, false};
// Replies are captured as artifacts unless a Boolean false is stored.
inline const SettingKey canvasEnabled {u"canvasEnabled"_s, true};

// Quick chat (Inline pane). The hot key: on unless a Boolean false is stored; the key is a
// virtual key code of the ANSI layout (49 is Space) and the modifiers a mask of command 256,
// shift 512, option 2048 and control 4096 (below 1 means the default, control and option: desktops
// keep option with space for their window menu or launcher). Excluded applications are
// comma-separated fragments of window class names. The three trigger words are used as stored.
inline const SettingKey inlineHotkeyEnabled {u"inlineHotkeyEnabled"_s, true};
inline const SettingKey inlineHotkeyKeyCode {u"inlineHotkeyKeyCode"_s, 49};
inline const SettingKey inlineHotkeyModifiers {u"inlineHotkeyModifiers"_s, 6144};
inline const SettingKey inlineExcludedApps {u"inlineExcludedApps"_s, u""_s};
inline const SettingKey inlineSettingTrigger {u"inlineSettingTrigger"_s, u"/set"_s};
inline const SettingKey inlineGPTTrigger {u"inlineGPTTrigger"_s, u"/gpt"_s};
inline const SettingKey inlinePromptTrigger {u"inlinePromptTrigger"_s, u"/p"_s};

// Message display (Display pane), read live by every message row. The font size is used as
// stored; exactly "bubbles" gives the bubble look, any other text the compact look.
inline const SettingKey messageFontSize {u"messageFontSize"_s, 13.0};
inline const SettingKey messageDisplayMode {u"messageDisplayMode"_s, u"bubbles"_s};
inline const SettingKey markdownEnabled {u"markdownEnabled"_s, true};
inline const SettingKey collapseLongMessages {u"collapseLongMessages"_s, true};
inline const SettingKey showInfoBar {u"showInfoBar"_s, true};

} // namespace SettingsKeys
