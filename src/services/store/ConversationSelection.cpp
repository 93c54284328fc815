/*
 * Holds the id of the shown conversation and moves it when a store reset finds that conversation
 * gone. Only the id is kept, so conversation() looks the record up afresh at each call.
 */
#include "services/store/ConversationSelection.h"

#include "services/store/ConversationStore.h"

ConversationSelection::ConversationSelection(ConversationStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    if (!store)
        return;
    const QList<ConversationEntry> &loaded = store->entries();
    if (!loaded.isEmpty())
        m_id = loaded.first().id;
    connect(
        store, &ConversationStore::conversationsReset, this, &ConversationSelection::followStore);
}

void ConversationSelection::setID(std::optional<QUuid> id)
{
    if (m_id == id)
        return;
    m_id = id;
    Q_EMIT changed();
}

std::optional<ChatConversation> ConversationSelection::conversation() const
{
    return m_id && m_store ? m_store->conversation(*m_id) : std::nullopt;
}

void ConversationSelection::followStore()
{
    // An empty selection stays empty, even when the store has gained conversations.
    if (!m_id || !m_store)
        return;
    const QList<ConversationEntry> &all = m_store->entries();
    for (const ConversationEntry &c : all) {
        if (c.id == *m_id)
            return;
    }
    // An emptied store leaves nothing selected.
    setID(all.isEmpty() ? std::nullopt : std::optional<QUuid>(all.first().id));
}
