#pragma once

#include "models/ChatModels.h"

#include <QByteArray>
#include <QList>
#include <QString>

//! Which conversations the sidebar lists for a search text, and in which order. These are the
//! plain forms that read every text again at each call; `ConversationIndex` gives the same
//! answers from keys it keeps between calls.
namespace ConversationOrdering {

//! The stored `conversationSort` as an order; a text that names none (or a non-text) is recent.
ConversationSort storedSort();

//! The search query of `searchText`: spaces and tabs trimmed from both ends, then lower-cased
//! (locale-independent) and brought to normalisation form C, so a precomposed accented letter
//! and the same letter written with a combining accent compare equal.
QString searchQuery(const QString &searchText);
//! `text` lower-cased and in normalisation form C, as the query is.
QString folded(const QString &text);

//! True when the folded title or the folded content of any message (whatever its role)
//! contains `query` (already folded). An empty query matches every conversation.
bool matches(const ChatConversation &conversation, const QString &query);

//! The conversations matching `searchText`, in the order given.
QList<ChatConversation> filteredConversations(
    const QList<ChatConversation> &conversations, const QString &searchText);

//! The sum of the messages' costs, from 0, in message order.
double totalCost(const ChatConversation &conversation);

//! Negative, zero or positive as title `a` sorts before, with or after `b`: the user's locale,
//! case ignored (titles differing only in case compare equal).
int compareTitles(const QString &a, const QString &b);

//! A stable sort of a copy of `conversations`: recent and created newest first, title A to Z,
//! cost largest first; conversations that compare equal keep their order.
QList<ChatConversation> sorted(
    const QList<ChatConversation> &conversations, ConversationSort order);
//! The same in the stored order.
QList<ChatConversation> sorted(const QList<ChatConversation> &conversations);

} // namespace ConversationOrdering
