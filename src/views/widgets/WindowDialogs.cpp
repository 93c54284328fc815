/*
 * Picks starting folders that exist and builds window-modal dialogs that delete themselves on
 * closing. saveDialog hands back a dialog still to be set up and opened, while warn opens its box
 * before returning it.
 */
#include "views/widgets/WindowDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace WindowDialogs {

QString standardFolder(QStandardPaths::StandardLocation location)
{
    const QString folder = QStandardPaths::writableLocation(location);
    // The empty check is needed because QDir treats an empty path as the working folder, which
    // would pass as existing.
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QDir::homePath();
}

QString startFolder(const QString &last, QStandardPaths::StandardLocation location)
{
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : standardFolder(location);
}

QFileDialog *saveDialog(QWidget *window, const QString &objectName, const QString &folder)
{
    auto *dialog = new QFileDialog(window);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDirectory(folder);
    return dialog;
}

QMessageBox *warn(
    QWidget *window, const QString &objectName, const QString &text, const QString &details)
{
    auto *box = new QMessageBox(window);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(text);
    box->setInformativeText(details);
    box->setStandardButtons(QMessageBox::Ok);
    // Returns at once without waiting for an answer; the box deletes itself on closing, so callers
    // must not keep the plain pointer beyond that.
    box->open();
    return box;
}

} // namespace WindowDialogs
