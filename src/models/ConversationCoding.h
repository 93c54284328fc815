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

class QFile;

// The conversation store's file, `conversations.json`, is by far the largest data file (100 MB
// and more), so its whole-file coding runs on RapidJSON, with the same key rules as
// ChatConversation::fromJson / toJson.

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

//! What reading a whole store gives beside the conversations, one entry each.
struct StoreReading {
    //! The bytes each conversation was read from, or nothing when those would not read back
    //! as the same record (see decodeConversations).
    QList<QByteArray> kept;
    //! Filled only by a reading that dropped messages; empty otherwise.
    QList<ConversationSums> sums;
    //! Whether each conversation's messages were dropped (its bytes hold them).
    QList<bool> dropped;
    //! The search text (SearchText::ofAscii, packed) of each conversation whose messages were
    //! dropped, made while they were at hand; nothing for the others.
    QList<std::optional<PackedBytes>> searchTexts;
};

//! Reads a whole file: one JSON array of conversations. Nothing when the bytes are not a JSON
//! array of objects or any conversation (or any of its messages) fails to read. Missing message
//! timestamps take `clock` at the moment they are read. With `dropped`, an element that is no
//! conversation is left out and counted there instead of failing the file. With `kept`, it gets
//! one entry per conversation read: the bytes it was read from, or nothing when those would
//! not read back as the same record (a message dated by the clock, a file mended to be read).
std::optional<QList<ChatConversation>> decodeConversations(QByteArrayView json,
    const Clock &clock = Clock::system(), qsizetype *dropped = nullptr,
    QList<QByteArray> *kept = nullptr);

//! The same, read from `file` (open for reading) from its start to its end. A large file is
//! read a little at a time, on several threads, instead of whole.
std::optional<QList<ChatConversation>> decodeConversations(QFile &file,
    const Clock &clock = Clock::system(), qsizetype *dropped = nullptr,
    QList<QByteArray> *kept = nullptr);

//! Reads a whole store from `file` as above, keeping each conversation's bytes in `reading`.
//! A conversation whose bytes are kept comes without its messages: they are read, checked and
//! added up, then let go, so a large store never stands whole in memory.
std::optional<QList<ChatConversation>> decodeConversationsKeepingBytes(
    QFile &file, const Clock &clock, qsizetype *dropped, StoreReading &reading);

//! One conversation read back from the bytes kept for it (a JSON object). Any thread.
std::optional<ChatConversation> decodeConversation(QByteArrayView bytes);

//! Writes a whole file as compact JSON; nothing when a number (a cost, a temperature, a date)
//! is not finite.
std::optional<QByteArray> encodeConversations(const QList<ChatConversation> &conversations);

//! The same bytes as encodeConversations, handed to `write` in consecutive pieces as they are
//! encoded (on several threads for a large store), so that writing them overlaps encoding.
//! False when a number is not finite or `write` refused a piece; pieces before that may have
//! been handed out.
bool encodeConversations(
    const QList<ChatConversation> &conversations, const std::function<bool(QByteArrayView)> &write);

//! The same, but a conversation whose entry in `kept` (one per conversation) holds bytes is
//! written as those bytes; the others are encoded and their bytes put into their entries.
bool encodeConversations(const QList<ChatConversation> &conversations,
    const ConversationBytesList &kept, const std::function<bool(QByteArrayView)> &write);
