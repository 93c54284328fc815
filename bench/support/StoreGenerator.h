#pragma once

#include "models/ChatModels.h"

#include <QList>

#include <random>

namespace benchsupport {

//! A conversation store as a heavy user's might look: `conversations` conversations of
//! `messagesPerConversation` messages, alternating user questions and longer Markdown answers
//! (headings, lists, code blocks, tables, links) with accented, CJK and emoji text. The same
//! seed gives the same store. 3,000 × 40 makes about 100 MB of JSON.
QList<ChatConversation> generateConversations(
    int conversations = 3000, int messagesPerConversation = 40, unsigned seed = 2024);

//! A store of the shape a real one has, about 30 conversations to the megabyte of JSON (3,000
//! make about 100 MB): one in 300 a chat of 1,000 messages, the others of 2 to 80 skewed short;
//! questions, some with pasted code or a log, answered in Markdown (headings, lists, links,
//! tables, quotes) with fenced code in C++, Python, Bash (excerpts of this repository's own
//! files), JavaScript and SQL; a few conversations in accented, CJK and emoji text. One in a
//! hundred is a favourite, and the first favourite (also the most recent) is a long chat; a
//! third sit in 10 folders. The newest come first, as the store keeps them.
struct GeneratedStore {
    QList<ChatConversation> conversations;
    QList<ChatFolder> folders;
};
GeneratedStore generateStore(int conversations = 3000, unsigned seed = 2024);

//! Writes the store's two files (`conversations.json`, `folders.json`) into `dataDir`: the
//! size of the first, in bytes; negative when a write failed.
qint64 writeStore(const GeneratedStore &store, const QString &dataDir);

//! A version-4 id drawn from `rng`: the same seed gives the same ids.
QUuid generatedID(std::mt19937 &rng);

} // namespace benchsupport
