#pragma once

#include <QStringList>

class QMimeData;

//! The paths of the local files a drag carries, in its order; empty when it carries none
//! (text, web addresses). The main window attaches such files as if they had been picked.
QStringList droppedFiles(const QMimeData *mime);
