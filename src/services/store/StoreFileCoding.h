#pragma once

// The store file, `conversations.json`, read and written whole. It is most of what a start and
// a save cost, so both ways are built for a file of many megabytes (the format itself, and the
// plain reading whose answer holds, are in models/StoreFileFormat.h).
//
// A large file is read in pieces on several threads, through small windows that pread fills;
// each conversation goes to JsonScanner first and to RapidJSON where the scanner gives up. What
// a fast path cannot settle is decoded again the plain way. A save encodes stretches on workers
// and writes them in order as they come, an unchanged conversation's kept bytes written from
// where they are.

#include "core/Clock.h"
#include "models/ChatModels.h"
#include "models/ConversationCoding.h"
#include "models/PackedBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>

class QFile;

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
