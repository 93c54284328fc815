#pragma once

#include "core/AtomicFile.h"
#include "models/ChatModels.h"
#include "models/ExportFormat.h"

#include <QByteArray>
#include <QFont>
#include <QString>

//! One conversation as a Markdown document, a PDF or a ShareGPT-like JSON file. Only the
//! messages' roles and contents (and, for the Markdown total, their costs) are exported. The
//! writers never ask anything: the save dialog is the views' (views/main/ExportPanel.h).
namespace ExportService {

//! Title, provider line (with the total cost when above 0), a rule, then each message under
//! "## You" or "## <provider name>".
QString markdown(const ChatConversation &conversation);
//! {"title": …, "items": [{"from": "human" | "gpt", "value": …}, …]}, pretty-printed.
QByteArray shareGPT(const ChatConversation &conversation);
//! The PDF's text font, the system's general font: read it on the GUI thread and hand it to a
//! worker that makes the PDF.
QFont pdfFont();
//! US Letter pages with a 48-point margin, set in `font`; empty when no PDF could be made.
//! Safe on a worker thread (it touches no widget).
QByteArray pdf(const ChatConversation &conversation, const QFont &font = pdfFont());

//! The bytes written for `format`; empty only when the PDF could not be made.
QByteArray contents(
    const ChatConversation &conversation, ExportFormat format, const QFont &font = pdfFont());

//! The title as a safe file name (FileNames::stem, "Conversation" when nothing is left), cut to
//! 40 characters, then "." and the format's extension.
QString proposedFileName(const ChatConversation &conversation, ExportFormat format);

//! Writes the export to `path` atomically. On failure the file at `path` is left as it was and
//! the result's error says why.
AtomicFile::Result write(const ChatConversation &conversation, ExportFormat format,
    const QString &path, const QFont &font = pdfFont());

} // namespace ExportService
