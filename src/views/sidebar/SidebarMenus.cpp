/*
 * Builds the context menus of conversations and folders and opens the new-folder and rename sheets
 * by setting the view state. Actions hold their own copies of ids, names and callbacks, and
 * guarded pointers to the store and state, so one chosen after either has gone does nothing. The
 * menu is the context of each action's connection, and the finished menu is handed to the caller,
 * which decides when to show and delete it.
 */
#include "views/sidebar/SidebarMenus.h"

#include "core/L10n.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/state/ChatViewState.h"
#include "views/state/CurrentProvider.h"
#include "views/state/NewChat.h"

#include <QMenu>

using namespace Qt::StringLiterals;

namespace SidebarMenus {

// The parent and the empty name are set before the flag that shows the sheet, so it does not open
// with values from the last time.
void openNewFolder(ChatViewState &state, std::optional<QUuid> parent)
{
    state.setNewFolderParent(parent);
    state.setNewFolderName(QString());
    state.setShowNewFolder(true);
}

// Serves conversations and folders alike; only the id says which one is meant.
void openRename(ChatViewState &state, const QUuid &target, const QString &currentName)
{
    // The text first: the sheet opens when the target is set and shows the text.
    state.setRenameText(currentName);
    state.setRenameTarget(target);
}

namespace {

// The English text is what the translation is looked up by, so changing a string here changes its
// key.
QString tr(const char16_t *english)
{
    return L10n::localized(QString::fromUtf16(english));
}

} // namespace

QMenu *conversationMenu(const Links &links, const ChatConversation &conversation, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const QUuid id = conversation.id;
    const QPointer<ConversationStore> store = links.store;
    const QPointer<ChatViewState> state = links.state;

    menu->addAction(tr(conversation.favourite ? u"Unfavourite" : u"Favourite"), menu, [store, id] {
        if (store)
            store->toggleFavourite(id);
    });
    menu->addAction(tr(u"Rename\u2026"), menu, [state, id, title = conversation.title] {
        if (state)
            openRename(*state, id, title);
    });
    menu->addAction(tr(u"Regenerate Title"), menu, [generate = links.generateTitle, id] {
        if (generate)
            generate(id);
    });

    QMenu *move = menu->addMenu(tr(u"Move to Folder"));
    move->addAction(tr(u"No Folder"), menu, [store, id] {
        if (store)
            store->move(id, std::nullopt);
    });
    // Without a store the submenu offers just "No Folder", whose action then does nothing.
    if (store) {
        // Every folder at every depth, by its bare name, in the stored order.
        for (const ChatFolder &f : store->folders()) {
            QAction *a = move->addAction(QString(), menu, [store, id, folder = f.id] {
                if (store)
                    store->move(id, folder);
            });
            // A single & in a menu text marks a shortcut letter and is not shown, so it is
            // doubled: "R&D" becomes "R&&D" and reads "R&D" again.
            a->setText(QString(f.name).replace(u'&', u"&&"_s));
        }
    }
    menu->addSeparator();

    QMenu *exportMenu = menu->addMenu(tr(u"Export"));
    for (ExportFormat format : allCases<ExportFormat>()) {
        // Each entry copies the whole conversation, so an export gets it as it was when the menu
        // was built, and the caller's object need not outlive this call.
        exportMenu->addAction(
            displayName(format), menu, [exporter = links.exportConversation, conversation, format] {
                if (exporter)
                    exporter(conversation, format);
            });
    }
    menu->addSeparator();

    menu->addAction(tr(u"Reset Conversation"), menu, [store, id] {
        if (store)
            store->resetConversation(id);
    });
    menu->addAction(tr(u"Delete"), menu, [store, id] {
        if (store)
            store->deleteConversation(id);
    });
    return menu;
}

QMenu *folderMenu(const Links &links, const ChatFolder &folder, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const QUuid id = folder.id;
    const QPointer<ConversationStore> store = links.store;
    const QPointer<ChatViewState> state = links.state;

    menu->addAction(tr(u"New Chat"), menu, [store, selection = links.selection, state, id] {
        // Passing the folder's id starts the chat for this folder; the header's button leaves that
        // argument out.
        if (store && selection)
            NewChat::start(*store, *selection, state, currentProvider(*selection).id, id);
    });
    menu->addAction(tr(u"New Folder"), menu, [state, id] {
        // This folder becomes the parent of the new one, where the header's button passes no
        // parent.
        if (state)
            openNewFolder(*state, id);
    });
    menu->addAction(tr(u"Rename\u2026"), menu, [state, id, name = folder.name] {
        if (state)
            openRename(*state, id, name);
    });
    menu->addAction(tr(u"Delete"), menu, [store, id] {
        if (store)
            store->deleteFolder(id);
    });
    return menu;
}

} // namespace SidebarMenus
