#include "views/widgets/markdown/InlineOpeners.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <utility>

namespace InlineOpeners {

namespace {

bool isAsciiPunctuation(char32_t c)
{
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96)
        || (c >= 123 && c <= 126);
}

bool isAsciiAlpha(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiAlnum(char32_t c)
{
    return isAsciiAlpha(c) || (c >= '0' && c <= '9');
}

// The parser's space inside links and tags.
bool isSpaceChar(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The parser's space and punctuation around a delimiter run.
bool isFlankSpace(char32_t c)
{
    return c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == 160 || c == 5760
        || (c >= 8192 && c <= 8202) || c == 8239 || c == 8287 || c == 12288;
}

bool isFlankPunctuation(char32_t c)
{
    return c < 128 ? isAsciiPunctuation(c) : QChar::isPunct(c);
}

// The parser's longest code span delimiter.
constexpr qsizetype kMaxBackticks = 80;

// The text as the reader sees it, noting the furthest place it looked at.
class Text {
public:
    explicit Text(QStringView text)
        : m_text(text)
    {
    }
    QChar operator[](qsizetype i) const
    {
        m_reach = std::max(m_reach, i);
        return m_text[i];
    }
    QStringView sliced(qsizetype i, qsizetype length) const
    {
        m_reach = std::max(m_reach, i + length - 1);
        return m_text.sliced(i, length);
    }
    qsizetype reach() const { return m_reach; }

private:
    QStringView m_text;
    mutable qsizetype m_reach = -1;
};

// What the reader met between two places: a construct the parser makes, or a bracket on the
// parser's stack that keeps the autolink extension off: a "[" from just after it until the "]"
// that takes it off (or the end), an image's "![" until then or until a link is made.
struct Span {
    enum Kind : quint8 { Construct, Bracket, Image };
    qsizetype from = 0;
    qsizetype to = 0;
    Kind kind = Construct;
};

struct Covered {
    Places crossed;
    Places bracketed;
    Places imaged;

    void add(const Span &span)
    {
        (span.kind == Span::Bracket        ? bracketed
                : span.kind == Span::Image ? imaged
                                           : crossed)
            .add(span.from, span.to);
    }
};

// The spans met before a reading's saved place, which no reading on from there takes back.
struct Kept : Covered {
    size_t count = 0;

    void keep(const std::vector<Span> &spans, size_t upTo)
    {
        for (; count < upTo; ++count)
            add(spans[count]);
    }
};

// A step that looked this close to the end of the text may have decided on the end itself.
constexpr qsizetype kEndMargin = 8;

class Reader {
public:
    Reader(QStringView text, std::vector<Span> &across)
        : t(text)
        , n(text.size())
        , m_across(&across)
    {
        m_scan.open = n;
        m_scan.known = n;
        m_ticks.fill(-1);
        m_across->clear();
    }

    //! Goes on from where `saved` stopped, over a text whose first places are those it read.
    Reader(const Reader &saved, QStringView text, std::vector<Span> &across)
        : Reader(saved)
    {
        t = Text(text);
        if (m_scan.open == n)
            m_scan.open = text.size();
        n = text.size();
        m_scan.known = n;
        m_across = &across;
        m_across->resize(m_acrossDone);
        m_reachBefore = saved.m_reachBefore;
    }

    //! Places up to here were read to make what `saved` holds.
    qsizetype reach() const { return m_reachBefore; }
    qsizetype position() const { return m_position; }

    Scan run(std::optional<Reader> &saved, Kept &kept)
    {
        qsizetype i = m_position;
        qsizetype savedAt = i;
        while (i < n && !m_stopped) {
            const qsizetype next = step(i);
            readWords(i, next);
            i = next;
            m_reachBefore = std::max(m_reachBefore, t.reach());
            // Kept nearer and nearer the end, so that the next reading starts close to it; only
            // while nothing read so far came near the end.
            if (!m_stopped && m_reachBefore + kEndMargin < n && i - savedAt >= 256
                && n - i <= (n - savedAt) / 2) {
                m_position = i;
                m_acrossDone = m_across->size();
                kept.keep(*m_across, m_acrossDone);
                saved.emplace(*this);
                savedAt = i;
            }
        }
        processEmphasis(-1, true);
        // A bracket not closed yet may still make a link, and until it is closed the autolink
        // extension takes in no address after it.
        if (!m_brackets.empty())
            markOpen(m_brackets.front().pos);
        const auto link = std::find_if(
            m_brackets.begin(), m_brackets.end(), [](const Bracket &b) { return !b.image; });
        if (link != m_brackets.end())
            m_across->push_back({link->pos, n + 1, Span::Bracket});
        if (m_imagesFrom < m_brackets.size())
            m_across->push_back({m_brackets[m_imagesFrom].pos, n + 1, Span::Image});
        // A word touching the end may still take a character that lets a construct into it.
        if (m_wordStart < n && n - m_wordStart > kWordCut) {
            if (m_wordPure)
                markOpen(m_wordStart);
            else
                across(m_wordStart, n + 1);
        }
        if (m_stopped)
            m_scan.known = std::min(m_scan.known, m_scan.open);
        // What this reading met after the saved place, added in one pass per kind: emphasis
        // pairs all come at the end, and adding each alone would move the ranges after it.
        std::array<std::vector<std::pair<qsizetype, qsizetype>>, 3> met;
        for (size_t k = kept.count; k < m_across->size(); ++k) {
            const Span &span = (*m_across)[k];
            met[size_t(span.kind)].emplace_back(span.from, span.to);
        }
        m_scan.crossed = kept.crossed;
        m_scan.crossed.add(met[Span::Construct]);
        m_scan.bracketed = kept.bracketed;
        m_scan.bracketed.add(met[Span::Bracket]);
        m_scan.imaged = kept.imaged;
        m_scan.imaged.add(met[Span::Image]);
        return std::move(m_scan);
    }

private:
    struct Delimiter {
        qsizetype pos = 0;
        int length = 0; // as the run was written
        int count = 0; // what is left of it
        char16_t c = 0;
        bool canOpen = false;
        bool canClose = false;
        int previous = -1;
        int next = -1;
    };
    struct Bracket {
        qsizetype pos = 0;
        bool image = false;
        bool active = true;
        int lastDelimiter = -1; // the delimiter before it
    };

    char16_t at(qsizetype i) const { return i < n ? t[i].unicode() : 0; }

    char32_t codePointBefore(qsizetype i) const
    {
        const QChar low = t[i - 1];
        if (low.isLowSurrogate() && i >= 2 && t[i - 2].isHighSurrogate())
            return QChar::surrogateToUcs4(t[i - 2], low);
        return low.unicode();
    }

    char32_t codePointAt(qsizetype i) const
    {
        const QChar high = t[i];
        if (high.isHighSurrogate() && i + 1 < n && t[i + 1].isLowSurrogate())
            return QChar::surrogateToUcs4(high, t[i + 1]);
        return high.unicode();
    }

    void markOpen(qsizetype pos) { m_scan.open = std::min(m_scan.open, pos); }

    // A construct of the parse from `from` to `to`: no cut inside it.
    void across(qsizetype from, qsizetype to)
    {
        if (to > from + 1)
            m_across->push_back({from, to, Span::Construct});
    }

    // Words of letters and digits may be cut inside (isCutPlace); a long word holding anything
    // else may hold a construct the reader does not follow (an entity, an email address), and
    // is not cut.
    void readWords(qsizetype from, qsizetype to)
    {
        for (qsizetype k = from; k < to; ++k) {
            const QChar c = t[k];
            if (c == u' ') {
                if (!m_wordPure && k - m_wordStart > kWordCut)
                    across(m_wordStart, k);
                m_wordStart = k + 1;
                m_wordPure = true;
            } else if (!c.isLetterOrNumber()) {
                m_wordPure = false;
            }
        }
    }

    void stop(qsizetype pos)
    {
        markOpen(pos);
        m_stopped = true;
    }

    qsizetype step(qsizetype i)
    {
        const char16_t c = t[i].unicode();
        switch (c) {
        case u'\\':
            if (i + 1 >= n) {
                markOpen(i);
                return i + 1;
            }
            return isAsciiPunctuation(t[i + 1].unicode()) ? i + 2 : i + 1;
        case u'`':
            return backticks(i);
        case u'<':
            return pointyBrace(i);
        case u'*':
        case u'_':
        case u'~':
            return delimiterRun(i, c);
        case u'[':
            m_brackets.push_back({i, false, true, m_last});
            ++m_linkBrackets;
            return i + 1;
        case u'!':
            if (i + 1 >= n) {
                markOpen(i);
                return i + 1;
            }
            if (t[i + 1] == u'[' && at(i + 2) != u'^') {
                if (i + 2 >= n)
                    markOpen(i);
                m_brackets.push_back({i, true, true, m_last});
                return i + 2;
            }
            return i + 1;
        case u']':
            return closeBracket(i);
        case u':':
        case u'w':
        case u'W':
            return maybeAddress(i);
        default:
            return i + 1;
        }
    }

    qsizetype backticks(qsizetype i)
    {
        qsizetype end = i;
        while (end < n && t[end] == u'`')
            ++end;
        const qsizetype length = end - i;
        if (end >= n) {
            markOpen(i); // the run may still grow
            return end;
        }
        if (length > kMaxBackticks)
            return end;
        if (m_ticksScanned && m_ticks[size_t(length)] <= end) {
            // The parser remembers what an earlier search saw and looks no further, even where a
            // closing run follows: cut after that search, this run would close.
            if (const qsizetype close = closingRun(end, length, false); close > 0)
                across(m_fullScanFrom, close);
        } else if (const qsizetype close = closingRun(end, length, true); close > 0) {
            across(i, close);
            if (close >= n)
                markOpen(i); // its closing run may still grow
            return close;
        } else {
            if (!m_ticksScanned)
                m_fullScanFrom = i;
            m_ticksScanned = true;
        }
        markOpen(i);
        return end;
    }

    // Just past the next run of `length` backticks from `from`; 0 when none comes. With
    // `remember`, the runs passed are noted as the parser notes them.
    qsizetype closingRun(qsizetype from, qsizetype length, bool remember)
    {
        for (qsizetype j = from; j < n;) {
            if (t[j] != u'`') {
                ++j;
                continue;
            }
            qsizetype r = j;
            while (r < n && t[r] == u'`')
                ++r;
            if (remember && r - j <= kMaxBackticks)
                m_ticks[size_t(r - j)] = j;
            if (r - j == length)
                return r;
            j = r;
        }
        return 0;
    }

    // The end of an autolink's address after "<" at `j`: past its ">", 0 when it is none, -1 when
    // the text ends before that is known.
    qsizetype uriAutolink(qsizetype j) const
    {
        qsizetype k = j;
        if (k >= n)
            return -1;
        if (!isAsciiAlpha(t[k].unicode()))
            return 0;
        ++k;
        while (k < n && k - j < 32
            && (isAsciiAlnum(t[k].unicode()) || t[k] == u'+' || t[k] == u'.' || t[k] == u'-'))
            ++k;
        if (k >= n)
            return -1;
        if (k - j < 2 || t[k] != u':')
            return 0;
        for (++k; k < n; ++k) {
            if (t[k] == u'>')
                return k + 1;
            if (t[k].unicode() <= 0x20 || t[k] == u'<')
                return 0;
        }
        return -1;
    }

    qsizetype emailAutolink(qsizetype j) const
    {
        static constexpr std::u16string_view local = u".!#$%&'*+/=?^_`{|}~-";
        qsizetype k = j;
        while (k < n && (isAsciiAlnum(t[k].unicode()) || local.find(t[k].unicode()) != local.npos))
            ++k;
        if (k >= n)
            return -1;
        if (k == j || t[k] != u'@')
            return 0;
        ++k;
        for (;;) {
            const qsizetype start = k;
            if (k >= n)
                return -1;
            if (!isAsciiAlnum(t[k].unicode()))
                return 0;
            while (k < n && (isAsciiAlnum(t[k].unicode()) || t[k] == u'-'))
                ++k;
            if (k >= n)
                return -1;
            if (k - start > 63 || t[k - 1] == u'-')
                return 0;
            if (t[k] == u'>')
                return k + 1;
            if (t[k] != u'.')
                return 0;
            ++k;
        }
    }

    qsizetype skipSpaces(qsizetype k) const
    {
        while (k < n && isSpaceChar(t[k].unicode()))
            ++k;
        return k;
    }

    // An open or closing tag after "<" at `j`, as uriAutolink answers.
    qsizetype htmlTag(qsizetype j) const
    {
        const auto tagName = [&](qsizetype k) {
            if (k >= n)
                return qsizetype(-1);
            if (!isAsciiAlpha(t[k].unicode()))
                return qsizetype(0);
            while (k < n && (isAsciiAlnum(t[k].unicode()) || t[k] == u'-'))
                ++k;
            return k;
        };
        if (at(j) == u'/') {
            qsizetype k = tagName(j + 1);
            if (k <= 0)
                return k;
            k = skipSpaces(k);
            if (k >= n)
                return -1;
            return t[k] == u'>' ? k + 1 : 0;
        }
        qsizetype k = tagName(j);
        if (k <= 0)
            return k;
        for (;;) {
            if (k >= n)
                return -1;
            const qsizetype spaced = skipSpaces(k);
            if (spaced >= n)
                return -1;
            const char16_t c = t[spaced].unicode();
            if (spaced > k && (isAsciiAlpha(c) || c == u'_' || c == u':')) {
                k = spaced + 1;
                while (k < n
                    && (isAsciiAlnum(t[k].unicode()) || t[k] == u'_' || t[k] == u'.' || t[k] == u':'
                        || t[k] == u'-'))
                    ++k;
                qsizetype v = skipSpaces(k);
                if (v >= n)
                    return -1;
                if (t[v] != u'=')
                    continue;
                v = skipSpaces(v + 1);
                if (v >= n)
                    return -1;
                if (t[v] == u'"' || t[v] == u'\'') {
                    const QChar quote = t[v];
                    ++v;
                    while (v < n && t[v] != quote)
                        ++v;
                    if (v >= n)
                        return -1;
                    k = v + 1;
                    continue;
                }
                static constexpr std::u16string_view notUnquoted = u" \t\r\n\v\f\"'=<>`";
                const qsizetype first = v;
                while (v < n && notUnquoted.find(t[v].unicode()) == notUnquoted.npos)
                    ++v;
                if (v >= n)
                    return -1;
                if (v == first)
                    return 0;
                k = v;
                continue;
            }
            if (c == u'/') {
                if (spaced + 1 >= n)
                    return -1;
                return t[spaced + 1] == u'>' ? spaced + 2 : 0;
            }
            return c == u'>' ? spaced + 1 : 0;
        }
    }

    qsizetype pointyBrace(qsizetype i)
    {
        if (i + 1 >= n) {
            markOpen(i);
            return i + 1;
        }
        const char16_t next = t[i + 1].unicode();
        if (next == u'!' || next == u'?') {
            stop(i); // comments, declarations and processing instructions are not followed
            return i + 1;
        }
        bool unsure = false;
        for (const qsizetype end : {uriAutolink(i + 1), emailAutolink(i + 1), htmlTag(i + 1)}) {
            if (end > 0 && !unsure) {
                across(i, end);
                return end;
            }
            unsure = unsure || end < 0;
        }
        if (unsure)
            markOpen(i);
        return i + 1;
    }

    struct Run {
        qsizetype end = 0;
        bool canOpen = false;
        bool canClose = false;
        bool pushed = false; // the parser keeps it as a delimiter
    };

    // A run of "*", "_" or "~" at `i`, with what may be before and after it as the parser sees
    // it ("~" is passed over when it looks around a "*" or "_").
    Run readRun(qsizetype i, char16_t c) const
    {
        Run run;
        run.end = i;
        while (run.end < n && t[run.end] == c)
            ++run.end;
        const bool skipTildes = c != u'~';
        char32_t before = u'\n';
        for (qsizetype b = i; b > 0;) {
            const char32_t cp = codePointBefore(b);
            b -= cp > 0xFFFF ? 2 : 1;
            if (skipTildes && cp == u'~')
                continue;
            before = cp;
            break;
        }
        char32_t after = u'\n';
        for (qsizetype a = run.end; a < n;) {
            const char32_t cp = codePointAt(a);
            a += cp > 0xFFFF ? 2 : 1;
            if (skipTildes && cp == u'~')
                continue;
            after = cp;
            break;
        }
        const bool left = !isFlankSpace(after)
            && (!isFlankPunctuation(after) || isFlankSpace(before) || isFlankPunctuation(before));
        const bool right = !isFlankSpace(before)
            && (!isFlankPunctuation(before) || isFlankSpace(after) || isFlankPunctuation(after));
        run.canOpen = left;
        run.canClose = right;
        if (c == u'_') {
            run.canOpen = left && (!right || isFlankPunctuation(before));
            run.canClose = right && (!left || isFlankPunctuation(after));
        }
        run.pushed = c == u'~' ? run.end - i <= 2 && (left || right) : run.canOpen || run.canClose;
        return run;
    }

    qsizetype delimiterRun(qsizetype i, char16_t c)
    {
        const Run run = readRun(i, c);
        if (run.end >= n)
            markOpen(i); // the run may still grow, and what follows it is not known
        if (!run.pushed)
            return run.end;
        Delimiter d;
        d.pos = i;
        d.length = int(run.end - i);
        d.count = d.length;
        d.c = c;
        d.canOpen = run.canOpen;
        d.canClose = run.canClose;
        d.previous = m_last;
        m_delimiters.push_back(d);
        const int index = int(m_delimiters.size()) - 1;
        if (m_last >= 0)
            m_delimiters[size_t(m_last)].next = index;
        m_last = index;
        return run.end;
    }

    void remove(int index)
    {
        Delimiter &d = m_delimiters[size_t(index)];
        if (d.next < 0)
            m_last = d.previous;
        else
            m_delimiters[size_t(d.next)].previous = d.previous;
        if (d.previous >= 0)
            m_delimiters[size_t(d.previous)].next = d.next;
        d.previous = d.next = -1;
    }

    static int charIndex(char16_t c) { return c == u'*' ? 0 : c == u'_' ? 1 : 2; }

    // The parser's pairing of the runs after `bottom`, which it then forgets. At the end of the
    // text, the openers left over are open.
    void processEmphasis(int bottom, bool atEnd)
    {
        std::array<std::array<int, 3>, 3> openersBottom;
        for (auto &row : openersBottom)
            row.fill(bottom);
        int closer = m_last;
        while (closer >= 0 && m_delimiters[size_t(closer)].previous != bottom)
            closer = m_delimiters[size_t(closer)].previous;
        while (closer >= 0) {
            const Delimiter &cl = m_delimiters[size_t(closer)];
            if (!cl.canClose) {
                closer = cl.next;
                continue;
            }
            const int kind = charIndex(cl.c);
            int opener = cl.previous;
            bool found = false;
            while (opener >= 0 && opener != bottom
                && opener != openersBottom[size_t(cl.length % 3)][size_t(kind)]) {
                const Delimiter &op = m_delimiters[size_t(opener)];
                if (op.canOpen && op.c == cl.c
                    && (!(cl.canOpen || op.canClose) || cl.length % 3 == 0
                        || (op.length + cl.length) % 3 != 0)) {
                    found = true;
                    break;
                }
                opener = op.previous;
            }
            const int oldCloser = closer;
            if (!found)
                closer = cl.next;
            else if (cl.c == u'~')
                closer = strike(opener, closer);
            else
                closer = emphasis(opener, closer);
            if (!found) {
                const Delimiter &old = m_delimiters[size_t(oldCloser)];
                openersBottom[size_t(old.length % 3)][size_t(kind)] = old.previous;
                if (!old.canOpen)
                    remove(oldCloser);
            }
        }
        while (m_last >= 0 && m_last != bottom) {
            if (atEnd && m_delimiters[size_t(m_last)].canOpen)
                markOpen(m_delimiters[size_t(m_last)].pos);
            remove(m_last);
        }
    }

    void removeBetween(int opener, int closer)
    {
        for (int d = m_delimiters[size_t(closer)].previous; d >= 0 && d != opener;) {
            const int previous = m_delimiters[size_t(d)].previous;
            remove(d);
            d = previous;
        }
    }

    int emphasis(int opener, int closer)
    {
        Delimiter &op = m_delimiters[size_t(opener)];
        Delimiter &cl = m_delimiters[size_t(closer)];
        const int use = cl.count >= 2 && op.count >= 2 ? 2 : 1;
        op.count -= use;
        cl.count -= use;
        removeBetween(opener, closer);
        across(op.pos, cl.pos + cl.length);
        if (op.count == 0)
            remove(opener);
        if (cl.count == 0) {
            const int next = cl.next;
            remove(closer);
            return next;
        }
        return closer;
    }

    int strike(int opener, int closer)
    {
        const Delimiter &op = m_delimiters[size_t(opener)];
        const Delimiter &cl = m_delimiters[size_t(closer)];
        const int next = cl.next;
        if (op.count != cl.count)
            return next;
        across(op.pos, cl.pos + cl.length);
        removeBetween(opener, closer);
        remove(closer);
        remove(opener);
        return next;
    }

    // An inline link's destination and title after "]" at `j` - 1: past its ")", 0 when it is
    // none, -1 when the text ends before that is known.
    qsizetype linkTail(qsizetype j) const
    {
        if (j >= n)
            return -1;
        if (t[j] != u'(')
            return 0;
        qsizetype k = skipSpaces(j + 1);
        if (k >= n)
            return -1;
        if (t[k] == u'<') {
            for (++k;;) {
                if (k >= n)
                    return -1;
                if (t[k] == u'>') {
                    ++k;
                    break;
                }
                if (t[k] == u'\\')
                    k += 2;
                else if (t[k] == u'\n' || t[k] == u'<')
                    return 0;
                else
                    ++k;
            }
            if (k >= n)
                return -1;
        } else {
            int parens = 0;
            while (k < n) {
                const char16_t c = t[k].unicode();
                if (c == u'\\' && k + 1 < n && isAsciiPunctuation(t[k + 1].unicode())) {
                    k += 2;
                } else if (c == u'(') {
                    ++k;
                    if (++parens > 32)
                        return 0;
                } else if (c == u')') {
                    if (parens == 0)
                        break;
                    --parens;
                    ++k;
                } else if (isSpaceChar(c)) {
                    break;
                } else {
                    ++k;
                }
            }
            if (k >= n)
                return -1;
        }
        const qsizetype endUrl = k;
        const qsizetype startTitle = skipSpaces(endUrl);
        if (startTitle >= n)
            return -1;
        qsizetype endTitle = startTitle;
        if (startTitle > endUrl) {
            const char16_t open = t[startTitle].unicode();
            const char16_t close = open == u'(' ? u')' : open;
            if (open == u'"' || open == u'\'' || open == u'(') {
                for (qsizetype m = startTitle + 1;; ++m) {
                    if (m >= n)
                        return -1;
                    if (t[m] == u'\\') {
                        if (m + 1 >= n)
                            return -1;
                        if (isAsciiPunctuation(t[m + 1].unicode()))
                            ++m;
                        continue;
                    }
                    if (t[m] == close) {
                        endTitle = m + 1;
                        break;
                    }
                    if (open == u'(' && t[m] == u'(')
                        break;
                }
            }
        }
        const qsizetype endAll = skipSpaces(endTitle);
        if (endAll >= n)
            return -1;
        return t[endAll] == u')' ? endAll + 1 : 0;
    }

    qsizetype closeBracket(qsizetype i)
    {
        if (m_brackets.empty())
            return i + 1;
        const Bracket bracket = m_brackets.back();
        if (!bracket.active) {
            // A part cut off after the "[" would read this "]" otherwise.
            across(bracket.pos, i + 1);
            popBracket(i + 1);
            return i + 1;
        }
        const qsizetype end = linkTail(i + 1);
        if (end <= 0) {
            if (end < 0)
                markOpen(bracket.pos);
            across(bracket.pos, i + 1);
            popBracket(i + 1);
            return i + 1;
        }
        across(bracket.pos, end);
        processEmphasis(bracket.lastDelimiter, false);
        const bool image = bracket.image;
        popBracket(i + 1);
        if (!image) {
            // A link made lets addresses be links again behind an image's "![" (the parser
            // forgets those for the autolink extension), not behind a "[".
            for (size_t k = m_imagesFrom; k < m_brackets.size(); ++k) {
                if (m_brackets[k].image)
                    m_across->push_back({m_brackets[k].pos, end, Span::Image});
            }
            m_imagesFrom = m_brackets.size();
            // No link inside a link: the "[" before this one may no longer open one.
            for (auto it = m_brackets.rbegin(); it != m_brackets.rend(); ++it) {
                if (it->image)
                    continue;
                if (!it->active)
                    break;
                it->active = false;
            }
        }
        return end;
    }

    void popBracket(qsizetype to)
    {
        const Bracket &bracket = m_brackets.back();
        if (!bracket.image) {
            --m_linkBrackets;
            m_across->push_back({bracket.pos, to, Span::Bracket});
        } else if (m_brackets.size() - 1 >= m_imagesFrom) {
            m_across->push_back({bracket.pos, to, Span::Image});
        }
        m_brackets.pop_back();
        m_imagesFrom = std::min(m_imagesFrom, m_brackets.size());
    }

    // An address the autolink extension may take in whole ("www.", "scheme://"): what it takes
    // is not read as Markdown, so one holding a character that may pair is not followed.
    qsizetype maybeAddress(qsizetype i)
    {
        qsizetype start = -1;
        if (t[i] == u':') {
            if (at(i + 1) == u'/' && at(i + 2) == u'/' && i > 0
                && isAsciiAlpha(t[i - 1].unicode())) {
                start = i;
                while (start > 0 && isAsciiAlpha(t[start - 1].unicode()))
                    --start;
            }
        } else if (t.sliced(i, std::min<qsizetype>(4, n - i))
                       .startsWith(u"www.", Qt::CaseInsensitive)) {
            start = i;
        }
        // Behind a "[" still open (even one that will not make a link), or an image's "![" opened
        // since the last link was made, the extension takes in no address: it is read as any
        // other text.
        if (start < 0 || m_linkBrackets > 0 || m_imagesFrom < m_brackets.size())
            return i + 1;
        static constexpr std::u16string_view pairing = u"`[]\\!";
        qsizetype end = i;
        while (end < n && !isFlankSpace(t[end].unicode()) && t[end] != u'<') {
            const char16_t c = t[end].unicode();
            if (c == u'*' || c == u'_' || c == u'~') {
                const Run run = readRun(end, c);
                if (run.pushed || run.end >= n) {
                    stop(start);
                    return end;
                }
                end = run.end;
                continue;
            }
            if (pairing.find(c) != pairing.npos) {
                stop(start);
                return end;
            }
            ++end;
        }
        if (end >= n)
            markOpen(start); // the address may go on
        return end;
    }

    Text t;
    qsizetype n;
    Scan m_scan;
    std::vector<Span> *m_across; // the constructs met, in order
    size_t m_acrossDone = 0;
    qsizetype m_position = 0;
    qsizetype m_reachBefore = -1;
    std::vector<Delimiter> m_delimiters;
    int m_last = -1;
    std::vector<Bracket> m_brackets;
    int m_linkBrackets = 0; // of m_brackets, those not an image's
    size_t m_imagesFrom = 0; // the images of m_brackets from here on keep the extension off
    std::array<qsizetype, kMaxBackticks + 1> m_ticks {};
    bool m_ticksScanned = false;
    qsizetype m_fullScanFrom = 0; // the run whose search first went to the end
    bool m_stopped = false;
    qsizetype m_wordStart = 0;
    bool m_wordPure = true; // the word from m_wordStart on holds letters and digits alone
};

} // namespace

void Places::add(qsizetype from, qsizetype to)
{
    qsizetype first = from + 1, last = to - 1;
    if (first > last)
        return;
    // The ranges it touches or meets become one.
    const auto begin = std::lower_bound(m_ranges.begin(), m_ranges.end(), first - 1,
        [](const auto &range, qsizetype place) { return range.second < place; });
    auto end = begin;
    for (; end != m_ranges.end() && end->first <= last + 1; ++end) {
        first = std::min(first, end->first);
        last = std::max(last, end->second);
    }
    if (begin == end) {
        m_ranges.insert(begin, {first, last});
    } else {
        *begin = {first, last};
        m_ranges.erase(begin + 1, end);
    }
}

void Places::add(const std::vector<std::pair<qsizetype, qsizetype>> &spans)
{
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    ranges.reserve(spans.size());
    for (const auto &[from, to] : spans) {
        if (to - from >= 2)
            ranges.emplace_back(from + 1, to - 1);
    }
    if (ranges.empty())
        return;
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<qsizetype, qsizetype>> all;
    all.reserve(m_ranges.size() + ranges.size());
    std::merge(
        m_ranges.begin(), m_ranges.end(), ranges.begin(), ranges.end(), std::back_inserter(all));
    m_ranges.clear();
    for (const auto &range : all) {
        if (!m_ranges.empty() && range.first <= m_ranges.back().second + 1)
            m_ranges.back().second = std::max(m_ranges.back().second, range.second);
        else
            m_ranges.push_back(range);
    }
}

bool Places::has(qsizetype place) const
{
    const auto after = std::upper_bound(m_ranges.begin(), m_ranges.end(), place,
        [](qsizetype p, const auto &range) { return p < range.first; });
    return after != m_ranges.begin() && std::prev(after)->second >= place;
}

bool isCutPlace(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return false;
    if (text[at - 1] == u' ')
        return text[at].isLetter();
    if (at < kWordCut)
        return false;
    for (qsizetype k = at - kWordCut; k <= at; ++k) {
        if (!text[k].isLetterOrNumber())
            return false;
    }
    return true;
}

struct Reading::Saved {
    std::optional<Reader> reader;
    std::vector<Span> across;
    Kept kept; //!< of the spans before the reader's place
};

Reading::Reading()
    : m_saved(std::make_unique<Saved>())
{
}

Reading::Reading(const Reading &other)
    : m_saved(std::make_unique<Saved>(*other.m_saved))
{
}

Reading &Reading::operator=(const Reading &other)
{
    m_saved = std::make_unique<Saved>(*other.m_saved);
    return *this;
}

Reading::~Reading() = default;

Scan Reading::scan(QStringView text, qsizetype unchanged)
{
    std::optional<Reader> &saved = m_saved->reader;
    if (saved && saved->reach() + kEndMargin < unchanged) {
        Reader reader(*saved, text, m_saved->across);
        return reader.run(saved, m_saved->kept);
    }
    reset();
    return Reader(text, m_saved->across).run(saved, m_saved->kept);
}

void Reading::reset()
{
    m_saved->reader.reset();
    m_saved->kept = {};
}

} // namespace InlineOpeners
