#pragma once

#include "models/ChatModels.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>

class QFile;

// The conversation store's file, `conversations.json`, is by far the largest data file (100 MB
// and more), so its whole-file coding runs on RapidJSON, with the same key rules as
// ChatConversation::fromJson / toJson.

//! Reads a whole file: one JSON array of conversations. Nothing when the bytes are not a JSON
//! array of objects or any conversation (or any of its messages) fails to read. Missing message
//! timestamps take `clock` at the moment they are read. With `dropped`, an element that is no
//! conversation is left out and counted there instead of failing the file.
std::optional<QList<ChatConversation>> decodeConversations(
    QByteArrayView json, const Clock &clock = Clock::system(), qsizetype *dropped = nullptr);

//! The same, read from `file` (open for reading) from its start to its end. A large file is
//! read a little at a time, on several threads, instead of whole.
std::optional<QList<ChatConversation>> decodeConversations(
    QFile &file, const Clock &clock = Clock::system(), qsizetype *dropped = nullptr);

//! Writes a whole file as compact JSON; nothing when a number (a cost, a temperature, a date)
//! is not finite.
std::optional<QByteArray> encodeConversations(const QList<ChatConversation> &conversations);

//! The same bytes as encodeConversations, handed to `write` in consecutive pieces as they are
//! encoded (on several threads for a large store), so that writing them overlaps encoding.
//! False when a number is not finite or `write` refused a piece; pieces before that may have
//! been handed out.
bool encodeConversations(
    const QList<ChatConversation> &conversations, const std::function<bool(QByteArrayView)> &write);
