#pragma once

#include "core/Clock.h"
#include "views/widgets/PaintLayer.h"
#include "views/widgets/markdown/SyntaxHighlighter.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QAbstractButton;
class QScrollArea;
class QScrollBar;
class RichTextView;

//! One code block of rendered Markdown: a framed block whose header names the language and offers
//! a copy button, above the highlighted code in an area that scrolls sideways (lines never wrap).
class CodeBlockView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
public:
    //! How long the copy button shows its confirmation after a tap.
    static constexpr std::chrono::milliseconds kCopiedDuration {1200};

    //! The code's document, coloured and laid out: what the view shows, made beforehand (on any
    //! thread) for the text colour it was made for.
    struct Prepared {
        std::unique_ptr<QTextDocument> document;
        SyntaxHighlighter::HighlightedCode runs;
        QColor textColor;
    };
    static Prepared prepare(const QString &code, const QString &language, const QColor &textColor);

    CodeBlockView(const QString &code, const QString &language, QWidget *parent = nullptr);
    //! Shows `prepared` when it was made for the view's text colour (it is made again otherwise).
    CodeBlockView(const QString &code, const QString &language, Prepared prepared, QWidget *parent);
    ~CodeBlockView() override;

    //! Shows other code in the same view (a block still streaming in); `copied` stays.
    void setCode(const QString &code, const QString &language);

    QString code() const { return m_code; }
    QString language() const { return m_language; }
    bool copied() const { return m_copied; }

    //! The copy button's action: puts `code` on the clipboard and shows "Copied" for
    //! kCopiedDuration. Every tap schedules its own end of the confirmation.
    void copy();
    //! What times the confirmation (tests pass one they end by hand); it must outlive the view.
    void setSleeper(Sleeper &sleeper) { m_sleeper = &sleeper; }

    //! The header's language text: the tag, or "code" when there is none.
    QString headerText() const;
    QAbstractButton *copyButton() const;
    QScrollArea *codeArea() const { return m_scroll; }
    //! The code area's scroll bar, shown while a line is wider than the block.
    QScrollBar *scrollBar() const { return m_bar; }
    RichTextView *codeText() const { return m_text; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void copiedChanged(bool copied);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild(std::optional<Prepared> prepared = std::nullopt);
    //! Shows the grown `m_code` by editing the document in place; false when it must be rebuilt.
    bool extendInPlace();
    static QTextCharFormat plainFormat(const QColor &textColor);
    //! Inserts the coloured code from `from` on.
    static void insertColoured(QTextCursor &cursor,
        const SyntaxHighlighter::HighlightedCode &coloured, qsizetype from,
        const QColor &textColor);
    void paintFrame(QPainter &painter) const;
    QColor bodyColor() const;
    QColor borderColor() const;
    void layoutParts();
    //! Shows the code area's extent and position on `m_bar`.
    void followScroll();
    void setCopied(bool copied);
    static QCoro::Task<> endConfirmation(
        QPointer<CodeBlockView> view, Sleeper *sleeper, CancelToken gone);
    int headerHeight() const;
    int codeHeight() const;

    QString m_code;
    QString m_language;
    bool m_copied = false;
    Sleeper *m_sleeper = &Sleeper::system();
    CancelToken m_gone; // ends the confirmations' waits with the view
    PaintLayer m_layer {this};
    QFont m_labelFont;
    QString m_labelText; // the language as drawn in the header
    QSize m_labelSize;
    QAbstractButton *m_button = nullptr;
    QScrollArea *m_scroll = nullptr;
    QScrollBar *m_bar = nullptr;
    QWidget *m_content = nullptr;
    RichTextView *m_text = nullptr;
    int m_headerHeight = 0;
    int m_codeHeight = 0;
    //! What the document shows, and in which text colour.
    SyntaxHighlighter::HighlightedCode m_shownRuns;
    QColor m_shownColour;
};
