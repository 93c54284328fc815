#pragma once

#include <QStandardPaths>
#include <QString>

class QFileDialog;
class QMessageBox;
class QWidget;

//! Dialogs opened over a window without a nested event loop: each is window-modal, opened with
//! `open()` and deleted when closed. Whoever opens one from a widget that may be rebuilt or
//! removed meanwhile (a message row, a tab) parents it to the window, which stays, and handles
//! its answer with values taken when it opened, never with that widget.
namespace WindowDialogs {

//! `location` when that folder exists, else the home folder; never the working folder, which
//! is wherever the program was started from.
QString standardFolder(QStandardPaths::StandardLocation location);
//! Where a dialog that remembers its folder starts: `last` while it is still a folder, else
//! `standardFolder(location)`.
QString startFolder(const QString &last, QStandardPaths::StandardLocation location);

//! A save dialog over `window` that starts in `folder`, not open yet: set its filters, then
//! the proposed name (a filter set later changes the name's extension), then `open()` it. Its
//! `fileSelected` carries the confirmed path.
QFileDialog *saveDialog(QWidget *window, const QString &objectName, const QString &folder);

//! A warning over `window`, open: `text`, with `details` under it.
QMessageBox *warn(
    QWidget *window, const QString &objectName, const QString &text, const QString &details);

} // namespace WindowDialogs
