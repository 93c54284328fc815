/*
 * Wraps text to a width, keeps at most a given number of lines and ends the last one in an
 * ellipsis if text is left over. Measuring and painting both go through layoutLines(), so the
 * height a label asks for fits the lines it draws. ClampedLabel puts this into a widget whose
 * height depends on its width.
 */
#include "views/widgets/ClampedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace {

struct Line {
    QString text;
    bool cut = false;
};

// Lays the text out paragraph by paragraph until `maxLines` lines are filled. Line breaks at
// the end show nothing, so they neither take a line nor count as text left over.
QList<Line> layoutLines(QString text, const QFont &font, double width, int maxLines)
{
    QList<Line> out;
    // Past this point at least one line is allowed, which the `out.last()` below depends on.
    if (maxLines <= 0)
        return out;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // One line more than allowed is requested to find out whether text remains. With
            // `maxLines` 2, a third line is never added but marks the second as cut.
            if (out.size() == maxLines) {
                out.last().cut = true;
                layout.endLayout();
                return out;
            }
            // At least one unit wide, so that a label without any width yet can still be laid out.
            line.setLineWidth(std::max(1.0, width));
            out.append({paragraph.mid(line.textStart(), line.textLength())});
        }
        layout.endLayout();
    }
    return out;
}

QString shown(const Line &line, const QFontMetricsF &metrics, double width)
{
    if (!line.cut)
        return line.text;
    // The cut line ends in an ellipsis, dropping as much as that needs.
    QString text = line.text;
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    // The ellipsis is appended first because elidedText() returns text that fits unchanged, and
    // the cut would go unseen. If the result is too wide, it is shortened further.
    return metrics.elidedText(text + QChar(0x2026), Qt::ElideRight, width);
}

} // namespace

namespace ClampedText {

QStringList lines(const QString &text, const QFont &font, int width, int maxLines)
{
    const QFontMetricsF metrics(font);
    QStringList out;
    for (const Line &line : layoutLines(text, font, width, maxLines))
        out.append(shown(line, metrics, width));
    return out;
}

int height(const QString &text, const QFont &font, int width, int maxLines)
{
    // The minimum of one keeps a line's height even when `maxLines` is 0 and nothing is laid out.
    // The total is rounded up: 3 lines of 15.4 give 47.
    const qsizetype count = std::max<qsizetype>(1, layoutLines(text, font, width, maxLines).size());
    return int(std::ceil(count * QFontMetricsF(font).lineSpacing()));
}

void paint(QPainter &painter, const QRectF &box, const QString &text, const QFont &font,
    const QColor &color, int maxLines)
{
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    double y = box.top();
    for (const QString &line : lines(text, font, int(box.width()), maxLines)) {
        // drawText() takes the baseline at this point, so the ascent is added to the top of the
        // line.
        painter.drawText(QPointF(box.left(), y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
    painter.restore();
}

} // namespace ClampedText

ClampedLabel::ClampedLabel(int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_maxLines(maxLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // New text can change the wanted size, so the layout must be told; setColor() needs only a
    // repaint.
    updateGeometry();
    update();
}

void ClampedLabel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QStringList ClampedLabel::shownLines() const
{
    return ClampedText::lines(m_text, font(), width(), m_maxLines);
}

int ClampedLabel::heightForWidth(int width) const
{
    return ClampedText::height(m_text, font(), width, m_maxLines);
}

QSize ClampedLabel::sizeHint() const
{
    // The text on one line, up to a paragraph's width; never the current width, which would
    // let the label widen its own layout step by step.
    const QFontMetrics metrics(font());
    int natural = 0;
    for (const QString &line : m_text.split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    // The widest paragraph decides: 500 becomes 360 and wraps, and an empty text still gets 1.
    const int width = std::clamp(natural, 1, 360);
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const
{
    // Lets a layout squeeze the label to no width, but not below one line of height.
    return {0, QFontMetrics(font()).lineSpacing()};
}

void ClampedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // An unset colour is looked up at each paint, so it follows palette changes.
    ClampedText::paint(painter, rect(), m_text, font(),
        m_color.isValid() ? m_color : palette().color(QPalette::WindowText), m_maxLines);
}
