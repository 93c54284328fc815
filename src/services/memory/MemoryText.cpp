/*
 * Builds the text that goes into a chat turn or an extraction request, and reads the strings back
 * out of the model's reply. The other functions prepare text for matching: a message is cut into
 * keywords, and texts and keywords alike can be folded into masks that are compared before a real
 * search. Nothing is kept between calls, so results depend on the arguments alone.
 */
#include "services/memory/MemoryText.h"

#include "core/JsonUtil.h"
#include "core/TextUtil.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace MemoryText {

const QString kBlockHeader = u"\n## What you remember about the user (from previous conversations "
                             u"\u2014 use naturally, don't recite)\n"_s;

// An empty list still gives the header, so a caller wanting no block must test for that first.
QString block(const QStringList &facts)
{
    QStringList lines;
    lines.reserve(facts.size());
    for (const QString &fact : facts)
        lines.append(u"- "_s + fact);
    return kBlockHeader + lines.join(u'\n');
}

QSet<QString> keywords(const QString &query)
{
    QSet<QString> out;
    QString piece;
    const auto keep = [&out, &piece] {
        // Counted in graphemes, not UTF-16 units: "rust" (4) is kept, "app" (3) is dropped.
        if (TextUtil::graphemeCount(piece) > 3)
            out.insert(piece);
        piece.clear();
    };
    const QString lower = query.toLower();
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const char32_t c = lower.at(i).isHighSurrogate() && i + 1 < lower.size()
            ? QChar::surrogateToUcs4(lower.at(i), lower.at(i + 1))
            : char32_t(lower.at(i).unicode());
        const qsizetype units = c > 0xFFFF ? 2 : 1;
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c))
            piece.append(lower.sliced(i, units));
        else
            keep();
        // Steps over the low half of a surrogate pair, which read alone is no letter and would cut
        // the word.
        i += units - 1;
    }
    // A word that ends the text has no separator after it to store it.
    keep();
    return out;
}

QString extractionPrompt(const QStringList &known, const QString &user, const QString &assistant)
{
    static const QString instruction
        = u"You maintain a long-term memory about the user of a chat app. From the exchange "
          u"below, extract 0 to 3 NEW durable facts about the user worth remembering across "
          u"future conversations (preferences, projects, tools, personal facts, constraints). "
          u"Ignore one-off task details. Do not repeat anything from KNOWN. Reply with ONLY a "
          u"JSON array of short third-person strings, e.g. [\"Prefers concise answers in "
          u"French\"]. Reply [] if nothing qualifies.\n\nKNOWN:\n"_s;
    QStringList lines;
    // `first(n)` requires n to be within the size, hence the minimum; the caller's order decides
    // which facts make the cut.
    for (const QString &fact : known.first(std::min<qsizetype>(known.size(), 30)))
        lines.append(u"- "_s + fact);
    const QString knownText = lines.isEmpty() ? u"(nothing yet)"_s : lines.join(u'\n');
    return instruction + knownText + u"\n\nUSER: "_s + TextUtil::graphemePrefix(user, 1200)
        + u"\nASSISTANT: "_s + TextUtil::graphemePrefix(assistant, 600);
}

std::optional<QStringList> readExtractionReply(const QString &reply)
{
    const qsizetype open = reply.indexOf(u'[');
    const qsizetype close = reply.lastIndexOf(u']');
    // Also covers a missing "]", where `close` is -1. A reply of "[]" passes and gives an empty
    // list, distinct from nothing.
    if (open < 0 || close < open)
        return std::nullopt;
    const std::optional<QJsonArray> array
        = JsonUtil::parseArray(reply.sliced(open, close - open + 1).toUtf8());
    if (!array)
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &v : *array) {
        if (!v.isString())
            return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

// Case counts, so both sides must be lower-cased alike. A text under three units gives an empty
// mask, which as a needle rules nothing out.
GramMask gramMask(QStringView text)
{
    GramMask mask {};
    for (qsizetype i = 0; i + 3 <= text.size(); ++i) {
        // A different multiplier for each place makes the order of the units matter.
        const quint32 h = (quint32(text[i].unicode()) * 0x9E3779B1u)
            ^ (quint32(text[i + 1].unicode()) * 0x85EBCA77u)
            ^ (quint32(text[i + 2].unicode()) * 0xC2B2AE3Du);
        const quint32 bit = (h ^ (h >> 15)) & 255u;
        // The upper two bits pick the word, the lower six the bit in it: 200 sets bit 8 of word 3.
        mask[bit >> 6] |= quint64(1) << (bit & 63);
    }
    return mask;
}

// Tabs and line breaks do not separate: "likes  tea\nand" counts 2.
qsizetype spaceSeparatedWordCount(const QString &text)
{
    return text.split(u' ', Qt::SkipEmptyParts).size();
}

} // namespace MemoryText
