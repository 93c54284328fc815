#include "views/main/CurrentProvider.h"

#include "services/AIChatService.h"

AIProviderSpec currentProvider(const AIChatService &chat)
{
    if (const std::optional<ChatConversation> selected = chat.selectedConversation())
        return AIChatService::provider(selected->provider);
    return AIChatService::provider(AIProviderCatalog::cloud().first().id);
}
