#pragma once

#include "views/widgets/markdown/CodeBlockView.h"
#include "views/widgets/markdown/GrowingParagraph.h"
#include "views/widgets/markdown/MarkdownBlocks.h"

#include <QColor>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

//! The one Markdown view: draws a Markdown text (GitHub-flavoured: tables, strikethrough, task
//! lists, autolinks) in a given body size and colour, with selectable text, and every code block
//! as a CodeBlockView. Raw HTML in the text is shown as text. Links open on click only for http,
//! https and mailto; images are never fetched, their alt text and address stand in their place.
//!
//! Setting a text that extends the previous one (a reply streaming in) parses only the
//! unfinished tail: the widgets of finished blocks stay as they are. A block is finished once
//! the first line of a later block is complete.
class MarkdownText : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownText(QWidget *parent = nullptr);
    MarkdownText(
        const QString &content, qreal fontSize, const QColor &textColor, QWidget *parent = nullptr);
    ~MarkdownText() override;

    QString content() const { return m_content; }
    //! Shows `content`, keeping the blocks that did not change.
    void setMarkdown(const QString &content);

    qreal fontSize() const { return m_fontSize; }
    void setFontSize(qreal fontSize);
    //! The body text colour; an invalid colour follows the palette's text colour.
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color);

    //! One widget per top-level block, in order.
    QList<QWidget *> blockWidgets() const;
    //! Every code block, in order (also those inside lists and quotes).
    QList<CodeBlockView *> codeBlocks() const;
    //! What is drawn, one line per text block, table row or code block (see
    //! MarkdownBlocks::describe).
    QString describe() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    //! A link was clicked and handed to the desktop (only http, https and mailto ever are).
    void linkActivated(const QUrl &url);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Block {
        qsizetype start = 0; // where the block's first line begins in m_content
        qsizetype firstLineEnd = -1; // just past that line's break; -1 while it has none
        MarkdownBlockKind kind = MarkdownBlockKind::Other;
        QWidget *widget = nullptr;
        // A table alone that may still grow: its rows whose lines are complete (the header's
        // included; 0 when it cannot grow), where the text after them begins, and where its
        // delimiter row ends.
        int tableRowsDone = 0;
        qsizetype tableRowsEnd = -1;
        qsizetype delimiterEnd = -1;
        // A long paragraph at the end, built a part at a time while it grows.
        std::optional<GrowingParagraph> growing;
        qsizetype lineReadTo = 0; // the growing paragraph's line has no break before this
        // A block a blank line ended: it stays while the text through that line does (-1: none).
        qsizetype endedThrough = -1;
    };

    static MarkdownTheme theme(qreal fontSize, const QColor &textColor, const QPalette &palette);
    void rebuild();
    QWidget *createWidget(
        MarkdownBlock &block, std::map<const CodeSegment *, CodeBlockView::Prepared> &prepared);
    bool updateWidget(QWidget *widget, MarkdownBlock &block);
    static void trackTableRows(
        Block &entry, int rows, const QString &content, const Block *grownFrom);
    //! Builds only what changed of a long paragraph at the end; false when the text must be
    //! parsed as usual, from `closedAt` on when a blank line ended the paragraph (-1 otherwise).
    bool growLastParagraph(const QString &content, qsizetype common, qsizetype &closedAt);
    void openLink(const QUrl &url);
    int gapBefore(qsizetype index) const;
    //! Lays out the blocks' documents `width` wide, side by side when there are many.
    void layOutDocuments(int width) const;
    //! Measures the blocks not yet measured `width` wide; their total height.
    int measureBlocks(int width) const;
    void layoutBlocks();
    void contentChanged();

    QString m_content;
    qreal m_fontSize = 14;
    QColor m_textColor;
    MarkdownTheme m_theme;
    std::vector<Block> m_blocks;
    MarkdownBlocks::ReferenceDefinitionScan m_definitions;
    bool m_wholeText = false; // the last parse had to read the whole text
    bool m_layoutPending = false; // the blocks changed while the view was hidden
    mutable std::map<int, int> m_heights;
    // The blocks before this one have their documents laid out m_documentsWidth wide.
    mutable size_t m_documentsDone = 0;
    mutable int m_documentsWidth = -1;
    // The first m_measured blocks' tops and heights at m_measuredWidth.
    mutable std::vector<int> m_tops;
    mutable std::vector<int> m_blockHeights;
    mutable size_t m_measured = 0;
    mutable int m_measuredWidth = -1;
    // The first m_placed blocks are where m_tops puts them, m_placedWidth wide.
    size_t m_placed = 0;
    int m_placedWidth = -1;
};
