#pragma once

#include "models/ChatModels.h"

#include <QList>

namespace benchsupport {

//! A conversation store as a heavy user's might look: `conversations` conversations of
//! `messagesPerConversation` messages, alternating user questions and longer Markdown answers
//! (headings, lists, code blocks, tables, links) with accented, CJK and emoji text. The same
//! seed gives the same store. 3,000 × 40 makes about 100 MB of JSON.
QList<ChatConversation> generateConversations(
    int conversations = 3000, int messagesPerConversation = 40, unsigned seed = 2024);

} // namespace benchsupport
