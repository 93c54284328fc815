#pragma once

#include "views/widgets/PaintLayer.h"
#include "views/widgets/markdown/MarkdownFormat.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTextDocument;

//! A read-only, selectable view of one text document built from Markdown. It paints what a text
//! document cannot: list markers and task boxes, quote bars, rules, heading dividers and rounded
//! inline-code backgrounds. Links open through `linkActivated`, only when their address may open.
class RichTextView : public QWidget {
    Q_OBJECT
public:
    explicit RichTextView(QWidget *parent = nullptr);
    ~RichTextView() override;

    //! Shows `document` (the view takes it over). With `wrap` false, lines never wrap and the
    //! view asks for the document's full width. Later edits of the document are followed.
    void setDocument(
        std::unique_ptr<QTextDocument> document, const MarkdownTheme &theme, bool wrap = true);
    //! The document shown, whole.
    QTextDocument *document() const;

    //! Blocks the document is laid out in (a paragraph grown by replaceEnd is split in several).
    int blocksLaidOutApart() const { return m_document ? m_document->blockCount() : 0; }

    //! Puts `pieces` (documents of one paragraph block each, the parts of a paragraph built
    //! alone) in place of what the view shows from its `from`th character on; the document holds
    //! that paragraph alone. `longWord`: the paragraph holds a word too long to wrap at spaces.
    //! Only the lines from the one where `from` falls are laid out again.
    void replaceEnd(int from, const std::vector<const QTextDocument *> &pieces, bool longWord);

    QString selectedText() const;
    void selectAll();
    void clearSelection();

    struct LinkHit {
        QString address;
        bool openable = false;
    };
    //! The link or image address under `position` (widget coordinates), if any.
    std::optional<LinkHit> linkAt(const QPointF &position) const;
    //! Where the character at document position `position` is drawn (widget coordinates).
    QRectF characterRect(int position) const;

    //! The document, when it is still to be laid out `width` wide; null otherwise.
    QTextDocument *documentToLayOut(int width) const;
    //! Lays out `document` (of MarkdownBlocks::parse) `width` wide; a document no view shows
    //! may be laid out on any thread.
    static void layOut(QTextDocument &document, qreal width);

    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void linkActivated(const QUrl &url);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void paintText(QPainter &painter, const QRect &area);
    void layoutToWidth(qreal width) const;
    //! Joins the blocks replaceEnd split the paragraph into where its lines wrapped.
    void joinPieces() const;
    //! The document's position of the `shown`th character of the paragraph.
    int positionOfShown(int shown) const;
    int hitPosition(const QPointF &position) const;
    void copySelection() const;
    //! The first and last blocks that reach into `area` (widget coordinates).
    std::pair<QTextBlock, QTextBlock> blocksIn(const QRectF &area) const;
    void paintDecorations(QPainter &painter, const QTextBlock &first, const QTextBlock &last) const;
    void paintMarker(QPainter &painter, const MarkdownFormat::ItemMarker &marker, const QFont &font,
        qreal baseline) const;
    void paintInlineCode(QPainter &painter, const QTextBlock &first, const QTextBlock &last) const;
    void paintTableGrids(QPainter &painter, const QRectF &area) const;

    std::unique_ptr<QTextDocument> m_document;
    MarkdownTheme m_theme;
    bool m_wrap = true;
    mutable bool m_pieces = false; // the paragraph is split into blocks
    mutable bool m_laidOut = false; // every block is laid out as the document now is
    QTextCursor m_selection;
    bool m_selecting = false;
    std::optional<LinkHit> m_pressedLink;
    QPointF m_pressPosition;
    mutable std::map<int, int> m_heights;
    PaintLayer m_layer {this};
};
