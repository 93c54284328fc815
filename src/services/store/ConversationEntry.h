#pragma once

#include "models/ChatModels.h"
#include "models/ConversationCoding.h"
#include "models/PackedBytes.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

//! One conversation as the store's list shows it: what the sidebar, its search and the totals
//! read, without the messages. The messages are had only through
//! `ConversationStore::conversation(id)`, or on a worker through a `ConversationSnapshot`.
struct ConversationEntry {
    QUuid id;
    QString title;
    Timestamp createdAt;
    Timestamp updatedAt;
    std::optional<QUuid> folderID;
    bool favourite = false;
    bool memoryEnabled = true;
    QString provider;
    QString model;
    ConversationStyle style = ConversationStyle::balanced;
    std::optional<QUuid> agentID;
    //! What the messages add up to.
    ConversationSums sums;
    //! Changes whenever the conversation changes; never the same for two versions.
    quint64 revision = 0;
    //! The search text (SearchText::ofAscii, packed) the load made, while the conversation has
    //! not changed since; nothing otherwise.
    std::optional<PackedBytes> searchText;

    bool operator==(const ConversationEntry &) const = default;
};

//! One conversation taken whole for a worker: its entry and its messages, held or still as the
//! bytes the store keeps for it. Taken on the GUI thread, read on any.
class ConversationSnapshot {
public:
    ConversationSnapshot(ConversationEntry entry, QList<ClaudeChatMessage> messages,
        std::shared_ptr<ConversationBytes> bytes);

    const ConversationEntry &entry() const { return m_entry; }
    //! The messages, read back from the bytes when the conversation was closed. Any thread.
    QList<ClaudeChatMessage> messages() const;

private:
    ConversationEntry m_entry;
    QList<ClaudeChatMessage> m_messages;
    //! Of a closed conversation only.
    std::shared_ptr<ConversationBytes> m_bytes;
};
