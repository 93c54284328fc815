#include "views/main/ExportPanel.h"

#include "services/AttachmentService.h"
#include "services/ExportService.h"
#include "views/WindowDialogs.h"

#include <QFileDialog>

using namespace Qt::StringLiterals;

QFileDialog *presentExportPanel(
    QWidget *window, const ChatConversation &conversation, ExportFormat format)
{
    QFileDialog *dialog = WindowDialogs::saveDialog(
        window, u"exportPanel"_s, WindowDialogs::standardFolder(QStandardPaths::DocumentsLocation));
    const QString extension = fileExtension(format);
    if (const std::optional<QMimeType> type = AttachmentService::typeForExtension(extension))
        dialog->setMimeTypeFilters({type->name()});
    dialog->setDefaultSuffix(extension);
    dialog->selectFile(ExportService::proposedFileName(conversation, format));
    // The conversation as it was when the menu was opened, as the menus promise.
    QObject::connect(dialog, &QFileDialog::fileSelected, window,
        [window, conversation, format](const QString &path) {
            const AtomicFile::Result result = ExportService::write(conversation, format, path);
            if (!result)
                WindowDialogs::warn(window, u"exportError"_s,
                    u"The conversation could not be exported."_s, result.error);
        });
    dialog->open();
    return dialog;
}
