#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextFormat>

//! Properties that the Markdown builder leaves on text blocks and characters of its documents,
//! read by the painter (markers, bars, rules) and by the structure description used in tests.
namespace MarkdownFormat {

enum Property {
    BlockKind = QTextFormat::UserProperty + 1, //!< int: BlockKindValue
    HeadingLevel, //!< int 1–6
    ListMarker, //!< QString: "•", "3." …, on an item's first block
    MarkerRight, //!< qreal: x where the marker ends
    TaskState, //!< int: 0 none, 1 open, 2 done
    ListDepth, //!< int: how many lists enclose the block
    QuoteBars, //!< QList<qreal>: x of each enclosing quote bar
    Filler, //!< bool: a zero-height block next to a table
    InlineFlags, //!< int: InlineFlag bits of a character run
    LinkAddress, //!< QString: a link's or image's address as written
    LinkOpenable, //!< bool: the address opens on click
    CodeBackground, //!< QColor: background of inline code
    TableGrid, //!< QColor: on a table's format, the colour of the grid the view draws over it
    GridNarrowest, //!< qreal: on a grid's format, its margins and every column's padding
    OuterMarkers, //!< QList<ItemMarker>: markers of the enclosing items that open on this same
                  //!< line ("- - x"), outermost first
    Continuation, //!< bool: the block goes on with the paragraph of the block before it, split
                  //!< where a line wrapped anyway (a long paragraph streaming in)
};

//! A list item's marker as an enclosing item leaves it on its first line.
struct ItemMarker {
    QString text; //!< "•", "3." …; empty for a task box
    qreal right = 0; //!< x where it ends
    int task = 0; //!< 0 none, 1 open, 2 done
    bool operator==(const ItemMarker &) const = default;
};

enum BlockKindValue { Paragraph = 1, Heading, Rule, Html };

enum InlineFlag {
    Strong = 1 << 0,
    Emphasis = 1 << 1,
    Strike = 1 << 2,
    Code = 1 << 3,
    Link = 1 << 4,
    ImageAlt = 1 << 5,
    ImageAddress = 1 << 6,
    RawHtml = 1 << 7,
};

} // namespace MarkdownFormat

Q_DECLARE_METATYPE(MarkdownFormat::ItemMarker)

//! The look of rendered Markdown: body text in the caller's size and colour, everything else
//! derived from it and from the widget's palette.
struct MarkdownTheme {
    qreal fontSize = 14; //!< body size in points as the caller means them (logical pixels)
    QColor textColor; //!< body text
    QColor mutedColor; //!< block quotes, the smallest heading, image captions
    QColor linkColor;
    QColor ruleColor; //!< rules, heading dividers, table borders, quote bars
    QColor codeBackground; //!< inline code: grey at 18 %
    QColor tableHeaderBackground;
    QColor tableStripeBackground;
    QColor selectionBackground;
    QColor selectionText;
    QFont bodyFont;
    QFont monoFont; //!< the monospaced family; sizes are set where it is used
    qreal emPixels = 0; //!< the body font's size in pixels; 0 until first asked

    bool operator==(const MarkdownTheme &) const = default;
    qreal em() const;
    //! Space between two paragraphs, and between two top-level blocks.
    qreal paragraphGap() const { return 0.75 * em(); }
    qreal listIndent() const { return 1.8 * em(); }
    qreal quoteIndent() const { return 1.1 * em(); }
    //! How far nested quotes and lists move their content in, at most: deeper ones keep the
    //! place of the last that fitted, so that the text still has room in a narrow view.
    qreal maxIndent() const { return 16 * em(); }
    qreal headingScale(int level) const;

    //! `family` at a size in logical pixels (the points of the reference platform).
    static QFont fontOfSize(const QFont &family, qreal logicalPixels);
    //! `font`, with data of its own (the same font). A document's default font: documents laid
    //! out side by side on several threads would otherwise share one font's data, each thread
    //! throwing out what the others found for it.
    static QFont ownFont(const QFont &font);
};
