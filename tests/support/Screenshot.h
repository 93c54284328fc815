#pragma once

#include <QString>

class QImage;
class QWidget;

namespace testsupport {

//! Saves `widget` (laid out and painted at its current size) as <build>/screenshots/<name>.png
//! so a person can look at it. Returns the file's path, or an empty text when it failed.
QString saveScreenshot(QWidget *widget, const QString &name);

//! The largest difference of one colour channel between two pictures of one size (256 when
//! their sizes differ); alpha is not compared.
int largestDifference(const QImage &a, const QImage &b);

} // namespace testsupport
