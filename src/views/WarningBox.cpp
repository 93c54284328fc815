/*
 * Opens the warning and returns while it is still on screen; whoever keeps the pointer must guard
 * it, since closing the box destroys it.
 */
#include "views/WarningBox.h"

#include <QMessageBox>

QMessageBox *showWarningBox(
    QWidget *window, const QString &objectName, const QString &headline, const QString &reason)
{
    auto *box = new QMessageBox(window);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(headline);
    box->setInformativeText(reason);
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
    return box;
}
