/*
 * Edits a text whose original line breaks must survive, although the document counts a CRLF as one
 * break. The true text, the document's raw characters as last seen and the last known selection
 * are kept in step. `sync` brings outside changes into the widget with `m_applying` set, which
 * silences the change handlers. User edits go the other way: a comparison of images finds the
 * change, which is spliced into the text and then signalled.
 */
#include "views/canvas/CanvasTextView.h"

#include "views/widgets/ViewStyle.h"

#include <QTextBlock>
#include <QTextDocument>

using namespace Qt::StringLiterals;

CanvasTextView::CanvasTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(u"canvasTextView"_s);
    // 12.5 points where the body text is 13.
    QFont font = ViewStyle::monospaceFont();
    font.setPointSizeF(
        ViewStyle::font(this->font(), ViewStyle::TextStyle::body).pointSizeF() * 12.5 / 13);
    setFont(font);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setTabStopDistance(QFontMetricsF(font).horizontalAdvance(u' ') * 4);
    setViewportMargins(10, 12, 10, 12);
    // The pane's background shows through.
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    ViewStyle::setStyleSheet(this, u"QPlainTextEdit { background: transparent; }"_s);
    connect(document(), &QTextDocument::contentsChanged, this, &CanvasTextView::documentChanged);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CanvasTextView::reportSelection);
    connect(this, &QPlainTextEdit::selectionChanged, this, &CanvasTextView::reportSelection);
}

// In "a\r\nb" the offsets 0 to 4 give the positions 0, 1, 1, 2 and 3. An offset past the end gives
// the end.
qsizetype CanvasTextView::documentPosition(const QString &text, qsizetype offset)
{
    qsizetype position = 0;
    for (qsizetype i = 0; i < offset && i < text.size(); ++i) {
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            ++i;
            if (i >= offset) // inside the pair: the break itself
                return position;
        }
        ++position;
    }
    return position;
}

// The reverse: in "a\r\nb" position 2 gives offset 3. The result never falls between a CR and its
// LF.
qsizetype CanvasTextView::textOffset(const QString &text, qsizetype position)
{
    qsizetype offset = 0;
    for (qsizetype p = 0; p < position && offset < text.size(); ++p) {
        if (text.at(offset) == u'\r' && offset + 1 < text.size() && text.at(offset + 1) == u'\n')
            ++offset;
        ++offset;
    }
    return offset;
}

QString CanvasTextView::documentImage() const
{
    // The raw form keeps no-break spaces and paragraph separators, which the plain-text form would
    // convert.
    return document()->toRawText();
}

TextRange CanvasTextView::selection() const
{
    const QTextCursor cursor = textCursor();
    const qsizetype start = textOffset(m_text, cursor.selectionStart());
    const qsizetype end = textOffset(m_text, cursor.selectionEnd());
    return {start, end - start};
}

void CanvasTextView::sync(const QString &text, TextRange selection)
{
    if (text != m_text) {
        // Replacing the text fires the change signals, which must not be taken for a user's edit.
        m_applying = true;
        m_text = text;
        setPlainText(text);
        m_image = documentImage();
        QTextCursor caret = textCursor();
        caret.setPosition(int(documentPosition(m_text, std::min(selection.location, text.size()))));
        setTextCursor(caret);
        m_applying = false;
        // Records where the caret really stands, so a requested selection that differs, such as
        // one with a length, is still applied below.
        m_pendingSelection = this->selection();
    }
    // A selection the view reported itself comes back unchanged and must not move the cursor
    // again.
    if (selection == m_pendingSelection)
        return;
    // One that reaches past the end waits for a text it fits.
    if (selection.location < 0 || selection.length < 0 || selection.end() > m_text.size())
        return;
    m_applying = true;
    QTextCursor cursor = textCursor();
    cursor.setPosition(int(documentPosition(m_text, selection.location)));
    cursor.setPosition(int(documentPosition(m_text, selection.end())), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    m_applying = false;
    m_pendingSelection = selection;
}

void CanvasTextView::documentChanged()
{
    if (m_applying)
        return;
    // The stretch that changed, found by comparing the document with its last image: exact
    // whatever the document reports about the change.
    const QString image = documentImage();
    const qsizetype shorter = std::min(image.size(), m_image.size());
    qsizetype prefix = 0;
    while (prefix < shorter && image.at(prefix) == m_image.at(prefix))
        ++prefix;
    // The suffix may not run back into the prefix: from "aa" to "aaa" the prefix is 2 and the
    // suffix 0, so one "a" is inserted at 2.
    qsizetype suffix = 0;
    while (suffix < shorter - prefix
        && image.at(image.size() - 1 - suffix) == m_image.at(m_image.size() - 1 - suffix))
        ++suffix;
    // The document also signals changes of format alone; the images then match and there is no
    // edit to report.
    if (prefix == image.size() && image.size() == m_image.size())
        return;
    QString inserted = image.mid(prefix, image.size() - suffix - prefix);
    inserted.replace(QChar::ParagraphSeparator, u'\n');
    // Both ends refer to the old image and the old text, so they are computed before the splice.
    // Deleting "b" from "a\r\nb" gives 3 and 4, which leaves the CRLF untouched.
    const qsizetype from = textOffset(m_text, prefix);
    const qsizetype to = textOffset(m_text, m_image.size() - suffix);
    m_text.replace(from, to - from, inserted);
    m_image = image;
    // Sent last, so a slot that calls `sync` with this text finds nothing to replace.
    Q_EMIT textEdited(m_text);
}

void CanvasTextView::reportSelection()
{
    if (m_applying)
        return;
    // Stored before the signal, so `sync` recognises the selection when it is handed back.
    m_pendingSelection = selection();
    Q_EMIT selectionEdited(m_pendingSelection);
}
