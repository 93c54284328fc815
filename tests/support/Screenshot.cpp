/*
 * Renders a widget to a PNG file and measures how far two images differ, both through plain QImage
 * and QWidget calls without any state kept between them.
 */
#include "Screenshot.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace testsupport {

QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString dir = testsupport::screenshotDir();
    QDir().mkpath(dir);
    if (!widget->isVisible())
        widget->show();
    // Delivers the pending show and layout events before the widget is grabbed.
    QApplication::processEvents();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path, "PNG") ? path : QString();
}

int largestDifference(const QImage &a, const QImage &b)
{
    // In RGB32 each pixel is one QRgb, which the scan line casts below rely on.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return 256;
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        // Pixels (10, 20, 30) and (12, 20, 25) differ by 2, 0 and 5, so they raise the result to
        // at least 5.
        for (int col = 0; col < x.width(); ++col)
            largest = std::max({largest, std::abs(qRed(p[col]) - qRed(q[col])),
                std::abs(qGreen(p[col]) - qGreen(q[col])),
                std::abs(qBlue(p[col]) - qBlue(q[col]))});
    }
    return largest;
}

} // namespace testsupport
