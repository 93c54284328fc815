#pragma once

#include "views/widgets/markdown/MarkdownFormat.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QTextDocument;
class QUrl;

//! A code block inside a top-level block: its text and tag, and how far it is indented (inside a
//! list item or a quote).
struct CodeSegment {
    QString code; //!< the block's content without the line breaks at its start and end
    QString language; //!< the fence's tag (first word of the info text), possibly empty
    qreal indent = 0;
    int listDepth = 0;
    QList<qreal> quoteBars;
    friend bool operator==(const CodeSegment &, const CodeSegment &) = default;
};

//! One piece of a top-level block: either rich text or a code block.
struct MarkdownSegment {
    std::unique_ptr<QTextDocument> document;
    std::optional<CodeSegment> code;
};

enum class MarkdownBlockKind { Paragraph, Heading, List, Quote, Table, Rule, Code, Html, Other };

//! One top-level block of a Markdown text, built into documents and code blocks.
struct MarkdownBlock {
    int startLine = 0; //!< 0-based line of the parsed text where the block begins
    MarkdownBlockKind kind = MarkdownBlockKind::Other;
    std::vector<MarkdownSegment> segments;
    //! For a block that is one table alone, all its rows built into it: their number, the
    //! header's included; 0 otherwise.
    int tableRows = 0;
};

//! A table already built whose last rows are to be replaced: a table streaming in keeps its
//! complete rows, and only the text after them is parsed again.
struct TableGrowth {
    QTextDocument *document = nullptr; //!< the block's document, holding that table alone
    int keptRows = 0; //!< rows that stay, the header's included
    bool grown = false; //!< set by parse when it added the rows to the document
};

namespace MarkdownBlocks {

//! Most cells one table is built with; the rows beyond it follow the table as lines of text.
inline constexpr int kTableCellBudget = 10000;

//! Most inline spans (emphasis, strong, links, code, strikethrough) one top-level block is built
//! with; the spans beyond it are shown as their plain text.
inline constexpr int kInlineSpanBudget = 20000;

//! Parses `markdown` with cmark-gfm (tables, strikethrough, task lists, autolinks, tag filter)
//! and builds each top-level block. Raw HTML is shown as text, never interpreted.
//!
//! With `growth`, `markdown` is the table's header and delimiter rows followed by the text after
//! its kept rows. When it begins with a table of as many columns, the rows after its header
//! replace those after the kept ones in `growth->document` (the first block then has no
//! segments) and `growth->grown` is set; otherwise nothing is built and the caller parses anew.
std::vector<MarkdownBlock> parse(
    const QString &markdown, const MarkdownTheme &theme, TableGrowth *growth = nullptr);

//! Work done by all parses so far: characters handed to the parser and table rows built.
struct ParseWork {
    qint64 characters = 0;
    qint64 tableRows = 0;
};
ParseWork parseWork();

//! Sets how a document of `parse` wraps its lines when laid out `width` wide (-1: not yet
//! known). Call it before each layout at a new width; other documents are left alone.
void settleWrap(QTextDocument &document, qreal width);

//! Links open on click only for http, https and mailto.
bool isOpenableLink(const QString &address);

//! True when `markdown` may hold a link reference definition ("[name]: address"). Such a
//! definition changes links anywhere in the text, so the text must be parsed as a whole.
bool mayHoldReferenceDefinition(QStringView markdown);

//! mayHoldReferenceDefinition for a text that grows (a reply streaming in): an update reads on
//! from the start of the last line it had seen, unless something before that changed.
class ReferenceDefinitionScan {
public:
    //! `markdown` is the whole new text; its first `unchanged` characters are the last one's.
    bool update(QStringView markdown, qsizetype unchanged);
    //! Characters read by all updates so far.
    qsizetype charactersRead() const { return m_read; }

private:
    static constexpr int kLabelLines = 10; // how far up a label may start
    struct Line {
        bool opens = false; // opens with "[" after quote and list markers
        bool blank = false;
    };
    // How far the start of a line was read for opensLabel: it may not be decided until more of
    // the line has come.
    struct Opening {
        int step = 0;
        qsizetype at = 0; // the next character to read, from the line's start
        qsizetype digits = 0; // where the digits of an ordered list marker begin
        std::optional<bool> opens;
        void read(QStringView line);
    };
    void startLine(qsizetype start);
    Line m_recent[kLabelLines]; // the lines before m_lineStart, line n at n % kLabelLines
    qsizetype m_line = 0; // the number of the line beginning at m_lineStart
    qsizetype m_lineStart = 0; // the first line that was not yet read up to its break
    // Of the line at m_lineStart, read up to m_readTo: how it opens, whether it is blank so far,
    // where its first non-space character and its last "]:" are (-1: none yet).
    qsizetype m_readTo = 0;
    Opening m_opening;
    qsizetype m_firstText = -1;
    qsizetype m_lastColon = -1;
    qsizetype m_foundThrough = -1; // just past the "]:" found, or -1
    qsizetype m_read = 0;
};

//! Where each line of `text` begins, counting line breaks as cmark does (LF, CR LF, CR).
std::vector<qsizetype> lineStarts(QStringView text);

//! A readable description of a built document, one line per block: its kind, quote depth,
//! list marker and its text with inline formats ("P: see {b:this} and {a=https://x:that}").
QString describe(const QTextDocument &document);
QString describe(const CodeSegment &code);

} // namespace MarkdownBlocks
