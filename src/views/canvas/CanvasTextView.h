#pragma once

#include "models/ArtifactModels.h"

#include <QPlainTextEdit>

//! The canvas's source editor. It keeps the text exactly as given: the document would turn every
//! CR, CRLF and U+2029 into its own paragraph break and read NBSP back as a space, so the view
//! holds the text itself and splices each edit into it (breaks the user types are "\n").
//! Selections are exchanged in UTF-16 units of that text.
class CanvasTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CanvasTextView(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    TextRange selection() const;

    //! Brings the view in line with the pane: the text is replaced only when it differs (caret,
    //! scrolling and undo survive otherwise); a selection the view did not report itself is
    //! applied once it fits the text.
    void sync(const QString &text, TextRange selection);

Q_SIGNALS:
    void textEdited(const QString &text);
    void selectionEdited(TextRange selection);

private:
    void documentChanged();
    void reportSelection();
    //! Between a place in `text` and a document position: CRLF is one position there.
    static qsizetype documentPosition(const QString &text, qsizetype offset);
    static qsizetype textOffset(const QString &text, qsizetype position);
    QString documentImage() const;

    QString m_text;
    //! The document's characters (breaks as U+2029) as they stood after the last change.
    QString m_image;
    TextRange m_pendingSelection;
    bool m_applying = false;
};
