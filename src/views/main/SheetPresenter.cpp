/*
 * Keeps two dialogs in step with a view state: each follow method compares what the state asks for
 * with the sheet it holds, then opens or closes one. The state's change signals drive this, and a
 * single helper object owned by the window carries it.
 */
#include "views/main/SheetPresenter.h"

#include "views/main/NewFolderSheet.h"
#include "views/main/RenameSheet.h"
#include "views/state/ChatViewState.h"

#include <QPointer>

#include <utility>

namespace {

// Lives as a child of the window: its sheets and connections end with it.
class SheetPresenter : public QObject {
public:
    SheetPresenter(QWidget *window, ConversationStore *store, ChatViewState *state)
        : QObject(window)
        , m_window(window)
        , m_store(store)
        , m_state(state)
    {
        connect(
            state, &ChatViewState::showNewFolderChanged, this, &SheetPresenter::followNewFolder);
        connect(state, &ChatViewState::renameTargetChanged, this, &SheetPresenter::followRename);
        // The signals report only later changes, so a request already standing at construction is
        // picked up here.
        followNewFolder();
        followRename();
    }

private:
    void followNewFolder()
    {
        if (!m_state)
            return;
        // A sheet the user closes deletes itself, which clears the guarded pointer; until then a
        // repeated signal opens no second one.
        if (m_state->showNewFolder() && !m_newFolder) {
            m_newFolder = new NewFolderSheet(m_store, m_state, m_window);
            m_newFolder->setAttribute(Qt::WA_DeleteOnClose);
            m_newFolder->open();
        } else if (!m_state->showNewFolder() && m_newFolder) {
            // Forgotten at once: the state may ask again before the old sheet is deleted.
            std::exchange(m_newFolder, nullptr)->close();
        }
    }

    void followRename()
    {
        if (!m_state)
            return;
        if (m_state->renameTarget() && !m_rename) {
            m_rename = new RenameSheet(m_store, m_state, m_window);
            m_rename->setAttribute(Qt::WA_DeleteOnClose);
            m_rename->open();
        } else if (!m_state->renameTarget() && m_rename) {
            std::exchange(m_rename, nullptr)->close();
        }
    }

    QWidget *m_window;
    ConversationStore *m_store;
    // Guarded because the state may be destroyed before the window.
    QPointer<ChatViewState> m_state;
    QPointer<NewFolderSheet> m_newFolder;
    QPointer<RenameSheet> m_rename;
};

} // namespace

void presentFolderSheets(QWidget *window, ConversationStore *store, ChatViewState *state)
{
    new SheetPresenter(window, store, state);
}
