#pragma once

#include <QString>
#include <QUuid>

#include <optional>

class ChatViewState;
class ConversationSelection;
class ConversationStore;

namespace NewChat {

//! What every New Chat command does: a conversation made in `store` (with `providerID`, else the
//! first provider of the list, in `folderID`), shown, and the keyboard handed to the composer
//! whatever held it before, so the first words typed go into the new chat.
void start(ConversationStore &store, ConversationSelection &selection, ChatViewState *state,
    const std::optional<QString> &providerID = std::nullopt,
    const std::optional<QUuid> &folderID = std::nullopt);

} // namespace NewChat
