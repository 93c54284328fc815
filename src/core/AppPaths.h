#pragma once

#include <QString>

//! Where Tavrine keeps its files. Every path is computed afresh from the environment, so tests
//! can point XDG_DATA_HOME, XDG_CONFIG_HOME and HOME at a temporary folder.
namespace AppPaths {

//! The user's home folder ($HOME, else the account's home).
QString homeDir();

//! The application-support folder: $XDG_DATA_HOME/Tavrine (default ~/.local/share/Tavrine).
//! Created with mode 0700 when `create` is set (an existing one is set to 0700); the path is
//! returned even when it cannot be created, so that writes fail (and are reported) instead of
//! landing elsewhere.
QString dataDir(bool create = true);

//! A file inside the application-support folder.
QString dataFile(const QString &name);

//! $XDG_CONFIG_HOME/Tavrine (default ~/.config/Tavrine), made 0700 when `create` is set; it
//! holds the settings file.
QString configDir(bool create = true);

//! Creates `path` (and missing parents) with the given mode when it does not exist.
//! Returns true when the folder exists afterwards.
bool ensureDir(const QString &path, unsigned mode = 0700);

} // namespace AppPaths
