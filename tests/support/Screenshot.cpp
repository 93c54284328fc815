#include "Screenshot.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace testsupport {

QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString dir = testsupport::screenshotDir();
    QDir().mkpath(dir);
    if (!widget->isVisible())
        widget->show();
    QApplication::processEvents();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path, "PNG") ? path : QString();
}

} // namespace testsupport
