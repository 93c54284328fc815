/*
 * Resolves a provider id through AIChatService::provider: the given conversation's own, or the
 * first cloud catalog entry's when there is none.
 */
#include "views/main/CurrentProvider.h"

#include "services/AIChatService.h"

AIProviderSpec currentProvider(const AIChatService &chat)
{
    return currentProvider(chat.selectedConversation());
}

AIProviderSpec currentProvider(const std::optional<ChatConversation> &conversation)
{
    if (conversation)
        return AIChatService::provider(conversation->provider);
    return AIChatService::provider(AIProviderCatalog::cloud().first().id);
}
