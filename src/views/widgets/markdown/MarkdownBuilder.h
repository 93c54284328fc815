#pragma once

#include "views/widgets/markdown/MarkdownBlocks.h"

#include <QTextDocument>

#include <memory>
#include <optional>
#include <vector>

struct cmark_node;

namespace MarkdownTableCut {
struct CutRows;
}

// The builder of MarkdownBlocks::parse: turns one top-level block of cmark-gfm's tree into
// documents and code blocks.
namespace MarkdownBlocks {

//! Quotes and lists nested deeper than this, and inline spans nested deeper, are shown as their
//! plain text: the text comes from the model, and the builder must not recurse without bound.
inline constexpr int kMaxNesting = 32;

struct BuiltBlock {
    std::vector<MarkdownSegment> segments;
    int tableRows = 0; //!< as MarkdownBlock::tableRows
};

//! Builds `node`; with `cut`, the rows cut from its table before parsing follow those the parser
//! read.
BuiltBlock buildBlock(
    cmark_node *node, const MarkdownTheme &theme, const MarkdownTableCut::CutRows *cut);

//! Puts the rows after the header of `node` (a table of the top level) in place of the rows
//! after `growth.keptRows` of the table in `growth.document`; false when it cannot.
bool growTable(cmark_node *node, const MarkdownTheme &theme, TableGrowth &growth);

//! A paragraph built as the rest of one whose earlier part holds `spansBefore` inline spans:
//! those count towards the block's budget.
struct BuiltPiece {
    std::unique_ptr<QTextDocument> document;
    int spans = 0; //!< the spans before and those built
    bool longWord = false; //!< it holds a word too long to wrap only at spaces
};
BuiltPiece buildParagraphPiece(cmark_node *paragraph, const MarkdownTheme &theme, int spansBefore);

//! Builds `text`, a single line, alone as one paragraph; nothing when it reads as something else.
//! With `beforeWord`, `text` ends in a space that a word follows in the paragraph: the space is
//! kept as it is there, not trimmed as at a paragraph's end. `opener` ("[" or "![") is a bracket
//! before it in the paragraph, still open over all of it.
std::optional<BuiltPiece> parseParagraphPiece(QStringView text, const MarkdownTheme &theme,
    int spansBefore, bool beforeWord, QStringView opener = {});

//! Whether a word of `length` characters is too long to wrap only at spaces (see settleWrap).
bool isLongWord(qsizetype length);
bool hasLongWord(QStringView text);
//! Whether `document` holds a word too long to wrap only at spaces, and sets it.
bool hasLongWord(const QTextDocument &document);
void setLongWord(QTextDocument &document, bool longWord);

//! Whether `node` is of the extension's type `name` ("table", "tasklist" …).
bool isType(cmark_node *node, const char *name);

//! Table rows built by every builder so far.
qint64 tableRowsBuilt();

} // namespace MarkdownBlocks
