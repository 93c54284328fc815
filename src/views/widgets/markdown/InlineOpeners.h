#pragma once

#include <QStringView>

#include <memory>
#include <utility>
#include <vector>

//! Reads one line of a paragraph's Markdown the way the parser reads its inlines (cmark-gfm with
//! strikethrough and autolinks, no smart punctuation, no link reference definitions), to tell
//! which places nothing written later can change.
//!
//! A construct is open while text after it may still close it: a link or image whose "]" or
//! destination or title has not come, a code span's backticks, an autolink or tag after "<", an
//! emphasis or strikethrough run not yet matched, or anything touching the end of the text (a
//! run may still grow). Where it cannot follow the parser (an address the autolink extension
//! takes in, with a character that may pair in it), it stops and says so.
namespace InlineOpeners {

//! Places of a text (before each character, and its end) covered by spans, as sorted ranges:
//! adding a span or asking for a place costs no more than a search.
class Places {
public:
    //! Covers the places strictly between `from` and `to`.
    void add(qsizetype from, qsizetype to);
    //! Covers those of each span, `from` and `to` as above: in one pass, however many.
    void add(const std::vector<std::pair<qsizetype, qsizetype>> &spans);
    bool has(qsizetype place) const;

private:
    std::vector<std::pair<qsizetype, qsizetype>> m_ranges; //!< first and last place, kept apart
};

struct Scan {
    //! Where the earliest construct still open begins; the text's size when none is.
    qsizetype open = 0;
    //! Places from here on are not vouched for: the reading stopped there.
    qsizetype known = 0;
    //! Places a construct the parser makes of the text as it is runs across.
    Places crossed;
    //! Places where a "[" before them is still open (none of the text after it closes it, or
    //! the place is crossed), so that no address after it becomes a link.
    Places bracketed;
    //! Places where only an image's "![" is, opened since the last link was made: an address
    //! after it becomes a link again once a link is made.
    Places imaged;

    //! Whether the text may be cut before `at` (see isCutPlace) with each part built alone
    //! showing what the whole shows now. Kept while the place stays clean as the text grows;
    //! for good once it is at or before `open`.
    bool clean(qsizetype at) const { return at <= known && !crossed.has(at); }
    //! The bracket the part after `at` is to be read behind, as if it were still open: "[",
    //! "![" or none.
    QStringView openBracket(qsizetype at) const
    {
        return bracketed.has(at) ? QStringView(u"[")
            : imaged.has(at)     ? QStringView(u"![")
                                 : QStringView();
    }
};

//! Whether a paragraph may be cut before `at` so that each part reads as a paragraph of its own
//! and nothing is trimmed at the cut: a space before it and a letter at it, or inside a long
//! word of letters and digits alone (kWordCut of them before it), which no construct can hold.
bool isCutPlace(QStringView text, qsizetype at);
constexpr qsizetype kWordCut = 32;

//! Reads a single line that grows: the rest of a paragraph from a cut place (or its start) on.
//! What it read is kept, so a longer text is read on from near where the last one ended.
class Reading {
public:
    Reading();
    Reading(const Reading &other);
    Reading &operator=(const Reading &other);
    ~Reading();

    //! Reads `text`, whose first `unchanged` characters are those of the last call.
    Scan scan(QStringView text, qsizetype unchanged);
    //! Forgets what was read: the next text starts elsewhere.
    void reset();

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

} // namespace InlineOpeners
