#pragma once

#include <QByteArray>
#include <QImage>

//! HEIF / HEIC pictures (libheif), which Qt's own image readers do not decode here.
//! Safe to call from worker threads.
namespace HeifImage {

//! True when the bytes begin like a HEIF file that libheif can read.
bool isHeif(const QByteArray &bytes);

//! The primary picture, turned upright as the file asks; a null image when it cannot be
//! decoded.
QImage decode(const QByteArray &bytes);

} // namespace HeifImage
