/*
 * Shows a string as an unformatted text document inside the rich text view. A change of text,
 * font, colour, alignment or wrapping builds a new document and hands it to the base class
 * together with a matching theme. The exception is a text that continues the present one, which is
 * inserted at the end of the existing document. The setters return early on an equal value, since
 * a rebuild lays out the whole text again.
 */
#include "views/widgets/PlainTextView.h"

#include "views/widgets/ViewStyle.h"

#include <QEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

PlainTextView::PlainTextView(QWidget *parent)
    : RichTextView(parent)
    , m_font(ViewStyle::font(QGuiApplication::font(), ViewStyle::TextStyle::body))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    rebuild();
}

MarkdownTheme PlainTextView::theme() const
{
    MarkdownTheme theme;
    // QFontInfo gives a pixel size even for a font set in points, where QFont::pixelSize() would
    // be -1.
    theme.fontSize = QFontInfo(m_font).pixelSize();
    theme.textColor = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    theme.mutedColor = theme.textColor;
    theme.bodyFont = m_font;
    theme.monoFont = m_font;
    theme.emPixels = QFontInfo(m_font).pixelSize();
    theme.selectionBackground = palette().color(QPalette::Highlight);
    theme.selectionText = palette().color(QPalette::HighlightedText);
    return theme;
}

void PlainTextView::rebuild()
{
    auto document = std::make_unique<QTextDocument>();
    // Otherwise each appended piece would also be recorded for undo.
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    document->setDefaultFont(m_font);
    QTextOption option;
    option.setAlignment(m_alignment);
    option.setWrapMode(
        m_breakAnywhere ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::WordWrap);
    document->setDefaultTextOption(option);
    document->setPlainText(m_text);
    setDocument(std::move(document), theme());
}

void PlainTextView::setText(const QString &text)
{
    if (text == m_text)
        return;
    QTextDocument *shown = document();
    // From "Hel" to "Hello" only "lo" is inserted, while "Help" after "Hello" rebuilds. Every
    // string starts with the empty one, so that case is excluded and the first text takes the
    // rebuild.
    if (shown && !m_text.isEmpty() && text.startsWith(m_text)) {
        QTextCursor end(shown);
        end.movePosition(QTextCursor::End);
        end.insertText(text.sliced(m_text.size()));
        // Must stay equal to the document's content, because the next call works out from it which
        // part is new.
        m_text = text;
        return;
    }
    m_text = text;
    rebuild();
}

void PlainTextView::setTextFont(const QFont &font)
{
    if (font == m_font)
        return;
    m_font = font;
    rebuild();
}

void PlainTextView::setTextColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    rebuild();
}

void PlainTextView::setAlignment(Qt::Alignment alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    rebuild();
}

void PlainTextView::setBreakAnywhere(bool breakAnywhere)
{
    if (breakAnywhere == m_breakAnywhere)
        return;
    m_breakAnywhere = breakAnywhere;
    rebuild();
}

void PlainTextView::changeEvent(QEvent *event)
{
    RichTextView::changeEvent(event);
    // theme() copies colours out of the palette, so a document already shown would keep the old
    // ones.
    if (event->type() == QEvent::PaletteChange)
        rebuild();
}
