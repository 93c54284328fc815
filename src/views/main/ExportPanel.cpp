#include "views/main/ExportPanel.h"

#include "services/attachments/AttachmentService.h"
#include "services/export/ExportService.h"
#include "views/widgets/WindowDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QProgressDialog>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace {

// A long conversation's PDF takes seconds to lay out: it is made on a worker while the window
// shows that it is busy, and written there atomically.
void exportInBackground(
    QWidget *window, const ChatConversation &conversation, ExportFormat format, const QString &path)
{
    auto *progress = new QProgressDialog(window);
    progress->setObjectName(u"exportProgress"_s);
    progress->setWindowModality(Qt::WindowModal);
    progress->setWindowTitle(u"Export"_s);
    progress->setLabelText(u"Exporting \u201C%1\u201D\u2026"_s.arg(QFileInfo(path).fileName()));
    progress->setCancelButton(nullptr);
    progress->setRange(0, 0); // busy
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->open();

    auto *watcher = new QFutureWatcher<AtomicFile::Result>(window);
    QObject::connect(watcher, &QFutureWatcherBase::finished, window,
        [window, watcher, progress = QPointer<QProgressDialog>(progress)] {
            const AtomicFile::Result result = watcher->result();
            watcher->deleteLater();
            if (progress)
                progress->close();
            if (!result)
                WindowDialogs::warn(window, u"exportError"_s,
                    u"The conversation could not be exported."_s, result.error->text);
        });
    // The worker holds copies only; the font is read here, on the GUI thread.
    watcher->setFuture(
        QtConcurrent::run([conversation, format, path, font = ExportService::pdfFont()] {
            return ExportService::write(conversation, format, path, font);
        }));
}

} // namespace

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
        [window, conversation, format](
            const QString &path) { exportInBackground(window, conversation, format, path); });
    dialog->open();
    return dialog;
}
