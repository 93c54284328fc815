#pragma once

#include "models/ChatModels.h"

#include <QList>

namespace benchsupport {

//! Writes the conversation store's two files into the data folder, as a store made afterwards
//! loads them.
void writeStoreFiles(
    const QList<ChatConversation> &conversations, const QList<ChatFolder> &folders = {});

} // namespace benchsupport
