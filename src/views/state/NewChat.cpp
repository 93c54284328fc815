/*
 * Creates a conversation, selects it, then asks for the composer's focus.
 */
#include "views/state/NewChat.h"

#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/state/ChatViewState.h"

void NewChat::start(ConversationStore &store, ConversationSelection &selection,
    ChatViewState *state, const std::optional<QString> &providerID,
    const std::optional<QUuid> &folderID)
{
    // The selection needs the id the store returns; a null `state` only skips the focus.
    selection.setID(store.newConversation(providerID, std::nullopt, folderID).id);
    if (state)
        state->focusInput();
}
