/*
 * Stores the new id before signalling, so slots read the current selection.
 */
#include "services/ConversationSelection.h"

void ConversationSelection::setID(std::optional<QUuid> id)
{
    if (m_id == id)
        return;
    m_id = id;
    Q_EMIT changed();
}
