#pragma once

#include <QString>

class QWidget;

namespace testsupport {

//! Saves `widget` (laid out and painted at its current size) as <build>/screenshots/<name>.png
//! so a person can look at it. Returns the file's path, or an empty text when it failed.
QString saveScreenshot(QWidget *widget, const QString &name);

} // namespace testsupport
