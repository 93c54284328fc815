/*
 * Asks for a folder name in a sheet whose text lives in ChatViewState, not in the dialog. Typing
 * writes the name to the state, whose change signal updates the field and the OK button.
 * Confirming and cancelling both end by clearing the state's show flag rather than closing the
 * dialog here.
 */
#include "views/main/NewFolderSheet.h"

#include "core/TextUtil.h"
#include "services/store/ConversationStore.h"
#include "views/state/ChatViewState.h"
#include "views/widgets/SheetFrame.h"

#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

NewFolderSheet::NewFolderSheet(ConversationStore *store, ChatViewState *state, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_state(state)
{
    const SheetFrame frame
        = SheetFrame::build(this, u"New Folder"_s, u"Folder name"_s, 260, state->newFolderName(),
            {[this](const QString &text) {
                 if (m_state)
                     m_state->setNewFolderName(text);
             },
                [this] {
                    if (m_store && m_state)
                        confirm(*m_store, *m_state);
                },
                // Cancel, Escape and the window's close button: the sheet goes, the texts stay.
                [this] {
                    if (m_state)
                        m_state->setShowNewFolder(false);
                }});
    m_field = frame.field;
    m_ok = frame.ok;
    m_cancel = frame.cancel;
    connect(state, &ChatViewState::newFolderNameChanged, this, [this, frame] {
        // The field is brought up to date first, because updateOk reads the field and not the
        // state.
        frame.showText(m_state->newFolderName());
        updateOk();
    });
    // The state may already hold a name, or a blank one, before any change is signalled.
    updateOk();
}

void NewFolderSheet::updateOk()
{
    m_ok->setEnabled(!TextUtil::trimSpacesAndTabs(m_field->text()).isEmpty());
}

// Works only on its arguments, and takes the parent folder from the state along with the name.
void NewFolderSheet::confirm(ConversationStore &store, ChatViewState &state)
{
    if (!store.addFolder(state.newFolderName(), state.newFolderParent()))
        return; // a blank name keeps the sheet open
    state.setShowNewFolder(false);
}
