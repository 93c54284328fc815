#pragma once

#include "models/AIProviderCatalog.h"
#include "models/ChatModels.h"
#include "models/ExportFormat.h"

#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class ChatViewState;
class ConversationSelection;
class ConversationStore;
class QMenu;
class QWidget;

//! The sidebar's context menus and the commands that open the two sheets. Every command but
//! Export names its target by id, so it acts on the record the store holds when it runs
//! (nothing when that is gone); Export writes the record as it was when the menu was made.
namespace SidebarMenus {

struct Links {
    QPointer<ConversationStore> store;
    //! A new conversation is shown.
    QPointer<ConversationSelection> selection;
    QPointer<ChatViewState> state;
    //! Asks for a new title of a conversation in the background ("Regenerate Title").
    std::function<void(const QUuid &)> generateTitle;
    //! Exports a conversation in a format ("Export").
    std::function<void(const ChatConversation &, ExportFormat)> exportConversation;
};

//! Opens the new-folder sheet for a folder inside `parent` (none: the top level).
void openNewFolder(ChatViewState &state, std::optional<QUuid> parent);
//! Opens the rename sheet for a conversation or folder, showing `currentName`.
void openRename(ChatViewState &state, const QUuid &target, const QString &currentName);

//! Favourite, Rename…, Regenerate Title, Move to Folder, Export, Reset Conversation, Delete.
QMenu *conversationMenu(const Links &links, const ChatConversation &conversation, QWidget *parent);
//! New Chat, New Folder, Rename…, Delete.
QMenu *folderMenu(const Links &links, const ChatFolder &folder, QWidget *parent);

} // namespace SidebarMenus
