#pragma once

#include <QString>

//! The desktop's file manager.
namespace FileManager {

//! Opens the file manager with `path` selected in its folder: through the freedesktop
//! FileManager1 service when the session has one, else by opening the folder that holds it.
//! Does not wait and reports nothing; a path that does not exist is handed on as it is.
void reveal(const QString &path);

} // namespace FileManager
