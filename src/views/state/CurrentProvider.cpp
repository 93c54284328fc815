/*
 * Finds the provider by a conversation's stored id; the selection overload hands over to the
 * optional one.
 */
#include "views/state/CurrentProvider.h"

#include "services/store/ConversationSelection.h"

AIProviderSpec currentProvider(const ConversationSelection &selection)
{
    return currentProvider(selection.conversation());
}

AIProviderSpec currentProvider(const std::optional<ChatConversation> &conversation)
{
    if (conversation)
        return AIProviderCatalog::provider(conversation->provider);
    // first() requires cloud() to be non-empty.
    return AIProviderCatalog::provider(AIProviderCatalog::cloud().first().id);
}
