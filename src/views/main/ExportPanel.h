#pragma once

#include "models/ChatModels.h"
#include "models/ExportFormat.h"

class QFileDialog;
class QWidget;

//! Asks where to save `conversation` as `format` with a window-modal save dialog that proposes
//! the export's file name, then writes the file there (ExportService::write) on a worker while
//! a window-modal busy dialog ("exportProgress") shows. A failed write leaves nothing behind
//! and is shown in a message box. Returns the open dialog, which deletes itself when closed.
QFileDialog *presentExportPanel(
    QWidget *window, const ChatConversation &conversation, ExportFormat format);
