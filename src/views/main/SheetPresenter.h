#pragma once

class ConversationStore;
class ChatViewState;
class QWidget;

//! Presents the new-folder and rename sheets on `window` while the view state asks for them
//! (`showNewFolder`, `renameTarget`), now and whenever that changes, and closes them when it
//! stops asking. The main window calls it once with its services and view state.
void presentFolderSheets(QWidget *window, ConversationStore *store, ChatViewState *state);
