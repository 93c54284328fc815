#include "views/main/ExportPanel.h"

#include "services/AttachmentService.h"
#include "services/ExportService.h"
#include "views/WarningBox.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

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
                showWarningBox(window, u"exportError"_s,
                    u"The conversation could not be exported."_s, result.error);
        });
    dialog->open();
    return dialog;
}
