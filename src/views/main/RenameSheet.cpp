/*
 * Wires a one-field dialog to the view state's rename text and target. Typing writes the text to
 * the state, and a change of it there is shown in the field; accepting runs confirm, which picks
 * the folder or conversation rename and then clears the target.
 */
#include "views/main/RenameSheet.h"

#include "services/store/ConversationStore.h"
#include "views/state/ChatViewState.h"
#include "views/widgets/SheetFrame.h"

#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

using namespace Qt::StringLiterals;

RenameSheet::RenameSheet(ConversationStore *store, ChatViewState *state, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_state(state)
{
    // The callbacks test the guarded pointers because the store or the state may be destroyed
    // while the dialog is open.
    const SheetFrame frame
        = SheetFrame::build(this, u"Rename"_s, u"New title"_s, 300, state->renameText(),
            {[this](const QString &text) {
                 if (m_state)
                     m_state->setRenameText(text);
             },
                [this] {
                    if (m_store && m_state)
                        confirm(*m_store, *m_state);
                },
                [this] {
                    if (m_state)
                        m_state->setRenameTarget(std::nullopt);
                }});
    m_field = frame.field;
    // The whole title is selected, so typing replaces it.
    m_field->selectAll();
    m_ok = frame.ok;
    m_cancel = frame.cancel;
    // The frame is captured by copy, as the local one ends with the constructor.
    connect(state, &ChatViewState::renameTextChanged, this,
        [this, frame] { frame.showText(m_state->renameText()); });
}

void RenameSheet::confirm(ConversationStore &store, ChatViewState &state)
{
    const std::optional<QUuid> target = state.renameTarget();
    if (!target)
        return;
    // Folders and conversations share one target id, so an id found among no folder is taken for a
    // conversation's.
    const QList<ChatFolder> &folders = store.folders();
    const bool isFolder = std::any_of(folders.cbegin(), folders.cend(),
        [&target](const ChatFolder &f) { return f.id == *target; });
    if (isFolder)
        store.renameFolder(*target, state.renameText());
    else
        store.renameConversation(*target, state.renameText());
    state.setRenameTarget(std::nullopt);
}
