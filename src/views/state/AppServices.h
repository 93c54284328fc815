#pragma once

#include <QPointer>

class AIChatService;
class ConversationSelection;
class ConversationStore;
class FailingSaves;
class LiveTurn;
class AgentService;
class ArtifactService;
class ImageGenService;
class MCPManager;
class MemoryService;
class OccupationLibrary;
class PromptLibrary;
class SpeechService;
class ThemeManager;
class WebToolsService;

//! The eleven long-lived services that the application hands to the main window and the settings
//! window, in the order it declares them, after the records they share: the conversation store,
//! the open conversation and the running turn's live state. A service this build does not have
//! yet stays empty, and every reader behaves as for an empty link: no memory block, no
//! artifacts, no web search, no agents. `failingSaves` tells of data files that cannot be saved.
struct AppServices {
    QPointer<FailingSaves> failingSaves;
    QPointer<ConversationStore> store;
    QPointer<ConversationSelection> selection;
    QPointer<LiveTurn> live;
    QPointer<AIChatService> chat;
    QPointer<WebToolsService> webTools;
    QPointer<ThemeManager> themeManager;
    QPointer<PromptLibrary> prompts;
    QPointer<OccupationLibrary> occupations;
    QPointer<SpeechService> speech;
    QPointer<ImageGenService> imageGen;
    QPointer<AgentService> agentService;
    QPointer<MCPManager> mcpManager;
    QPointer<MemoryService> memory;
    QPointer<ArtifactService> canvas;
};
