#pragma once

#include <QString>

class QMessageBox;
class QWidget;

//! Tells that something the user asked for failed: a window-modal warning over `window` with
//! `headline` and the reason under it, one OK button, opened without a nested event loop (the
//! pane that asked may go meanwhile). The box deletes itself when closed.
QMessageBox *showWarningBox(
    QWidget *window, const QString &objectName, const QString &headline, const QString &reason);
