#pragma once

#include "models/ChatModels.h"
#include "models/PackedBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The conversation store's file, `conversations.json`, is by far the largest data file (100 MB
// and more), so its whole-file coding runs on RapidJSON, with the same key rules as
// ChatConversation::fromJson / toJson: the format in models/StoreFileFormat.h, read and written
// whole by services/store/StoreFileCoding.h. Here: what the store keeps beside a conversation.

//! The exact bytes a conversation stands as in the file, as last read or written: a save copies
//! them instead of encoding the conversation again. Shared by the store (GUI thread) and the
//! save encoding its snapshot (a worker), which fills an empty one with what it wrote. A record
//! that changes gets a new, empty one, so bytes never outlive the record they encode.
//! The bytes of a conversation that is not read lately are held compressed (`pack`).
class ConversationBytes {
public:
    ConversationBytes() = default;
    explicit ConversationBytes(QByteArray bytes)
        : m_held {bytes, bytes.size(), false}
    {
    }

    //! As they stand in the file; nothing (empty) until read or written.
    QByteArray bytes() const;
    void setBytes(QByteArray bytes);
    bool isEmpty() const;

    //! The bytes as held now: as they stand, or packed.
    PackedBytes held() const;

    //! Holds the bytes packed from now on (until set again). Any thread.
    void pack();

private:
    mutable std::mutex m_mutex;
    PackedBytes m_held;
};
using ConversationBytesList = QList<std::shared_ptr<ConversationBytes>>;

//! What a conversation's messages add up to: enough for the sidebar and the totals without
//! the messages themselves. Costs and tokens saturate as they are added.
struct ConversationSums {
    qsizetype messages = 0;
    double cost = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;

    static ConversationSums of(const QList<ClaudeChatMessage> &messages);
    bool operator==(const ConversationSums &) const = default;
};
