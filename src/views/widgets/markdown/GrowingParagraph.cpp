#include "views/widgets/markdown/GrowingParagraph.h"

#include "views/widgets/markdown/InlineOpeners.h"
#include "views/widgets/markdown/MarkdownBuilder.h"
#include "views/widgets/markdown/RichTextView.h"

#include <QTextDocument>

#include <algorithm>
#include <optional>

namespace {

// Whether the word a cut inside a word falls in (one of letters and digits alone, see
// InlineOpeners::isCutPlace) is too long to wrap at spaces: no part built alone holds all of it.
bool cutsLongWord(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size() || !text[at - 1].isLetterOrNumber())
        return false;
    qsizetype length = 0;
    for (qsizetype k = at - 1; k >= 0 && text[k].isLetterOrNumber(); --k) {
        if (MarkdownBlocks::isLongWord(++length))
            return true;
    }
    for (qsizetype k = at; k < text.size() && text[k].isLetterOrNumber(); ++k) {
        if (MarkdownBlocks::isLongWord(++length))
            return true;
    }
    return false;
}

} // namespace

GrowingParagraph::GrowingParagraph(qsizetype start)
{
    m_settled.at = start;
}

bool GrowingParagraph::grow(
    QStringView text, qsizetype unchanged, const MarkdownTheme &theme, RichTextView &view)
{
    if (unchanged <= m_settled.at || text.size() <= m_settled.at)
        return false;
    // The end of a stream brings no new text to the paragraph: what it shows stays right.
    if (text.size() == m_length && unchanged >= m_length)
        return true;
    const QStringView rest = text.sliced(m_settled.at);
    // What came before `unchanged` was one line at the last call (or when built whole).
    const QStringView added = text.sliced(std::min(unchanged, text.size()));
    if (added.contains(u'\n') || added.contains(u'\r'))
        return false;
    const InlineOpeners::Scan scan = m_reading.scan(rest, unchanged - m_settled.at);
    const auto local = [this](qsizetype at) { return at - m_settled.at; };

    // The cuts whose text stayed and that nothing runs across now are kept, with what the view
    // shows before them.
    size_t kept = 0;
    while (
        kept < m_cuts.size() && m_cuts[kept].at < unchanged && scan.clean(local(m_cuts[kept].at)))
        ++kept;
    m_cuts.resize(kept);
    const Cut from = kept > 0 ? m_cuts.back() : m_settled;

    // A new cut as late as may be, so that the next update builds little.
    qsizetype cut = -1;
    for (qsizetype at = rest.size() - 1; at > local(from.at); --at) {
        if (InlineOpeners::isCutPlace(rest, at) && scan.clean(at)) {
            cut = at;
            break;
        }
    }
    std::optional<MarkdownBlocks::BuiltPiece> first;
    const QStringView cutOpener = cut > 0 ? scan.openBracket(cut) : QStringView();
    if (cut > 0) {
        first
            = MarkdownBlocks::parseParagraphPiece(rest.sliced(local(from.at), cut - local(from.at)),
                theme, from.spans, rest[cut - 1] == u' ', from.opener);
        if (!first)
            return false;
    }
    const std::optional<MarkdownBlocks::BuiltPiece> last
        = MarkdownBlocks::parseParagraphPiece(rest.sliced(cut > 0 ? cut : local(from.at)), theme,
            first ? first->spans : from.spans, false, cut > 0 ? cutOpener : from.opener);
    if (!last)
        return false;

    std::vector<const QTextDocument *> pieces;
    if (first)
        pieces.push_back(first->document.get());
    pieces.push_back(last->document.get());
    const bool longBefore
        = from.longWord || cutsLongWord(text, from.at) || (first && first->longWord);
    const bool longWord
        = longBefore || (cut > 0 && cutsLongWord(text, m_settled.at + cut)) || last->longWord;
    view.replaceEnd(from.shown, pieces, longWord);
    if (first) {
        m_cuts.push_back({m_settled.at + cut, from.shown + first->document->characterCount() - 1,
            first->spans, longBefore, cutOpener});
    }

    // Nothing later can change what comes before the earliest construct still open.
    const qsizetype open = m_settled.at + scan.open;
    const auto settled
        = std::find_if(m_cuts.begin(), m_cuts.end(), [open](const Cut &c) { return c.at > open; });
    if (settled != m_cuts.begin()) {
        m_settled = *(settled - 1);
        // A bracket still open makes the earliest open construct no later than it.
        Q_ASSERT(m_settled.opener.isEmpty());
        m_reading.reset();
        m_cuts.erase(m_cuts.begin(), settled);
    }
    m_length = text.size();
    return true;
}
