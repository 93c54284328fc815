#pragma once

#include <QString>

#include <functional>
#include <optional>

//! Text of PDF documents (poppler). Safe to call from worker threads: each call opens its own
//! document.
namespace PdfText {

//! Called with each page's text in page order; nothing for a page that cannot be obtained.
//! Returning false stops the reading.
using PageVisitor = std::function<bool(const std::optional<QString> &pageText)>;

//! Reads the pages of the PDF at `path`. False when the file cannot be opened as a PDF: missing,
//! not a PDF, damaged beyond repair, or locked by a password.
bool readPages(const QString &path, const PageVisitor &visit);

} // namespace PdfText
