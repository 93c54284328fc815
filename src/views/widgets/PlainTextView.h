#pragma once

#include "views/widgets/markdown/RichTextView.h"

#include <QColor>
#include <QFont>

//! A selectable text drawn exactly as it is (never as Markdown or markup), wrapped to the view's
//! width. Setting a text that extends the shown one appends only the new part, so a long reply
//! streaming in is laid out piece by piece rather than whole at every step.
class PlainTextView : public RichTextView {
    Q_OBJECT
public:
    explicit PlainTextView(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);

    void setTextFont(const QFont &font);
    //! An invalid colour follows the palette's text colour.
    void setTextColor(const QColor &color);
    void setAlignment(Qt::Alignment alignment);
    //! Long words (JSON, addresses) break anywhere rather than run past the edge.
    void setBreakAnywhere(bool breakAnywhere);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    MarkdownTheme theme() const;

    QString m_text;
    QFont m_font;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_breakAnywhere = false;
};
