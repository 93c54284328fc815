#pragma once

#include "models/ChatModels.h"
#include "models/PackedBytes.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <vector>

//! The text a search reads of a conversation, folded once so that a query is a plain byte
//! search. Any thread.
namespace SearchText {

//! `text` lower-cased (locale-independent) and in normalisation form C.
QString folded(const QString &text);
//! The folded title, then the folded content of each message after a byte 0xFF, in UTF-8.
//! UTF-8 never holds that byte, so no query matches across two texts.
QByteArray of(const QString &title, const QList<ClaudeChatMessage> &messages);
//! The same, but only when every text is ASCII, which folds at about the speed of a copy: a
//! store's load makes it for those on the way and leaves the others to the sidebar's worker.
std::optional<QByteArray> ofAscii(const QString &title, const QList<ClaudeChatMessage> &messages);

//! Where `needle` first occurs in the unpacked bytes of `text` at or after `from`; -1 when it
//! does not. Unpacks into `room` only as far as needed: a short query usually occurs early, and
//! a search reads every text.
qsizetype find(
    const PackedBytes &text, const QByteArray &needle, QByteArray &room, qsizetype from = 0);
//! True when the unpacked bytes of `text` hold `needle`.
inline bool contains(const PackedBytes &text, const QByteArray &needle, QByteArray &room)
{
    return find(text, needle, room) >= 0;
}

//! Which pairs and triples of adjacent bytes a folded text holds, hashed into a set of bits: 4,096
//! for a short text, more for a longer one (about one per four bytes), so that a long text,
//! which holds most pairs, still rules out most queries of three bytes or more. A query holding
//! a pair or triple the text lacks cannot occur in it, so a search passes over most texts that do
//! not match without unpacking them.
struct Pairs {
    std::vector<quint64> bits; //!< a power of two of words

    static Pairs of(const QByteArray &folded);
    //! False only when `query` cannot occur in the text; a query of one byte may always.
    bool mayContain(const QByteArray &query) const;
};

} // namespace SearchText
