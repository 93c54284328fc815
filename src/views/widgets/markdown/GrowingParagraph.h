#pragma once

#include "views/widgets/markdown/InlineOpeners.h"
#include "views/widgets/markdown/MarkdownFormat.h"

#include <QStringView>

#include <vector>

class RichTextView;

//! The last paragraph of a text streaming in, long enough that building it whole at every update
//! would cost too much: it is built in parts, cut where each part built alone shows what the
//! whole shows (InlineOpeners), and only the part after the last cut is built again.
//!
//! A cut is kept while the text before it stays and nothing runs across it; one at or before the
//! earliest construct still open is kept for good, and the text before it is not read again. The
//! view holds the parts as one paragraph: what leaves it (its document, its copied text) is whole.
class GrowingParagraph {
public:
    //! Follows a paragraph shown built whole, whose line begins at `start` in the text.
    explicit GrowingParagraph(qsizetype start);

    //! Shows the paragraph as `text` now reads; its first `unchanged` characters are those of the
    //! last call. False when it no longer reads as one line of one paragraph, or the text before
    //! the part kept for good changed: the caller then builds it anew (the view is as it was).
    bool grow(
        QStringView text, qsizetype unchanged, const MarkdownTheme &theme, RichTextView &view);

    //! Where the text no later update reads begins.
    qsizetype settled() const { return m_settled.at; }

private:
    struct Cut {
        qsizetype at = 0; //!< where the part after it begins in the text
        int shown = 0; //!< characters the view shows before it
        int spans = 0; //!< inline spans built before it
        bool longWord = false; //!< a word too long to wrap at spaces comes before it
        QStringView opener; //!< the bracket before it open over the part after it, if any
    };
    Cut m_settled;
    std::vector<Cut> m_cuts; //!< after m_settled, ascending
    InlineOpeners::Reading m_reading; //!< of the text from m_settled on
    qsizetype m_length = -1; //!< the text's length when the view last showed it
};
