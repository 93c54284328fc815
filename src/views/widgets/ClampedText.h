#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QPainter;

//! Wrapped text cut to a number of lines, the last shown line ending in "…" when text is left
//! over. Line breaks in the text start new lines.
namespace ClampedText {

//! The height the text takes at `width`, at most `maxLines` lines.
int height(const QString &text, const QFont &font, int width, int maxLines);
//! Paints the text from the top left of `box`, at most `maxLines` lines.
void paint(QPainter &painter, const QRectF &box, const QString &text, const QFont &font,
    const QColor &color, int maxLines);
//! The lines as they are shown, for tests and accessibility.
QStringList lines(const QString &text, const QFont &font, int width, int maxLines);

} // namespace ClampedText

//! A label that wraps its plain text and shows at most `maxLines` lines.
class ClampedLabel : public QWidget {
public:
    ClampedLabel(int maxLines, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColor(const QColor &color);
    //! What is shown at the current width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_maxLines;
    QString m_text;
    QColor m_color;
};
