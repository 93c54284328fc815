/*
 * Decides by text rules which parts of a reply become artifacts, and how an AI edit is asked for
 * and read back. A reply is split at its fences and fencedPiece() strips a block's tag line and
 * turns away short blocks; only when none is left is the whole reply considered as a Markdown
 * document. editPrompt() asks for bare text, and cleanedAnswer() unwraps an answer that comes
 * fenced all the same.
 */
#include "services/artifacts/ArtifactText.h"

#include "core/TextUtil.h"

using namespace Qt::StringLiterals;

namespace {

const QString kFence = u"```"_s;
// A longer first line is taken as content, not as a tag. The character limits here count
// graphemes, so an emoji of several code units is one character.
constexpr qsizetype kLongestTag = 23;
constexpr qsizetype kBlockLines = 11;
constexpr qsizetype kBlockCharacters = 700;
constexpr qsizetype kDocumentCharacters = 1500;
constexpr qsizetype kTitlePrefix = 30;
constexpr qsizetype kContextCharacters = 6000;
constexpr qsizetype kNoteInstruction = 40;

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x0B) || c == QChar(0x0C) || c == QChar(0x85)
        || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// Spaces and tabs stay, so the indentation of the first line of code survives.
QString trimmedLineBreaks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isLineBreak(text.at(start)))
        ++start;
    while (end > start && isLineBreak(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString trimmedSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start).toString();
}

std::optional<ArtifactText::Piece> fencedPiece(const QString &inside)
{
    QStringList lines = inside.split(u'\n');
    QString language;
    // A reference into the list, so it must not be read after removeFirst().
    const QString &first = lines.first();
    if (!first.contains(u' ') && TextUtil::graphemeCount(first) <= kLongestTag) {
        language = trimmedSpacesAndTabs(first).toLower();
        lines.removeFirst();
    }
    const QString content = trimmedLineBreaks(lines.join(u'\n'));
    // Lines are counted before trimming, with the empty one ahead of the closing fence: eleven
    // lines of code count as 12 and qualify, ten count as 11 and need 700 characters.
    if (lines.size() <= kBlockLines && TextUtil::graphemeCount(content) < kBlockCharacters)
        return std::nullopt;
    const ArtifactKind kind = language == u"html"_s ? ArtifactKind::html : ArtifactKind::code;
    return ArtifactText::Piece {content, language, kind};
}

} // namespace

QList<ArtifactText::Piece> ArtifactText::capturedPieces(const QString &reply)
{
    QList<Piece> found;
    const QStringList pieces = reply.split(kFence);
    // Text inside fences has the odd positions: text, block, text splits into three and only index
    // 1 is looked at. A fence left open runs to the end of the reply.
    for (qsizetype i = 1; i < pieces.size(); i += 2) {
        if (std::optional<Piece> piece = fencedPiece(pieces.at(i)))
            found.append(std::move(*piece));
    }
    if (!found.isEmpty())
        return found;
    if (TextUtil::graphemeCount(reply) >= kDocumentCharacters
        && (reply.startsWith(u'#') || reply.contains(u"\n#"_s)))
        found.append({reply, QString(), ArtifactKind::markdown});
    return found;
}

QString ArtifactText::title(
    const QString &content, const QString &language, ArtifactKind kind, const QString &fallback)
{
    if (kind == ArtifactKind::markdown) {
        for (const QStringView line : QStringView(content).split(u'\n')) {
            if (line.startsWith(u"# "))
                return trimmedSpacesAndTabs(line.mid(2));
        }
    }
    return TextUtil::graphemePrefix(fallback, kTitlePrefix) + u" \u2014 "_s
        + (language.isEmpty() ? ArtifactKinds::name(kind) : language);
}

QString ArtifactText::editPrompt(const Artifact &artifact, const QString &document,
    const QString &passage, bool selectionEdit, const QString &instruction)
{
    QString prompt = u"You are editing a "_s
        + (artifact.language.isEmpty() ? ArtifactKinds::name(artifact.kind) : artifact.language)
        + u" artifact. Apply this instruction to "_s
        + (selectionEdit ? u"ONLY the selected passage below"_s : u"the whole document below"_s)
        + u", and reply with ONLY the revised text \u2014 no explanation, no markdown fences, no "
          "preamble. Preserve indentation and style.\n\nINSTRUCTION: "_s
        + instruction + u"\n\n"_s;
    // Only this context is cut, to its first 6000 characters; the passage below is sent in full.
    if (selectionEdit)
        prompt += u"FULL DOCUMENT (context):\n"_s
            + TextUtil::graphemePrefix(document, kContextCharacters)
            + u"\n\nSELECTED PASSAGE TO REVISE:"_s;
    else
        prompt += u"DOCUMENT TO REVISE:"_s;
    return prompt + u"\n"_s + passage;
}

std::optional<QString> ArtifactText::cleanedAnswer(const QString &answer)
{
    QString text = answer.trimmed();
    // Only an answer that begins with a fence is unwrapped; what follows the closing fence is
    // dropped with it.
    if (text.startsWith(kFence)) {
        const QStringList parts = text.split(kFence);
        QString inside = parts.size() > 1 ? parts.at(1) : QString();
        const qsizetype lineEnd = inside.indexOf(u'\n');
        // At 0 there is no tag and the break is trimmed below; at -1 the block is a single line
        // and is kept whole.
        if (lineEnd > 0) {
            const QString first = inside.left(lineEnd);
            if (!first.contains(u' ') && TextUtil::graphemeCount(first) <= kLongestTag)
                inside.remove(0, lineEnd + 1);
        }
        text = trimmedLineBreaks(inside);
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString ArtifactText::editNote(const QString &instruction)
{
    return u"AI edit: "_s + TextUtil::graphemePrefix(instruction, kNoteInstruction);
}
