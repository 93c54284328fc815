#pragma once

#include "models/MemoryModels.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

//! The texts the memory service exchanges with the chat: the block a turn carries, the question
//! extraction asks and the reading of its answer. Pure functions.
namespace MemoryText {

//! The header line of the memory block, leading and trailing line break included.
extern const QString kBlockHeader;

//! The header, then "- " and each fact on a line of its own; no line break after the last.
QString block(const QStringList &facts);

//! The distinct lower-cased words of more than three characters, cut at every character that
//! is not a letter, mark or number.
QSet<QString> keywords(const QString &query);

//! The extraction question: known facts (the first 30 of `known`, "(nothing yet)" when none),
//! the first 1,200 characters of the user message and the first 600 of the reply.
QString extractionPrompt(const QStringList &known, const QString &user, const QString &assistant);

//! The strings of the JSON array between the reply's first "[" and its last "]"; nothing when
//! there is no such array or an element is not a string.
std::optional<QStringList> readExtractionReply(const QString &reply);

//! The three-unit pieces of a text folded into 256 bits: a text can hold a keyword only when its
//! mask has every bit of the keyword's, so most texts are ruled out without a search.
using GramMask = std::array<quint64, 4>;
GramMask gramMask(QStringView text);
inline bool mayContain(const GramMask &text, const GramMask &needle)
{
    for (size_t i = 0; i < text.size(); ++i)
        if ((text[i] & needle[i]) != needle[i])
            return false;
    return true;
}

//! Pieces of `text` cut at U+0020 only, empty pieces dropped.
qsizetype spaceSeparatedWordCount(const QString &text);

} // namespace MemoryText
