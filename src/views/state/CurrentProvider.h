#pragma once

#include "models/AIProviderCatalog.h"
#include "models/ChatModels.h"

#include <optional>

class ConversationSelection;

//! The provider the main window works with: the selected conversation's (an unknown id gives
//! the first provider), or the first provider of the full list when nothing is selected.
AIProviderSpec currentProvider(const ConversationSelection &selection);
//! The same for a conversation that need not be the selected one; none: a new conversation's.
AIProviderSpec currentProvider(const std::optional<ChatConversation> &conversation);
