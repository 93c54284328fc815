/*
 * Builds chat messages and palettes with fixed values, draws widgets into images and counts pixels
 * by color, so that rendering tests get the same input on each run. A test typically draws with
 * render() and passes the image to countNear().
 */
#include "RenderingSupport.h"

#include "core/ColorHex.h"
#include "theme/ThemePalette.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>

namespace rendering {

ClaudeChatMessage message(const QString &role, const QString &content)
{
    ClaudeChatMessage m;
    m.role = role;
    m.content = content;
    // One instant for every message: a row shows its time, and two rows made a minute apart on a
    // slow run must still draw alike.
    m.timestamp = Timestamp::fromDateTime(QDateTime(QDate(2024, 3, 15), QTime(12, 0), Qt::UTC));
    return m;
}

ClaudeChatMessage toolMessage(const ToolCallRecord &record)
{
    // The record travels as JSON text in the content of a message with the tool role.
    return message(QStringLiteral("tool"), record.toJsonText());
}

QPalette palette(ColorScheme scheme)
{
    return themePalette(scheme, colorFromHex(QStringLiteral("#A855F7")));
}

QImage render(QWidget *widget, int width)
{
    widget->resize(width, std::max(1, widget->heightForWidth(width)));
    QApplication::processEvents();
    // Measured a second time because handling the events may settle the layout and change the
    // height. The floor of 1 keeps the image valid when a widget reports no height for its width.
    widget->resize(width, std::max(1, widget->heightForWidth(width)));
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

int countNear(const QImage &image, const QRect &area, const QColor &color, int tolerance)
{
    int count = 0;
    const QRect box = area.intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 128)
                continue;
            // The bounds are inclusive: for a red of 168 and a tolerance of 40, values from 128 to
            // 208 match.
            if (std::abs(c.red() - color.red()) <= tolerance
                && std::abs(c.green() - color.green()) <= tolerance
                && std::abs(c.blue() - color.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

QString letters(qsizetype count, QChar letter)
{
    return QString(count, letter);
}

} // namespace rendering
