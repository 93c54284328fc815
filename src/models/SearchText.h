#pragma once

#include "models/ChatModels.h"

#include <QByteArray>
#include <QString>

//! The text a search reads of a conversation, folded once so that a query is a plain byte
//! search. Any thread.
namespace SearchText {

//! `text` lower-cased (locale-independent) and in normalisation form C.
QString folded(const QString &text);
//! The folded title, then the folded content of each message after a byte 0xFF, in UTF-8.
//! UTF-8 never holds that byte, so no query matches across two texts.
QByteArray of(const QString &title, const QList<ClaudeChatMessage> &messages);

} // namespace SearchText
