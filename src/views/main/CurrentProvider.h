#pragma once

#include "models/AIProviderCatalog.h"

class AIChatService;

//! The provider the main window works with: the selected conversation's (an unknown id gives
//! the first provider), or the first provider of the full list when nothing is selected.
AIProviderSpec currentProvider(const AIChatService &chat);
