#pragma once

#include <QString>

//! The file names a save dialog proposes for a user's document, made from texts that come from
//! data (a title, an agent's name, a code block's language): they never lead out of the folder
//! the dialog shows, never hide the file and never carry an extension a model made up.
namespace FileNames {

//! `title` with "/" turned into "-", backslashes, control and format characters (line breaks,
//! NUL, bidirectional overrides; not the joiners) and lone surrogates dropped, leading dots
//! dropped and cut to `length` characters; `fallback` when only spaces are left.
QString stem(const QString &title, const QString &fallback, qsizetype length = 40);

//! `candidate` when it is one to ten of a-z, 0-9, "+", "#", "_" and "-"; else "txt".
QString extension(const QString &candidate);

} // namespace FileNames
