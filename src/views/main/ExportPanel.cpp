#include "views/main/ExportPanel.h"

#include "services/AttachmentService.h"
#include "services/ExportService.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

void showExportError(QWidget *window, const QString &error)
{
    auto *box = new QMessageBox(window);
    box->setObjectName(u"exportError"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(u"The conversation could not be exported."_s);
    box->setInformativeText(error);
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

QString startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).exists() ? documents : QDir::homePath();
}

} // namespace

QFileDialog *presentExportPanel(
    QWidget *window, const ChatConversation &conversation, ExportFormat format)
{
    auto *dialog = new QFileDialog(window);
    dialog->setObjectName(u"exportPanel"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QString extension = fileExtension(format);
    if (const std::optional<QMimeType> type = AttachmentService::typeForExtension(extension))
        dialog->setMimeTypeFilters({type->name()});
    dialog->setDefaultSuffix(extension);
    dialog->setDirectory(startFolder());
    dialog->selectFile(ExportService::proposedFileName(conversation, format));
    // The conversation as it was when the menu was opened, as the menus promise.
    QObject::connect(dialog, &QFileDialog::fileSelected, window,
        [window, conversation, format](const QString &path) {
            const AtomicFile::Result result = ExportService::write(conversation, format, path);
            if (!result)
                showExportError(window, result.error);
        });
    dialog->open();
    return dialog;
}
